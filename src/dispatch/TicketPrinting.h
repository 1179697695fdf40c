#pragma once

#include "common/Errors.h"
#include "dispatch/TicketArchive.h"
#include "report/print/PrintJob.h"
#include "report/print/PrintOptions.h"
#include "report/print/PrinterOutput.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace kalvo::report {
class Report;
class PrinterRegistry;
class PrintQueue;
} // namespace kalvo::report
namespace kalvo::report::worker {
class RenderWorkerClient;
struct RenderOutcome;
} // namespace kalvo::report::worker

namespace kalvo::dispatch {

class OrderItemTable;

// The template file in the program folder.
inline const QString templateFileName = QStringLiteral("KitchenOrder.fr3");
// The variables every ticket gets: the cycle time, and the printer row's name (the station
// the ticket is for), each as a text literal (report::textLiteral).
inline const QString printTimeVariable = QStringLiteral("PrintTime");
inline const QString printerNameVariable = QStringLiteral("PrinterName");
// The printer the ticket is sent to: the row's printer, or the current printer when that one
// is not installed, as the service knows the installed printers when it prepares the ticket.
inline const QString printerUsedVariable = QStringLiteral("PrinterUsed");

// The cycle time as a ticket shows it: "dd-MMM-yyyy hh:mm" with the locale's short month
// name (05-Sep-2019 14:07). Seconds are dropped, not rounded.
QString formatPrintTime(const QDateTime& cycleTime, const QLocale& locale);

// A ticket that did not reach the spooler. The message names the printer and, where the
// template is at fault, the template's path; the ticket's lines stay unprinted.
class TicketError : public kalvo::Error
{
public:
    using Error::Error;
};

// What became of a ticket the spooler accepted.
struct TicketResult
{
    // The printer the ticket went to; another than the one asked for when that one is not
    // installed (the ticket then goes to the current printer).
    QString printerUsed;
    // The spooler's job id (0 on Windows, where the spooler does not reveal one).
    int jobId = 0;
    int pageCount = 0;
    // The pages as sent, for Recent Tickets and for a backup printer.
    std::shared_ptr<const ArchivedPages> pages;
};

// What became of a ticket sent to the spooler: accepted, or the reason it was not, in the
// operator's words (naming the printer and, where the template is at fault, its path).
struct TicketOutcome
{
    std::optional<TicketResult> printed;
    QString failure;
    // Set when the spooler did not answer in time but the job may still be on its way: the
    // late handler hears of this ticket by this number once that is settled.
    quint64 uncertain = 0;
    // The spooler's own words for a refused job, without the ticket's framing; empty for
    // other failures.
    QString reason = {};
};

// Prints one ticket from the staging table in two steps, each answered by a callback from the
// event loop, never inside the call. prepareTicket reads the template and builds the pages in
// the render worker; nothing reaches a printer, so it runs before the ticket's lines are locked
// on the server. printTicket sends the pages prepared last as one job from a thread of its own,
// with a deadline, and answers once the spooler accepted or refused it.
class TicketPrinting
{
public:
    using Prepared = std::function<void(std::optional<QString> failure)>;
    using Printed = std::function<void(TicketOutcome outcome)>;

    virtual ~TicketPrinting() = default;
    virtual void prepareTicket(const OrderItemTable& items, const QString& printerName,
                               const QDateTime& cycleTime, Prepared done) = 0;
    // output: how the printer is fed (its driver, or ESC/POS through a raw queue).
    virtual void printTicket(const QString& printerName, const report::PrinterOutput& output,
                             Printed done) = 0;
    // Sends the ticket printTicket sent last once more, to another printer (a backup that
    // takes over when its printer refuses it), headed by `banner`; never to any printer but
    // the one named. Until the next prepareTicket.
    virtual void printOn(const QString& printerName, const report::PrinterOutput& output,
                         const QString& banner, Printed done) = 0;
    // Drops the request in progress: its callback never runs.
    virtual void cancel() noexcept = 0;

    // How an uncertain ticket (TicketOutcome::uncertain) ended: the job the spooler accepted
    // late, which prints, or nothing when no job came of it.
    using LateHandler = std::function<void(quint64 uncertain, std::optional<TicketResult> job)>;
    virtual void setLateHandler(LateHandler handler) { m_late = std::move(handler); }

protected:
    LateHandler m_late;
};

// The service's ticket printing: the template is read from the program folder for every
// ticket (a replaced template takes effect at once), aimed at the row's printer, given
// "PrintTime", prepared and printed without a dialog. The report object keeps the last
// template and its prepared pages between tickets.
//
// The template is read and prepared in the render worker (report/worker), a process of its
// own under a memory and time limit: a template that crashes, hangs or eats memory fails its
// ticket and the service goes on. The service then parses the template the worker read
// (no script runs, no picture is decoded), so the report holds it beside the pages.
class TicketPrinter final : public TicketPrinting
{
public:
    TicketPrinter(report::Report& report, report::PrinterRegistry& printers, QString programFolder,
                  QLocale locale = QLocale::system());
    ~TicketPrinter() override;

    void prepareTicket(const OrderItemTable& items, const QString& printerName,
                       const QDateTime& cycleTime, Prepared done) override;
    void printTicket(const QString& printerName, const report::PrinterOutput& output,
                     Printed done) override;
    void printOn(const QString& printerName, const report::PrinterOutput& output,
                 const QString& banner, Printed done) override;
    void cancel() noexcept override;

    QString templatePath() const;

    // The worker client, for its limits and (in tests) its program.
    report::worker::RenderWorkerClient& worker() { return *m_worker; }
    // The spooler's thread, for its deadline.
    report::PrintQueue& spooler() { return *m_spooler; }

private:
    // The template the worker read, with its pages, into the report; the failure otherwise.
    std::optional<QString> adopt(const QString& printerName, const QString& printTime,
                                 const QString& printerUsed,
                                 report::worker::RenderOutcome outcome);

    report::Report& m_report;
    report::PrinterRegistry& m_printers;
    QString m_programFolder;
    QLocale m_locale;
    std::unique_ptr<report::worker::RenderWorkerClient> m_worker;
    std::unique_ptr<report::PrintQueue> m_spooler;
    // Bumped by cancel(): an answer for an older request is dropped.
    quint64 m_request = 0;
    quint64 m_uncertain = 0;
    // The ticket prepared last, as it is to be printed, until it is sent.
    struct Ready
    {
        report::PrintDocument document;
        report::PrintOptions options;
        QString printerName;
        std::shared_ptr<const ArchivedPages> pages;
    };
    std::optional<Ready> m_ready;
    // The pages printTicket sent last, until the next prepareTicket.
    std::shared_ptr<const ArchivedPages> m_sent;
    // Sends a document; `ready.printerName` is the printer row the failure texts name.
    void send(Ready ready, const report::PrinterOutput& output, Printed done);
};

} // namespace kalvo::dispatch
