#pragma once

#include "common/Errors.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <memory>

namespace kalvo::report {
class Report;
class PrinterRegistry;
} // namespace kalvo::report
namespace kalvo::report::worker {
class RenderWorkerClient;
}

namespace kalvo::dispatch {

class OrderItemTable;

// The template file in the program folder.
inline const QString templateFileName = QStringLiteral("KitchenOrder.fr3");
// The variable every ticket gets: the cycle time.
inline const QString printTimeVariable = QStringLiteral("PrintTime");

// The cycle time as a ticket shows it: "dd-MMM-yyyy hh:mm" with the locale's short month
// name (05-Sep-2019 14:07). Seconds are dropped, not rounded.
QString formatPrintTime(const QDateTime& cycleTime, const QLocale& locale);
// A text literal of the expression language: the text in single quotes, each quote doubled.
QString textLiteral(const QString& text);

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
};

// Prints one ticket from the staging table in two steps. prepareTicket reads the template
// and builds the pages; nothing reaches a printer, so it runs before the ticket's lines are
// locked on the server. printTicket sends the pages prepared last as one job and returns only
// when the spooler accepted it. Either raises TicketError (or lets a kalvo::SilentAbort pass).
class TicketPrinting
{
public:
    virtual ~TicketPrinting() = default;
    virtual void prepareTicket(const OrderItemTable& items, const QString& printerName,
                               const QDateTime& cycleTime) = 0;
    virtual TicketResult printTicket(const QString& printerName) = 0;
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
// printTicket sends the pages from the service.
class TicketPrinter final : public TicketPrinting
{
public:
    TicketPrinter(report::Report& report, report::PrinterRegistry& printers, QString programFolder,
                  QLocale locale = QLocale::system());
    ~TicketPrinter() override;

    void prepareTicket(const OrderItemTable& items, const QString& printerName,
                       const QDateTime& cycleTime) override;
    TicketResult printTicket(const QString& printerName) override;

    QString templatePath() const;

    // The worker client, for its limits and (in tests) its program.
    report::worker::RenderWorkerClient& worker() { return *m_worker; }
    // Stops a prepareTicket that waits for the worker: the worker is killed and the waiting
    // call throws kalvo::SilentAbort; nothing is printed. For File -> Exit.
    void abandonWait() noexcept;

private:
    report::Report& m_report;
    report::PrinterRegistry& m_printers;
    QString m_programFolder;
    QLocale m_locale;
    std::unique_ptr<report::worker::RenderWorkerClient> m_worker;
};

} // namespace kalvo::dispatch
