#pragma once

// A process stopped as a debugger or SIGSTOP leaves it (the render worker, here): it answers
// nothing until it is let go on. The process goes on (SIGCONT) when this object goes out of
// scope, whatever became of the test.

#include <QtGlobal>
#include <csignal>
#include <sys/types.h>

namespace kalvo::test {

class StoppedProcess
{
public:
    StoppedProcess() = default;
    ~StoppedProcess() { resume(); }
    StoppedProcess(const StoppedProcess&) = delete;
    StoppedProcess& operator=(const StoppedProcess&) = delete;

    bool stop(qint64 pid)
    {
        if (pid <= 0 || ::kill(pid_t(pid), SIGSTOP) != 0)
            return false;
        m_pid = pid;
        return true;
    }
    void resume()
    {
        if (m_pid > 0)
            ::kill(pid_t(m_pid), SIGCONT);
        m_pid = 0;
    }

private:
    qint64 m_pid = 0;
};

} // namespace kalvo::test
