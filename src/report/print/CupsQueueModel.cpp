// The make and model of a CUPS queue: one Get-Printer-Attributes request over a connection of
// our own that gives up at its deadline, never over CUPS_HTTP_DEFAULT (see CupsSpooler.cpp:
// the shared connection waits as long as libcups likes, and the dialog that asks must not).

#include "report/print/QueueModel.h"

#include "report/print/CupsConnection.h"

#include <memory>

namespace kalvo::report {

namespace {

struct IppDeleter
{
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};

} // namespace

std::optional<QString> queueMakeAndModel(const QString& printerName,
                                         std::chrono::milliseconds answerWithin)
{
    Connection connection(answerWithin);
    const QByteArray uri = queueUri(printerName.toUtf8());
    if (!connection.isOpen() || uri.isEmpty())
        return std::nullopt;
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 uri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-make-and-model");
    // cupsDoRequest frees the request.
    const std::unique_ptr<ipp_t, IppDeleter> response(
        cupsDoRequest(connection.call(), request, "/"));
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
