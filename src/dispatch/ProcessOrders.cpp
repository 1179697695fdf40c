#include "dispatch/ProcessOrders.h"

#include "common/ActivityLog.h"
#include "common/Errors.h"
#include "common/StatusView.h"
#include "config/ItemTypeList.h"
#include "dispatch/OrderItemTable.h"
#include "dispatch/TicketPrinting.h"
#include "server/ScratchQuery.h"
#include "server/ServerConnection.h"
#include "server/ServerTransaction.h"

#include <QScopeGuard>
#include <QStringList>
#include <optional>

namespace kalvo::dispatch {

namespace {

QString invoicesOf(const OrderItemTable& table)
{
    QStringList invoices;
    for (const OrderItemTable::Record& r : table.records()) {
        const QString invoice =
            r.invoice_no.isEmpty() ? QStringLiteral("#%1").arg(r.arinvoice_id) : r.invoice_no;
        if (!invoices.contains(invoice))
            invoices.append(invoice);
    }
    return invoices.join(QStringLiteral(", "));
}

QString linesText(std::size_t count)
{
    return count == 1 ? QStringLiteral("1 line") : QStringLiteral("%1 lines").arg(count);
}

// What the operator is told about a ticket that did not print; never an empty box.
QString failureText(const QString& printerName, const std::exception& e)
{
    const QString message = messageOf(e);
    if (!message.trimmed().isEmpty())
        return message;
    return QStringLiteral("The ticket for printer \"%1\" was not printed. Its order lines stay "
                          "unprinted.")
        .arg(printerName);
}

} // namespace

ProcessOrders::ProcessOrders(server::ServerConnection& conMain, server::OrderQuery& qryOrder,
                             server::ScratchQuery& qryTemp, config::PrinterQuery& qryPrinter,
                             OrderItemTable& tblOrderItem, TicketPrinting& tickets,
                             StatusView& status, bool& FProcessing, Hooks hooks)
    : m_conMain(conMain), m_qryOrder(qryOrder), m_qryTemp(qryTemp), m_qryPrinter(qryPrinter),
      m_tblOrderItem(tblOrderItem), m_tickets(tickets), m_status(status), m_processing(FProcessing),
      m_hooks(std::move(hooks))
{
}

void ProcessOrders::letEventsThrough()
{
    if (m_hooks.processEvents)
        m_hooks.processEvents();
    if (m_hooks.stopRequested && m_hooks.stopRequested())
        throw SilentAbort{};
}

void ProcessOrders::run()
{
    if (m_processing)
        return;
    // Before the busy flag and outside the guarded part: when the clock cannot be read,
    // nothing else of the cycle happens.
    m_cycleTime = m_qryTemp.readServerClock();
    m_processing = true;
    try {
        dispatch();
    } catch (...) {
        closingSteps();
        throw;
    }
    closingSteps();
}

void ProcessOrders::closingSteps()
{
    // Whatever ended the cycle, and whatever the last events do, the busy flag goes.
    const auto idle = qScopeGuard([this] { m_processing = false; });
    m_status.showPrintingStatus(status::waitingOrders);
    try {
        letEventsThrough();
    } catch (const SilentAbort&) {
        // Shutting down after the last step: nothing is left to stop, and the error that
        // ended the cycle, if any, is the one to report.
    }
}

void ProcessOrders::dispatch()
{
    m_tblOrderItem.open();
    m_qryOrder.close();
    m_qryOrder.open();
    m_lines = m_qryOrder.rows();
    if (!m_qryPrinter.isOpen())
        m_qryPrinter.open();
    m_printers = m_qryPrinter.rows();

    for (const config::PrinterRow& printer : m_printers) {
        m_status.showPrintingStatus(status::checkingOrders);
        letEventsThrough();
        printFor(printer);
    }
}

void ProcessOrders::printFor(const config::PrinterRow& printer)
{
    // The list exactly as stored: nothing trimmed or normalised, so a list edited by hand
    // routes as it reads.
    const QString wrapped = config::wrappedItemTypes(printer.item_type_ids);
    m_tblOrderItem.clear();
    std::vector<server::LineKey> staged;
    for (const server::OrderLine& line : m_lines) {
        if (!wrapped.contains(config::itemTypeProbe(line.item_type_id)))
            continue;
        m_tblOrderItem.append(line);
        staged.push_back({line.arinvoice_id, line.seq});
    }
    if (staged.empty())
        return;

    m_status.showPrintingStatus(status::printingOrders);
    letEventsThrough();

    const QString& name = printer.printer_name;
    // Everything the template does happens before the lines are locked: a slow or broken
    // template never holds the sales program's rows.
    std::optional<QString> failure;
    try {
        m_tickets.prepareTicket(m_tblOrderItem, name, m_cycleTime);
    } catch (const std::exception& e) {
        failure = failureText(name, e);
    }
    if (!failure)
        failure = printPrepared(name, staged);
    if (!failure)
        return;
    qCWarning(lcActivity).noquote() << *failure;
    if (m_hooks.showTicketFailure)
        m_hooks.showTicketFailure(*failure);
}

std::optional<QString> ProcessOrders::printPrepared(const QString& name,
                                                    std::span<const server::LineKey> staged)
{
    // Marks first, in staged order, so a line the sales program holds locked is never
    // printed; they become visible only with the commit after the job was accepted.
    server::ServerTransaction transaction(m_conMain);
    if (m_qryTemp.markPrinted(staged) == server::MarkOutcome::Locked) {
        transaction.rollback();
        qCInfo(lcActivity).noquote()
            << QStringLiteral("ticket for printer \"%1\" postponed: an order line is locked by "
                              "another program; %2 stay unprinted")
                   .arg(name, linesText(staged.size()));
        return std::nullopt;
    }
    TicketResult printed;
    try {
        printed = m_tickets.printTicket(name);
    } catch (const std::exception& e) {
        // The lines stay unprinted: roll back before the operator is asked to look, so no
        // row stays locked while the box is open.
        transaction.rollback();
        return failureText(name, e);
    }
    try {
        transaction.commit();
    } catch (...) {
        qCWarning(lcActivity).noquote()
            << QStringLiteral("job %1 on printer \"%2\" was accepted, but its %3 could not be "
                              "marked printed; they will print again")
                   .arg(QString::number(printed.jobId), printed.printerUsed,
                        linesText(staged.size()));
        throw;
    }
    QString line = QStringLiteral("ticket printed: printer \"%1\", job %2, invoices %3, %4")
                       .arg(printed.printerUsed, QString::number(printed.jobId),
                            invoicesOf(m_tblOrderItem), linesText(staged.size()));
    if (printed.printerUsed.compare(name, Qt::CaseInsensitive) != 0)
        line += QStringLiteral("; printer \"%1\" is not installed, so it went to the current "
                               "printer")
                    .arg(name);
    qCInfo(lcActivity).noquote() << line;
    return std::nullopt;
}

} // namespace kalvo::dispatch
