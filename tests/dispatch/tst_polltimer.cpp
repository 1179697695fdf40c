// The poll timer's rules with short intervals. The machines are noisy, so each check leaves
// wide margins and asserts only what tells a right timer from a wrong one (a restarted
// period, a tick that should not come, a burst).

#include "dispatch/PollTimer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <limits>

using kalvo::dispatch::PollTimer;

namespace {

// Milliseconds from `clock`'s start at which each tick came.
struct TickLog
{
    explicit TickLog(PollTimer& timer)
    {
        clock.start();
        QObject::connect(&timer, &PollTimer::timeout, [this] { at.append(clock.elapsed()); });
    }
    QElapsedTimer clock;
    QList<qint64> at;
};

} // namespace

class TestPollTimer : public QObject
{
    Q_OBJECT

private slots:
    void initialState()
    {
        PollTimer timer;
        QVERIFY(!timer.isActive());
        QCOMPARE(timer.interval(), 5000);
    }

    // Switching on a timer that is on, or setting the interval it has, keeps the period
    // running; a new interval starts a new one from that moment.
    void changesThatKeepOrRestartThePeriod_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("restarts");
        QTest::newRow("start while on") << QStringLiteral("start") << false;
        QTest::newRow("same interval") << QStringLiteral("same") << false;
        QTest::newRow("new interval") << QStringLiteral("new") << true;
    }

    void changesThatKeepOrRestartThePeriod()
    {
        QFETCH(QString, change);
        QFETCH(bool, restarts);
        PollTimer timer;
        timer.setInterval(600);
        TickLog ticks(timer);
        timer.start();
        // A fixed wait on purpose: the change comes part-way through the first period.
        QTest::qWait(400);
        const qint64 changedAt = ticks.clock.elapsed();
        // On a machine that stalled past the period the change would come too late to tell.
        QVERIFY2(ticks.at.isEmpty(),
                 qPrintable(QStringLiteral("tick at %1 ms, before the change at %2 ms")
                                .arg(ticks.at.value(0))
                                .arg(changedAt)));
        if (change == u"start")
            timer.start();
        else if (change == u"same")
            timer.setInterval(600);
        else
            timer.setInterval(650);
        QTRY_VERIFY_WITH_TIMEOUT(!ticks.at.isEmpty(), 5000);
        if (restarts) {
            QVERIFY2(ticks.at.first() >= changedAt + 640,
                     qPrintable(QStringLiteral("tick at %1 ms").arg(ticks.at.first())));
        } else {
            // A restarted period would put the tick at 1000 ms or later.
            QVERIFY2(ticks.at.first() < changedAt + 520,
                     qPrintable(QStringLiteral("tick at %1 ms, changed at %2 ms")
                                    .arg(ticks.at.first())
                                    .arg(changedAt)));
        }
    }

    void noTicksAtZeroOrBelow_data()
    {
        QTest::addColumn<int>("interval");
        QTest::newRow("zero") << 0;
        QTest::newRow("negative") << -3000;
    }

    void noTicksAtZeroOrBelow()
    {
        QFETCH(int, interval);
        PollTimer timer;
        QSignalSpy spy(&timer, &PollTimer::timeout);
        timer.setInterval(interval);
        timer.start();
        QVERIFY(timer.isActive());
        // A fixed wait on purpose: time passes, and no tick comes.
        QTest::qWait(400);
        QCOMPARE(spy.count(), 0);
        // A later positive interval brings the ticks back.
        timer.setInterval(50);
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 1, 5000);
    }

    void stopEndsTicks()
    {
        PollTimer timer;
        QSignalSpy spy(&timer, &PollTimer::timeout);
        timer.setInterval(50);
        timer.start();
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 1, 5000);
        timer.stop();
        QVERIFY(!timer.isActive());
        const int seen = int(spy.count());
        // A fixed wait on purpose: time passes, and no tick comes.
        QTest::qWait(300);
        QCOMPARE(spy.count(), seen);
    }

    // A handler that is busy for many periods, letting events through the whole time as the
    // dispatch cycle does, is followed by at most one tick within a period, never a burst.
    void busyHandlerIsFollowedByNoBurst()
    {
        PollTimer timer;
        timer.setInterval(100);
        int entered = 0;
        int reentered = 0;
        bool busy = false;
        QElapsedTimer clock;
        QList<qint64> afterBusy;
        bool busyDone = false;
        QObject::connect(&timer, &PollTimer::timeout, [&] {
            if (busy) {
                ++reentered;
                return;
            }
            if (busyDone) {
                afterBusy.append(clock.elapsed());
                return;
            }
            ++entered;
            busy = true;
            QElapsedTimer spent;
            spent.start();
            while (spent.elapsed() < 650)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            busy = false;
            busyDone = true;
            clock.start();
        });
        timer.start();
        QTRY_VERIFY_WITH_TIMEOUT(busyDone, 5000);
        // A fixed wait on purpose: the ticks of the time after the handler are counted, to
        // show no burst; then the first of them, waited for on its own.
        QTest::qWait(450);
        QTRY_VERIFY_WITH_TIMEOUT(!afterBusy.isEmpty(), 5000);
        timer.stop();
        QCOMPARE(entered, 1);
        // Ticks came while the handler was busy and found it so; they did not queue up.
        QVERIFY(reentered >= 2);
        const auto early =
            std::count_if(afterBusy.begin(), afterBusy.end(), [](qint64 at) { return at < 60; });
        QVERIFY2(early <= 1, qPrintable(QStringLiteral("%1 ticks in the first 60 ms").arg(early)));
        QVERIFY2(afterBusy.size() <= 6, qPrintable(QString::number(afterBusy.size())));
    }

    void intervalForSeconds_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<int>("milliseconds");
        constexpr int most = std::numeric_limits<int>::max();
        constexpr int least = std::numeric_limits<int>::min();
        QTest::newRow("5 s") << qint64(5) << 5000;
        QTest::newRow("0") << qint64(0) << 0;
        QTest::newRow("largest exact") << qint64(2147483) << 2147483000;
        QTest::newRow("one past") << qint64(2147484) << most;
        QTest::newRow("int max") << qint64(most) << most;
        QTest::newRow("negative") << qint64(-3) << -3000;
        QTest::newRow("int min") << qint64(least) << least;
    }

    void intervalForSeconds()
    {
        QFETCH(qint64, seconds);
        QFETCH(int, milliseconds);
        QCOMPARE(PollTimer::intervalForSeconds(seconds), milliseconds);
    }
};

QTEST_GUILESS_MAIN(TestPollTimer)
#include "tst_polltimer.moc"
