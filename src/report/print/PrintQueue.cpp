#include "report/print/PrintQueue.h"

#include "report/print/PrintErrors.h"
#include "report/print/PrinterRegistry.h"
#include "report/print/Spooler.h"

#include <QMetaObject>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace kalvo::report {

namespace {

enum RequestState : int {
    Running,   // the thread works on it and nobody has been answered
    Finished,  // the thread is done and its answer is on the way
    Abandoned, // the caller was answered without it (deadline) or is gone
};

} // namespace

// One request, shared by the queue and the thread that runs it. Its state decides, once and
// for all, who answers: the thread (Running → Finished) or the deadline (Running → Abandoned).
struct PrintQueue::Request
{
    PrintDocument document;
    PrintOptions options;
    PrinterOutput output;
    std::atomic<int> state{Running};
    // Hears how a request given up at its deadline ended after all; set before the thread
    // takes the request and never changed after.
    Late late;
};

// One thread of the queue and the request handed to it. A thread the queue has retired
// leaves as soon as it has no request, and ends for good.
struct PrintQueue::Worker
{
    std::mutex mutex;
    std::condition_variable wake;
    std::shared_ptr<Request> next;
    bool retired = false;

    void retire()
    {
        {
            const std::lock_guard lock(mutex);
            retired = true;
        }
        wake.notify_one();
    }
};

// The way from a thread back to the queue. A thread posts only under the lock and only while
// the queue exists; the queue's destructor clears the pointer under the same lock, and
// QObject drops whatever was posted to it before then.
struct PrintQueue::Link
{
    std::mutex mutex;
    PrintQueue* queue = nullptr;

    // Tells the caller of a request given up at its deadline what its thread did in the
    // end. False when nobody can hear it (no handler, the queue gone).
    bool lateAnswer(const std::shared_ptr<Request>& request, std::optional<PrintResult> result)
    {
        const std::lock_guard lock(mutex);
        if (!queue || !request->late)
            return false;
        QMetaObject::invokeMethod(
            queue, [request, result = std::move(result)] { request->late(result); },
            Qt::QueuedConnection);
        return true;
    }

    void answer(const std::shared_ptr<Request>& request, PrintOutcome outcome)
    {
        const std::lock_guard lock(mutex);
        if (!queue)
            return;
        QMetaObject::invokeMethod(
            queue,
            [queue = queue, request, outcome = std::move(outcome)]() mutable {
                queue->finished(request, std::move(outcome));
            },
            Qt::QueuedConnection);
    }
};

namespace {

// One request on the queue's thread. Once the request is abandoned it creates no job.
PrintOutcome run(const PrintDocument& document, const PrintOptions& options,
                 const PrinterOutput& output, PrinterRegistry& registry,
                 const std::atomic<int>& state)
{
    PrintOutcome outcome;
    SpoolerLimits limits;
    limits.stillWanted = [&state] { return state.load() == Running; };
    try {
        outcome.result = printDocument(document, options, registry, limits, output);
    } catch (const std::exception& e) {
        outcome.error = std::current_exception();
        outcome.message = kalvo::messageOf(e);
    } catch (...) {
        // Whatever a page's painting threw; nothing may leave the thread.
        outcome.error = std::current_exception();
        outcome.message = QStringLiteral("The print job failed for a reason not given.");
    }
    return outcome;
}

} // namespace

PrintQueue::PrintQueue(PrinterRegistry& registry, QObject* parent)
    : QObject(parent),
      // Another registry on the same state: it lives as long as a thread that uses it.
      m_registry(new PrinterRegistry(registry.m_state)), m_link(std::make_shared<Link>()),
      m_timer(new QTimer(this))
{
    m_link->queue = this;
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &PrintQueue::deadlinePassed);
}

PrintQueue::~PrintQueue()
{
    {
        const std::lock_guard lock(m_link->mutex);
        m_link->queue = nullptr;
    }
    // Nobody will hear of the running request: it must not leave a job behind.
    if (m_running)
        m_running->request->state = Abandoned;
    if (m_worker)
        m_worker->retire();
}

void PrintQueue::submit(PrintDocument document, PrintOptions options, PrinterOutput output,
                        Done done, Late late)
{
    auto request = std::make_shared<Request>();
    request->document = std::move(document);
    request->options = std::move(options);
    request->output = output;
    request->late = std::move(late);
    m_waiting.push_back({std::move(request), std::move(done)});
    startNext();
}

void PrintQueue::setDeadline(std::chrono::milliseconds deadline)
{
    m_deadline = std::max(deadline, std::chrono::milliseconds(1));
}

int PrintQueue::pending() const
{
    return int(m_waiting.size()) + (m_running ? 1 : 0);
}

void PrintQueue::startNext()
{
    if (m_running || m_waiting.empty())
        return;
    m_running = std::move(m_waiting.front());
    m_waiting.pop_front();
    const std::shared_ptr<Request> request = m_running->request;

    if (!m_worker) {
        auto worker = std::make_shared<Worker>();
        try {
            std::thread([worker, registry = m_registry, link = m_link] {
                for (;;) {
                    std::shared_ptr<Request> taken;
                    {
                        std::unique_lock lock(worker->mutex);
                        worker->wake.wait(lock, [&] { return worker->next || worker->retired; });
                        if (!worker->next)
                            return;
                        taken = std::move(worker->next);
                    }
                    PrintOutcome outcome =
                        run(taken->document, taken->options, taken->output, *registry,
                            taken->state);
                    int running = Running;
                    if (taken->state.compare_exchange_strong(running, Finished)) {
                        link->answer(taken, std::move(outcome));
                    } else {
                        const bool job = outcome.result && outcome.result->jobId > 0;
                        // A caller that listens takes a late job as its ticket: the job is
                        // in the spooler, and cancelling it can fail as the spooler hangs.
                        if (!link->lateAnswer(taken, job ? outcome.result : std::nullopt) &&
                            job) {
                            // Nobody takes it: the caller was told this request failed and
                            // left the ticket's lines unprinted, so they print again with a
                            // later ticket and this one must not come out as well.
                            cancelSpoolerJob(outcome.result->printerName,
                                             outcome.result->jobId);
                        }
                    }
                }
            }).detach();
        } catch (const std::system_error& e) {
            PrintOutcome outcome;
            outcome.error = std::current_exception();
            outcome.message = QStringLiteral("The print job could not be started: %1")
                                  .arg(QString::fromLocal8Bit(e.what()));
            request->state = Finished;
            m_link->answer(request, std::move(outcome));
            return;
        }
        m_worker = std::move(worker);
    }
    {
        const std::lock_guard lock(m_worker->mutex);
        m_worker->next = request;
    }
    m_worker->wake.notify_one();
    m_timer->start(m_deadline);
}

void PrintQueue::finished(const std::shared_ptr<Request>& request, PrintOutcome outcome)
{
    if (!m_running || m_running->request != request)
        return;
    m_timer->stop();
    Entry entry = std::move(*m_running);
    m_running.reset();
    startNext();
    // Last: done may submit again, or destroy the queue.
    if (entry.done)
        entry.done(std::move(outcome));
}

void PrintQueue::deadlinePassed()
{
    if (!m_running)
        return;
    int running = Running;
    // The thread finished just in time: its answer is on the way.
    if (!m_running->request->state.compare_exchange_strong(running, Abandoned))
        return;
    // The thread is stuck in the request; it leaves when the request returns, and the next
    // request gets a thread of its own.
    m_worker->retire();
    m_worker.reset();
    Entry entry = std::move(*m_running);
    m_running.reset();

    PrintOutcome outcome;
    const SpoolerTimeoutError error =
        SpoolerTimeoutError::forJob(spoolerName(), entry.request->options.printerName, m_deadline);
    outcome.message = error.message();
    outcome.error = std::make_exception_ptr(error);
    outcome.givenUp = true;
    startNext();
    if (entry.done)
        entry.done(std::move(outcome));
}

} // namespace kalvo::report
