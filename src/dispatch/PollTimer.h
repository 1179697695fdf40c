#pragma once

#include <QObject>
#include <QTimer>

namespace kalvo::dispatch {

// The poll timer (the main window's Timer1): an on/off switch and an interval in
// milliseconds. Switching it on while on, or setting the interval it has, changes nothing and
// does not restart the running period; switching it on from off, or a new interval while on,
// starts a new period. An interval of 0 or below gives no ticks even while it is on. Ticks
// never pile up: a handler busy for several intervals is followed by one tick, not a burst.
class PollTimer : public QObject
{
    Q_OBJECT
public:
    static constexpr int initialInterval = 5000;

    explicit PollTimer(QObject* parent = nullptr);

    void start();
    void stop();
    // Switched on (whether or not the interval lets it tick).
    bool isActive() const { return m_on; }
    void setInterval(int milliseconds);
    int interval() const { return m_interval; }

    // The interval for a poll period in seconds as config.db stores it: × 1000, clamped to
    // what an int holds, so a huge value waits as long as possible instead of wrapping round.
    static int intervalForSeconds(qint64 seconds);
    // The interval config.db's value puts in force: a value of 0 or below keeps the initial
    // interval, since a service that never polls prints nothing.
    static int intervalForStored(qint64 seconds)
    {
        return seconds > 0 ? intervalForSeconds(seconds) : initialInterval;
    }

signals:
    void timeout();

private:
    void apply();

    QTimer m_timer;
    bool m_on = false;
    int m_interval = initialInterval;
};

} // namespace kalvo::dispatch
