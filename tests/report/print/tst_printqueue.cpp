// The print queue against the real CUPS of the test fixture: requests run on a thread of the
// queue's own while the window's event loop keeps going, a spooler that answers nothing
// (stopped with SIGSTOP) is given up at the deadline, and a job that an abandoned request
// still creates is cancelled.

#include "report/print/PrintErrors.h"
#include "report/print/PrintJob.h"
#include "report/print/PrintQueue.h"
#include "report/print/PrinterRegistry.h"
#include "support/CupsCapture.h"
#include "support/StoppedSpooler.h"
#include "support/TemporaryQueue.h"

#include <QElapsedTimer>
#include <QFont>
#include <QPainter>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cups/cups.h>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace kalvo::report;
using kalvo::test::captured;
using kalvo::test::capturedJob;
using kalvo::test::pageTexts;
using kalvo::test::run;
using kalvo::test::StoppedSpooler;
using kalvo::test::TemporaryQueue;

namespace {

// Released when the document is destroyed: the queue's thread holds it until it is done
// with the request, so this says the thread has finished with it.
struct Released
{
    QSemaphore semaphore;
    bool waitFor(int ms) { return semaphore.tryAcquire(1, ms); }
};

struct Sentinel
{
    explicit Sentinel(std::shared_ptr<Released> r) : released(std::move(r)) {}
    Sentinel(const Sentinel&) = delete;
    Sentinel& operator=(const Sentinel&) = delete;
    ~Sentinel() { released->semaphore.release(); }
    std::shared_ptr<Released> released;
};

// A one-page document; beforePaint runs on the printing thread as the page is painted.
PrintDocument makeDocument(const QString& title, std::function<void()> beforePaint = {},
                           std::shared_ptr<Released> released = {})
{
    PrintDocument document;
    document.title = title;
    document.pageCount = 1;
    document.pageSizeMm = [](int) { return QSizeF(80, 40); };
    auto sentinel = released ? std::make_shared<Sentinel>(released) : nullptr;
    document.paintPage = [title, beforePaint, sentinel](QPainter& painter, int) {
        if (beforePaint)
            beforePaint();
        const double dotsPerMm = painter.device()->logicalDpiX() / 25.4;
        QFont font(u"DejaVu Sans"_s);
        font.setPointSizeF(10);
        painter.setFont(font);
        painter.drawText(QPointF(5 * dotsPerMm, 10 * dotsPerMm), title);
    };
    return document;
}

PrintOptions printTo(const QString& printer)
{
    PrintOptions options;
    options.printerName = printer;
    return options;
}

// Each outcome a queue answered with, and on which thread.
struct Answers
{
    QList<PrintOutcome> outcomes;
    QList<QThread*> threads;
    PrintQueue::Done done()
    {
        return [this](PrintOutcome outcome) {
            outcomes.append(std::move(outcome));
            threads.append(QThread::currentThread());
        };
    }
};

// Ticks every 10 ms on the window's thread and keeps the longest gap between two ticks.
class Heartbeat
{
public:
    Heartbeat()
    {
        m_timer.setInterval(10);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            ++m_ticks;
            m_longestGap = std::max(m_longestGap, m_clock.restart());
        });
        m_clock.start();
        m_timer.start();
    }
    int ticks() const { return m_ticks; }
    qint64 longestGapMs() const { return m_longestGap; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    std::atomic<int> m_ticks{0};
    qint64 m_longestGap = 0;
};

// The message of what the outcome failed with, after rethrowing it as its type T.
template <typename T>
QString failedWith(const PrintOutcome& outcome)
{
    try {
        std::rethrow_exception(outcome.error);
    } catch (const T& e) {
        return e.message();
    } catch (...) {
    }
    return u"<not the expected error>"_s;
}

struct Job
{
    int id = 0;
    ipp_jstate_t state = IPP_JSTATE_PENDING;
};

// The jobs titled title on queue, in any state.
QList<Job> jobsTitled(const QString& queue, const QString& title)
{
    QList<Job> found;
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.toUtf8().constData(), 0,
                                   CUPS_WHICHJOBS_ALL);
    for (int i = 0; i < count; ++i) {
        if (QString::fromUtf8(jobs[i].title) == title)
            found.append({jobs[i].id, jobs[i].state});
    }
    cupsFreeJobs(count, jobs);
    return found;
}

} // namespace

class TestPrintQueue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void printsOnItsOwnThreadWhileTheWindowRuns();
    void requestsAnswerInTheOrderSubmitted();
    void failureComesBackAsTheErrorThrown();
    void stoppedSpoolerIsGivenUpAtTheDeadline();
    void lateJobOfAnAbandonedRequestIsCancelled();
    void destroyingTheQueueWaitsForNoThread();
};

void TestPrintQueue::initTestCase()
{
    if (!kalvo::test::cupsFixtureRunning()) {
        QFAIL("The CUPS fixture is not running: run the tests through scripts/test.sh.");
    }
    qunsetenv("LPDEST");
    qunsetenv("PRINTER");
    QVERIFY2(StoppedSpooler::readPid() > 0, "the fixture's cupsd.pid was not found");
}

void TestPrintQueue::cleanup()
{
    StoppedSpooler::resumeAlways();
}

void TestPrintQueue::printsOnItsOwnThreadWhileTheWindowRuns()
{
    PrinterRegistry registry;
    PrintQueue queue(registry);
    Answers answers;
    Heartbeat heartbeat;
    QThread* const window = QThread::currentThread();
    std::atomic<QThread*> paintedOn{nullptr};
    std::atomic<bool> windowRanMeanwhile{false};

    // The page is painted only once the window's event loop has ticked on while the request
    // was running: were printing done on the window's thread, it would wait in vain.
    const int ticksAtSubmit = heartbeat.ticks();
    queue.submit(makeDocument(u"Threaded"_s,
                              [&] {
                                  paintedOn = QThread::currentThread();
                                  QElapsedTimer waited;
                                  waited.start();
                                  while (heartbeat.ticks() < ticksAtSubmit + 5 &&
                                         waited.elapsed() < 5000)
                                      QThread::msleep(5);
                                  windowRanMeanwhile = heartbeat.ticks() >= ticksAtSubmit + 5;
                              }),
                 printTo(u"kitchen"_s), answers.done());
    // Never answered from inside submit().
    QVERIFY(answers.outcomes.isEmpty());
    QCOMPARE(queue.pending(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(answers.outcomes.size(), 1, 30000);

    QVERIFY(windowRanMeanwhile);
    QVERIFY(paintedOn.load() && paintedOn.load() != window);
    QCOMPARE(answers.threads.constFirst(), window);
    const PrintOutcome& outcome = answers.outcomes.constFirst();
    QVERIFY2(outcome.result, qPrintable(outcome.message));
    QVERIFY(!outcome.error);
    QCOMPARE(outcome.result->printerName, u"Kitchen"_s);
    QVERIFY(outcome.result->jobId > 0);
    const QString job = capturedJob(outcome.result->jobId);
    QCOMPARE(captured(job, u"title"_s), u"Threaded"_s);
    QCOMPARE(pageTexts(job + u"/document"_s, 1), QStringList{u"Threaded"_s});
    QCOMPARE(queue.pending(), 0);
}

void TestPrintQueue::requestsAnswerInTheOrderSubmitted()
{
    PrinterRegistry registry;
    PrintQueue queue(registry);
    Answers answers;
    // Two requests never run at once.
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    const auto alone = [&] {
        if (++running > 1)
            overlapped = true;
        // A fixed sleep on purpose: each request lasts long enough for an overlap to show.
        QThread::msleep(20);
        --running;
    };
    const QStringList titles{u"First"_s, u"Second"_s, u"Third"_s};
    for (const QString& title : titles)
        queue.submit(makeDocument(title, alone), printTo(u"Bar"_s), answers.done());
    QCOMPARE(queue.pending(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(answers.outcomes.size(), 3, 60000);
    QVERIFY(!overlapped);
    int lastJob = 0;
    for (int i = 0; i < 3; ++i) {
        const PrintOutcome& outcome = answers.outcomes[i];
        QVERIFY2(outcome.result, qPrintable(outcome.message));
        QVERIFY(outcome.result->jobId > lastJob);
        lastJob = outcome.result->jobId;
        QCOMPARE(captured(capturedJob(outcome.result->jobId), u"title"_s), titles[i]);
    }
}

void TestPrintQueue::failureComesBackAsTheErrorThrown()
{
    TemporaryQueue closed(u"ClosedQ"_s, false);
    QVERIFY(closed.created());
    PrinterRegistry registry;
    PrintQueue queue(registry);
    Answers answers;
    queue.submit(makeDocument(u"Broken"_s, [] { throw kalvo::Error(u"expression failed"_s); }),
                 printTo(u"Kitchen"_s), answers.done());
    queue.submit(makeDocument(u"Refused"_s), printTo(u"ClosedQ"_s), answers.done());
    QTRY_COMPARE_WITH_TIMEOUT(answers.outcomes.size(), 2, 30000);

    const PrintOutcome& broken = answers.outcomes[0];
    QVERIFY(!broken.result);
    QCOMPARE(broken.message, u"expression failed"_s);
    QCOMPARE(failedWith<kalvo::Error>(broken), u"expression failed"_s);

    const PrintOutcome& refused = answers.outcomes[1];
    QVERIFY(!refused.result);
    QVERIFY2(failedWith<SpoolerRefusedError>(refused).contains(u"not accepting jobs"_s,
                                                               Qt::CaseInsensitive),
             qPrintable(refused.message));
    QCOMPARE(refused.message, failedWith<SpoolerRefusedError>(refused));
}

// The spooler hangs: the request is answered with a time-out at the deadline while the
// window's thread never stalls, and once the spooler is back the next request prints. The
// stuck request, woken up late, creates no job.
void TestPrintQueue::stoppedSpoolerIsGivenUpAtTheDeadline()
{
    PrinterRegistry registry;
    QCOMPARE(registry.resolve(u"Kitchen"_s), u"Kitchen"_s);
    PrintQueue queue(registry);
    queue.setDeadline(2s);
    Answers answers;
    auto stuckDone = std::make_shared<Released>();
    StoppedSpooler spooler;
    QVERIFY(spooler.stop());
    QTRY_VERIFY(spooler.isStopped());

    Heartbeat heartbeat;
    QElapsedTimer clock;
    clock.start();
    queue.submit(makeDocument(u"Stuck"_s, {}, stuckDone), printTo(u"Kitchen"_s),
                 answers.done());
    QTRY_COMPARE_WITH_TIMEOUT(answers.outcomes.size(), 1, 15000);
    const qint64 answeredAfter = clock.elapsed();
    QVERIFY2(answeredAfter >= 1950 && answeredAfter < 3000, qPrintable(QString::number(answeredAfter)));
    QVERIFY2(heartbeat.longestGapMs() < 200, qPrintable(QString::number(heartbeat.longestGapMs())));

    const PrintOutcome& stuck = answers.outcomes.constFirst();
    QVERIFY(!stuck.result);
    const QString expected = u"The job for printer \"Kitchen\" was given up: the print spooler "
                             "(CUPS at %1) did not answer within 2 seconds."_s
                                 .arg(qEnvironmentVariable("CUPS_SERVER"));
    QCOMPARE(failedWith<SpoolerTimeoutError>(stuck), expected);
    QCOMPARE(stuck.message, expected);
    QCOMPARE(queue.pending(), 0);

    spooler.resume();
    queue.submit(makeDocument(u"Awake"_s), printTo(u"Kitchen"_s), answers.done());
    QTRY_COMPARE_WITH_TIMEOUT(answers.outcomes.size(), 2, 30000);
    const PrintOutcome& awake = answers.outcomes[1];
    QVERIFY2(awake.result, qPrintable(awake.message));
    QCOMPARE(captured(capturedJob(awake.result->jobId), u"title"_s), u"Awake"_s);

    // The stuck thread got its answer after all and went on; it ends without a job.
    QVERIFY(stuckDone->waitFor(30000));
    QVERIFY(jobsTitled(u"Kitchen"_s, u"Stuck"_s).isEmpty());
    QCOMPARE(answers.outcomes.size(), 2);
}

// The spooler stops just as the job is to be created: the caller hears of a time-out and
// leaves the ticket's lines unprinted, and when the spooler answers late the job it created
// is cancelled, so the ticket cannot come out a second time later.
void TestPrintQueue::lateJobOfAnAbandonedRequestIsCancelled()
{
    // Stopped: a job stays in the queue where a test can see what became of it.
    TemporaryQueue held(u"Held"_s, true);
    QVERIFY(held.created());
    bool ok = false;
    const QString why = run(u"cupsdisable"_s, {u"Held"_s}, &ok);
    QVERIFY2(ok, qPrintable(why));

    PrinterRegistry registry;
    QCOMPARE(registry.resolve(u"Held"_s), u"Held"_s);
    PrintQueue queue(registry);
    queue.setDeadline(2s);
    Answers answers;
    auto lateDone = std::make_shared<Released>();
    StoppedSpooler spooler;
    // The page is painted after the printer's information was read and before the job is
    // created: the spooler stops in between.
    queue.submit(makeDocument(u"Late"_s, [&spooler] { spooler.stop(); }, lateDone),
                 printTo(u"Held"_s), answers.done());
    QTRY_COMPARE_WITH_TIMEOUT(answers.outcomes.size(), 1, 15000);
    QVERIFY(spooler.isStopped());
    QVERIFY(!answers.outcomes.constFirst().result);
    QVERIFY(failedWith<SpoolerTimeoutError>(answers.outcomes.constFirst())
                .startsWith(u"The job for printer \"Held\" was given up"_s));

    spooler.resume();
    QVERIFY(lateDone->waitFor(30000));
    const QList<Job> jobs = jobsTitled(u"Held"_s, u"Late"_s);
    QCOMPARE(jobs.size(), 1);
    QCOMPARE(jobs.constFirst().state, IPP_JSTATE_CANCELED);
    QCOMPARE(answers.outcomes.size(), 1);
}

// Closing the window while a request hangs in the spooler: the queue and the registry go at
// once, the request is never answered, and the thread left behind creates no job when the
// spooler wakes up.
void TestPrintQueue::destroyingTheQueueWaitsForNoThread()
{
    // Says when the queue's thread starts listing the printers, which then hangs.
    struct Announcing : PrinterSource
    {
        InstalledPrinters read() override
        {
            entered->release();
            return cups->read();
        }
        std::unique_ptr<PrinterSource> cups = systemPrinterSource();
        std::shared_ptr<QSemaphore> entered = std::make_shared<QSemaphore>();
    };
    auto source = std::make_unique<Announcing>();
    const std::shared_ptr<QSemaphore> entered = source->entered;
    auto registry = std::make_unique<PrinterRegistry>(std::move(source));
    auto queue = std::make_unique<PrintQueue>(*registry);
    Answers answers;
    auto orphanDone = std::make_shared<Released>();
    StoppedSpooler spooler;
    QVERIFY(spooler.stop());
    QTRY_VERIFY(spooler.isStopped());
    queue->submit(makeDocument(u"Orphan"_s, {}, orphanDone), printTo(u"Bar"_s), answers.done());
    QVERIFY(entered->tryAcquire(1, 10000));

    queue.reset();
    registry.reset();
    // The thread is still in the spooler with its request: nothing waited for it.
    QVERIFY(!orphanDone->waitFor(0));

    spooler.resume();
    QVERIFY(orphanDone->waitFor(30000));
    QCoreApplication::processEvents();
    QVERIFY(answers.outcomes.isEmpty());
    QVERIFY(jobsTitled(u"Bar"_s, u"Orphan"_s).isEmpty());
}

QTEST_MAIN(TestPrintQueue)
#include "tst_printqueue.moc"
