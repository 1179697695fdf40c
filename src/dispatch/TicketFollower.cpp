/*
 * Watches jobs at the spooler until they finish, and moves a ticket to another printer when its
 * job is stuck, cancelled or aborted. A timer starts round, which asks the JobWatcher about the
 * jobs in m_followed; onStates pairs the answers with the entries and onState decides. A ticket
 * out of its queue waits in m_unplaced while unplace, place and submit look for a printer, and
 * comes back to m_followed through placed. The archive records the states, and resume takes up
 * unfinished tickets from it in a later run. showStuck reads both lists, so it has to be called
 * after they are changed.
 */
#include "dispatch/TicketFollower.h"

#include "common/ActivityLog.h"
#include "common/Errors.h"
#include "dispatch/ProblemList.h"
#include "report/Banner.h"
#include "report/ReportPrinting.h"
#include "report/print/PrintQueue.h"

#include <QPointer>
#include <QSet>
#include <QTimer>
#include <algorithm>

namespace kalvo::dispatch {

using Clock = std::chrono::steady_clock;
using report::JobState;

namespace {

// Only 1 takes the singular: 0 gives "0 lines" and 3 gives "3 lines".
QString linesText(int count)
{
    return count == 1 ? QStringLiteral("1 line") : QStringLiteral("%1 lines").arg(count);
}

QString jobText(const SentTicket& t)
{
    // All four values go in with one arg call, so a "%1" inside a printer name or the invoice text
    // is not replaced by a later value.
    return QStringLiteral("job %1 on printer \"%2\" (invoices %3, %4)")
        .arg(QString::number(t.jobId), t.printerUsed, t.invoices, linesText(t.lines));
}

// Why the printer does not print, in words, from its state and reasons.
QString printerTrouble(const JobState& state)
{
    QStringList what;
    if (state.printerStopped)
        what << QStringLiteral("the printer is stopped");
    // Each reason is tested in a list of its own, so that only those that stop printing are named.
    // A stopped printer with "media-empty-error" and "toner-low-warning" gives "the printer is
    // stopped, media-empty-error".
    for (const QString& reason : state.printerReasons)
        if (reasonsStopPrinting({reason}))
            what << reason;
    QString text = what.join(QStringLiteral(", "));
    if (!state.printerMessage.isEmpty())
        text += QStringLiteral(" (\"%1\")").arg(state.printerMessage);
    // Nothing is collected when the job itself is stopped but the printer gives neither a stopping
    // reason nor a message.
    return text.isEmpty() ? QStringLiteral("the printer does not finish it") : text;
}

// Expects a job that is Cancelled or Aborted: whatever is not Cancelled reads as given up by the
// spooler.
QString finishedWithout(const JobState& state)
{
    const QString reasons = state.jobReasons.join(QStringLiteral(", "));
    const QString base = state.job == JobState::Job::Cancelled
                             ? QStringLiteral("the job was cancelled at the spooler")
                             : QStringLiteral("the spooler gave the job up");
    return reasons.isEmpty() ? base : QStringLiteral("%1 (%2)").arg(base, reasons);
}

} // namespace

// Compares whole names after taking the severity off the end: "media-empty-error" and
// "media-empty-report" both count as "media-empty", while "toner-low-warning" becomes "toner-low"
// and does not count. One match is enough, and an empty list gives false.
bool reasonsStopPrinting(const QStringList& reasons)
{
    static const QStringList stopping{
        QStringLiteral("offline"),   QStringLiteral("paused"),
        QStringLiteral("stopped"),   QStringLiteral("shutdown"),
        QStringLiteral("media-empty"), QStringLiteral("media-needed"),
        QStringLiteral("media-jam"), QStringLiteral("cover-open"),
        QStringLiteral("door-open"), QStringLiteral("connecting-to-device"),
        QStringLiteral("timed-out"), QStringLiteral("other-error")};
    for (QString reason : reasons) {
        for (const char* suffix : {"-error", "-warning", "-report"})
            if (reason.endsWith(QLatin1String(suffix)))
                reason.chop(qsizetype(qstrlen(suffix)));
        if (stopping.contains(reason))
            return true;
    }
    return false;
}

TicketFollower::TicketFollower(report::JobWatcher& watcher, report::PrinterRegistry& registry,
                               ProblemList& problems, TicketArchive& archive, QObject* parent)
    : QObject(parent), m_watcher(watcher), m_problems(problems), m_archive(archive),
      m_queue(std::make_unique<report::PrintQueue>(registry)), m_timer(new QTimer(this))
{
    // Single shot: schedule arms each round anew, so the timer stops by itself once nothing is
    // followed or waiting.
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &TicketFollower::round);
}

// Defined here, where PrintQueue is a complete type: the header only declares it, and the
// unique_ptr needs its destructor.
TicketFollower::~TicketFollower() = default;

// The order matters: station and tried are filled first because the archive entry and the later
// choice of a backup read them, and the entry is made before the job id is checked, so that
// completed has something to mark as printed.
void TicketFollower::follow(SentTicket ticket)
{
    if (ticket.station.isEmpty())
        ticket.station = ticket.printer;
    if (!ticket.tried.contains(ticket.station, Qt::CaseInsensitive))
        ticket.tried << ticket.station;
    // A ticket with neither an entry nor pages keeps archive id 0. It is followed all the same,
    // but its states are not recorded.
    if (ticket.archiveId == 0 && ticket.pages) {
        ArchivedTicket entry;
        entry.sentAt = QDateTime::currentDateTime();
        entry.printer = ticket.printer;
        entry.printerUsed = ticket.printerUsed;
        // Backup stays empty while the ticket is with its own printer; resume reads it that way.
        if (ticket.station.compare(ticket.printer, Qt::CaseInsensitive) != 0)
            entry.backup = ticket.station;
        entry.invoices = ticket.invoices;
        entry.lines = ticket.lines;
        entry.jobId = ticket.jobId;
        entry.reprint = ticket.reprint;
        ticket.archiveId = m_archive.add(entry, *ticket.pages);
    }
    if (ticket.jobId <= 0) {
        // A spooler that names no job (Windows) cannot be asked about it: the ticket counts as
        // printed once accepted.
        completed(ticket);
        return;
    }
    // The three flags are stuck, shown and withdrawing. A new job starts with none of them, and
    // its time until it may count as stuck runs from here.
    m_followed.push_back({std::move(ticket), Clock::now(), false, false, false, {}});
    schedule();
}

// Entries with an open job go back to m_followed and are asked about; those already out of their
// queue are submitted at once through unplace, to the stations set at that moment. The pages are
// not loaded here: pagesOf reads them from the archive when a ticket has to be printed.
void TicketFollower::resume(std::chrono::hours within)
{
    // With 12 hours, at 14:00 the limit is 02:00: a ticket sent at 02:00 is still taken up, one
    // sent at 01:59 is not.
    const QDateTime since = QDateTime::currentDateTime().addSecs(
        -std::chrono::duration_cast<std::chrono::seconds>(within).count());
    // What this run has in hand already (a reprint sent before the printers were known) is
    // not taken up twice: two of one job would be withdrawn and moved twice.
    QSet<qint64> inHand;
    for (const Followed& f : m_followed)
        inHand.insert(f.ticket.archiveId);
    for (const Unplaced& u : m_unplaced)
        inHand.insert(u.ticket.archiveId);
    for (const ArchivedTicket& a : m_archive.list()) {
        if (inHand.contains(a.id))
            continue;
        // Every row is looked at: the newest by id need not be the newest by time (a clock
        // set back, a damaged time), and none of them hides the rows before it.
        if (!a.sentAt.isValid() || a.sentAt < since)
            continue;
        // Printed and Unknown entries are neither open nor unplaced, so they are left alone.
        const bool open = a.state == ArchivedTicket::State::Accepted ||
                          a.state == ArchivedTicket::State::Stuck;
        // Withdrawn, or cancelled or aborted (failed): taken out of its queue and waiting to
        // be printed again when the service stopped.
        const bool unplaced = a.state == ArchivedTicket::State::Withdrawn ||
                              a.state == ArchivedTicket::State::Failed;
        if (!open && !unplaced)
            continue;
        SentTicket t;
        t.archiveId = a.id;
        t.printer = a.printer;
        t.station = a.backup.isEmpty() ? a.printer : a.backup;
        t.printerUsed = a.printerUsed;
        t.jobId = a.jobId;
        t.invoices = a.invoices;
        t.lines = a.lines;
        t.reprint = a.reprint;
        // The archive holds only the own printer and the last backup. A ticket that went from A to
        // B and then to C comes back with A and C as tried, so B may be chosen again.
        t.tried << a.printer;
        if (!a.backup.isEmpty())
            t.tried << a.backup;
        // An open entry without a job id cannot be asked about and is passed over.
        if (open && a.jobId > 0) {
            // Its time counts from now: how long it waited before the restart is unknown.
            m_followed.push_back({std::move(t), Clock::now(), false, false, false, {}});
        } else if (unplaced) {
            const QString how = a.state == ArchivedTicket::State::Withdrawn
                                    ? QStringLiteral("withdrawn from its queue")
                                    : QStringLiteral("cancelled or aborted at the spooler");
            qCInfo(lcActivity).noquote()
                << QStringLiteral("the ticket for printer \"%1\" (invoices %2) was %3 and not "
                                  "printed again before the service stopped; it is printed now")
                       .arg(a.printer, a.invoices, how);
            unplace(std::move(t), QStringLiteral("it was %1").arg(how));
        }
    }
    schedule();
}

// Does nothing while a question is out, while the timer runs or when both lists are empty, so it
// can be called after a change without checking these first. When a question is out, onStates
// calls it again once the answer is in.
void TicketFollower::schedule()
{
    if (m_asking || m_timer->isActive() || (m_followed.empty() && m_unplaced.empty()))
        return;
    m_timer->start(m_timing.every);
}

void TicketFollower::round()
{
    const Clock::time_point now = Clock::now();
    // The loop holds references into m_unplaced, so nothing that place calls directly may add to
    // that list or erase from it.
    for (Unplaced& u : m_unplaced)
        if (!u.submitting && u.nextTry <= now)
            place(u);
    std::vector<report::JobRef> asked;
    // A job being withdrawn is left out: the answer to the withdrawal decides what becomes of it.
    for (const Followed& f : m_followed)
        if (!f.withdrawing)
            asked.push_back({f.ticket.printerUsed, f.ticket.jobId});
    // With nothing to ask there may still be tickets waiting for their next try, so the timer has
    // to go on.
    if (asked.empty()) {
        schedule();
        return;
    }
    // Set before the question goes out, because the answer clears it.
    m_asking = true;
    // The questions travel with the answer because m_followed may have changed by then. The
    // watcher is not owned here and may answer after this object is gone, hence the QPointer.
    m_watcher.ask(asked, [self = QPointer<TicketFollower>(this),
                          asked](std::vector<report::JobState> states) {
        if (self)
            self->onStates(asked, states);
    });
}

// Answers belong to questions by position. If fewer answers come back, the remaining jobs are
// simply asked about again in a later round.
void TicketFollower::onStates(const std::vector<report::JobRef>& asked,
                              const std::vector<report::JobState>& states)
{
    m_asking = false;
    for (std::size_t i = 0; i < asked.size() && i < states.size(); ++i) {
        // Looked up by job and printer rather than by position, since entries may have moved or
        // gone while the question was out.
        const auto it = std::find_if(m_followed.begin(), m_followed.end(), [&](const Followed& f) {
            return f.ticket.jobId == asked[i].jobId && f.ticket.printerUsed == asked[i].printer;
        });
        // A withdrawal begun meanwhile goes before this answer.
        if (it != m_followed.end() && !it->withdrawing)
            onState(*it, states[i]);
    }
    // Those settled in onState are marked with job 0 and go now, in one place.
    std::erase_if(m_followed, [](const Followed& f) { return f.ticket.jobId == 0; });
    schedule();
}

// Works on an entry inside m_followed while onStates still goes through that list, so it must not
// add to it or erase from it. A settled ticket gets job id 0 instead and is erased after the loop.
void TicketFollower::onState(Followed& f, const JobState& state)
{
    switch (state.job) {
    case JobState::Job::Unknown:
        return; // the spooler did not answer: asked again next round
    case JobState::Job::Completed: {
        const QString printer = f.ticket.printer;
        const bool wasShown = f.shown;
        completed(f.ticket);
        // showStuck passes over entries with job id 0, so this has to come before it, or the
        // finished job would still be listed.
        f.ticket.jobId = 0;
        if (wasShown)
            showStuck(printer);
        return;
    }
    case JobState::Job::Gone:
        qCWarning(lcActivity).noquote()
            << QStringLiteral("%1 is no longer known to the spooler; whether it printed cannot "
                              "be told")
                   .arg(jobText(f.ticket));
        // Let go, here and in the next run.
        setState(f.ticket, ArchivedTicket::State::Unknown);
        f.ticket.jobId = 0;
        if (f.shown)
            showStuck(f.ticket.printer);
        return;
    case JobState::Job::Cancelled:
    case JobState::Job::Aborted: {
        // It will never print: the ticket goes to its backup, or again to its own printer.
        const QString why = finishedWithout(state);
        qCWarning(lcActivity).noquote()
            << QStringLiteral("%1 did not print: %2").arg(jobText(f.ticket), why);
        // Copied before the id is set to 0: the new submission needs the whole ticket, while the
        // old job must no longer show up as stuck.
        SentTicket ticket = f.ticket;
        f.ticket.jobId = 0;
        // Recorded before the ticket is submitted again, so that resume finds it if the service
        // stops in between.
        setState(ticket, ArchivedTicket::State::Failed);
        unplace(std::move(ticket), why);
        return;
    }
    default:
        break;
    }
    // Trouble and time are both needed. With the default of 30 seconds, a job on a stopped printer
    // is left alone at 29 seconds and acted on from 30; a long job on a printer without trouble is
    // not stuck, however long it takes.
    const bool troubled = state.printerStopped || state.job == JobState::Job::Stopped ||
                          reasonsStopPrinting(state.printerReasons);
    if (!troubled || Clock::now() - f.acceptedAt < m_timing.stuckAfter)
        return;
    // Comes before withdraw, whose answer reads the reason stored here.
    becameStuck(f, printerTrouble(state));
    // The own printer does not count as a way out: a job is withdrawn only for a backup that has
    // not had the ticket. A ticket for A that is stuck on its only backup B therefore stays in B's
    // queue.
    if (!m_stations.chain(f.ticket.printer, f.ticket.tried, /*withOwn=*/false).isEmpty())
        withdraw(f);
}

// Records the Printed state before emitting ticketDone, so that a listener finds the archive up to
// date. Taking the ticket out of m_followed and refreshing its Problems entry is left to the
// caller.
void TicketFollower::completed(const SentTicket& ticket)
{
    QString line = QStringLiteral("ticket printed: printer \"%1\", job %2, invoices %3, %4")
                       .arg(ticket.printerUsed, QString::number(ticket.jobId), ticket.invoices,
                            linesText(ticket.lines));
    if (ticket.station.compare(ticket.printer, Qt::CaseInsensitive) != 0)
        line += QStringLiteral("; backup for printer \"%1\"").arg(ticket.printer);
    if (ticket.reprint)
        line += QStringLiteral("; a reprint");
    qCInfo(lcActivity).noquote() << line;
    setState(ticket, ArchivedTicket::State::Printed);
    emit ticketDone(ticket.printerUsed, ticket.jobId);
}

// Comes again with each answer while the trouble lasts, hence the early return. The log hears of
// it once per job; a reason that changes, say from "offline" to "media-empty", only changes the
// Problems text.
void TicketFollower::becameStuck(Followed& f, const QString& why)
{
    if (f.stuck && f.why == why)
        return;
    if (!f.stuck)
        qCWarning(lcActivity).noquote()
            << QStringLiteral("%1 is stuck: %2").arg(jobText(f.ticket), why);
    // Not taken back when the printer recovers: the entry stays in the Problems list until the job
    // is settled.
    f.stuck = true;
    f.shown = true;
    f.why = why;
    setState(f.ticket, ArchivedTicket::State::Stuck);
    showStuck(f.ticket.printer);
}

// The flag keeps rounds away from the job until the answer comes. The pages go elsewhere only
// after a Withdrawn answer, because a job still in its queue could print as well.
void TicketFollower::withdraw(Followed& f)
{
    f.withdrawing = true;
    const report::JobRef job{f.ticket.printerUsed, f.ticket.jobId};
    m_watcher.withdraw(job, [self = QPointer<TicketFollower>(this), job](report::Withdrawal w) {
        if (!self)
            return;
        const auto it =
            std::find_if(self->m_followed.begin(), self->m_followed.end(), [&](const Followed& f) {
                return f.ticket.jobId == job.jobId && f.ticket.printerUsed == job.printer;
            });
        if (it == self->m_followed.end())
            return;
        // Matters when the withdrawal failed: the job is asked about again, and if its printer is
        // still in trouble, the withdrawal is tried once more.
        it->withdrawing = false;
        // Ticket and reason are copied because the entry may be erased below before they are used.
        const SentTicket ticket = it->ticket;
        const QString why = it->why;
        switch (w) {
        case report::Withdrawal::Failed:
            // Still in its queue, and may print: it stays where it is, asked about again.
            qCWarning(lcActivity).noquote()
                << QStringLiteral("%1 could not be withdrawn from its queue; it stays there")
                       .arg(jobText(ticket));
            break;
        case report::Withdrawal::AlreadyDone:
            self->m_followed.erase(it);
            self->completed(ticket);
            self->showStuck(ticket.printer);
            break;
        case report::Withdrawal::Withdrawn:
            self->m_followed.erase(it);
            qCWarning(lcActivity).noquote()
                << QStringLiteral("%1 withdrawn from its queue (%2); it prints on the backup "
                                  "printer instead")
                       .arg(jobText(ticket), why);
            // The state has to be in the archive before the new submission starts, as for a
            // cancelled job.
            self->setState(ticket, ArchivedTicket::State::Withdrawn);
            self->unplace(ticket, why);
            break;
        }
        self->schedule();
    });
}

// Unlike the check in onState, this includes the own printer, because a ticket already out of its
// queue has to go somewhere.
QStringList TicketFollower::candidates(const SentTicket& ticket) const
{
    return m_stations.chain(ticket.printer, ticket.tried, /*withOwn=*/true);
}

// The serial number lets the submission's callback find the entry again, since positions in
// m_unplaced shift.
void TicketFollower::unplace(SentTicket ticket, const QString& why)
{
    m_unplaced.push_back({++m_serial, std::move(ticket), why, false, Clock::now(), {}});
    const QString printer = m_unplaced.back().ticket.printer;
    place(m_unplaced.back());
    showStuck(printer);
}

// Tries one printer at a time; the callback calls it again after a refusal. A ticket for A with
// backup B goes to B first, then to A. If both refuse, no candidate is open, and after stuckAfter
// the list starts at B again. Each refusal adds to refused, which is what brings a pass to its
// end.
void TicketFollower::place(Unplaced& u)
{
    QStringList open = candidates(u.ticket);
    open.removeIf([&](const QString& p) { return u.refused.contains(p, Qt::CaseInsensitive); });
    if (open.isEmpty()) {
        // Every printer refused it: the whole round again, after a while, the printers
        // that had it included.
        u.refused.clear();
        u.ticket.tried = QStringList{u.ticket.printer};
        // The timer keeps its usual pace meanwhile; round passes the ticket over until this time
        // has come.
        u.nextTry = Clock::now() + m_timing.stuckAfter;
        showStuck(u.ticket.printer);
        schedule();
        return;
    }
    const QString station = open.first();
    QString banner;
    // The backup heading goes before "REPRINT": a reprint that moves to a backup is headed as a
    // backup ticket.
    if (station.compare(u.ticket.printer, Qt::CaseInsensitive) != 0)
        banner = QStringLiteral("for %1 (backup)").arg(u.ticket.printer);
    else if (u.ticket.reprint)
        banner = QStringLiteral("REPRINT");
    // Keeps round from submitting the ticket a second time while this submission is out.
    u.submitting = true;
    // The callback gets the serial and a copy instead of u, because references into the vector do
    // not survive its growing or shrinking.
    const quint64 serial = u.serial;
    const SentTicket ticket = u.ticket;
    submit(ticket, station, banner,
           [this, serial, ticket, station](QString printerUsed, int jobId, QString failure) {
               const auto it =
                   std::find_if(m_unplaced.begin(), m_unplaced.end(),
                                [&](const Unplaced& x) { return x.serial == serial; });
               if (it == m_unplaced.end())
                   return;
               // An empty failure means accepted, so submit has to give words with each refusal.
               if (failure.isEmpty()) {
                   // Saved before the erase, since placed shows it as the reason for the move.
                   const QString why = it->why;
                   m_unplaced.erase(it);
                   placed(ticket, station, printerUsed, jobId, why);
                   return;
               }
               it->submitting = false;
               it->refused << station;
               // A backup that refused it is not asked again for this ticket, not even when
               // its own printer holds it once more.
               if (!it->ticket.tried.contains(station, Qt::CaseInsensitive))
                   it->ticket.tried << station;
               it->why = failure;
               qCWarning(lcActivity).noquote()
                   << QStringLiteral("the ticket for printer \"%1\" (invoices %2) could not go "
                                     "to printer \"%3\": %4")
                          .arg(ticket.printer, ticket.invoices, station, failure);
               // Down the list at once; a list spent waits.
               place(*it);
           });
}

// Runs after the entry has left m_unplaced, so the ticket is not listed twice. The new job gets a
// fresh acceptance time and is not stuck yet, which gives the new printer the full stuckAfter
// before the ticket may move on.
void TicketFollower::placed(const SentTicket& from, const QString& station,
                            const QString& printerUsed, int jobId, const QString& why)
{
    SentTicket ticket = from;
    ticket.station = station;
    ticket.printerUsed = printerUsed;
    ticket.jobId = jobId;
    if (!ticket.tried.contains(station, Qt::CaseInsensitive))
        ticket.tried << station;
    const bool backup = station.compare(ticket.printer, Qt::CaseInsensitive) != 0;
    qCInfo(lcActivity).noquote()
        << (backup ? QStringLiteral("ticket for printer \"%1\" accepted on backup printer "
                                    "\"%2\": job %3, invoices %4, %5")
                   : QStringLiteral("ticket for printer \"%1\" sent again to printer \"%2\": "
                                    "job %3, invoices %4, %5"))
               .arg(ticket.printer, printerUsed, QString::number(jobId), ticket.invoices,
                    linesText(ticket.lines));
    // Without an archive entry there is nothing to update, but the job is followed even so.
    if (auto entry = m_archive.find(ticket.archiveId)) {
        entry->printerUsed = printerUsed;
        // Emptied when the ticket went back to its own printer; otherwise resume would take it to
        // be with the old backup.
        entry->backup = backup ? station : QString();
        entry->jobId = jobId;
        entry->state = ArchivedTicket::State::Accepted;
        m_archive.update(*entry);
    }
    // Still shown as stuck until this job prints: the ticket is not on paper yet.
    m_followed.push_back({ticket, Clock::now(), false, true, false, why});
    showStuck(ticket.printer);
    schedule();
}

// Pages carried by the ticket spare a read from the archive; tickets from resume and reprint come
// without them. Null means that neither has any.
std::shared_ptr<const ArchivedPages> TicketFollower::pagesOf(const SentTicket& ticket) const
{
    if (ticket.pages)
        return ticket.pages;
    if (auto pages = m_archive.pages(ticket.archiveId))
        return std::make_shared<const ArchivedPages>(std::move(*pages));
    return nullptr;
}

// Answers through done with the printer, the job id and a failure text, which is empty for an
// accepted job.
void TicketFollower::submit(const SentTicket& ticket, const QString& station,
                            const QString& banner,
                            std::function<void(QString, int, QString)> done)
{
    const std::shared_ptr<const ArchivedPages> pages = pagesOf(ticket);
    QString refusal = m_stations.invalid(station);
    if (refusal.isEmpty() && (!pages || pages->pages.isEmpty()))
        refusal = QStringLiteral("its pages are no longer kept");
    if (!refusal.isEmpty()) {
        // Queued, because place may be running inside round's loop over m_unplaced, and done works
        // on that list and may submit again.
        QMetaObject::invokeMethod(this, [done, refusal] { done({}, 0, refusal); },
                                  Qt::QueuedConnection);
        return;
    }
    // A copy, so that the kept options stay as they were and the next printer starts from them
    // again.
    report::PrintOptions options = pages->options;
    options.printerName = station;
    options.showDialog = false;
    report::PrinterOutput output = m_stations.output(station);
    output.exactPrinter = true;
    m_queue->submit(
        report::printDocumentFor(report::withBanner(pages->pages, banner), pages->title),
        options, output,
        [done](report::PrintOutcome outcome) {
            // The fallback text is needed because callers take an empty failure for acceptance.
            if (!outcome.result) {
                done({}, 0,
                     outcome.message.isEmpty() ? QStringLiteral("the spooler refused it")
                                               : outcome.message);
                return;
            }
            // A result without a submitted job counts as a refusal too, so place goes on to the
            // next printer.
            if (!outcome.result->submitted) {
                done({}, 0, QStringLiteral("its print settings select no page"));
                return;
            }
            done(outcome.result->printerName, outcome.result->jobId, {});
        });
}

// This first ticket only serves to fetch the kept pages by archive id. Once the job is accepted,
// the original entry counts one more reprint, and a separate copy is followed.
void TicketFollower::reprint(qint64 archiveId, const QString& printer, Reprinted done)
{
    const std::optional<ArchivedTicket> original = m_archive.find(archiveId);
    SentTicket ticket;
    if (original) {
        ticket.printer = printer;
        ticket.invoices = original->invoices;
        ticket.lines = original->lines;
        ticket.archiveId = archiveId;
    }
    const QString station =
        m_stations.name(printer).isEmpty() ? printer : m_stations.name(printer);
    if (!original) {
        QMetaObject::invokeMethod(
            this, [done] { done(QStringLiteral("The ticket is no longer kept.")); },
            Qt::QueuedConnection);
        return;
    }
    submit(ticket, station, QStringLiteral("REPRINT"),
           [this, done, archiveId, station, original = *original](QString printerUsed, int jobId,
                                                                   QString failure) {
               if (!failure.isEmpty()) {
                   qCWarning(lcActivity).noquote()
                       << QStringLiteral("the reprint for printer \"%1\" (invoices %2) failed: %3")
                              .arg(station, original.invoices, failure);
                   done(failure);
                   return;
               }
               qCInfo(lcActivity).noquote()
                   << QStringLiteral("ticket reprinted: printer \"%1\", job %2, invoices %3, %4; "
                                     "first printed %5 on printer \"%6\"")
                          .arg(printerUsed, QString::number(jobId), original.invoices,
                               linesText(original.lines),
                               original.sentAt.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")),
                               original.printerUsed);
               ArchivedTicket updated = original;
               ++updated.reprints;
               m_archive.update(updated);
               // The copy's archive id stays 0 while its pages are set, which makes follow create
               // an entry of its own for it. Its printer is the station it was sent to, so any
               // backup is looked up from there.
               SentTicket copy;
               copy.printer = station;
               copy.station = station;
               copy.printerUsed = printerUsed;
               copy.jobId = jobId;
               copy.invoices = original.invoices;
               copy.lines = original.lines;
               copy.reprint = true;
               if (auto pages = m_archive.pages(archiveId))
                   copy.pages = std::make_shared<const ArchivedPages>(std::move(*pages));
               // Handed to follow first, so that the caller hears of the success only afterwards.
               follow(std::move(copy));
               done({});
           });
}

// Reads the entry anew and changes only its state, so what was written to its other fields
// meanwhile is kept. An unchanged state causes no write.
void TicketFollower::setState(const SentTicket& ticket, ArchivedTicket::State state)
{
    if (ticket.archiveId == 0)
        return;
    if (auto entry = m_archive.find(ticket.archiveId)) {
        if (entry->state == state)
            return;
        entry->state = state;
        m_archive.update(*entry);
    }
}

// Builds the text afresh from both lists, under the printer row the ticket is for and not the one
// that has the job: a ticket for A that is stuck on B is listed under A.
void TicketFollower::showStuck(const QString& printer)
{
    QStringList parts;
    // Shown without stuck means a job that was moved and has not printed yet. Entries with job id
    // 0 are settled and only wait to be erased.
    for (const Followed& f : m_followed)
        if (f.shown && f.ticket.jobId != 0 &&
            f.ticket.printer.compare(printer, Qt::CaseInsensitive) == 0)
            parts << (f.stuck ? QStringLiteral("%1 has not printed: %2.")
                              : QStringLiteral("%1 has not printed yet (moved there: %2)."))
                         .arg(jobText(f.ticket), f.why);
    for (const Unplaced& u : m_unplaced)
        if (u.ticket.printer.compare(printer, Qt::CaseInsensitive) == 0)
            parts << QStringLiteral("The ticket for invoices %1 is not printed anywhere yet: "
                                    "%2. It is tried again by itself.")
                         .arg(u.ticket.invoices, u.why);
    // In lower case to match the comparisons above: "Bar" and "BAR" share one text.
    const QString key = printer.toLower();
    const QString text = parts.join(u' ');
    // An unknown key gives an empty text, so a printer without an entry is not cleared needlessly.
    if (text == m_stuckText.value(key))
        return;
    if (text.isEmpty()) {
        m_stuckText.remove(key);
        m_problems.clear(ProblemList::Subject::Paper, printer);
        return;
    }
    m_stuckText.insert(key, text);
    m_problems.report(ProblemList::Subject::Paper, printer, text);
}

} // namespace kalvo::dispatch
