#pragma once

// Ends a program a test started: asked to end first (as a desktop's log-out asks), killed
// when it does not within 10 s. Nothing when it has ended already.

#include <QProcess>

namespace kalvo::test {

inline void endProcess(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(10000);
    }
}

} // namespace kalvo::test
