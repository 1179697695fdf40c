// Printing on Linux: installed printers are CUPS destinations, and a job is one PDF submitted
// with libcups. We do not go through Qt's CUPS print engine because it drops the job id,
// which is our only proof that the spooler took the ticket.
//
// Every call goes over a connection of our own that gives up when the scheduler has not
// answered in time, never over CUPS_HTTP_DEFAULT: the library's shared connection waits as
// long as libcups likes (a scheduler stopped with SIGSTOP held each call there for minutes),
// and one stuck request on it would be waiting for the next.

#include "report/print/CupsConnection.h"
#include "report/print/Paper.h"
#include "report/print/PrintErrors.h"
#include "report/print/PrinterRegistry.h"
#include "report/print/Spooler.h"

#include <algorithm>
#include <cups/cups.h>
#include <memory>

namespace kalvo::report {

namespace {

using std::chrono::milliseconds;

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
    return QStringLiteral("the print spooler (%1) cannot be reached").arg(spoolerName());
}

[[noreturn]] void throwTimeout(const Connection& connection, const QString& printerName)
{
    throw SpoolerTimeoutError::forJob(spoolerName(), printerName, connection.answerWithin());
}

// A printer CUPS does not know, or one it cannot open, is "not valid"; everything else the
// spooler says no to is a refusal, with its own words.
[[noreturn]] void throwForLastError(const Connection& connection, const QString& printerName)
{
    if (connection.timedOut()) {
        throwTimeout(connection, printerName);
    }
    if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {
        throw PrinterNotValidError(printerName, lastCupsError());
    }
    throw SpoolerRefusedError(printerName, lastCupsError());
}

// The scheduler's queue of that name, as a destination, without asking anything yet: its
// information (cupsCopyDestInfo) says whether it exists. cupsGetNamedDest would ask the same,
// but looks a name the scheduler does not know up again over the shared default connection.
DestsPtr queueDest(const QByteArray& name)
{
    const QByteArray uri = queueUri(name);
    if (uri.isEmpty())
        return {};
    cups_dest_t* dests = nullptr;
    const int count = cupsAddDest(name.constData(), nullptr, 0, &dests);
    DestsPtr dest(dests, DestsDeleter{count});
    if (count != 1)
        return {};
    dest->num_options = cupsAddOption("printer-uri-supported", uri.constData(), dest->num_options,
                                      &dest->options);
    return dest;
}

// A printer the scheduler found on the network (listed as the printer list was read), which
// it sets a queue up for when the printer's information is first asked for. libcups sets that
// queue up over a connection of its own.
DestsPtr discoveredDest(Connection& connection, const QByteArray& name)
{
    cups_dest_t* all = nullptr;
    const int count = cupsGetDests2(connection.call(), &all);
    const DestsPtr list(all, DestsDeleter{count});
    cups_dest_t* found = cupsGetDest(name.constData(), nullptr, count, all);
    if (!found)
        return {};
    cups_dest_t* copy = nullptr;
    const int copies = cupsCopyDest(found, 0, &copy);
    return DestsPtr(copy, DestsDeleter{copies});
}

struct Destination
{
    DestsPtr dest;
    DestInfoPtr info; // points into dest: released first
};

Destination openDestination(Connection& connection, const QString& printerName)
{
    const QByteArray name = printerName.toUtf8();
    Destination d;
    d.dest = queueDest(name);
    if (d.dest)
        d.info.reset(cupsCopyDestInfo(connection.call(), d.dest.get()));
    if (!d.info && connection.timedOut())
        throwTimeout(connection, printerName);
    if (!d.info && (!d.dest || cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND)) {
        d.info.reset();
        d.dest = discoveredDest(connection, name);
        if (!d.dest) {
            if (connection.timedOut())
                throwTimeout(connection, printerName);
            if (spoolerUnreachable())
                throw SpoolerRefusedError(printerName, spoolerUnreachableText());
            throw PrinterNotValidError(
                printerName, QStringLiteral("the print spooler does not know this printer"));
        }
        d.info.reset(cupsCopyDestInfo(connection.call(), d.dest.get()));
    }
    if (!d.info) {
        if (connection.timedOut())
            throwTimeout(connection, printerName);
        if (spoolerUnreachable())
            throw SpoolerRefusedError(printerName, spoolerUnreachableText());
        throw PrinterNotValidError(printerName, lastCupsError());
    }
    return d;
}

class CupsPrinterSource final : public PrinterSource
{
public:
    explicit CupsPrinterSource(milliseconds answerWithin) : m_answerWithin(answerWithin) {}

    InstalledPrinters read() override
    {
        Connection connection(m_answerWithin);
        if (!connection.isOpen()) {
            throw PrintError(
                QStringLiteral("The printers cannot be listed: %1.").arg(spoolerUnreachableText()));
        }
        cups_dest_t* raw = nullptr;
        const int count = cupsGetDests2(connection.call(), &raw);
        const DestsPtr dests(raw, DestsDeleter{count});
        // Half a list is no list: a printer left out would look removed.
        if (connection.timedOut()) {
            throw SpoolerTimeoutError(
                QStringLiteral("The printers cannot be listed: %1.")
                    .arg(SpoolerTimeoutError::describe(spoolerName(), m_answerWithin)),
                QString());
        }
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

private:
    milliseconds m_answerWithin;
};

// What the destination says it prints on: its listed papers with their unprintable edges,
// the range it cuts paper to (listed as custom_min_/custom_max_ media) and its default. A
// raw queue lists nothing. Most of it comes from the information already read; the calls
// that may ask the scheduler are timed like any other.
PaperOffer paperOffer(Connection& connection, cups_dest_t* dest, cups_dinfo_t* info)
{
    PaperOffer offer;
    const int count =
        cupsGetDestMediaCount(connection.call(), dest, info, CUPS_MEDIA_FLAGS_DEFAULT);
    for (int i = 0; i < count; ++i) {
        cups_size_t size;
        if (!cupsGetDestMediaByIndex(connection.call(), dest, info, i, CUPS_MEDIA_FLAGS_DEFAULT,
                                     &size))
            continue;
        offer.papers.append({QString::fromUtf8(size.media),
                             QSizeF(size.width / 100.0, size.length / 100.0),
                             QMarginsF(size.left / 100.0, size.top / 100.0, size.right / 100.0,
                                       size.bottom / 100.0)});
    }
    std::optional<QSizeF> min, max;
    if (ipp_attribute_t* media = cupsFindDestSupported(connection.call(), dest, info, CUPS_MEDIA)) {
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
    if (ipp_attribute_t* preferred =
            cupsFindDestDefault(connection.call(), dest, info, CUPS_MEDIA)) {
        if (const char* name = ippGetString(preferred, 0, nullptr))
            offer.defaultName = QString::fromUtf8(name);
    }
    cups_size_t fallback;
    if (offer.defaultName.isEmpty() &&
        cupsGetDestMediaDefault(connection.call(), dest, info, CUPS_MEDIA_FLAGS_DEFAULT,
                                &fallback))
        offer.defaultName = QString::fromUtf8(fallback.media);
    return offer;
}

// The job options that state the chosen paper.
void addPaperOptions(Connection& connection, cups_dest_t* dest, cups_dinfo_t* info,
                     const PaperChoice& paper, Options& options)
{
    switch (paper.kind) {
    case PaperChoice::Kind::Unstated:
        return;
    case PaperChoice::Kind::Listed: {
        // CUPS's own record of that paper (size, edges, tray and type) as media-col, which
        // the scheduler matches to the queue's paper exactly.
        cups_size_t size;
        if (cupsGetDestMediaBySize(connection.call(), dest, info,
                                   qRound(paper.sizeMm.width() * 100),
                                   qRound(paper.sizeMm.height() * 100), CUPS_MEDIA_FLAGS_DEFAULT,
                                   &size)) {
            options.setCount(cupsAddDestMediaOptions(connection.call(), dest, info,
                                                     CUPS_MEDIA_FLAGS_DEFAULT, &size,
                                                     options.count(), options.pointer()));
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

// Creates the job, unless whoever asked has given up (and been told so): a job then would be
// a ticket nobody waits for. Returns its id.
int createJob(Connection& connection, const Destination& destination, const QString& printerName,
              const QByteArray& title, const Options& options, const SpoolerLimits& limits)
{
    if (limits.stillWanted && !limits.stillWanted()) {
        throw PrintError(
            QStringLiteral("The job for printer \"%1\" was given up before it was created.")
                .arg(printerName));
    }
    int jobId = 0;
    // No title at all lets CUPS name the job ("Untitled") rather than send an empty name.
    const char* jobTitle = title.isEmpty() ? nullptr : title.constData();
    if (cupsCreateDestJob(connection.call(), destination.dest.get(), destination.info.get(),
                          &jobId, jobTitle, options.count(),
                          options.data()) > IPP_STATUS_OK_EVENTS_COMPLETE ||
        jobId <= 0) {
        throwForLastError(connection, printerName);
    }
    return jobId;
}

// Sends the job's one document in the given format; write hands the bytes to its sink, as
// many times as it likes. A failure on the way, the spooler's or write's own, cancels the job:
// the queue is never left with a job without its document, nor a whole one that would print
// after all.
void sendDocument(Connection& connection, const Destination& destination,
                  const QString& printerName, int jobId, const QByteArray& title,
                  const char* format,
                  const std::function<void(const std::function<void(QByteArrayView)>&)>& write)
{
    cups_dest_t* dest = destination.dest.get();
    cups_dinfo_t* info = destination.info.get();
    const auto cancelAndThrow = [&]() {
        const bool timedOut = connection.timedOut();
        const QString detail = lastCupsError();
        const bool notFound = cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND;
        // A connection of its own: this one may be stuck in the middle of the document.
        cancelSpoolerJob(printerName, jobId, connection.answerWithin());
        if (timedOut) {
            throwTimeout(connection, printerName);
        }
        if (notFound) {
            throw PrinterNotValidError(printerName, detail);
        }
        throw SpoolerRefusedError(printerName, detail);
    };
    const char* documentName = title.isEmpty() ? nullptr : title.constData();
    if (cupsStartDestDocument(connection.call(), dest, info, jobId, documentName, format, 0,
                              nullptr, 1) != HTTP_STATUS_CONTINUE) {
        cancelAndThrow();
    }
    constexpr qsizetype chunk = 64 * 1024;
    bool refused = false;
    try {
        write([&](QByteArrayView bytes) {
            for (qsizetype offset = 0; offset < bytes.size() && !refused; offset += chunk) {
                const qsizetype length = std::min(chunk, bytes.size() - offset);
                refused = cupsWriteRequestData(connection.call(), bytes.data() + offset,
                                               static_cast<size_t>(length)) !=
                          HTTP_STATUS_CONTINUE;
            }
            if (refused)
                throw PrintError(QString());
        });
    } catch (...) {
        if (refused)
            cancelAndThrow();
        // The document itself failed half-way (a page that could not be drawn).
        cancelSpoolerJob(printerName, jobId, connection.answerWithin());
        throw;
    }
    if (cupsFinishDestDocument(connection.call(), dest, info) > IPP_STATUS_OK_EVENTS_COMPLETE) {
        cancelAndThrow();
    }
}

} // namespace

QString spoolerName()
{
    return QStringLiteral("CUPS at %1").arg(QString::fromUtf8(cupsServer()));
}

std::unique_ptr<PrinterSource> systemPrinterSource(milliseconds answerWithin)
{
    return std::make_unique<CupsPrinterSource>(answerWithin);
}

bool cancelSpoolerJob(const QString& printerName, int jobId, milliseconds answerWithin)
{
    Connection connection(answerWithin);
    if (!connection.isOpen() || jobId <= 0)
        return false;
    const QByteArray name = printerName.toUtf8();
    const ipp_status_t status = cupsCancelJob2(connection.call(), name.constData(), jobId, 0);
    return status <= IPP_STATUS_OK_EVENTS_COMPLETE || status == IPP_STATUS_ERROR_NOT_FOUND;
}

Submitted submitToSpooler(const QString& printerName, const PrintDocument& document,
                          const QList<int>& pages, const SpoolerLimits& limits)
{
    // Every page's size first: a page no PDF can hold is the template's fault, whatever the
    // printer, unless the document can cut it into shorter pages.
    const QList<QSizeF> sizes = pageSizesBeforeCutting(document, pages);
    const QByteArray title = jobNameFor(document.title);

    Connection connection(limits.answerWithin);
    if (!connection.isOpen()) {
        throw SpoolerRefusedError(printerName, spoolerUnreachableText());
    }
    const Destination destination = openDestination(connection, printerName);
    cups_dest_t* dest = destination.dest.get();
    cups_dinfo_t* info = destination.info.get();
    const PaperOffer offer = paperOffer(connection, dest, info);
    if (connection.timedOut())
        throwTimeout(connection, printerName);

    // A page longer than the printer takes (a backlog's receipt of many metres) is cut into
    // pages it takes, so the orders on it print instead of being refused on every poll.
    const PrintDocument* printed = &document;
    QList<int> printedPages = pages;
    CutDocument cut;
    if (document.splitTo) {
        if (const std::optional<double> limit = lengthLimitFor(offer, sizes)) {
            cut = cutLongPages(document, pages, *limit);
            printed = &cut.document;
            printedPages = cut.pages;
        }
    }

    // The paper, then the PDF on it: a page that no paper holds, or one that cannot be
    // drawn, never leaves a job behind.
    const PaperChoice paper =
        choosePaper(offer, pageSizesMm(*printed, printedPages), printerName);
    const QByteArray pdf = renderPdf(*printed, printedPages, paper);

    // The pages already hold every copy in the right order; a copy count at the spooler
    // would multiply them again.
    Options options;
    options.add(CUPS_COPIES, "1");
    addPaperOptions(connection, dest, info, paper, options);
    if (connection.timedOut())
        throwTimeout(connection, printerName);

    const int jobId = createJob(connection, destination, printerName, title, options, limits);
    sendDocument(connection, destination, printerName, jobId, title, CUPS_FORMAT_PDF,
                 [&pdf](const std::function<void(QByteArrayView)>& sink) { sink(pdf); });
    return {jobId, paper.spoolerName(), int(printedPages.size())};
}

Submitted submitRawToSpooler(const QString& printerName, const QString& title, int pageCount,
                             const RawWriter& write, const SpoolerLimits& limits)
{
    Connection connection(limits.answerWithin);
    if (!connection.isOpen()) {
        throw SpoolerRefusedError(printerName, spoolerUnreachableText());
    }
    const Destination destination = openDestination(connection, printerName);
    // The bytes are the printer's own: no paper, no copies, nothing for a filter to do.
    Options options;
    options.add(CUPS_COPIES, "1");
    const QByteArray name = jobNameFor(title);
    const int jobId = createJob(connection, destination, printerName, name, options, limits);
    sendDocument(connection, destination, printerName, jobId, name, CUPS_FORMAT_RAW, write);
    return {jobId, QString(), pageCount};
}

std::optional<QSizeF> defaultPaperSize(const QString& printerName)
{
    Connection connection(kSpoolerAnswerTimeout);
    if (!connection.isOpen())
        return std::nullopt;
    PaperOffer offer;
    try {
        const Destination destination = openDestination(connection, printerName);
        offer = paperOffer(connection, destination.dest.get(), destination.info.get());
    } catch (const PrintError&) {
        return std::nullopt;
    }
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
