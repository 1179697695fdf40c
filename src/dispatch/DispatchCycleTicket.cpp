// One ticket's steps in the dispatch cycle: prepared by the render worker, its lines locked
// and marked in one transaction, submitted, sent on to a backup when refused, committed once
// the spooler has accepted it, or rolled back with a Problems entry.

#include "dispatch/DispatchCycle.h"

#include "dispatch/DeliveryJournal.h"
#include "dispatch/DispatchCycleInternals.h"
#include "dispatch/OrderItemTable.h"
#include "dispatch/TicketPrinting.h"
#include "server/Statements.h"

#include <QStringList>

namespace kalvo::dispatch {

using namespace detail;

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

void DispatchCycle::stage(const std::vector<server::LineKey>& keys)
{
    m_staging.clear();
    const QSet<quint64> wanted = setOf(keys);
    for (const server::OrderLine& line : m_lines)
        if (wanted.contains(packed(keyOf(line))))
            m_staging.append(line);
}

void DispatchCycle::prepare()
{
    // By the row's own options, not by its name: another row of the same name must neither
    // feed this one's printer its output nor fail its tickets.
    const qint32 id = m_ticket->printer.printer_id;
    const QString invalid = m_stations.rowInvalid(id);
    if (!invalid.isEmpty()) {
        // Nothing is guessed: a receipt printer sent a PDF prints garbage.
        failLater(invalid);
        return;
    }
    m_ticket->output = m_stations.rowOutput(id);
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
