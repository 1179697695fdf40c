#pragma once

#include "common/Errors.h"
#include "report/worker/WorkerProtocol.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QProcess;
class QTimer;

namespace kalvo::report::worker {

// The limits one request runs under.
struct RenderLimits
{
    // Wall time from sending a request to the last byte of its reply. A ticket of the default
    // template takes well under a second; all of its JavaScript together may take 2 s.
    static constexpr std::chrono::milliseconds kDefaultTime{8000};
    // The worker's memory: a fresh worker with the engine running takes about 60 MiB of data;
    // a ticket with a few pictures some more. Enforced by the system (RLIMIT_DATA on Linux, a
    // job object's process memory limit on Windows).
    static constexpr int kDefaultMemoryMiB = 384;
    // Starting a worker (loading Qt and the fonts) before its first request.
    static constexpr std::chrono::milliseconds kDefaultStartTime{15000};

    std::chrono::milliseconds time = kDefaultTime;
    int memoryMiB = kDefaultMemoryMiB;
    std::chrono::milliseconds startTime = kDefaultStartTime;
    // The time all JavaScript of one ticket's preparation may take together.
    std::chrono::milliseconds scriptTime{2000};
};

// Why a request produced no pages.
class RenderError : public kalvo::Error
{
public:
    enum class Kind {
        NotFound,    // the template file does not exist
        Template,    // the template was refused or failed in the engine (reportErrorKind says how)
        Crashed,     // the worker died while preparing
        TimedOut,    // the worker outran its time and was stopped
        OutOfMemory, // the worker outran its memory
        WorkerFailed // no worker could be started, or it answered nonsense
    };
    RenderError(Kind kind, const QString& message, int reportErrorKind = -1)
        : kalvo::Error(message), m_kind(kind), m_reportErrorKind(reportErrorKind)
    {
    }
    Kind kind() const noexcept { return m_kind; }
    // A ReportError::Kind for Kind::Template when the engine raised it; -1 otherwise.
    int reportErrorKind() const noexcept { return m_reportErrorKind; }

private:
    Kind m_kind;
    int m_reportErrorKind;
};

// What a prepared request gives back: the pages, and the template they came from as the
// worker read it (parse it with Report::loadFromData for its print options and job title).
struct RenderResult
{
    QByteArray templateData;
    QString fileName;
    QList<PreparedPage> pages;
};

// The outcome of one request: exactly one of the two is set.
struct RenderOutcome
{
    std::optional<RenderResult> result;
    std::optional<RenderError> error;
};

// Runs render requests in the worker process (kalvo-render-worker). The worker starts with the
// first request and stays for the next; one that crashed, outran its limits or answered
// nonsense is killed and the next request starts a fresh one.
//
// render() never waits: the worker's output, its end and a deadline timer move the request on
// from the event loop, and `done` hears the outcome from there. The service's window thread
// must never wait in place for a template the operator wrote: whatever runs the event loop
// (the main window, a dialog, a message box) keeps every other printer and window going.
class RenderWorkerClient
{
public:
    RenderWorkerClient();
    // Ends the worker; a request in progress is cancelled (its `done` never runs).
    ~RenderWorkerClient();
    RenderWorkerClient(const RenderWorkerClient&) = delete;
    RenderWorkerClient& operator=(const RenderWorkerClient&) = delete;

    // kalvo-render-worker in the folder of the running executable.
    static QString defaultProgram();
    // Another worker program, for tests; takes effect with the next worker started.
    void setProgram(const QString& program, const QStringList& arguments = {});
    QString program() const { return m_program; }

    void setLimits(const RenderLimits& limits) { m_limits = limits; }
    const RenderLimits& limits() const { return m_limits; }

    // Starts one request; its time budget and processor-time backstop come from the limits.
    // Needs a running event loop (a QCoreApplication). `done` runs exactly once, later, from
    // the event loop (never inside this call), unless cancel() or the client's destruction
    // comes first, in which case it never runs. By the time `done` runs the client is idle:
    // `done` may start the next request or destroy the client. `done` should not throw; what
    // it throws reaches the application's guard.
    //
    // One request at a time: calling this while one runs is a mistake
    // of the caller's and throws kalvo::Error at once; the request in progress goes on and the
    // refused one's `done` never runs.
    void render(RenderRequest request, std::function<void(RenderOutcome)> done);
    // Kills the worker and drops the request in progress; its `done` never runs. The next
    // request starts a fresh worker.
    void cancel() noexcept;
    bool busy() const noexcept { return m_phase != Phase::Idle; }
    // The running worker's process id; 0 when none runs.
    qint64 workerProcessId() const;

private:
    enum class Phase { Idle, Starting, Preparing };
    struct Life;

    void begin(RenderRequest request);
    void startWorker();
    void send();
    // Takes what the worker has sent and moves the request on; the outcome once it has ended,
    // nothing while it waits for the worker.
    std::optional<RenderOutcome> advance();
    void acceptReady(const QByteArray& payload);
    RenderResult acceptReply(const QByteArray& payload);
    // Posts a step() to the event loop: the worker's signals never end a request from inside
    // the QProcess that emits them, and `done` always runs from a frame of its own.
    void schedule();
    void step();
    void ended() noexcept;
    [[noreturn]] void failed(RenderError::Kind kind, const QString& message);
    [[noreturn]] void died(const QString& during);
    void killWorker() noexcept;

    QString m_program;
    QStringList m_arguments;
    RenderLimits m_limits;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_buffer;
    Phase m_phase = Phase::Idle;
    // The request waiting for the worker's ready message.
    RenderRequest m_request;
    std::function<void(RenderOutcome)> m_done;
    QDeadlineTimer m_deadline;
    std::unique_ptr<QTimer> m_timer;
    bool m_stepPosted = false;
    // Held by the client alone; a posted step that finds it gone does nothing.
    std::shared_ptr<Life> m_life;
    struct Job;
    std::unique_ptr<Job> m_job; // Windows: the job object that holds the worker
};

} // namespace kalvo::report::worker
