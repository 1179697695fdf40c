#pragma once

#include "config/ConfigQueries.h"
#include "config/PrinterOptions.h"
#include "dispatch/PrinterStations.h"
#include "dispatch/TicketArchive.h"
#include "report/print/JobWatcher.h"
#include "report/print/PrinterOutput.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QTimer;

namespace kalvo::report {
class PrintQueue;
class PrinterRegistry;
} // namespace kalvo::report

namespace kalvo::dispatch {

class ProblemList;

// A ticket the spooler accepted: what it takes to follow it to the paper and, should its
// printer fail it, to print it elsewhere.
struct SentTicket
{
    qint64 archiveId = 0;
    // The printer row the ticket is for, and the printer row whose queue has it now (a
    // backup's, once one took it over).
    QString printer;
    QString station;
    // The printer the job went to and its id at the spooler.
    QString printerUsed;
    int jobId = 0;
    QString invoices;
    int lines = 0;
    bool reprint = false;
    // The printer rows that had the ticket already, in order: a backup chain never comes
    // back to one of them.
    QStringList tried;
    // The pages as printed; read from the archive when not given.
    std::shared_ptr<const ArchivedPages> pages;
};

// Follows every accepted ticket until its printer has finished it. A job that is cancelled
// or aborted, or that is not done `stuckAfter` after its acceptance while its printer reports
// itself stopped, off-line or out of paper, is stuck: a Problems entry says so, and clears
// when the job completes. When the printer row has a backup printer (printer_option), a stuck
// job is withdrawn from its queue, so that it cannot print later as a duplicate, and the same
// pages print on the backup, headed "for <printer> (backup)". A ticket withdrawn (or cancelled)
// whose backups all fail goes back to its own printer; nothing is dropped. The activity log
// tells each step, and says "ticket printed" only when the printer finished the job.
//
// Each round asks the spooler about every followed job on the JobWatcher's thread and reacts
// to the answer; nothing waits in place.
class TicketFollower : public QObject
{
    Q_OBJECT
public:
    struct Timing
    {
        std::chrono::milliseconds stuckAfter{30000};
        std::chrono::milliseconds every{2000};
    };

    TicketFollower(report::JobWatcher& watcher, report::PrinterRegistry& registry,
                   ProblemList& problems, TicketArchive& archive, QObject* parent = nullptr);
    ~TicketFollower() override;

    void setTiming(Timing timing) { m_timing = timing; }
    // The printer rows as stored: each printer's output and backup.
    void setStations(PrinterStations stations) { m_stations = std::move(stations); }

    // Keeps the ticket in the archive (when it has no entry yet) and follows its job.
    void follow(SentTicket ticket);
    // Follows again what the archive holds as not yet printed from an earlier run (jobs
    // accepted or stuck, tickets withdrawn, cancelled or aborted and not printed again) younger
    // than `within`.
    void resume(std::chrono::hours within = std::chrono::hours(12));

    // Prints an archived ticket again on a printer row, headed "REPRINT": a job like any
    // other, followed and logged. `done` hears the failure, or nothing once it is accepted.
    using Reprinted = std::function<void(QString failure)>;
    void reprint(qint64 archiveId, const QString& printer, Reprinted done);

    // How many tickets are followed or waiting to be placed.
    int followed() const { return int(m_followed.size() + m_unplaced.size()); }

    const PrinterStations& stations() const { return m_stations; }

signals:
    // The printer finished a ticket's job.
    void ticketDone(const QString& printer, int jobId);

private:
    struct Followed
    {
        SentTicket ticket;
        std::chrono::steady_clock::time_point acceptedAt;
        // Stuck where it is now; and shown in the Problems list (also when it got stuck on an
        // earlier printer and has not printed since).
        bool stuck = false;
        bool shown = false;
        bool withdrawing = false;
        QString why;
    };
    // A ticket whose job will not print (withdrawn, cancelled, aborted), to be printed again.
    struct Unplaced
    {
        quint64 serial = 0;
        SentTicket ticket;
        QString why;
        bool submitting = false;
        std::chrono::steady_clock::time_point nextTry;
        // The printers that refused it since its last wait.
        QStringList refused;
    };

    void schedule();
    void round();
    void onStates(const std::vector<report::JobRef>& asked,
                  const std::vector<report::JobState>& states);
    void onState(Followed& f, const report::JobState& state);
    void completed(const SentTicket& ticket);
    void becameStuck(Followed& f, const QString& why);
    void withdraw(Followed& f);
    void unplace(SentTicket ticket, const QString& why);
    void place(Unplaced& u);
    void placed(const SentTicket& from, const QString& station, const QString& printerUsed,
                int jobId, const QString& why);
    // Where a ticket that cannot print where it is may go, in order: its printer's backup
    // chain (none that had it already), then its own printer.
    QStringList candidates(const SentTicket& ticket) const;
    void submit(const SentTicket& ticket, const QString& station, const QString& banner,
                std::function<void(QString printerUsed, int jobId, QString failure)> done);
    std::shared_ptr<const ArchivedPages> pagesOf(const SentTicket& ticket) const;
    void setState(const SentTicket& ticket, ArchivedTicket::State state);
    // The printer's Paper entry as its stuck tickets are now.
    void showStuck(const QString& printer);

    report::JobWatcher& m_watcher;
    ProblemList& m_problems;
    TicketArchive& m_archive;
    std::unique_ptr<report::PrintQueue> m_queue;
    Timing m_timing;
    QTimer* m_timer = nullptr;
    bool m_asking = false;
    std::vector<Followed> m_followed;
    std::vector<Unplaced> m_unplaced;
    quint64 m_serial = 0;
    PrinterStations m_stations;
    // The text of each printer's Paper entry, to update it only when it changes.
    QHash<QString, QString> m_stuckText;
};

// Whether a printer's state reasons say it cannot print: stopped, off-line, out of paper,
// jammed, open.
bool reasonsStopPrinting(const QStringList& reasons);

} // namespace kalvo::dispatch

Q_DECLARE_METATYPE(kalvo::dispatch::SentTicket)
