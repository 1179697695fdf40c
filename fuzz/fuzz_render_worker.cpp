// The service's side of the render worker. The first byte chooses what the rest is:
//   'R'  a reply as a worker could send it: decoding either gives pages within every bound
//        or raises ProtocolError, never more;
//   else a ticket template, run through the client and the real worker with short limits:
//        the client gives pages or raises RenderError, whatever the template does to the
//        worker (crash, hang, memory), and the next request still works.
// Seeds: fuzz/corpus/worker (the default ticket, the hostile templates, replies).
#include "report/worker/RenderWorkerClient.h"
#include "support/RenderWait.h"

#include <QCoreApplication>
#include <cstdlib>

using namespace kalvo::report;
using namespace kalvo::report::worker;
using namespace std::chrono_literals;

namespace {

RenderWorkerClient* client()
{
    static RenderWorkerClient c;
    return &c;
}

Table items()
{
    Table t;
    t.name = QStringLiteral("OrderItem");
    t.fields = {QStringLiteral("item_name"), QStringLiteral("quantity"),
                QStringLiteral("arinvoice_id"), QStringLiteral("invoice_no")};
    t.rows = {{QStringLiteral("Nasi Goreng"), 1.5, 7, QStringLiteral("INV-7")},
              {QStringLiteral("Es Teh"), 2, 8, QVariant()}};
    return t;
}

void checkPages(const QList<PreparedPage>& pages)
{
    if (pages.size() > kMaxPages)
        std::abort();
    for (const PreparedPage& page : pages) {
        if (page.items.size() > kMaxItemsPerPage)
            std::abort();
        for (const PreparedItem& item : page.items) {
            if (!item.image.isNull() &&
                (item.image.width() > kMaxImageSide || item.image.height() > kMaxImageSide))
                std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    RenderLimits limits;
    // Short, so that the many runaway inputs a fuzzer finds do not slow it to a crawl.
    limits.time = 3s;
    limits.scriptTime = 250ms;
    limits.memoryMiB = 256;
    client()->setLimits(limits);
    if (const char* worker = std::getenv("KALVO_FUZZ_RENDER_WORKER"))
        client()->setProgram(QString::fromLocal8Bit(worker));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    if (data[0] == 'R') {
        try {
            checkPages(decodeReply(rest).pages);
        } catch (const ProtocolError&) {
        }
        return 0;
    }
    RenderRequest request;
    request.templatePath = QStringLiteral("fuzz.fr3");
    request.hasData = true;
    request.templateData = rest;
    request.datasets = {items()};
    request.variables = {{QStringLiteral("PrintTime"), QStringLiteral("'05-Sep-2019 14:07'")}};
    request.printerName = QStringLiteral("Kitchen");
    try {
        checkPages(kalvo::test::renderAndWait(*client(), request).pages);
    } catch (const RenderError&) {
    }
    return 0;
}
