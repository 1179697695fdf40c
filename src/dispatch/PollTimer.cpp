#include "dispatch/PollTimer.h"

#include <limits>

namespace kalvo::dispatch {

PollTimer::PollTimer(QObject* parent) : QObject(parent)
{
    // A single-shot timer re-armed after every tick: Qt does not deliver a timer again while
    // its previous tick is still being handled inside a nested event loop, and re-arming at
    // the end means a long cycle is followed by one period of rest, never a burst.
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // Re-armed before the handler runs so that the next tick keeps the rhythm of the
        // period; a handler that outlasts it gets exactly one tick afterwards.
        apply();
        emit timeout();
    });
}

void PollTimer::start()
{
    if (m_on)
        return;
    m_on = true;
    apply();
}

void PollTimer::stop()
{
    m_on = false;
    apply();
}

void PollTimer::setInterval(int milliseconds)
{
    if (milliseconds == m_interval)
        return;
    m_interval = milliseconds;
    apply();
}

void PollTimer::apply()
{
    if (m_on && m_interval > 0)
        m_timer.start(m_interval);
    else
        m_timer.stop();
}

int PollTimer::intervalForSeconds(qint64 seconds)
{
    constexpr qint64 most = std::numeric_limits<int>::max();
    constexpr qint64 least = std::numeric_limits<int>::min();
    if (seconds > most / 1000)
        return int(most);
    if (seconds < least / 1000)
        return int(least);
    return int(seconds * 1000);
}

} // namespace kalvo::dispatch
