#pragma once

// The CUPS fixture's scheduler stopped as a debugger or SIGSTOP leaves it: it accepts
// connections (the kernel queues them) and answers nothing. A test stops it with stop() and
// this object lets it go on (SIGCONT) when it goes out of scope, whatever became of the test.

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <atomic>
#include <csignal>
#include <sys/types.h>

namespace kalvo::test {

class StoppedSpooler
{
public:
    StoppedSpooler() : m_pid(readPid()) {}
    ~StoppedSpooler() { resume(); }
    StoppedSpooler(const StoppedSpooler&) = delete;
    StoppedSpooler& operator=(const StoppedSpooler&) = delete;

    // 0 when the fixture's scheduler cannot be found.
    pid_t pid() const { return m_pid; }

    // Callable from any thread.
    bool stop()
    {
        if (m_pid <= 0 || ::kill(m_pid, SIGSTOP) != 0)
            return false;
        m_stopped = true;
        return true;
    }
    void resume()
    {
        if (m_pid > 0 && m_stopped.exchange(false))
            ::kill(m_pid, SIGCONT);
    }
    // Whether the kernel has stopped it yet ('T' in /proc/<pid>/stat).
    bool isStopped() const
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(m_pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        return close > 0 && line.mid(close + 2, 1) == "T";
    }

    // The fixture writes the scheduler's pid beside its socket.
    static pid_t readPid()
    {
        QString folder = qEnvironmentVariable("KALVO_FIXTURE_DIR") + QStringLiteral("/cups");
        if (!QFileInfo::exists(folder + QStringLiteral("/cupsd.pid")))
            folder = QFileInfo(qEnvironmentVariable("CUPS_SERVER")).path();
        QFile file(folder + QStringLiteral("/cupsd.pid"));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return pid_t(file.readAll().trimmed().toInt());
    }

    // For a test's cleanup(): lets the scheduler go on even if a test left it stopped.
    static void resumeAlways()
    {
        if (const pid_t pid = readPid(); pid > 0)
            ::kill(pid, SIGCONT);
    }

private:
    pid_t m_pid = 0;
    std::atomic<bool> m_stopped{false};
};

} // namespace kalvo::test
