// The make and model of a CUPS queue: one Get-Printer-Attributes request over a connection of
// our own that gives up at its deadline, never over CUPS_HTTP_DEFAULT (see CupsSpooler.cpp:
// the shared connection waits as long as libcups likes, and the dialog that asks must not).

#include "report/print/QueueModel.h"

#include <algorithm>
#include <cups/cups.h>
#include <memory>

namespace kalvo::report {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct HttpDeleter
{
    void operator()(http_t* http) const { httpClose(http); }
};

struct IppDeleter
{
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};

// libcups asks whenever a wait on the socket has lasted a slice; past the deadline the
// request is given up.
int stillWaiting(http_t*, void* deadline)
{
    return Clock::now() < *static_cast<const Clock::time_point*>(deadline) ? 1 : 0;
}

} // namespace

std::optional<QString> queueMakeAndModel(const QString& printerName, milliseconds answerWithin)
{
    answerWithin = std::max(answerWithin, milliseconds(1));
    Clock::time_point deadline = Clock::now() + answerWithin;
    const std::unique_ptr<http_t, HttpDeleter> http(
        httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                     int(answerWithin.count()), nullptr));
    if (!http)
        return std::nullopt;
    httpSetTimeout(http.get(), std::min(0.25, double(answerWithin.count()) / 1000), &stillWaiting,
                   &deadline);

    // The scheduler's own host in the URI, as for the jobs (CupsSpooler.cpp).
    const char* server = cupsServer();
    const char* host = server && *server && *server != '/' ? server : "localhost";
    char uri[HTTP_MAX_URI];
    if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, host, ippPort(),
                         "/printers/%s", printerName.toUtf8().constData()) < HTTP_URI_STATUS_OK)
        return std::nullopt;
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-make-and-model");
    // cupsDoRequest frees the request.
    const std::unique_ptr<ipp_t, IppDeleter> response(cupsDoRequest(http.get(), request, "/"));
    if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_EVENTS_COMPLETE)
        return std::nullopt;
    ipp_attribute_t* attribute =
        ippFindAttribute(response.get(), "printer-make-and-model", IPP_TAG_ZERO);
    const char* text = attribute ? ippGetString(attribute, 0, nullptr) : nullptr;
    return text ? QString::fromUtf8(text) : QString();
}

bool isRawQueue(const QString& makeAndModel)
{
    return makeAndModel.contains(QLatin1String("raw"), Qt::CaseInsensitive);
}

} // namespace kalvo::report
