/*
 * Turns order lines into a printable ticket and hands it to the spooler. prepareTicket has the
 * worker render the template, adopt checks the answer and keeps the result in m_ready, and
 * printTicket sends that once; printOn can then send the same pages, kept in m_sent, to another
 * printer. Preparing, printing and cancelling all raise m_request, and an answer whose number is
 * no longer the current one is dropped without calling its callback. What became of a job the
 * spooler had given up on is told separately, through m_late.
 */
#include "dispatch/TicketPrinting.h"

#include "common/ProgramFolder.h"
#include "dispatch/OrderItemTable.h"
#include "report/Banner.h"
#include "report/ExpressionSyntax.h"
#include "report/Report.h"
#include "report/ReportError.h"
#include "report/ReportPrinting.h"
#include "report/print/PrintErrors.h"
#include "report/print/PrintQueue.h"
#include "report/worker/RenderWorkerClient.h"

#include <QDir>

namespace kalvo::dispatch {

namespace {

// Pads with a zero: 7 gives "07" and 12 stays "12".
QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// The reason is followed directly by another sentence, so it has to bring its own full stop.
QString ticketFailureText(const QString& printerName, const QString& why)
{
    return QStringLiteral("The ticket for printer \"%1\" was not printed: %2 Its order lines "
                          "stay unprinted and print with the next ticket once this is mended.")
        .arg(printerName, why);
}

// For use inside the try block of adopt, which catches the TicketError and returns its text. Being
// noreturn, it lets the checks there go on without an else.
[[noreturn]] void fail(const QString& printerName, const QString& why)
{
    throw TicketError(ticketFailureText(printerName, why));
}

} // namespace

// Only the month name follows the locale; the digits are put in without it. Day 5 at 9:07 gives
// "05-" at the start and "09:07" at the end, and the year is padded to four digits.
QString formatPrintTime(const QDateTime& cycleTime, const QLocale& locale)
{
    const QDate date = cycleTime.date();
    const QTime time = cycleTime.time();
    return twoDigits(date.day()) + u'-' + locale.monthName(date.month(), QLocale::ShortFormat) +
           u'-' + QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0')) + u' ' +
           twoDigits(time.hour()) + u':' + twoDigits(time.minute());
}

namespace {

// The reason a failed print request gives, in the operator's words.
QString printFailure(const report::PrintOutcome& outcome)
{
    // The exception is thrown again only to read its text. One that is not a std::exception has
    // none to read, so the outcome's own message is used, as it is when there is no exception.
    if (outcome.error) {
        try {
            std::rethrow_exception(outcome.error);
        } catch (const std::exception& e) {
            return messageOf(e);
        } catch (...) {
        }
    }
    return outcome.message;
}

} // namespace

// The spooler is built on the same registry that m_printers refers to, so both work from one set
// of printers.
TicketPrinter::TicketPrinter(report::Report& report, report::PrinterRegistry& printers,
                             QString programFolder, QLocale locale)
    : m_report(report), m_printers(printers), m_programFolder(std::move(programFolder)),
      m_locale(std::move(locale)), m_worker(std::make_unique<report::worker::RenderWorkerClient>()),
      m_spooler(std::make_unique<report::PrintQueue>(printers))
{
}

TicketPrinter::~TicketPrinter() = default;

// Raising the number silences the answers still to come, from the worker as well as from the
// spooler. A job already submitted is not called back here, and m_sent stays, so printOn can still
// repeat the last ticket.
void TicketPrinter::cancel() noexcept
{
    ++m_request;
    m_ready.reset();
    m_worker->cancel();
}

QString TicketPrinter::templatePath() const
{
    return joinPath(m_programFolder, templateFileName);
}

// Answers through done with nothing on success or with the failure text. If cancel or another
// request comes first, done is not called at all. After success, printTicket has to be called with
// the same printer name.
void TicketPrinter::prepareTicket(const OrderItemTable& items, const QString& printerName,
                                  const QDateTime& cycleTime, Prepared done)
{
    // Whatever happens below, the pages of an earlier ticket are never printed again. The
    // template stays until the worker answers: the designer, opened while this waits, shows
    // the report as the last finished ticket left it.
    m_report.setPreparedPages({});
    m_ready.reset();
    m_sent.reset();

    // Read for every ticket: a template the operator replaced takes effect at once.
    report::worker::RenderRequest request;
    request.templatePath = templatePath();
    request.datasets = {report::worker::tableFrom(OrderItemTable::datasetName, items)};
    // Made once and also handed to adopt, so the pages and the variables set in the report
    // afterwards carry the same time.
    const QString printTime = report::textLiteral(formatPrintTime(cycleTime, m_locale));
    // Known without asking the spooler: the window never waits for it here.
    const QString printerUsed = m_printers.expected(printerName).value_or(printerName);
    // The requested printer and the one expected to be used are separate variables; they are equal
    // when the registry has no expectation.
    request.variables = {{printTimeVariable, printTime},
                         {printerNameVariable, report::textLiteral(printerName)},
                         {printerUsedVariable, report::textLiteral(printerUsed)}};
    request.printerName = printerName;
    // Taken before the worker starts, so that its answer can be matched against the newest
    // request.
    const quint64 id = ++m_request;
    m_worker->render(std::move(request), [this, id, printerName, printTime, printerUsed,
                                          done = std::move(done)](report::worker::RenderOutcome o) {
        if (id != m_request)
            return;
        done(adopt(printerName, printTime, printerUsed, std::move(o)));
    });
}

// Returns nothing on success and the failure text otherwise. m_ready was emptied by prepareTicket
// and is filled only as the last step, so a failure on the way leaves nothing that could be
// printed.
std::optional<QString> TicketPrinter::adopt(const QString& printerName, const QString& printTime,
                                            const QString& printerUsed,
                                            report::worker::RenderOutcome outcome)
{
    using report::worker::RenderError;
    const QString shownPath = QDir::toNativeSeparators(templatePath());
    try {
        if (outcome.error) {
            const RenderError& e = *outcome.error;
            using report::ReportError;
            // From here to the end of this block each path ends in fail, which throws: missing
            // template, broken worker, unusable template, then all other errors. The result is
            // read only after that, when there is no error.
            if (e.kind() == RenderError::Kind::NotFound)
                fail(printerName,
                     QStringLiteral("the ticket template \"%1\" does not exist.").arg(shownPath));
            if (e.kind() == RenderError::Kind::WorkerFailed)
                fail(printerName, e.message());
            const int kind = e.reportErrorKind();
            if (kind == int(ReportError::Kind::TemplateUnreadable) ||
                kind == int(ReportError::Kind::TemplateDamaged))
                fail(printerName, QStringLiteral("the ticket template \"%1\" cannot be used. %2")
                                      .arg(shownPath, e.message()));
            // An expression that failed part-way leaves some pages in the worker; half a
            // ticket is never sent.
            fail(printerName, QStringLiteral("the ticket template \"%1\" failed: %2")
                                  .arg(shownPath, e.message()));
        }
        report::worker::RenderResult& prepared = *outcome.result;
        // The report keeps the template and its pages as if it had prepared them itself: the
        // print options and the job title come from the template the worker read.
        try {
            m_report.loadFromData(prepared.templateData, prepared.fileName);
        } catch (const report::ReportError& e) {
            fail(printerName, QStringLiteral("the ticket template \"%1\" cannot be used. %2")
                                  .arg(shownPath, e.message()));
        }
        // Set after loading, since the print options come from the loaded template and would
        // otherwise name its printer.
        m_report.printOptions().printerName = printerName;
        m_report.printOptions().showDialog = false;
        m_report.setVariable(printTimeVariable, printTime);
        m_report.setVariable(printerNameVariable, report::textLiteral(printerName));
        m_report.setVariable(printerUsedVariable, report::textLiteral(printerUsed));
        m_report.setPreparedPages(std::move(prepared.pages));
        // A render without an error can still give no page; that counts as a failure, so that an
        // empty job is not taken for a ticket.
        if (m_report.preparedPages().isEmpty())
            fail(printerName,
                 QStringLiteral("the ticket template \"%1\" produced no page.").arg(shownPath));
        // The job is what was prepared now: the report object is also the designer's, and
        // what the designer leaves in it (another printer, other print settings) must not
        // reach a ticket prepared before.
        report::PrintDocument document = report::printDocumentFor(m_report);
        // One shared copy of pages, options and title serves m_ready, m_sent and the TicketResult,
        // so a ticket can be printed again or kept after the report has changed.
        auto pages = std::make_shared<ArchivedPages>();
        pages->pages = m_report.preparedPages();
        pages->options = m_report.printOptions();
        pages->title = document.title;
        m_ready = Ready{std::move(document), m_report.printOptions(), printerName,
                        std::move(pages)};
    } catch (const TicketError& e) {
        // Empties the report as well, so that no half-adopted ticket stays in it.
        m_report.clear();
        return e.message();
    }
    return std::nullopt;
}

// Sends what prepareTicket left in m_ready, and only for the printer it was prepared for; the
// names have to match exactly, upper and lower case included.
void TicketPrinter::printTicket(const QString& printerName, const report::PrinterOutput& output,
                                Printed done)
{
    const quint64 id = ++m_request;
    const auto answer = [this, id, done](TicketOutcome outcome) {
        if (id == m_request)
            done(std::move(outcome));
    };
    if (!m_ready || m_ready->printerName != printerName) {
        // Queued, so that the caller is not answered before this call returns. With the spooler as
        // context, which this object owns, the answer is dropped if the object is destroyed first.
        QMetaObject::invokeMethod(m_spooler.get(), [answer, printerName] {
            answer({std::nullopt, ticketFailureText(printerName,
                                                    QStringLiteral("no ticket was prepared."))});
        }, Qt::QueuedConnection);
        return;
    }
    // Moved out and emptied, so each prepared ticket is sent once: a second call without a new
    // prepareTicket is told that no ticket was prepared.
    Ready ready = std::move(*m_ready);
    m_ready.reset();
    // Kept before the spooler has answered, so that printOn has the pages when this printer
    // refuses them.
    m_sent = ready.pages;
    send(std::move(ready), output, std::move(done));
}

// Leaves m_sent in place, so the same ticket can be sent to one printer after another until the
// next prepareTicket clears it.
void TicketPrinter::printOn(const QString& printerName, const report::PrinterOutput& output,
                            const QString& banner, Printed done)
{
    if (!m_sent) {
        const quint64 id = ++m_request;
        QMetaObject::invokeMethod(m_spooler.get(), [this, id, done, printerName] {
            if (id == m_request)
                done({std::nullopt, ticketFailureText(printerName,
                                                      QStringLiteral("no ticket was sent."))});
        }, Qt::QueuedConnection);
        return;
    }
    // Only the copy is changed; the kept options still carry what the ticket was prepared with.
    report::PrintOptions options = m_sent->options;
    options.printerName = printerName;
    options.showDialog = false;
    report::PrinterOutput exact = output;
    exact.exactPrinter = true;
    send(Ready{report::printDocumentFor(report::withBanner(m_sent->pages, banner), m_sent->title),
               options, printerName, m_sent},
         exact, std::move(done));
}

// Shared last step of printTicket and printOn. The request number silences an outdated answer,
// while a result that comes late is reported by its own number.
void TicketPrinter::send(Ready ready, const report::PrinterOutput& output, Printed done)
{
    // Copied out because parts of ready are moved into the submission below.
    const QString printerName = ready.printerName;
    const QString shownPath = QDir::toNativeSeparators(templatePath());
    const quint64 id = ++m_request;
    const auto answer = [this, id, done](TicketOutcome outcome) {
        if (id == m_request)
            done(std::move(outcome));
    };
    const std::shared_ptr<const ArchivedPages> pages = ready.pages;
    // Drawn for each job but put into the outcome only when the spooler gave up waiting, so that
    // the caller can match a later m_late call to this ticket.
    const quint64 uncertain = ++m_uncertain;
    m_spooler->submit(
        std::move(ready.document), std::move(ready.options), output,
        [answer, printerName, shownPath, uncertain, pages](report::PrintOutcome outcome) {
            if (!outcome.result) {
                const QString reason = printFailure(outcome);
                TicketOutcome failed{std::nullopt, ticketFailureText(printerName, reason)};
                // The bare reason goes along with the full text, for a caller that words its own
                // message.
                failed.reason = reason;
                if (outcome.givenUp)
                    failed.uncertain = uncertain;
                answer(std::move(failed));
                return;
            }
            const report::PrintResult& printed = *outcome.result;
            // The spooler gave a result but sent no job, because the options left no page to
            // print; this is a failure although no error was reported.
            if (!printed.submitted) {
                answer({std::nullopt,
                        ticketFailureText(printerName,
                                          QStringLiteral("the print settings of the ticket "
                                                         "template \"%1\" select no page to "
                                                         "print.")
                                              .arg(shownPath))});
                return;
            }
            answer({TicketResult{printed.printerName, printed.jobId, printed.pageCount, pages},
                    {}});
        },
        [this, uncertain, pages](std::optional<report::PrintResult> job) {
            // Not checked against m_request: a later ticket may be under way by now, and the fate
            // of this one still has to be told.
            if (!m_late)
                return;
            // No job, or one that was not submitted, is passed on as an empty result under the
            // same number.
            if (job && job->submitted)
                m_late(uncertain,
                       TicketResult{job->printerName, job->jobId, job->pageCount, pages});
            else
                m_late(uncertain, std::nullopt);
        });
}

} // namespace kalvo::dispatch
