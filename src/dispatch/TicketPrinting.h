#pragma once

#include "common/Errors.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace kalvo::report {
class Report;
class PrinterRegistry;
} // namespace kalvo::report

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
class TicketPrinter final : public TicketPrinting
{
public:
    TicketPrinter(report::Report& report, report::PrinterRegistry& printers, QString programFolder,
                  QLocale locale = QLocale::system());

    void prepareTicket(const OrderItemTable& items, const QString& printerName,
                       const QDateTime& cycleTime) override;
    TicketResult printTicket(const QString& printerName) override;

    QString templatePath() const;

private:
    report::Report& m_report;
    report::PrinterRegistry& m_printers;
    QString m_programFolder;
    QLocale m_locale;
};

} // namespace kalvo::dispatch
