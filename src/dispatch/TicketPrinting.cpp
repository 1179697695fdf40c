#include "dispatch/TicketPrinting.h"

#include "common/ProgramFolder.h"
#include "dispatch/OrderItemTable.h"
#include "report/Report.h"
#include "report/ReportError.h"
#include "report/ReportPrinting.h"
#include "report/print/PrintErrors.h"
#include "report/worker/RenderWorkerClient.h"

#include <QDir>

namespace kalvo::dispatch {

namespace {

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

[[noreturn]] void fail(const QString& printerName, const QString& why)
{
    throw TicketError(QStringLiteral("The ticket for printer \"%1\" was not printed: %2\n\n"
                                     "Its order lines stay unprinted and are printed with the "
                                     "next ticket once this is mended.")
                          .arg(printerName, why));
}

} // namespace

QString formatPrintTime(const QDateTime& cycleTime, const QLocale& locale)
{
    const QDate date = cycleTime.date();
    const QTime time = cycleTime.time();
    return twoDigits(date.day()) + u'-' + locale.monthName(date.month(), QLocale::ShortFormat) +
           u'-' + QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0')) + u' ' +
           twoDigits(time.hour()) + u':' + twoDigits(time.minute());
}

QString textLiteral(const QString& text)
{
    QString quoted = text;
    quoted.replace(u'\'', QStringLiteral("''"));
    return u'\'' + quoted + u'\'';
}

TicketPrinter::TicketPrinter(report::Report& report, report::PrinterRegistry& printers,
                             QString programFolder, QLocale locale)
    : m_report(report), m_printers(printers), m_programFolder(std::move(programFolder)),
      m_locale(std::move(locale)), m_worker(std::make_unique<report::worker::RenderWorkerClient>())
{
}

TicketPrinter::~TicketPrinter() = default;

void TicketPrinter::abandonWait() noexcept
{
    m_worker->abandon();
}

QString TicketPrinter::templatePath() const
{
    return joinPath(m_programFolder, templateFileName);
}

void TicketPrinter::prepareTicket(const OrderItemTable& items, const QString& printerName,
                                  const QDateTime& cycleTime)
{
    using report::worker::RenderError;
    const QString path = templatePath();
    const QString shownPath = QDir::toNativeSeparators(path);
    // Whatever happens below, the pages of an earlier ticket are never printed again.
    m_report.clear();

    // Read for every ticket: a template the operator replaced takes effect at once.
    report::worker::RenderRequest request;
    request.templatePath = path;
    request.datasets = {report::worker::tableFrom(OrderItemTable::datasetName, items)};
    request.variables = {{printTimeVariable, textLiteral(formatPrintTime(cycleTime, m_locale))}};
    request.printerName = printerName;
    report::worker::RenderResult prepared;
    try {
        prepared = m_worker->render(request);
    } catch (const RenderError& e) {
        using report::ReportError;
        if (e.kind() == RenderError::Kind::NotFound)
            fail(printerName,
                 QStringLiteral("the ticket template \"%1\" does not exist.").arg(shownPath));
        const int kind = e.reportErrorKind();
        if (kind == int(ReportError::Kind::TemplateUnreadable) ||
            kind == int(ReportError::Kind::TemplateDamaged))
            fail(printerName, QStringLiteral("the ticket template \"%1\" cannot be used. %2")
                                  .arg(shownPath, e.message()));
        // An expression that failed part-way leaves some pages in the worker; half a ticket
        // is never sent.
        fail(printerName,
             QStringLiteral("the ticket template \"%1\" failed: %2").arg(shownPath, e.message()));
    }

    // The report keeps the template and its pages as if it had prepared them itself: the
    // print options and the job title come from the template the worker read.
    try {
        m_report.loadFromData(prepared.templateData, prepared.fileName);
    } catch (const report::ReportError& e) {
        fail(printerName, QStringLiteral("the ticket template \"%1\" cannot be used. %2")
                              .arg(shownPath, e.message()));
    }
    m_report.printOptions().printerName = printerName;
    m_report.printOptions().showDialog = false;
    m_report.setVariable(printTimeVariable, request.variables.first().expression);
    m_report.setPreparedPages(std::move(prepared.pages));
    if (m_report.preparedPages().isEmpty())
        fail(printerName,
             QStringLiteral("the ticket template \"%1\" produced no page.").arg(shownPath));
}

TicketResult TicketPrinter::printTicket(const QString& printerName)
{
    const QString shownPath = QDir::toNativeSeparators(templatePath());
    if (m_report.preparedPages().isEmpty())
        fail(printerName, QStringLiteral("no ticket was prepared."));
    report::PrintResult printed;
    try {
        printed = report::printReport(m_report, m_printers);
    } catch (const report::PrintError& e) {
        fail(printerName, e.message());
    }
    if (!printed.submitted)
        fail(printerName,
             QStringLiteral("the print settings of the ticket template \"%1\" select no page "
                            "to print.")
                 .arg(shownPath));
    return {printed.printerName, printed.jobId, printed.pageCount};
}

} // namespace kalvo::dispatch
