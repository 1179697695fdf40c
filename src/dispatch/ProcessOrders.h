#pragma once

#include "config/ConfigQueries.h"
#include "server/OrderQuery.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace kalvo {
class StatusView;
}
namespace kalvo::server {
class ServerConnection;
class ScratchQuery;
struct LineKey;
} // namespace kalvo::server

namespace kalvo::dispatch {

class OrderItemTable;
class TicketPrinting;

// One dispatch cycle: read the server clock and every unprinted order line, and for each
// printer row in printer_name order stage the lines whose item type is in the printer's list,
// mark them printed and print them as one ticket.
//
// A ticket's marks and its print job succeed or fail together: the marks run in a transaction
// that commits only once the spooler has accepted the job. A ticket that fails (no template,
// a template error, no printer, the spooler saying no) is rolled back, reported once through
// showTicketFailure, and the cycle goes on with the next printer; its lines come again next
// cycle. A line locked by the sales program postpones that printer's ticket to the next cycle
// without a word to the operator. A fault between the job's acceptance and the commit prints
// the lines again later: a ticket may come twice after a fault, never not at all.
//
// Errors of the server connection (a silent abort once its error handler has reported them)
// and errors of config.db end the cycle after its closing steps and reach the caller.
class ProcessOrders
{
public:
    struct Hooks
    {
        // Lets pending window events through (repaints, ticks, menu commands).
        std::function<void()> processEvents;
        // Shows one ticket failure to the operator and returns when it has been seen. The
        // cycle waits meanwhile with the busy flag set and no transaction open.
        std::function<void(const QString& message)> showTicketFailure;
        // True once the program is shutting down: the cycle stops at its next step.
        std::function<bool()> stopRequested;
    };

    ProcessOrders(server::ServerConnection& conMain, server::OrderQuery& qryOrder,
                  server::ScratchQuery& qryTemp, config::PrinterQuery& qryPrinter,
                  OrderItemTable& tblOrderItem, TicketPrinting& tickets, StatusView& status,
                  bool& FProcessing, Hooks hooks);

    // Runs one cycle. Does nothing when a cycle is running already (FProcessing set), whoever
    // calls: the Connect button can be clicked while a cycle waits at an event point.
    void run();

    // The cycle time of the last cycle that read the clock.
    QDateTime lastCycleTime() const { return m_cycleTime; }

private:
    void dispatch();
    // "Waiting Orders...", events, busy flag off: after every cycle, however it ended.
    void closingSteps();
    void printFor(const config::PrinterRow& printer);
    // The ticket's transaction: marks, job, commit. Returns the failure to show the operator,
    // or nothing when there is nothing to show (printed, or postponed by a lock).
    std::optional<QString> printPrepared(const QString& name,
                                         std::span<const server::LineKey> staged);
    void letEventsThrough();

    server::ServerConnection& m_conMain;
    server::OrderQuery& m_qryOrder;
    server::ScratchQuery& m_qryTemp;
    config::PrinterQuery& m_qryPrinter;
    OrderItemTable& m_tblOrderItem;
    TicketPrinting& m_tickets;
    StatusView& m_status;
    bool& m_processing;
    Hooks m_hooks;

    QDateTime m_cycleTime;
    // This cycle's own copies: a reconnect or a printer reload while the cycle waits at an
    // event point must not change what it is walking.
    std::vector<server::OrderLine> m_lines;
    std::vector<config::PrinterRow> m_printers;
};

} // namespace kalvo::dispatch
