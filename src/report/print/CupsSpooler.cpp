// Printing on Linux: installed printers are CUPS destinations, and a job is one PDF submitted
// with libcups. We do not go through Qt's CUPS print engine because it drops the job id,
// which is our only proof that the spooler took the ticket.

#include "report/print/Paper.h"
#include "report/print/PrintErrors.h"
#include "report/print/PrinterRegistry.h"
#include "report/print/Spooler.h"

#include <algorithm>
#include <cups/cups.h>
#include <memory>

namespace kalvo::report {

namespace {

struct DestsDeleter
{
    int count = 1;
    void operator()(cups_dest_t* dests) const { cupsFreeDests(count, dests); }
};
using DestsPtr = std::unique_ptr<cups_dest_t, DestsDeleter>;

struct DestInfoDeleter
{
    void operator()(cups_dinfo_t* info) const { cupsFreeDestInfo(info); }
};
using DestInfoPtr = std::unique_ptr<cups_dinfo_t, DestInfoDeleter>;

struct HttpDeleter
{
    void operator()(http_t* http) const { httpClose(http); }
};
using HttpPtr = std::unique_ptr<http_t, HttpDeleter>;

class Options
{
public:
    Options() = default;
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;
    ~Options() { cupsFreeOptions(m_count, m_options); }
    void add(const char* name, const char* value)
    {
        m_count = cupsAddOption(name, value, m_count, &m_options);
    }
    int count() const { return m_count; }
    cups_option_t* data() const { return m_options; }
    // For libcups calls that add options themselves.
    cups_option_t** pointer() { return &m_options; }
    void setCount(int count) { m_count = count; }

private:
    int m_count = 0;
    cups_option_t* m_options = nullptr;
};

QString lastCupsError()
{
    const char* text = cupsLastErrorString();
    return text && *text ? QString::fromUtf8(text)
                         : QString::fromUtf8(ippErrorString(cupsLastError()));
}

bool spoolerUnreachable()
{
    const ipp_status_t status = cupsLastError();
    return status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE || status == IPP_STATUS_ERROR_INTERNAL;
}

QString spoolerUnreachableText()
{
    return QStringLiteral("the print spooler (CUPS at %1) cannot be reached")
        .arg(QString::fromUtf8(cupsServer()));
}

// A printer CUPS does not know, or one it cannot open, is "not valid"; everything else the
// spooler says no to is a refusal, with its own words.
[[noreturn]] void throwForLastError(const QString& printerName)
{
    if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {
        throw PrinterNotValidError(printerName, lastCupsError());
    }
    throw SpoolerRefusedError(printerName, lastCupsError());
}

class CupsPrinterSource final : public PrinterSource
{
public:
    InstalledPrinters read() override
    {
        cups_dest_t* raw = nullptr;
        const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &raw);
        const DestsPtr dests(raw, DestsDeleter{count});
        InstalledPrinters installed;
        for (int i = 0; i < count; ++i) {
            const cups_dest_t& dest = raw[i];
            const QString name = QString::fromUtf8(dest.name);
            // "Kitchen/draft" instances are option sets of a printer, not printers.
            if (dest.is_default && installed.defaultName.isEmpty()) {
                installed.defaultName = name;
            }
            if (dest.instance == nullptr && !installed.names.contains(name)) {
                installed.names.append(name);
            }
        }
        // An unreachable scheduler is not a machine without printers.
        if (count == 0 && spoolerUnreachable()) {
            throw PrintError(
                QStringLiteral("The printers cannot be listed: %1.").arg(spoolerUnreachableText()));
        }
        return installed;
    }
};

// What the destination says it prints on: its listed papers with their unprintable edges,
// the range it cuts paper to (listed as custom_min_/custom_max_ media) and its default. A
// raw queue lists nothing.
PaperOffer paperOffer(http_t* http, cups_dest_t* dest, cups_dinfo_t* info)
{
    PaperOffer offer;
    const int count = cupsGetDestMediaCount(http, dest, info, CUPS_MEDIA_FLAGS_DEFAULT);
    for (int i = 0; i < count; ++i) {
        cups_size_t size;
        if (!cupsGetDestMediaByIndex(http, dest, info, i, CUPS_MEDIA_FLAGS_DEFAULT, &size))
            continue;
        offer.papers.append({QString::fromUtf8(size.media),
                             QSizeF(size.width / 100.0, size.length / 100.0),
                             QMarginsF(size.left / 100.0, size.top / 100.0, size.right / 100.0,
                                       size.bottom / 100.0)});
    }
    std::optional<QSizeF> min, max;
    if (ipp_attribute_t* media = cupsFindDestSupported(http, dest, info, CUPS_MEDIA)) {
        for (int i = 0; i < ippGetCount(media); ++i) {
            const char* name = ippGetString(media, i, nullptr);
            const pwg_media_t* pwg = name ? pwgMediaForPWG(name) : nullptr;
            if (!pwg)
                continue;
            const QSizeF size(pwg->width / 100.0, pwg->length / 100.0);
            // A queue with a PPD says custom_; a printer reached straight over IPP may say roll_.
            if (qstrncmp(name, "custom_min_", 11) == 0 || qstrncmp(name, "roll_min_", 9) == 0)
                min = size;
            else if (qstrncmp(name, "custom_max_", 11) == 0 || qstrncmp(name, "roll_max_", 9) == 0)
                max = size;
        }
    }
    if (min && max)
        offer.cut = PaperRange{*min, *max};
    // The printer's own default paper. cupsGetDestMediaDefault answered Letter for an A4
    // printer here (its own fallback), so it is asked only when the printer names none.
    if (ipp_attribute_t* preferred = cupsFindDestDefault(http, dest, info, CUPS_MEDIA)) {
        if (const char* name = ippGetString(preferred, 0, nullptr))
            offer.defaultName = QString::fromUtf8(name);
    }
    cups_size_t fallback;
    if (offer.defaultName.isEmpty() &&
        cupsGetDestMediaDefault(http, dest, info, CUPS_MEDIA_FLAGS_DEFAULT, &fallback))
        offer.defaultName = QString::fromUtf8(fallback.media);
    return offer;
}

// The job options that state the chosen paper.
void addPaperOptions(http_t* http, cups_dest_t* dest, cups_dinfo_t* info, const PaperChoice& paper,
                     Options& options)
{
    switch (paper.kind) {
    case PaperChoice::Kind::Unstated:
        return;
    case PaperChoice::Kind::Listed: {
        // CUPS's own record of that paper (size, edges, tray and type) as media-col, which
        // the scheduler matches to the queue's paper exactly.
        cups_size_t size;
        if (cupsGetDestMediaBySize(http, dest, info, qRound(paper.sizeMm.width() * 100),
                                   qRound(paper.sizeMm.height() * 100), CUPS_MEDIA_FLAGS_DEFAULT,
                                   &size)) {
            options.setCount(cupsAddDestMediaOptions(http, dest, info, CUPS_MEDIA_FLAGS_DEFAULT,
                                                     &size, options.count(), options.pointer()));
        } else {
            options.add(CUPS_MEDIA, paper.listed.name.toUtf8().constData());
        }
        return;
    }
    case PaperChoice::Kind::Cut:
        // Not as media: CUPS 2.4 turns a media size that no listed paper matches into a
        // custom size of whole points (80 mm becomes 226 pt, 79.72 mm) and a strict printer
        // refuses the job. The queue's own custom size in millimetres reaches the filters as
        // it is, and they send the printer the exact size.
        options.add("PageSize", paper.spoolerName().toUtf8().constData());
        return;
    }
}

} // namespace

std::unique_ptr<PrinterSource> systemPrinterSource()
{
    return std::make_unique<CupsPrinterSource>();
}

Submitted submitToSpooler(const QString& printerName, const PrintDocument& document,
                          const QList<int>& pages)
{
    // Every page's size first: a page no PDF can hold is the template's fault, whatever the
    // printer.
    const QList<QSizeF> sizes = pageSizesMm(document, pages);
    const QByteArray name = printerName.toUtf8();
    const QByteArray title = jobNameFor(document.title);

    // Our own connection to the scheduler (CUPS_SERVER or the client configuration), so
    // that a half-finished request never lingers on the library's shared one.
    HttpPtr http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              30000, nullptr));
    if (!http) {
        throw SpoolerRefusedError(printerName, spoolerUnreachableText());
    }
    // Looked up the way the printer list was read (cupsGetDests2 on the default connection),
    // so a printer connection that CUPS found on the network resolves as well as a local
    // queue; cupsCopyDestInfo then has the scheduler set up a queue for it when needed.
    DestsPtr dest(cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.constData(), nullptr));
    if (!dest) {
        if (spoolerUnreachable()) {
            throw SpoolerRefusedError(printerName, spoolerUnreachableText());
        }
        throw PrinterNotValidError(printerName,
                                   QStringLiteral("the print spooler does not know this printer"));
    }
    DestInfoPtr info(cupsCopyDestInfo(http.get(), dest.get()));
    if (!info) {
        throw PrinterNotValidError(printerName, lastCupsError());
    }

    // The paper, then the PDF on it: a page that no paper holds, or one that cannot be
    // drawn, never leaves a job behind.
    const PaperChoice paper =
        choosePaper(paperOffer(http.get(), dest.get(), info.get()), sizes, printerName);
    const QByteArray pdf = renderPdf(document, pages, paper);

    // The pages already hold every copy in the right order; a copy count at the spooler
    // would multiply them again.
    Options options;
    options.add(CUPS_COPIES, "1");
    addPaperOptions(http.get(), dest.get(), info.get(), paper, options);
    int jobId = 0;
    // No title at all lets CUPS name the job ("Untitled") rather than send an empty name.
    const char* jobTitle = title.isEmpty() ? nullptr : title.constData();
    if (cupsCreateDestJob(http.get(), dest.get(), info.get(), &jobId, jobTitle, options.count(),
                          options.data()) > IPP_STATUS_OK_EVENTS_COMPLETE ||
        jobId <= 0) {
        throwForLastError(printerName);
    }

    // From here on a failure must not leave a job without its document in the queue.
    const auto cancelAndThrow = [&]() {
        const QString detail = lastCupsError();
        const bool notFound = cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND;
        // A fresh connection: this one may be stuck in the middle of the document.
        cupsCancelJob2(CUPS_HTTP_DEFAULT, name.constData(), jobId, 0);
        if (notFound) {
            throw PrinterNotValidError(printerName, detail);
        }
        throw SpoolerRefusedError(printerName, detail);
    };
    if (cupsStartDestDocument(http.get(), dest.get(), info.get(), jobId, jobTitle, CUPS_FORMAT_PDF,
                              0, nullptr, 1) != HTTP_STATUS_CONTINUE) {
        cancelAndThrow();
    }
    constexpr qsizetype chunk = 64 * 1024;
    for (qsizetype offset = 0; offset < pdf.size(); offset += chunk) {
        const qsizetype length = std::min(chunk, pdf.size() - offset);
        if (cupsWriteRequestData(http.get(), pdf.constData() + offset,
                                 static_cast<size_t>(length)) != HTTP_STATUS_CONTINUE) {
            cancelAndThrow();
        }
    }
    if (cupsFinishDestDocument(http.get(), dest.get(), info.get()) >
        IPP_STATUS_OK_EVENTS_COMPLETE) {
        cancelAndThrow();
    }
    return {jobId, paper.spoolerName()};
}

std::optional<QSizeF> defaultPaperSize(const QString& printerName)
{
    const QByteArray name = printerName.toUtf8();
    HttpPtr http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              30000, nullptr));
    if (!http)
        return std::nullopt;
    DestsPtr dest(cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.constData(), nullptr));
    if (!dest)
        return std::nullopt;
    DestInfoPtr info(cupsCopyDestInfo(http.get(), dest.get()));
    if (!info)
        return std::nullopt;
    const PaperOffer offer = paperOffer(http.get(), dest.get(), info.get());
    if (offer.defaultName.isEmpty())
        return std::nullopt;
    for (const OfferedPaper& paper : offer.papers) {
        if (paper.name == offer.defaultName)
            return paper.sizeMm;
    }
    const QByteArray pwgName = offer.defaultName.toUtf8();
    if (const pwg_media_t* pwg = pwgMediaForPWG(pwgName.constData()))
        return QSizeF(pwg->width / 100.0, pwg->length / 100.0);
    return std::nullopt;
}

} // namespace kalvo::report
