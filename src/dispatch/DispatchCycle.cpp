// The cycle's own steps: the clock, the unprinted lines, the printers this service serves,
// the lines every printer already has, and the printers in turn. One ticket's steps are in
// DispatchCycleTicket.cpp.

#include "dispatch/DispatchCycle.h"

#include "common/StatusView.h"
#include "config/ItemTypeList.h"
#include "dispatch/DeliveryJournal.h"
#include "dispatch/DispatchCycleInternals.h"
#include "dispatch/OrderItemTable.h"
#include "dispatch/TicketPrinting.h"
#include "server/Statements.h"

#include <QHash>
#include <QStringList>

namespace kalvo::dispatch {

using namespace detail;

DispatchCycle::DispatchCycle(server::ServerConnection& link, TicketPrinting& tickets,
                             OrderItemTable& staging, DeliveryJournal& journal, StatusView& status,
                             ProblemList& problems, QObject* parent)
    : QObject(parent), m_link(link), m_tickets(tickets), m_staging(staging), m_journal(journal),
      m_status(status), m_problems(problems)
{
    // A job the spooler took after its time limit is on paper all the same: it counts for
    // its printer once known, whichever cycle runs then.
    m_tickets.setLateHandler([this](quint64 ticket, std::optional<TicketResult> job) {
        onLate(ticket, job);
    });
}

DispatchCycle::~DispatchCycle()
{
    // Nothing of ours may answer into a cycle that is gone.
    ++m_run;
    m_tickets.setLateHandler({});
    m_tickets.cancel();
}


bool DispatchCycle::start(std::vector<config::PrinterRow> printers, const QString& salesDatabase,
                          PrinterStations stations)
{
    if (m_running)
        return false;
    m_running = true;
    ++m_run;
    m_printers = std::move(printers);
    m_stations = std::move(stations);
    m_wrapped.clear();
    for (const config::PrinterRow& printer : m_printers)
        m_wrapped.insert(printer.printer_id, config::wrappedItemTypes(printer.item_type_ids));
    m_salesDatabase = salesDatabase;
    m_lines.clear();
    m_next = 0;
    m_ticket.reset();
    m_inTransaction = false;
    m_clockRead = false;
    m_serverFailed = false;
    m_link_at = m_link.closeCount();
    readClock();
    return true;
}

void DispatchCycle::stop()
{
    if (!m_running)
        return;
    m_tickets.cancel();
    if (m_inTransaction && m_link.connected() && m_link.closeCount() == m_link_at)
        m_link.send(server::statements::rollback, {}, {});
    // Not a whole cycle: nothing it would have cleared is known to be over.
    m_serverFailed = true;
    finish();
}

void DispatchCycle::readClock()
{
    send(
        server::statements::serverClock, {},
        [this](const pg_result* r) {
            m_cycleTime = server::readClock(r);
            m_clockRead = true;
            readLines();
        },
        /*binary=*/true);
}

void DispatchCycle::readLines()
{
    m_staging.open();
    send(server::statements::unprintedLines, {}, [this](const pg_result* r) {
        m_lines = server::readOrderLines(r);
        m_journal.useDatabase(m_salesDatabase);
        std::vector<server::LineKey> keys;
        keys.reserve(m_lines.size());
        for (const server::OrderLine& line : m_lines)
            keys.push_back(keyOf(line));
        // What the server no longer lists as unprinted needs no memory of who has it.
        m_journal.keepOnly(keys);
        servePrinters();
    });
}

void DispatchCycle::servePrinters()
{
    if (m_servedOnLink != m_link.closeCount()) {
        // A new session holds no lock: every printer is asked for again.
        m_served.clear();
        m_servedOnLink = m_link.closeCount();
    }
    QStringList wanted;
    QHash<QString, QString> shown;
    for (const config::PrinterRow& printer : m_printers) {
        const QString name = printer.printer_name.toLower();
        shown.insert(name, printer.printer_name);
        if (name.contains(QChar(u'\0'))) {
            // config.db text can hold a NUL, and a statement's parameter ends at it: the
            // statement for every printer would fail, on every poll. That printer alone stays
            // unserved, and says why.
            m_problems.reportPrinter(
                printer.printer_name,
                QStringLiteral("The printer name \"%1\" holds a NUL character, which the sales "
                               "database cannot take; its tickets do not print until the name "
                               "is corrected in Print Setting.")
                    .arg(QString(printer.printer_name).replace(QChar(u'\0'), u' ')));
            continue;
        }
        if (!m_served.contains(name) && !wanted.contains(name))
            wanted.append(name);
    }
    if (wanted.isEmpty()) {
        m_standBy.clear();
        settleDelivered();
        return;
    }
    send(server::statements::servePrinters, server::textArrayParam(wanted),
         [this, shown](const pg_result* r) {
             QSet<QString> standBy;
             for (const auto& [name, taken] : server::readServed(r)) {
                 if (taken) {
                     m_served.insert(name);
                     qCInfo(lcActivity).noquote()
                         << QStringLiteral("serving printer \"%1\"").arg(shown.value(name, name));
                 } else {
                     standBy.insert(shown.value(name, name));
                 }
             }
             for (const QString& name : standBy)
                 if (!m_standBy.contains(name))
                     qCInfo(lcActivity).noquote()
                         << QStringLiteral("printer \"%1\" is on stand-by: another service "
                                           "on this sales database serves it")
                                .arg(name);
             m_standBy = standBy;
             settleDelivered();
         });
}

bool DispatchCycle::routes(const config::PrinterRow& printer, std::int32_t itemTypeId) const
{
    // The list exactly as stored: nothing trimmed or normalised, so a list edited by hand
    // routes as it reads. Wrapped once per cycle and printer.
    const auto it = m_wrapped.constFind(printer.printer_id);
    const QString wrapped =
        it != m_wrapped.constEnd() ? *it : config::wrappedItemTypes(printer.item_type_ids);
    return wrapped.contains(config::itemTypeProbe(itemTypeId));
}

bool DispatchCycle::everyPrinterHas(const server::OrderLine& line, const QString& also) const
{
    bool routed = false;
    for (const config::PrinterRow& printer : m_printers) {
        const QString name = printer.printer_name.toLower();
        if (!m_served.contains(name) || !routes(printer, line.item_type_id))
            continue;
        routed = true;
        // Surely accepted: a printer that only may have it (its job uncertain) does not let
        // the line be marked printed, or it would never print should the job not come.
        if (name != also.toLower() && !m_journal.accepted(keyOf(line), name))
            return false;
    }
    return routed;
}

void DispatchCycle::settleDelivered()
{
    // Lines that every printer of theirs has accepted, but that are still unprinted on the
    // server: a commit that was lost after the job, or a printer that left the routing.
    std::vector<server::LineKey> settled;
    for (const server::OrderLine& line : m_lines) {
        bool anyHas = false;
        for (const config::PrinterRow& printer : m_printers)
            anyHas = anyHas || m_journal.accepted(keyOf(line), printer.printer_name);
        if (anyHas && everyPrinterHas(line, QString()))
            settled.push_back(keyOf(line));
    }
    if (settled.empty()) {
        nextPrinter();
        return;
    }
    send(server::statements::markDelivered, server::lineParams(settled),
         [this](const pg_result* r) {
             const auto marked = server::readLineKeys(r, QStringLiteral("delivered lines"));
             if (!marked.empty())
                 qCInfo(lcActivity).noquote()
                     << QStringLiteral("%1 that every printer already has marked printed")
                            .arg(linesText(marked.size()));
             nextPrinter();
         });
}

void DispatchCycle::nextPrinter()
{
    while (m_next < m_printers.size()) {
        const config::PrinterRow& printer = m_printers[m_next++];
        const QString name = printer.printer_name.toLower();
        if (!m_served.contains(name))
            continue; // stand-by: the service that holds its lock prints its tickets
        m_status.showPrintingStatus(status::checkingOrders);
        Ticket ticket{printer, {}, {}, {}, {}, {printer.printer_name}, {}, {}, printer.printer_name};
        m_staging.clear();
        for (const server::OrderLine& line : m_lines) {
            if (!routes(printer, line.item_type_id) || m_journal.has(keyOf(line), name))
                continue;
            m_staging.append(line);
            ticket.staged.push_back(keyOf(line));
        }
        if (ticket.staged.empty())
            continue;
        m_ticket = std::move(ticket);
        m_status.showPrintingStatus(status::printingOrders);
        prepare();
        return;
    }
    finish();
}

void DispatchCycle::serverFailed(const server::ServerError* error)
{
    m_serverFailed = true;
    // A broken link is the reconnect's to report. A statement the server refuses on a live
    // link (a table gone, a permission taken away) would end every cycle the same way with
    // nothing to show for it but a log line: it is the server's Problems entry until a whole
    // cycle goes through.
    if (error && !error->linkBroken() && m_link.connected())
        m_problems.report(ProblemList::Subject::Server, QString(), error->message());
    if (m_inTransaction && m_link.connected() && m_link.closeCount() == m_link_at) {
        // A statement failed with the link intact: the aborted transaction must not take
        // the next statement (of the next cycle) into it.
        m_link.send(server::statements::rollback, {}, {});
    }
    m_inTransaction = false;
    finish();
}

void DispatchCycle::finish()
{
    if (!m_running)
        return;
    // A whole cycle went through: whatever the server's entry said (an answer that could not
    // be read) is over.
    if (!m_serverFailed && m_clockRead)
        m_problems.clear(ProblemList::Subject::Server);
    ++m_run;
    m_running = false;
    m_ticket.reset();
    m_inTransaction = false;
    // When the clock could not be read, nothing else of the cycle happened.
    if (m_clockRead)
        m_status.showPrintingStatus(status::waitingOrders);
    emit finished();
}

} // namespace kalvo::dispatch
