#include "dispatch/DispatchCycle.h"

#include "common/ActivityLog.h"
#include "common/Errors.h"
#include "common/StatusView.h"
#include "config/ItemTypeList.h"
#include "dispatch/DeliveryJournal.h"
#include "dispatch/OrderItemTable.h"
#include "dispatch/ProblemList.h"
#include "dispatch/TicketPrinting.h"
#include "server/Replies.h"
#include "server/ServerConnection.h"
#include "server/Statements.h"

#include <QHash>
#include <QStringList>
#include <algorithm>
#include <set>

namespace kalvo::dispatch {

namespace {

QString linesText(std::size_t count)
{
    return count == 1 ? QStringLiteral("1 line") : QStringLiteral("%1 lines").arg(count);
}

// A line's key as one number, for sets: a backlog of thousands of lines must not cost the
// window's thread a comparison of every line with every other.
quint64 packed(const server::LineKey& key)
{
    return (quint64(quint32(key.arinvoiceId)) << 32) | quint32(key.seq);
}

QSet<quint64> setOf(const std::vector<server::LineKey>& keys)
{
    QSet<quint64> set;
    set.reserve(qsizetype(keys.size()));
    for (const server::LineKey& k : keys)
        set.insert(packed(k));
    return set;
}

server::LineKey keyOf(const server::OrderLine& line)
{
    return {line.arinvoice_id, line.seq};
}

} // namespace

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

void DispatchCycle::onLate(quint64 ticket, const std::optional<TicketResult>& job)
{
    m_journal.settleUncertain(ticket, job ? std::optional<int>(job->jobId) : std::nullopt);
    const auto waiting = m_uncertain.find(ticket);
    std::optional<SentTicket> sent;
    if (waiting != m_uncertain.end()) {
        sent = std::move(waiting->second);
        m_uncertain.erase(waiting);
    }
    if (!job)
        return;
    qCInfo(lcActivity).noquote()
        << QStringLiteral("job %1 on printer \"%2\" was accepted after the spooler's time "
                          "limit; its lines count as printed there and are not printed "
                          "again")
               .arg(QString::number(job->jobId), job->printerUsed);
    if (sent) {
        // On its way to the paper like any other: followed, and kept for Recent Tickets.
        sent->printerUsed = job->printerUsed;
        sent->jobId = job->jobId;
        sent->pages = job->pages;
        emit ticketAccepted(*sent);
    }
}

SentTicket DispatchCycle::sentOf(const Ticket& ticket) const
{
    SentTicket sent;
    sent.printer = ticket.printer.printer_name;
    sent.station = ticket.station;
    sent.invoices = invoicesOf();
    sent.lines = int(ticket.locked.size());
    sent.tried = ticket.tried;
    return sent;
}

template <typename Handler>
void DispatchCycle::send(const QString& sql, std::vector<server::detail::StatementParam> params,
                         Handler handle, bool binary)
{
    m_link.send(
        sql, std::move(params),
        [self = QPointer<DispatchCycle>(this), run = m_run, handle](server::Reply reply) {
            if (!self || self->m_run != run)
                return;
            if (reply.error) {
                self->serverFailed(&*reply.error);
                return;
            }
            try {
                handle(reply.result.get());
            } catch (const std::exception& e) {
                // A reply we cannot read (the sales database's schema changed under us) is as
                // good as none: the cycle ends, and says why.
                qCWarning(lcActivity).noquote() << messageOf(e);
                self->m_problems.report(ProblemList::Subject::Server, QString(), messageOf(e));
                self->serverFailed();
            }
        },
        binary);
}

bool DispatchCycle::start(std::vector<config::PrinterRow> printers, const QString& salesDatabase,
                          std::map<qint32, config::PrinterOptionRow> options)
{
    if (m_running)
        return false;
    m_running = true;
    ++m_run;
    m_printers = std::move(printers);
    m_options = std::move(options);
    m_stations = PrinterStations(m_printers, m_options);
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

void DispatchCycle::stage(const std::vector<server::LineKey>& keys)
{
    m_staging.clear();
    const QSet<quint64> wanted = setOf(keys);
    for (const server::OrderLine& line : m_lines)
        if (wanted.contains(packed(keyOf(line))))
            m_staging.append(line);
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

void DispatchCycle::prepare()
{
    const config::PrinterRow& printer = m_ticket->printer;
    const auto row = m_options.find(printer.printer_id);
    const config::PrinterOutputChoice choice = config::checkPrinterOption(
        row != m_options.end() ? std::optional(row->second) : std::nullopt, printer.printer_name);
    if (!choice.invalid.isEmpty()) {
        // Nothing is guessed: a receipt printer sent a PDF prints garbage.
        failLater(choice.invalid);
        return;
    }
    if (choice.output == config::PrinterOutputChoice::Output::EscPos)
        m_ticket->output = {report::PrinterOutput::Kind::EscPos,
                            {choice.dotsPerLine, choice.cut, choice.beep}};
    try {
        m_tickets.prepareTicket(
            m_staging, m_ticket->printer.printer_name, m_cycleTime,
            [self = QPointer<DispatchCycle>(this), run = m_run](std::optional<QString> failure) {
                if (self && self->m_run == run)
                    self->onPrepared(failure);
            });
    } catch (const std::exception& e) {
        // Told from the event loop like every other answer: this may run inside one.
        failLater(messageOf(e));
    }
}

void DispatchCycle::failLater(const QString& why)
{
    QMetaObject::invokeMethod(
        this,
        [this, run = m_run, why] {
            if (m_run == run)
                ticketFailed(why);
        },
        Qt::QueuedConnection);
}

void DispatchCycle::onPrepared(const std::optional<QString>& failure)
{
    if (failure) {
        ticketFailed(*failure);
        return;
    }
    if (!m_inTransaction) {
        begin();
        return;
    }
    // Prepared again under the lock, for the lines the lock got.
    markLines();
}

void DispatchCycle::begin()
{
    send(server::statements::begin, {}, [this](const pg_result*) {
        m_inTransaction = true;
        m_link_at = m_link.closeCount();
        lockLines();
    });
}

void DispatchCycle::lockLines()
{
    send(server::statements::lockUnprinted, server::lineParams(m_ticket->staged),
         [this](const pg_result* r) {
             onLocked(server::readLineKeys(r, QStringLiteral("locked lines")));
         });
}

void DispatchCycle::onLocked(std::vector<server::LineKey> got)
{
    // In staged order, whatever order the server answered in.
    std::vector<server::LineKey> locked;
    const QSet<quint64> gotSet = setOf(got);
    for (const server::LineKey& key : m_ticket->staged)
        if (gotSet.contains(packed(key)))
            locked.push_back(key);
    const std::size_t held = m_ticket->staged.size() - locked.size();
    if (held > 0)
        qCInfo(lcActivity).noquote()
            << QStringLiteral("printer \"%1\": %2 held by another program or printed meanwhile; "
                              "what is still unprinted comes with the next poll")
                   .arg(m_ticket->printer.printer_name, linesText(held));
    m_ticket->locked = std::move(locked);
    if (m_ticket->locked.empty()) {
        rollbackThen(&DispatchCycle::nextPrinter);
        return;
    }
    if (held > 0) {
        // The pages must show exactly the lines that will be marked: prepared again for
        // those. The worker's own time limit bounds how long the locks wait for it.
        stage(m_ticket->locked);
        prepare();
        return;
    }
    markLines();
}

void DispatchCycle::markLines()
{
    std::vector<server::LineKey> marked;
    const QString name = m_ticket->printer.printer_name;
    const QSet<quint64> locked = setOf(m_ticket->locked);
    for (const server::OrderLine& line : m_lines)
        if (locked.contains(packed(keyOf(line))) && everyPrinterHas(line, name))
            marked.push_back(keyOf(line));
    m_ticket->marked = marked;
    if (marked.empty()) {
        submit();
        return;
    }
    send(server::statements::markLines, server::lineParams(marked),
         [this](const pg_result*) { submit(); });
}

void DispatchCycle::submit()
{
    try {
        m_tickets.printTicket(m_ticket->printer.printer_name, m_ticket->output,
                              [self = QPointer<DispatchCycle>(this), run = m_run](TicketOutcome o) {
                                  if (self && self->m_run == run)
                                      self->onPrinted(o);
                              });
    } catch (const std::exception& e) {
        failLater(messageOf(e));
    }
}

void DispatchCycle::onPrinted(const TicketOutcome& outcome)
{
    if (!outcome.printed) {
        // The job may still be on its way: until the spooler says, the printer is taken to
        // have the lines, so they are not printed a second time meanwhile.
        m_ticket->refusals << outcome.failure;
        if (outcome.uncertain) {
            m_journal.recordUncertain(outcome.uncertain, m_ticket->printer.printer_name,
                                      m_ticket->locked);
            m_uncertain[outcome.uncertain] = sentOf(*m_ticket);
        } else if (toBackup(outcome)) {
            return;
        }
        ticketFailed(m_ticket->refusals.join(u' '));
        return;
    }
    commit(*outcome.printed);
}

bool DispatchCycle::toBackup(const TicketOutcome& outcome)
{
    Ticket& ticket = *m_ticket;
    QStringList chain =
        m_stations.chain(ticket.printer.printer_name, ticket.tried, /*withOwn=*/false);
    // A backup whose output options cannot be used is sent nothing (a receipt printer sent a
    // PDF prints garbage): passed over, and the ticket's failure says why.
    while (!chain.isEmpty() && !m_stations.invalid(chain.first()).isEmpty()) {
        const QString skipped = chain.takeFirst();
        const QString invalid = m_stations.invalid(skipped);
        qCWarning(lcActivity).noquote()
            << QStringLiteral("backup printer \"%1\" is passed over: %2").arg(skipped, invalid);
        ticket.tried << skipped;
        ticket.refusals << invalid;
    }
    if (chain.isEmpty())
        return false;
    const QString backup = chain.first();
    const QString why = outcome.reason.isEmpty() ? outcome.failure : outcome.reason;
    qCWarning(lcActivity).noquote()
        << QStringLiteral("printer \"%1\" refused its ticket; it goes to backup printer \"%2\" "
                          "(%3)")
               .arg(ticket.station, backup, why);
    ticket.reasons << why;
    ticket.tried << backup;
    ticket.station = backup;
    try {
        m_tickets.printOn(backup, m_stations.output(backup),
                          QStringLiteral("for %1 (backup)").arg(ticket.printer.printer_name),
                          [self = QPointer<DispatchCycle>(this), run = m_run](TicketOutcome o) {
                              if (self && self->m_run == run)
                                  self->onPrinted(o);
                          });
    } catch (const std::exception& e) {
        failLater(messageOf(e));
    }
    return true;
}

void DispatchCycle::commit(const TicketResult& printed)
{
    const int jobId = printed.jobId;
    const QString printerUsed = printed.printerUsed;
    const Ticket& ticket = *m_ticket;
    // Before the commit: whatever becomes of it, this printer has the lines and never
    // prints them again.
    m_journal.record(ticket.printer.printer_name, ticket.locked, jobId);
    SentTicket sent = sentOf(ticket);
    sent.printerUsed = printerUsed;
    sent.jobId = jobId;
    sent.pages = printed.pages;
    m_link.send(
        server::statements::commit, {},
        [self = QPointer<DispatchCycle>(this), run = m_run, sent](server::Reply reply) {
            if (!self || self->m_run != run)
                return;
            const Ticket& ticket = *self->m_ticket;
            self->m_inTransaction = false;
            const bool committed =
                !reply.error && server::committed(reply.result.get());
            // Followed to the paper, kept in Recent Tickets, and shown as the last ticket.
            emit self->ticketAccepted(sent);
            if (!committed) {
                qCWarning(lcActivity).noquote()
                    << QStringLiteral("job %1 on printer \"%2\" was accepted, but its %3 could "
                                      "not be marked printed; they are marked next poll")
                           .arg(QString::number(sent.jobId), sent.printerUsed,
                                linesText(ticket.locked.size()));
                if (reply.error) {
                    self->serverFailed(&*reply.error);
                    return;
                }
            } else {
                QString line =
                    QStringLiteral("ticket accepted: printer \"%1\", job %2, invoices %3, %4")
                        .arg(sent.printerUsed, QString::number(sent.jobId), sent.invoices,
                             linesText(ticket.locked.size()));
                if (sent.station.compare(sent.printer, Qt::CaseInsensitive) != 0)
                    line += QStringLiteral("; backup for printer \"%1\", which refused it")
                                .arg(sent.printer);
                else if (sent.printerUsed.compare(sent.printer, Qt::CaseInsensitive) != 0)
                    line += QStringLiteral("; printer \"%1\" is not installed, so it went to the "
                                           "current printer")
                                .arg(sent.printer);
                if (ticket.marked.size() < ticket.locked.size())
                    line += QStringLiteral("; %1 also for another printer, marked once that one "
                                           "has printed")
                                .arg(linesText(ticket.locked.size() - ticket.marked.size()));
                qCInfo(lcActivity).noquote() << line;
            }
            if (sent.station.compare(sent.printer, Qt::CaseInsensitive) == 0)
                self->m_problems.clearPrinter(ticket.printer.printer_name);
            else
                // Its own printer still refuses: the entry stays, and says where tickets go.
                self->m_problems.reportPrinter(
                    sent.printer,
                    QStringLiteral("The printer refuses its tickets (%1); they print on backup "
                                   "printer \"%2\" meanwhile.")
                        .arg(ticket.reasons.join(QStringLiteral("; ")), sent.station));
            self->m_ticket.reset();
            self->nextPrinter();
        });
}

void DispatchCycle::ticketFailed(const QString& why)
{
    const QString name = m_ticket->printer.printer_name;
    const QString text =
        why.trimmed().isEmpty()
            ? QStringLiteral("The ticket for printer \"%1\" was not printed.").arg(name)
            : why;
    qCWarning(lcActivity).noquote() << text;
    m_problems.reportPrinter(name, text);
    rollbackThen(&DispatchCycle::nextPrinter);
}

void DispatchCycle::rollbackThen(void (DispatchCycle::*next)())
{
    m_ticket.reset();
    if (!m_inTransaction) {
        (this->*next)();
        return;
    }
    m_inTransaction = false;
    if (m_link.closeCount() != m_link_at || !m_link.connected()) {
        // The server rolled it back with the link.
        (this->*next)();
        return;
    }
    send(server::statements::rollback, {}, [this, next](const pg_result*) { (this->*next)(); });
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

QString DispatchCycle::invoicesOf() const
{
    QStringList invoices;
    for (const OrderItemTable::Record& r : m_staging.records()) {
        const QString invoice =
            r.invoice_no.isEmpty() ? QStringLiteral("#%1").arg(r.arinvoice_id) : r.invoice_no;
        if (!invoices.contains(invoice))
            invoices.append(invoice);
    }
    return invoices.join(QStringLiteral(", "));
}

} // namespace kalvo::dispatch
