#pragma once

#include "report/print/JobState.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace kalvo::report {

// One job at the spooler: the printer (queue) it went to and its id.
struct JobRef
{
    QString printer;
    int jobId = 0;

    friend bool operator==(const JobRef&, const JobRef&) = default;
};

// Asks the spooler about jobs without waiting in place: each request runs on a thread of the
// watcher's own, one after the other, and its answer comes back as one call from the event
// loop of the thread that owns the watcher, never from inside the request. Every spooler
// call has a deadline of its own, so an answer always comes. Destroying the watcher drops the
// answers still due; nothing waits for its thread.
class JobWatcher : public QObject
{
    Q_OBJECT
public:
    using States = std::function<void(std::vector<JobState>)>;
    using Withdrawn = std::function<void(Withdrawal)>;

    explicit JobWatcher(std::chrono::milliseconds answerWithin = std::chrono::seconds(3),
                        QObject* parent = nullptr);
    ~JobWatcher() override;

    // The states of these jobs, in the same order.
    virtual void ask(std::vector<JobRef> jobs, States done);
    // Takes the job out of its queue (withdrawJob).
    virtual void withdraw(JobRef job, Withdrawn done);
    // (Both are virtual for a watcher that answers otherwise, in tests; its thread starts
    // only with the first request.)

private:
    struct Shared;
    // Runs work on the thread; what it returns runs on the owner's thread.
    void post(std::function<std::function<void()>()> work);

    std::chrono::milliseconds m_answerWithin;
    std::shared_ptr<Shared> m_shared;
};

} // namespace kalvo::report
