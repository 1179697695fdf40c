#include "report/worker/RenderWorkerClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <limits>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif
#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace kalvo::report::worker {

// What a posted step reaches the client through: it goes with the client, so a step posted
// before the client was destroyed finds nothing to do.
struct RenderWorkerClient::Life
{
    RenderWorkerClient* client;
};

#ifdef Q_OS_WIN
// The job object the worker runs in: its memory limit is the system's, and closing the last
// handle (the service ending, however it ends) kills the worker.
struct RenderWorkerClient::Job
{
    HANDLE handle = nullptr;
    ~Job()
    {
        if (handle)
            CloseHandle(handle);
    }
};

namespace {

// False when the worker could not be put under the limits; it must not run then.
bool confine(HANDLE& job, qint64 processId, int memoryMiB)
{
    job = CreateJobObjectW(nullptr, nullptr);
    if (!job)
        return false;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY |
                                            JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
                                            JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    info.ProcessMemoryLimit = SIZE_T(memoryMiB) << 20;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info))
        return false;
    HANDLE process = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(processId));
    if (!process)
        return false;
    const BOOL assigned = AssignProcessToJobObject(job, process);
    CloseHandle(process);
    return assigned != FALSE;
}

} // namespace
#else
struct RenderWorkerClient::Job
{
};
#endif

RenderWorkerClient::RenderWorkerClient()
    : m_program(defaultProgram()), m_timer(std::make_unique<QTimer>()),
      m_life(std::make_shared<Life>(Life{this}))
{
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), [this] { schedule(); });
}

RenderWorkerClient::~RenderWorkerClient()
{
    if (busy()) {
        cancel();
        return;
    }
    if (m_process) {
        // End of input is the worker's signal to end; it gets a moment, then the kill.
        m_process->disconnect();
        m_process->closeWriteChannel();
        if (!m_process->waitForFinished(500))
            killWorker();
    }
}

QString RenderWorkerClient::defaultProgram()
{
    QString name = QStringLiteral("kalvo-render-worker");
#ifdef Q_OS_WIN
    name += QStringLiteral(".exe");
#endif
    const QString folder =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    return folder.isEmpty() ? name : QDir(folder).filePath(name);
}

void RenderWorkerClient::setProgram(const QString& program, const QStringList& arguments)
{
    m_program = program;
    m_arguments = arguments;
}

qint64 RenderWorkerClient::workerProcessId() const
{
    return m_process ? m_process->processId() : 0;
}

void RenderWorkerClient::killWorker() noexcept
{
    if (!m_process)
        return;
    m_process->disconnect();
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(2000);
    }
    m_process.reset();
    m_job.reset();
    m_buffer.clear();
}

void RenderWorkerClient::ended() noexcept
{
    m_phase = Phase::Idle;
    m_request = {};
    m_timer->stop();
}

void RenderWorkerClient::cancel() noexcept
{
    // What `done` holds goes last, once the client is idle again.
    const auto dropped = std::exchange(m_done, nullptr);
    ended();
    killWorker();
}

void RenderWorkerClient::failed(RenderError::Kind kind, const QString& message)
{
    killWorker();
    throw RenderError(kind, message);
}

void RenderWorkerClient::died(const QString& during)
{
    const QProcess::ExitStatus status = m_process->exitStatus();
    const int code = m_process->exitCode();
    const QString error = m_process->errorString();
    const bool neverStarted = m_process->error() == QProcess::FailedToStart;
    killWorker();
    if (neverStarted)
        throw RenderError(RenderError::Kind::WorkerFailed,
                          QStringLiteral("The render worker %1 cannot be started: %2.")
                              .arg(QDir::toNativeSeparators(m_program), error));
    if (status == QProcess::NormalExit && code == kExitOutOfMemory)
        throw RenderError(RenderError::Kind::OutOfMemory,
                          QStringLiteral("%1 needed more than %2 MiB of memory; the render worker "
                                         "was stopped.")
                              .arg(during)
                              .arg(m_limits.memoryMiB));
#ifdef Q_OS_UNIX
    // A crashed process's exit code is the signal that ended it.
    if (status == QProcess::CrashExit && code == SIGXCPU)
        throw RenderError(RenderError::Kind::TimedOut,
                          QStringLiteral("%1 used more processor time than it may; the render "
                                         "worker was stopped.")
                              .arg(during));
#endif
    if (status == QProcess::CrashExit)
        throw RenderError(RenderError::Kind::Crashed,
                          QStringLiteral("%1 crashed the render worker (or ran out of its %2 MiB "
                                         "of memory).")
                              .arg(during)
                              .arg(m_limits.memoryMiB));
    throw RenderError(
        RenderError::Kind::Crashed,
        QStringLiteral("%1 ended the render worker (exit code %2).").arg(during).arg(code));
}

void RenderWorkerClient::startWorker()
{
    m_buffer.clear();
    m_process = std::make_unique<QProcess>();
    // Each of these only posts a step; the step reads the process, kills it, or ends the
    // request, from a frame where the process emits nothing.
    const auto wake = [this] { schedule(); };
    QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, m_process.get(), wake);
    QObject::connect(m_process.get(), &QProcess::finished, m_process.get(), wake);
    QObject::connect(m_process.get(), &QProcess::errorOccurred, m_process.get(), wake);
    m_process->setProgram(m_program);
    m_process->setArguments(m_arguments);
    // The worker's own messages (Qt's warnings) join the service's; its stdout is the reply
    // channel only.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
#ifdef Q_OS_UNIX
    // Set in the child between fork and exec, so the limit holds from the worker's first
    // instruction. RLIMIT_DATA, not RLIMIT_AS: the script engine reserves address space it
    // never uses (its stack and heap regions), and a worker under an address-space limit small
    // enough to matter cannot start an engine at all; RLIMIT_DATA (Linux 4.7 and later) counts
    // the private writable memory actually mapped, which is what a hostile script grows.
    const rlim_t memory = rlim_t(qMax(m_limits.memoryMiB, 1)) << 20;
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer maps terabytes of shadow memory, which RLIMIT_DATA counts: a sanitized
    // worker could not even start under it. It gets the sanitizer's own limits instead, on
    // the largest single allocation and on its resident memory (with room for the shadow).
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString asanOptions = environment.value(QStringLiteral("ASAN_OPTIONS"));
    if (!asanOptions.isEmpty())
        asanOptions += u':';
    asanOptions += QStringLiteral("malloc_limit_mb=%1:hard_rss_limit_mb=%2:quarantine_size_mb=16")
                       .arg(m_limits.memoryMiB)
                       .arg(m_limits.memoryMiB * 3);
    environment.insert(QStringLiteral("ASAN_OPTIONS"), asanOptions);
    m_process->setProcessEnvironment(environment);
    Q_UNUSED(memory);
    m_process->setChildProcessModifier([] {
#else
    m_process->setChildProcessModifier([memory] {
        rlimit limit{memory, memory};
        setrlimit(RLIMIT_DATA, &limit);
#endif
        rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
#ifdef Q_OS_LINUX
        // The worker never outlives the service.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    });
#endif
    m_process->start(QIODevice::ReadWrite);
    m_phase = Phase::Starting;
    m_deadline = QDeadlineTimer(m_limits.startTime, Qt::PreciseTimer);
}

void RenderWorkerClient::begin(RenderRequest request)
{
    request.scriptBudgetMs = int(std::clamp<qint64>(m_limits.scriptTime.count(), 1, INT_MAX));
    // The backstop: twice the wall time, should the service not be there to kill it.
    request.cpuSeconds = int(qMax<qint64>(1, (m_limits.time.count() * 2 + 999) / 1000));
    m_request = std::move(request);
    // A worker that sent anything between requests is out of step with us: a fresh one
    // answers this request, so no stale reply is ever taken for its answer.
    if (m_process && (!m_buffer.isEmpty() || m_process->bytesAvailable() > 0))
        killWorker();
    if (m_process && m_process->state() == QProcess::Running) {
        send();
        return;
    }
    killWorker();
    startWorker();
}

void RenderWorkerClient::send()
{
    m_process->write(frame(encodeRequest(m_request)));
    m_request = {};
    m_phase = Phase::Preparing;
    m_deadline = QDeadlineTimer(m_limits.time, Qt::PreciseTimer);
}

void RenderWorkerClient::acceptReady(const QByteArray& payload)
{
    try {
        decodeReady(payload);
        // Nothing may follow before a request: it would be taken for the request's reply.
        if (!m_buffer.isEmpty() || m_process->bytesAvailable() > 0)
            throw ProtocolError(QStringLiteral("it sent more than its ready message"));
    } catch (const ProtocolError& e) {
        failed(RenderError::Kind::WorkerFailed,
               QStringLiteral("The render worker %1 is not one this service can use: %2.")
                   .arg(QDir::toNativeSeparators(m_program), e.message()));
    }
#ifdef Q_OS_WIN
    // The worker does nothing before its first request, so it is confined in time.
    m_job = std::make_unique<Job>();
    if (!confine(m_job->handle, m_process->processId(), m_limits.memoryMiB)) {
        const QString why = qt_error_string(int(GetLastError()));
        failed(
            RenderError::Kind::WorkerFailed,
            QStringLiteral("The render worker cannot be put under its memory limit: %1.").arg(why));
    }
#endif
    send();
}

RenderResult RenderWorkerClient::acceptReply(const QByteArray& payload)
{
    RenderReply reply;
    try {
        reply = decodeReply(payload);
    } catch (const ProtocolError& e) {
        failed(RenderError::Kind::WorkerFailed,
               QStringLiteral("The render worker's reply was refused: %1.").arg(e.message()));
    }
    if (!m_buffer.isEmpty())
        failed(RenderError::Kind::WorkerFailed,
               QStringLiteral("The render worker's reply was refused: more than one reply."));
    switch (reply.status) {
    case RenderReply::Status::NotFound:
        throw RenderError(RenderError::Kind::NotFound, reply.message);
    case RenderReply::Status::Failed:
        throw RenderError(RenderError::Kind::Template,
                          reply.message.isEmpty()
                              ? QStringLiteral("The report failed without saying why.")
                              : reply.message,
                          reply.errorKind);
    case RenderReply::Status::Prepared:
        break;
    }
    return {std::move(reply.templateData), std::move(reply.fileName), std::move(reply.pages)};
}

std::optional<RenderOutcome> RenderWorkerClient::advance()
{
    try {
        for (;;) {
            const bool starting = m_phase == Phase::Starting;
            m_buffer += m_process->readAllStandardOutput();
            QByteArray payload;
            bool whole = false;
            try {
                // The length is checked before anything waits for it.
                whole = takeFrame(m_buffer, kMaxReplyBytes, payload);
            } catch (const ProtocolError& e) {
                failed(RenderError::Kind::WorkerFailed,
                       (starting ? QStringLiteral("The render worker answered nonsense: %1.")
                                 : QStringLiteral("The render worker's reply was refused: %1."))
                           .arg(e.message()));
            }
            if (whole && starting) {
                acceptReady(payload);
                continue;
            }
            if (whole)
                return RenderOutcome{acceptReply(payload), std::nullopt};
            if (m_process->state() == QProcess::NotRunning)
                died(starting ? QStringLiteral("Starting")
                              : QStringLiteral("Preparing the report"));
            if (m_deadline.hasExpired()) {
                if (starting)
                    failed(RenderError::Kind::WorkerFailed,
                           QStringLiteral("The render worker %1 did not start within %2 s.")
                               .arg(QDir::toNativeSeparators(m_program))
                               .arg(m_limits.startTime.count() / 1000.0));
                failed(RenderError::Kind::TimedOut,
                       QStringLiteral("Preparing the report took longer than %1 s; the render "
                                      "worker was stopped.")
                           .arg(m_limits.time.count() / 1000.0));
            }
            return std::nullopt;
        }
    } catch (const RenderError& e) {
        return RenderOutcome{std::nullopt, e};
    } catch (const std::exception& e) {
        // A reply of the allowed size that still could not be held (memory): the worker is
        // out of step now, as after any refused reply.
        killWorker();
        return RenderOutcome{std::nullopt,
                             RenderError(RenderError::Kind::WorkerFailed,
                                         QStringLiteral("The render worker's reply could not be "
                                                        "taken: %1.")
                                             .arg(QString::fromLocal8Bit(e.what())))};
    }
}

void RenderWorkerClient::schedule()
{
    if (m_stepPosted || !QCoreApplication::instance())
        return;
    m_stepPosted = true;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [life = std::weak_ptr<Life>(m_life)] {
            if (const std::shared_ptr<Life> alive = life.lock())
                alive->client->step();
        },
        Qt::QueuedConnection);
}

void RenderWorkerClient::step()
{
    m_stepPosted = false;
    if (!busy()) {
        // A worker that ended while idle (killed from outside) is let go when its end is
        // heard, so the next request starts a fresh one instead of writing to a dead pipe.
        if (m_process && m_process->state() == QProcess::NotRunning)
            killWorker();
        return;
    }
    std::optional<RenderOutcome> outcome = advance();
    if (!outcome) {
        m_timer->start(int(
            std::clamp<qint64>(m_deadline.remainingTime(), 1, std::numeric_limits<int>::max())));
        return;
    }
    const auto done = std::exchange(m_done, nullptr);
    ended();
    // Last: `done` may start the next request or destroy this client.
    if (done)
        done(std::move(*outcome));
}

void RenderWorkerClient::render(RenderRequest request, std::function<void(RenderOutcome)> done)
{
    Q_ASSERT(QCoreApplication::instance());
    if (busy())
        throw kalvo::Error(QStringLiteral("The render worker is still preparing another report."));
    m_done = std::move(done);
    try {
        begin(std::move(request));
    } catch (...) {
        cancel();
        throw;
    }
    // Even a worker that could not start is reported from the event loop, never from here.
    schedule();
}

} // namespace kalvo::report::worker
