#pragma once

#include "config/ConfigQueries.h"
#include "dispatch/PrinterStations.h"
#include "dispatch/TicketFollower.h"
#include "report/print/PrinterOutput.h"
#include "server/LineKey.h"
#include "server/OrderQuery.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace kalvo {
class StatusView;
}
namespace kalvo::server {
class ServerConnection;
class ServerError;
struct Reply;
} // namespace kalvo::server

namespace kalvo::dispatch {

class DeliveryJournal;
class OrderItemTable;
class ProblemList;
class TicketPrinting;
struct TicketOutcome;
struct TicketResult;

// One dispatch cycle as a state machine on the window's thread. Every step sends a request
// (a statement on the server link, a ticket to the render worker, a job to the spooler's
// thread) and returns; the answer moves the cycle on. Nothing waits in place, so whatever
// event loop runs (the main one, a dialog's, a message box's) carries it, and no window
// opened meanwhile can hold a ticket.
//
// One cycle: the server clock; every unprinted line (one snapshot); the printers this
// service serves (a session-level advisory lock per printer name: a printer another service
// serves is skipped as stand-by); lines every printer already has are marked; then for each
// printer in printer_name order: stage its lines that it does not have yet, prepare the
// ticket, and in one transaction lock the staged lines that are still unprinted (skipping
// lines another session holds), mark those that every printer of theirs now has, submit the
// job and commit once the spooler has accepted it. A ticket that fails rolls back, opens or
// updates the printer's Problems entry and the cycle goes on with the next printer; its lines
// come again next poll. A server error ends the cycle (the link's own error handler has
// reported it).
//
// A fault between a job's acceptance and its commit leaves the lines unprinted on the server,
// but the delivery journal knows the printer has them: they are marked next poll, not printed
// again.
class DispatchCycle : public QObject
{
    Q_OBJECT
public:
    DispatchCycle(server::ServerConnection& link, TicketPrinting& tickets, OrderItemTable& staging,
                  DeliveryJournal& journal, StatusView& status, ProblemList& problems,
                  QObject* parent = nullptr);
    ~DispatchCycle() override;

    // Starts a cycle over these printer rows (the cycle keeps its own copy). False, and
    // nothing happens, while one runs.
    // stations: how each printer is fed and its backup, from the printer_option rows (a
    // printer without one prints through its driver); a printer whose options cannot be
    // used fails its tickets, saying why.
    bool start(std::vector<config::PrinterRow> printers, const QString& salesDatabase,
               PrinterStations stations);
    bool running() const { return m_running; }
    // Gives the cycle up where it is: the ticket on its way is dropped (a transaction open on
    // the link is rolled back by closing it or by the next statement), finished() follows.
    void stop();

    // The cycle time of the last cycle that read the clock.
    QDateTime lastCycleTime() const { return m_cycleTime; }
    // The printers another service serves, as the last cycle found them, by their names in
    // the printer rows.
    const QSet<QString>& standBy() const { return m_standBy; }

signals:
    void finished();
    // A printer accepted a ticket (whether or not its commit then came through: the ticket
    // is on its way to the paper either way), with its pages, to be followed to the paper.
    // Also a ticket whose job the spooler took only after its time limit, once that is known.
    void ticketAccepted(const kalvo::dispatch::SentTicket& ticket);

private:
    struct Ticket
    {
        config::PrinterRow printer;
        report::PrinterOutput output;
        std::vector<server::LineKey> staged;
        std::vector<server::LineKey> locked;
        std::vector<server::LineKey> marked;
        // The printer rows that refused it in this cycle, and why; the last of them, or the
        // row's own printer, is the one the ticket is sent to now.
        QStringList tried;
        QStringList refusals;
        QStringList reasons;
        QString station;
    };

    // Each step; `run` is the cycle the answer belongs to.
    void readClock();
    void readLines();
    void servePrinters();
    void settleDelivered();
    void nextPrinter();
    void prepare();
    void onPrepared(const std::optional<QString>& failure);
    void begin();
    void lockLines();
    void onLocked(std::vector<server::LineKey> got);
    void markLines();
    void submit();
    void onPrinted(const TicketOutcome& outcome);
    void commit(const TicketResult& printed);
    // The ticket refused by its printer goes to the next backup; false when there is none.
    bool toBackup(const TicketOutcome& outcome);
    // The ticket did not print: roll back, Problems entry, next printer.
    void ticketFailed(const QString& why);
    void rollbackThen(void (DispatchCycle::*next)());
    // ticketFailed from the event loop, for a request that could not even be started.
    void failLater(const QString& why);
    void finish();
    // A ticket whose job came (or did not) after the spooler's time limit.
    void onLate(quint64 ticket, const std::optional<TicketResult>& job);
    // The ticket on its way as it is handed on once accepted, without its job.
    SentTicket sentOf(const Ticket& ticket) const;

    // Sends a statement; the reply reaches `handle` only if it belongs to this cycle.
    template <typename Handler>
    void send(const QString& sql, std::vector<struct server::detail::StatementParam> params,
              Handler handle, bool binary = false);
    // A server error in a step: the cycle ends (rolled back when a transaction is open).
    void serverFailed(const server::ServerError* error = nullptr);

    bool routes(const config::PrinterRow& printer, std::int32_t itemTypeId) const;
    // True when every printer this service serves that routes the line surely has it (its
    // job accepted, not only perhaps on its way), counting `also` as having it.
    bool everyPrinterHas(const server::OrderLine& line, const QString& also) const;
    void stage(const std::vector<server::LineKey>& keys);
    QString invoicesOf() const;

    server::ServerConnection& m_link;
    TicketPrinting& m_tickets;
    OrderItemTable& m_staging;
    DeliveryJournal& m_journal;
    StatusView& m_status;
    ProblemList& m_problems;

    bool m_running = false;
    bool m_inTransaction = false;
    bool m_clockRead = false;
    bool m_serverFailed = false;
    std::uint64_t m_run = 0;
    std::uint64_t m_link_at = 0;
    QDateTime m_cycleTime;
    QString m_salesDatabase;
    std::vector<config::PrinterRow> m_printers;
    PrinterStations m_stations;
    // Each printer's item-type list wrapped in commas, by printer_id.
    QHash<qint32, QString> m_wrapped;
    std::vector<server::OrderLine> m_lines;
    std::size_t m_next = 0;
    std::optional<Ticket> m_ticket;
    // The printers whose lock this service holds on the link as it is now.
    QSet<QString> m_served;
    std::uint64_t m_servedOnLink = 0;
    QSet<QString> m_standBy;
    // Tickets the spooler did not answer for in time, by their number for the late handler:
    // handed on as accepted should their job come after all.
    std::map<quint64, SentTicket> m_uncertain;
};

} // namespace kalvo::dispatch
