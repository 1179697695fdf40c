#include "report/worker/RenderWorkerClient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTimer>
#include <algorithm>
#include <climits>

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

// A wait in progress, held by the frame of the render() that waits and by m_wait; abandon()
// and the destructor reach it through m_wait, so that frame learns from `abandoned` alone,
// without touching the client, which may be gone.
struct detail::RenderWait
{
    QEventLoop* loop = nullptr;
    bool abandoned = false;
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

RenderWorkerClient::RenderWorkerClient() : m_program(defaultProgram()) {}

RenderWorkerClient::~RenderWorkerClient()
{
    if (m_wait) {
        abandon();
        return;
    }
    if (m_process) {
        // End of input is the worker's signal to end; it gets a moment, then the kill.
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

void RenderWorkerClient::abandon() noexcept
{
    if (const std::shared_ptr<detail::RenderWait> wait = std::exchange(m_wait, nullptr)) {
        wait->abandoned = true;
        if (wait->loop)
            wait->loop->quit();
    }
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

void RenderWorkerClient::start()
{
    m_buffer.clear();
    m_process = std::make_unique<QProcess>();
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
#ifdef Q_OS_WIN
    if (m_process->waitForStarted(int(m_limits.startTime.count()))) {
        m_job = std::make_unique<Job>();
        if (!confine(m_job->handle, m_process->processId(), m_limits.memoryMiB)) {
            const QString why = qt_error_string(int(GetLastError()));
            failed(RenderError::Kind::WorkerFailed,
                   QStringLiteral("The render worker cannot be put under its memory limit: %1.")
                       .arg(why));
        }
    }
#endif
    const QByteArray payload =
        awaitFrame(m_limits.startTime, QStringLiteral("Starting"), RenderError::Kind::WorkerFailed,
                   QStringLiteral("The render worker %1 did not start within %2 s.")
                       .arg(QDir::toNativeSeparators(m_program))
                       .arg(m_limits.startTime.count() / 1000.0),
                   QStringLiteral("The render worker answered nonsense: %1."));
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
}

RenderWorkerClient::Got RenderWorkerClient::waitForFrame(std::chrono::milliseconds timeout,
                                                         QByteArray& payload, QString& why)
{
    const QDeadlineTimer deadline(timeout, Qt::PreciseTimer);
    // Shared with m_wait; once abandoned, `this` may be gone: only the wait itself may be
    // looked at.
    const auto shared = std::make_shared<detail::RenderWait>();
    detail::RenderWait& wait = *shared;
    m_wait = shared;
    auto release = qScopeGuard([this, &wait] {
        if (!wait.abandoned)
            m_wait.reset();
    });
    for (;;) {
        if (!m_process)
            return Got::Died;
        m_buffer += m_process->readAllStandardOutput();
        try {
            // The length is checked before anything waits for it.
            if (takeFrame(m_buffer, kMaxReplyBytes, payload))
                return Got::Frame;
        } catch (const ProtocolError& e) {
            why = e.message();
            return Got::Malformed;
        }
        if (m_process->state() == QProcess::NotRunning)
            return Got::Died;
        const qint64 remaining = deadline.remainingTime();
        if (remaining == 0)
            return Got::TimedOut;
        if (!QCoreApplication::instance()) {
            // Nothing to let through: a plain wait on the pipe.
            if (m_process->bytesToWrite() > 0)
                m_process->waitForBytesWritten(int(remaining));
            else if (!m_process->waitForReadyRead(int(remaining)))
                m_process->waitForFinished(0);
            continue;
        }
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        bool woken = false;
        const auto wake = [&] {
            woken = true;
            loop.quit();
        };
        QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, &loop, wake);
        QObject::connect(m_process.get(), &QProcess::finished, &loop, wake);
        QObject::connect(m_process.get(), &QProcess::errorOccurred, &loop, wake);
        QObject::connect(&timer, &QTimer::timeout, &loop, wake);
        wait.loop = &loop;
        timer.start(int(qMin<qint64>(remaining, INT_MAX)));
        loop.exec();
        wait.loop = nullptr;
        if (wait.abandoned)
            return Got::Abandoned;
        // The loop ended for someone else: the application is quitting.
        if (!woken)
            return Got::Interrupted;
    }
}

QByteArray RenderWorkerClient::awaitFrame(std::chrono::milliseconds timeout,
                                          const QString& during, RenderError::Kind timeoutKind,
                                          const QString& timedOut, const QString& refused)
{
    QByteArray payload;
    QString why;
    switch (waitForFrame(timeout, payload, why)) {
    case Got::Frame:
        return payload;
    case Got::Abandoned:
        throw SilentAbort{};
    case Got::Interrupted:
        killWorker();
        throw SilentAbort{};
    case Got::Died:
        died(during);
    case Got::TimedOut:
        failed(timeoutKind, timedOut);
    case Got::Malformed:
        failed(RenderError::Kind::WorkerFailed, refused.arg(why));
    }
    Q_UNREACHABLE();
}

RenderResult RenderWorkerClient::render(RenderRequest request)
{
    // The request already waiting further down the stack decides.
    if (m_wait)
        throw SilentAbort{};
    // A worker that died while idle (killed from outside) is noticed now, not by the request.
    if (m_process && m_process->state() == QProcess::Running)
        m_process->waitForFinished(0);
    // A worker that sent anything between requests is out of step with us: a fresh one
    // answers this request, so no stale reply is ever taken for its answer.
    if (m_process && (!m_buffer.isEmpty() || m_process->bytesAvailable() > 0))
        killWorker();
    if (!m_process || m_process->state() != QProcess::Running) {
        killWorker();
        start();
    }

    const double seconds = m_limits.time.count() / 1000.0;
    request.scriptBudgetMs = int(std::clamp<qint64>(m_limits.scriptTime.count(), 1, INT_MAX));
    // The backstop: twice the wall time, should the service not be there to kill it.
    request.cpuSeconds = int(qMax<qint64>(1, (m_limits.time.count() * 2 + 999) / 1000));
    m_process->write(frame(encodeRequest(request)));

    const QByteArray payload =
        awaitFrame(m_limits.time, QStringLiteral("Preparing the report"), RenderError::Kind::TimedOut,
                   QStringLiteral("Preparing the report took longer than %1 s; the render worker "
                                  "was stopped.")
                       .arg(seconds),
                   QStringLiteral("The render worker's reply was refused: %1."));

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

} // namespace kalvo::report::worker
