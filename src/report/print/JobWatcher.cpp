#include "report/print/JobWatcher.h"

#include <QMetaObject>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kalvo::report {

// The watcher's thread and the way back. The thread posts an answer only under the lock
// and only while the watcher exists; the destructor clears the pointer under the same lock
// (QObject drops what was posted before), retires the thread and leaves without waiting.
struct JobWatcher::Shared
{
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<std::function<void()>()>> work;
    JobWatcher* watcher = nullptr;
    bool retired = false;
    bool threadRunning = false;

    static void run(const std::shared_ptr<Shared>& self)
    {
        for (;;) {
            std::function<std::function<void()>()> next;
            {
                std::unique_lock lock(self->mutex);
                self->wake.wait(lock, [&] { return self->retired || !self->work.empty(); });
                if (self->retired)
                    return;
                next = std::move(self->work.front());
                self->work.pop_front();
            }
            std::function<void()> answer = next();
            const std::lock_guard lock(self->mutex);
            if (self->watcher && answer)
                QMetaObject::invokeMethod(self->watcher, std::move(answer), Qt::QueuedConnection);
        }
    }
};

JobWatcher::JobWatcher(std::chrono::milliseconds answerWithin, QObject* parent)
    : QObject(parent), m_answerWithin(answerWithin), m_shared(std::make_shared<Shared>())
{
    m_shared->watcher = this;
}

JobWatcher::~JobWatcher()
{
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->watcher = nullptr;
        m_shared->retired = true;
        m_shared->work.clear();
    }
    m_shared->wake.notify_all();
}

void JobWatcher::post(std::function<std::function<void()>()> work)
{
    bool start = false;
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->work.push_back(std::move(work));
        start = !m_shared->threadRunning;
        m_shared->threadRunning = true;
    }
    if (start) {
        // Detached: a spooler call in progress when the watcher goes ends by its deadline,
        // and the thread with it.
        std::thread([shared = m_shared] { Shared::run(shared); }).detach();
    }
    m_shared->wake.notify_one();
}

void JobWatcher::ask(std::vector<JobRef> jobs, States done)
{
    post([jobs = std::move(jobs), done = std::move(done),
          within = m_answerWithin]() -> std::function<void()> {
        std::vector<JobState> states;
        states.reserve(jobs.size());
        for (const JobRef& job : jobs)
            states.push_back(queryJob(job.printer, job.jobId, within));
        return [done, states = std::move(states)] { done(states); };
    });
}

void JobWatcher::withdraw(JobRef job, Withdrawn done)
{
    post([job = std::move(job), done = std::move(done),
          within = m_answerWithin]() -> std::function<void()> {
        const Withdrawal result = withdrawJob(job.printer, job.jobId, within);
        return [done, result] { done(result); };
    });
}

} // namespace kalvo::report
