#pragma once

#include "common/Errors.h"
#include "report/worker/WorkerProtocol.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>

class QProcess;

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

namespace detail {
struct RenderWait;
}

// Runs render requests in the worker process (kalvo-render-worker). The worker starts with the
// first request and stays for the next; one that crashed, outran its limits or answered
// nonsense is killed and the next request starts a fresh one.
//
// render() waits for the reply inside a local event loop when a QCoreApplication exists, so
// timer ticks, clicks and repaints go on meanwhile (a blocking wait without one). During the
// wait:
// - render() again: throws kalvo::SilentAbort at once; the waiting request decides;
// - abandon(): kills the worker; the waiting render() throws kalvo::SilentAbort;
// - destroying the client: the same as abandon(), and the waiting render() returns without
//   touching the object again;
// - the application quitting: the waiting render() kills the worker and throws SilentAbort.
class RenderWorkerClient
{
public:
    RenderWorkerClient();
    // Ends the worker (or abandons a waiting request).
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

    // Runs one request. The request's time budget and processor-time backstop come from the
    // limits. Raises RenderError, or kalvo::SilentAbort when the wait was abandoned.
    RenderResult render(RenderRequest request);

    void abandon() noexcept;
    bool waiting() const noexcept { return m_wait != nullptr; }
    // The running worker's process id; 0 when none runs.
    qint64 workerProcessId() const;

private:
    enum class Got { Frame, Died, TimedOut, Abandoned, Interrupted, Malformed };
    void start();
    Got waitForFrame(std::chrono::milliseconds timeout, QByteArray& payload, QString& why);
    // The next frame; what else the wait ended with becomes the matching error: `during` names
    // the step for a worker that died, `timedOut` is said when it took too long, and
    // `refused` (with %1 for the reason) when its answer made no sense.
    QByteArray awaitFrame(std::chrono::milliseconds timeout, const QString& during,
                          RenderError::Kind timeoutKind, const QString& timedOut,
                          const QString& refused);
    [[noreturn]] void failed(RenderError::Kind kind, const QString& message);
    [[noreturn]] void died(const QString& during);
    void killWorker() noexcept;

    QString m_program;
    QStringList m_arguments;
    RenderLimits m_limits;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_buffer;
    std::shared_ptr<detail::RenderWait> m_wait;
    struct Job;
    std::unique_ptr<Job> m_job; // Windows: the job object that holds the worker
};

} // namespace kalvo::report::worker
