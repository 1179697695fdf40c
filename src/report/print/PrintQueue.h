#pragma once

#include "report/print/PrintJob.h"
#include "report/print/PrintOptions.h"
#include "report/print/PrinterOutput.h"

#include <QObject>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace kalvo::report {

class PrinterRegistry;

// What became of one request to a PrintQueue.
struct PrintOutcome
{
    // Set when the request ran to its end: the job the spooler accepted, or nothing sent when
    // no page was selected (submitted == false).
    std::optional<PrintResult> result;
    // What the request failed with, to rethrow: the print library's errors
    // (SpoolerTimeoutError when the queue's deadline passed), kalvo::Error from painting a
    // page, or whatever else a page threw. Null on success.
    std::exception_ptr error;
    // The failure in the operator's words; empty on success.
    QString message;
    // Answered at the deadline while the request still ran: how it ended goes to the
    // request's Late handler.
    bool givenUp = false;
};

// Prints from the window's thread without waiting in place: each request runs printDocument()
// (the registry's choice of printer included) on a thread of the queue's own, one request at a
// time in the order submitted, and its outcome comes back as one call of `done` from the
// event loop of the thread that owns the queue, never from inside submit().
//
// A request that has not finished by the deadline is answered at once with a
// SpoolerTimeoutError and abandoned: it creates no job from then on, and a job it created
// all the same (the spooler answered just too late) is cancelled, so a ticket whose lines
// were left unprinted does not come out later as well. Its thread is left to return in its
// own time (every spooler call has a time-out of its own) and ends then; the next request
// runs on a fresh thread. Nothing ever waits for such a thread, neither submit() nor the
// destructor.
//
// Destroying the queue drops the requests it holds: their `done` is never called (a running
// one is abandoned as above). Several queues may run side by side, on the same registry.
class PrintQueue : public QObject
{
    Q_OBJECT

public:
    using Done = std::function<void(PrintOutcome)>;

    // The registry's state is shared with the queue's threads, so it may be destroyed
    // before a thread that still uses it has returned.
    explicit PrintQueue(PrinterRegistry& registry, QObject* parent = nullptr);
    ~PrintQueue() override;
    PrintQueue(const PrintQueue&) = delete;
    PrintQueue& operator=(const PrintQueue&) = delete;

    // Queues one request; called on the thread that owns the queue. The document's functions
    // are called on the queue's thread (see PrintDocument). `done` is called exactly once,
    // unless the queue is destroyed first; it runs from the event loop and must not let an
    // exception out. It may submit again; to destroy the queue from it, use deleteLater().
    // How a request answered with a time-out ended after all, from the event loop: the job
    // its thread created (it was already on its way to the spooler at the deadline), or
    // nothing when it created none. Given `late`, such a job is left to print and is the
    // caller's to count; without it, the job is cancelled.
    using Late = std::function<void(std::optional<PrintResult> job)>;
    void submit(PrintDocument document, PrintOptions options, Done done, Late late = {})
    {
        submit(std::move(document), std::move(options), PrinterOutput{}, std::move(done),
               std::move(late));
    }
    // The same, fed to the printer as output says (printDocument()).
    void submit(PrintDocument document, PrintOptions options, PrinterOutput output, Done done,
                Late late = {});

    // The time a request has from its start to its answer; 10 seconds unless set. Applies to
    // requests that start after the call.
    void setDeadline(std::chrono::milliseconds deadline);
    std::chrono::milliseconds deadline() const { return m_deadline; }

    // Requests not answered yet, the one running included.
    int pending() const;

private:
    struct Request;
    struct Worker;
    struct Link;
    struct Entry
    {
        std::shared_ptr<Request> request;
        Done done;
    };

    void startNext();
    void finished(const std::shared_ptr<Request>& request, PrintOutcome outcome);
    void deadlinePassed();

    std::shared_ptr<PrinterRegistry> m_registry;
    std::chrono::milliseconds m_deadline{10000};
    std::deque<Entry> m_waiting;
    std::optional<Entry> m_running;
    std::shared_ptr<Worker> m_worker;
    std::shared_ptr<Link> m_link;
    QTimer* m_timer = nullptr;
};

} // namespace kalvo::report
