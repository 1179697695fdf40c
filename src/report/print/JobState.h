#pragma once

#include <QString>
#include <QStringList>
#include <chrono>

namespace kalvo::report {

// What the spooler says of one job and of the printer it waits for.
struct JobState
{
    enum class Job {
        Unknown,    // the spooler could not be asked (not running, no answer in time)
        Gone,       // the spooler does not know the job (its history was purged)
        Pending,    // waiting its turn, or for a stopped printer
        Held,       // held until someone releases it
        Processing, // on its way to the printer
        Stopped,    // started, then halted with the printer
        Cancelled,  // cancelled, by whoever
        Aborted,    // given up by the spooler (a printer or filter error)
        Completed,  // the printer took all of it
    };
    Job job = Job::Unknown;
    // The printer: stopped (paused, disabled or halted by an error), and its state reasons
    // ("media-empty-error", "offline-report"; "none" left out) and message, as the spooler
    // words them.
    bool printerStopped = false;
    QStringList printerReasons;
    QString printerMessage;
    // Who cancelled the job, when the spooler says ("job-canceled-by-user" and the like).
    QStringList jobReasons;

    bool finished() const
    {
        return job == Job::Cancelled || job == Job::Aborted || job == Job::Completed;
    }
};

// Asks the spooler about a job on a printer. Blocks for at most about two calls of
// answerWithin each: call it off the window's thread.
JobState queryJob(const QString& printerName, int jobId, std::chrono::milliseconds answerWithin);

// Takes a job out of its queue, so that it cannot print later. Blocks like queryJob.
enum class Withdrawal {
    Withdrawn,   // cancelled now, or already cancelled or aborted: it will not print
    AlreadyDone, // the printer finished it first
    Failed,      // the spooler refused or did not answer: the job may still print
};
Withdrawal withdrawJob(const QString& printerName, int jobId,
                       std::chrono::milliseconds answerWithin);

} // namespace kalvo::report
