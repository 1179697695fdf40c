// Printing through the real CUPS that scripts/fixtures/cups.sh starts: the fixture's capture
// back-end keeps every job as the spooler handed it over, so the tests read back the PDF, its
// title and the copy count CUPS was asked for.

#include "report/print/PrintErrors.h"
#include "report/print/PrintJob.h"
#include "report/print/PrintOptions.h"
#include "report/print/PrinterRegistry.h"
#include "support/CupsCapture.h"
#include "support/CupsJobs.h"
#include "support/StoppedSpooler.h"
#include "support/TemporaryQueue.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <algorithm>
#include <cups/cups.h>

using namespace Qt::StringLiterals;
using namespace kalvo::report;
using kalvo::test::captured;
using kalvo::test::capturedJob;
using kalvo::test::pageSizesPt;
using kalvo::test::pageTexts;
using kalvo::test::run;
using kalvo::test::StoppedSpooler;
using kalvo::test::TemporaryQueue;
using namespace std::chrono_literals;

namespace {

struct TestPage
{
    QSizeF sizeMm;
    QString text;
};

PrintDocument makeDocument(const QString& title, const QList<TestPage>& pages)
{
    PrintDocument document;
    document.title = title;
    document.pageCount = static_cast<int>(pages.size());
    document.pageSizeMm = [pages](int index) { return pages.at(index).sizeMm; };
    document.paintPage = [pages](QPainter& painter, int index) {
        const double dotsPerMm = painter.device()->logicalDpiX() / 25.4;
        QFont font(u"DejaVu Sans"_s);
        font.setPointSizeF(10);
        painter.setFont(font);
        painter.drawText(QPointF(5 * dotsPerMm, 10 * dotsPerMm), pages.at(index).text);
    };
    return document;
}

// The ids of the jobs the spooler lists with an id above `after`. Counting all jobs would not
// do: the spooler keeps only so many, and a long run reaches that cap.
// Job ids CUPS handed out after `after`, probed one by one: the spooler's job list stops at
// its cap in a long run.
QList<int> jobsAfter(int after)
{
    return kalvo::test::jobIdsSince(after);
}

int lastListedJob()
{
    return kalvo::test::lastJobId();
}

} // namespace

class TestCupsPrint : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void registryListsCupsQueues();
    void printerInstalledAfterFirstRead();
    void printTwoPagesOfTheirOwnSize();
    void copiesAreInTheDocument_data();
    void copiesAreInTheDocument();
    void queueDefaultCopiesDoNotMultiply();
    void noPageNoJob();
    void unknownTargetGoesToCurrentPrinter();
    void refusedJobCarriesCupsText();
    void printerRemovedSinceReadIsNotValid();
    void brokenDocumentSendsNoJob();
    void untitledDocumentPrints();
    void longTitleIsCutToAJobName();
    void spoolerDown();
    void stoppedSpoolerIsGivenUp();

private:
};

void TestCupsPrint::initTestCase()
{
    if (!kalvo::test::cupsFixtureRunning()) {
        QFAIL("The CUPS fixture is not running: run the tests through scripts/test.sh.");
    }
    // The fixture's default printer must not be overridden by the caller's environment.
    qunsetenv("LPDEST");
    qunsetenv("PRINTER");
    bool ok = false;
    const QString status = run(u"lpstat"_s, {u"-r"_s}, &ok);
    QVERIFY2(ok, qPrintable(u"lpstat -r: "_s + status));
}

void TestCupsPrint::cleanup()
{
    // A test that failed with the scheduler stopped must not take the others down with it.
    StoppedSpooler::resumeAlways();
}

void TestCupsPrint::registryListsCupsQueues()
{
    PrinterRegistry registry;
    const QStringList names = registry.printerNames();
    QVERIFY2(names.contains(u"Kitchen"_s) && names.contains(u"Bar"_s),
             qPrintable(names.join(u", "_s)));
    QCOMPARE(registry.currentPrinter(), u"Kitchen"_s);
    QCOMPARE(registry.resolve(u"bar"_s), u"Bar"_s);
    QCOMPARE(registry.resolve(u"no such printer"_s), u"Bar"_s);
}

void TestCupsPrint::printerInstalledAfterFirstRead()
{
    PrinterRegistry registry;
    QVERIFY(!registry.printerNames().contains(u"Pastry"_s));
    TemporaryQueue pastry(u"Pastry"_s, true);
    QVERIFY(pastry.created());
    QCOMPARE(registry.resolve(u"PASTRY"_s), u"Pastry"_s);

    const PrintResult result = printDocument(
        makeDocument(u"Pastry ticket"_s, {{QSizeF(80, 60), u"Croissant"_s}}),
        [] {
            PrintOptions o;
            o.printerName = u"pastry"_s;
            return o;
        }(),
        registry);
    QCOMPARE(result.printerName, u"Pastry"_s);
    const QString job = capturedJob(result.jobId);
    QCOMPARE(captured(job, u"printer"_s), u"Pastry"_s);
}

void TestCupsPrint::printTwoPagesOfTheirOwnSize()
{
    PrinterRegistry registry;
    PrintOptions options;
    options.printerName = u"bar"_s;
    options.showDialog = true; // never a dialog from the print job, whatever the template says
    const QString title = u"/opt/kalvo/KitchenOrder.fr3"_s;
    const PrintResult result =
        printDocument(makeDocument(title, {{QSizeF(80, 123.5), u"Roll page one"_s},
                                           {QSizeF(210, 297), u"A4 page two"_s}}),
                      options, registry);
    QVERIFY(result.submitted);
    QVERIFY(result.jobId > 0);
    QCOMPARE(result.printerName, u"Bar"_s);
    QCOMPARE(result.pageCount, 2);

    // The capture folder is named by the job id the spooler gave the back-end.
    const QString job = capturedJob(result.jobId);
    QCOMPARE(captured(job, u"printer"_s), u"Bar"_s);
    QCOMPARE(captured(job, u"title"_s), title);
    QCOMPARE(captured(job, u"copies"_s), u"1"_s);
    QCOMPARE(captured(job, u"format"_s), u"application/pdf"_s);

    const QString pdf = job + u"/document"_s;
    const QString info = run(u"pdfinfo"_s, {pdf});
    QVERIFY2(info.contains(QRegularExpression(u"^Title:\\s+/opt/kalvo/KitchenOrder.fr3$"_s,
                                              QRegularExpression::MultilineOption)),
             qPrintable(info));
    // A raw queue is told nothing about paper and gets every page at its own exact size.
    QCOMPARE(result.paper, QString());
    const QString jobOptions = captured(job, u"options"_s);
    QVERIFY2(!jobOptions.contains(u"media"_s) && !jobOptions.contains(u"PageSize"_s),
             qPrintable(jobOptions));
    const QList<QSizeF> sizes = pageSizesPt(pdf, 2);
    QCOMPARE(sizes.size(), 2);
    const double ptPerMm = 72.0 / 25.4;
    QVERIFY2(qAbs(sizes[0].width() - 80 * ptPerMm) < 0.001,
             qPrintable(QString::number(sizes[0].width())));
    QVERIFY2(qAbs(sizes[0].height() - 123.5 * ptPerMm) < 0.001,
             qPrintable(QString::number(sizes[0].height())));
    QVERIFY(qAbs(sizes[1].width() - 210 * ptPerMm) < 0.001);
    QVERIFY(qAbs(sizes[1].height() - 297 * ptPerMm) < 0.001);
    const QStringList texts = pageTexts(pdf, 2);
    QCOMPARE(texts, (QStringList{u"Roll page one"_s, u"A4 page two"_s}));
}

void TestCupsPrint::copiesAreInTheDocument_data()
{
    QTest::addColumn<bool>("collate");
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("collated") << true << false
                              << QStringList{u"soup"_s, u"bread"_s, u"soup"_s, u"bread"_s};
    QTest::newRow("uncollated") << false << false
                                << QStringList{u"soup"_s, u"soup"_s, u"bread"_s, u"bread"_s};
    QTest::newRow("collated, reversed")
        << true << true << QStringList{u"bread"_s, u"soup"_s, u"bread"_s, u"soup"_s};
}

// The pages carry the copies, so CUPS is asked for one copy: never copies × copies.
void TestCupsPrint::copiesAreInTheDocument()
{
    QFETCH(bool, collate);
    QFETCH(bool, reverse);
    QFETCH(QStringList, expected);

    PrinterRegistry registry;
    PrintOptions options;
    options.printerName = u"Kitchen"_s;
    options.copies = 2;
    options.collate = collate;
    options.reverse = reverse;
    const PrintResult result = printDocument(
        makeDocument(u"Copies"_s, {{QSizeF(80, 50), u"soup"_s}, {QSizeF(80, 70), u"bread"_s}}),
        options, registry);
    QCOMPARE(result.pageCount, 4);
    const QString job = capturedJob(result.jobId);
    QCOMPARE(captured(job, u"copies"_s), u"1"_s);
    QCOMPARE(pageTexts(job + u"/document"_s, 4), expected);
}

// A queue set to print two copies of everything would double every ticket of ours, which
// already holds its copies.
void TestCupsPrint::queueDefaultCopiesDoNotMultiply()
{
    TemporaryQueue twice(u"Twice"_s, true, {u"copies-default=2"_s});
    QVERIFY(twice.created());
    PrinterRegistry registry;
    PrintOptions options;
    options.printerName = u"Twice"_s;
    const PrintResult result =
        printDocument(makeDocument(u"Once"_s, {{QSizeF(80, 40), u"once"_s}}), options, registry);
    QCOMPARE(captured(capturedJob(result.jobId), u"copies"_s), u"1"_s);
}

void TestCupsPrint::noPageNoJob()
{
    PrinterRegistry registry;
    const int before = lastListedJob();

    PrintOptions options;
    options.printerName = u"Kitchen"_s;
    options.pageRange = u"3-"_s;
    PrintResult result = printDocument(
        makeDocument(u"Short"_s, {{QSizeF(80, 50), u"one"_s}, {QSizeF(80, 50), u"two"_s}}), options,
        registry);
    QVERIFY(!result.submitted);
    QCOMPARE(result.jobId, 0);
    QVERIFY(result.printerName.isEmpty());

    result = printDocument(makeDocument(u"Empty"_s, {}), PrintOptions{}, registry);
    QVERIFY(!result.submitted);
    QCOMPARE(jobsAfter(before), QList<int>());
}

void TestCupsPrint::unknownTargetGoesToCurrentPrinter()
{
    PrinterRegistry registry;
    PrintOptions options;
    const PrintDocument document = makeDocument(u"Fallback"_s, {{QSizeF(80, 40), u"dish"_s}});

    options.printerName = u"Nowhere"_s; // nothing chosen yet: the default printer
    PrintResult result = printDocument(document, options, registry);
    QCOMPARE(result.printerName, u"Kitchen"_s);
    QCOMPARE(captured(capturedJob(result.jobId), u"printer"_s), u"Kitchen"_s);

    options.printerName = u"BAR"_s;
    result = printDocument(document, options, registry);
    QCOMPARE(captured(capturedJob(result.jobId), u"printer"_s), u"Bar"_s);

    options.printerName = u"Nowhere"_s; // the printer chosen last
    result = printDocument(document, options, registry);
    QCOMPARE(result.printerName, u"Bar"_s);
    QCOMPARE(captured(capturedJob(result.jobId), u"printer"_s), u"Bar"_s);
}

void TestCupsPrint::refusedJobCarriesCupsText()
{
    TemporaryQueue closed(u"Closed"_s, false); // added without -E: not accepting jobs
    QVERIFY(closed.created());
    PrinterRegistry registry;
    PrintOptions options;
    options.printerName = u"Closed"_s;
    const int before = lastListedJob();
    try {
        printDocument(makeDocument(u"Refused"_s, {{QSizeF(80, 40), u"x"_s}}), options, registry);
        QFAIL("a queue that does not accept jobs took one");
    } catch (const SpoolerRefusedError& e) {
        QCOMPARE(e.printerName(), u"Closed"_s);
        QVERIFY2(
            e.message().startsWith(u"The print spooler refused the job for printer \"Closed\": "_s),
            qPrintable(e.message()));
        QVERIFY2(e.detail().contains(u"not accepting jobs"_s, Qt::CaseInsensitive),
                 qPrintable(e.detail()));
    }
    QCOMPARE(jobsAfter(before), QList<int>());
}

void TestCupsPrint::printerRemovedSinceReadIsNotValid()
{
    PrinterRegistry registry;
    TemporaryQueue gone(u"Gone"_s, true);
    QVERIFY(gone.created());
    QCOMPARE(registry.resolve(u"Gone"_s), u"Gone"_s);
    gone.remove();

    PrintOptions options;
    options.printerName = u"Gone"_s;
    QVERIFY_THROWS_EXCEPTION(
        PrinterNotValidError,
        printDocument(makeDocument(u"Lost"_s, {{QSizeF(80, 40), u"x"_s}}), options, registry));
    try {
        printDocument(makeDocument(u"Lost"_s, {{QSizeF(80, 40), u"x"_s}}), options, registry);
    } catch (const PrinterNotValidError& e) {
        QVERIFY2(e.message().startsWith(u"The selected printer \"Gone\" is not valid"_s),
                 qPrintable(e.message()));
    }
}

// The PDF is made before the spooler hears of the job, so a page that cannot be drawn
// leaves nothing in the queue.
void TestCupsPrint::brokenDocumentSendsNoJob()
{
    PrinterRegistry registry;
    PrintOptions options;
    options.printerName = u"Kitchen"_s;
    const int before = lastListedJob();

    PrintDocument noSize =
        makeDocument(u"No size"_s, {{QSizeF(80, 40), u"x"_s}, {QSizeF(0, 40), u"y"_s}});
    try {
        printDocument(noSize, options, registry);
        QFAIL("a page without a size was printed");
    } catch (const PrintError& e) {
        QCOMPARE(e.message(), u"Page 2 of \"No size\" has no size to print on."_s);
    }

    PrintDocument failing = makeDocument(u"Failing"_s, {{QSizeF(80, 40), u"x"_s}});
    failing.paintPage = [](QPainter&, int) { throw kalvo::Error(u"expression failed"_s); };
    QVERIFY_THROWS_EXCEPTION(kalvo::Error, printDocument(failing, options, registry));
    QCOMPARE(jobsAfter(before), QList<int>());
}

void TestCupsPrint::untitledDocumentPrints()
{
    PrinterRegistry registry;
    const PrintResult result =
        printDocument(makeDocument(QString(), {{QSizeF(80, 40), u"plain"_s}}), {}, registry);
    const QString job = capturedJob(result.jobId);
    QCOMPARE(captured(job, u"title"_s), u"Untitled"_s);
    QCOMPARE(pageTexts(job + u"/document"_s, 1), QStringList{u"plain"_s});
}

// A template path of 33,000 characters once stalled the spooler for a minute and then
// failed; the job name is cut to what IPP allows, the title's own beginning.
void TestCupsPrint::longTitleIsCutToAJobName()
{
    const QString title = u"/opt/kalvo/Küche/"_s + QString(33000, u'k') + u".fr3"_s;
    PrinterRegistry registry;
    PrintOptions options;
    options.printerName = u"Kitchen"_s;
    const PrintResult result =
        printDocument(makeDocument(title, {{QSizeF(80, 40), u"soup"_s}}), options, registry);
    QVERIFY(result.jobId > 0);
    const QString job = capturedJob(result.jobId);
    const QString name = captured(job, u"title"_s);
    QCOMPARE(name.toUtf8().size(), 255);
    QVERIFY(title.startsWith(name));
    QCOMPARE(pageTexts(job + u"/document"_s, 1), QStringList{u"soup"_s});
}

void TestCupsPrint::spoolerDown()
{
    PrinterRegistry resolved;
    QCOMPARE(resolved.resolve(u"Bar"_s), u"Bar"_s);

    const QByteArray deaf = QFile::encodeName(QDir::temp().filePath(u"kalvo-no-cupsd.sock"_s));
    cupsSetServer(deaf.constData());
    const auto restore = qScopeGuard([] { cupsSetServer(nullptr); });

    PrinterRegistry fresh;
    try {
        fresh.printerNames();
        QFAIL("an unreachable spooler was read as a list of printers");
    } catch (const NoPrintersError&) {
        QFAIL("an unreachable spooler was taken for a machine without printers");
    } catch (const PrintError& e) {
        QVERIFY2(e.message().contains(u"cannot be reached"_s), qPrintable(e.message()));
    }

    PrintOptions options;
    options.printerName = u"Bar"_s;
    try {
        printDocument(makeDocument(u"Down"_s, {{QSizeF(80, 40), u"x"_s}}), options, resolved);
        QFAIL("a job went to an unreachable spooler");
    } catch (const SpoolerRefusedError& e) {
        QVERIFY2(e.message().contains(u"cannot be reached"_s), qPrintable(e.message()));
    }
}

// A scheduler that accepts connections and answers nothing (stopped) once held each call for
// minutes; now every call is given up after the time allowed, with the spooler named, and
// the next one after it has woken up prints as ever.
void TestCupsPrint::stoppedSpoolerIsGivenUp()
{
    PrinterRegistry registry;
    QCOMPARE(registry.resolve(u"Kitchen"_s), u"Kitchen"_s);
    PrintOptions options;
    options.printerName = u"Kitchen"_s;
    SpoolerLimits limits;
    limits.answerWithin = 1s;
    const int before = lastListedJob();
    const QString spooler = u"CUPS at "_s + qEnvironmentVariable("CUPS_SERVER");
    {
        StoppedSpooler stopped;
        QVERIFY2(stopped.stop(), "the fixture's cupsd was not found");
        QTRY_VERIFY(stopped.isStopped());

        QElapsedTimer clock;
        clock.start();
        try {
            printDocument(makeDocument(u"Stopped"_s, {{QSizeF(80, 40), u"x"_s}}), options,
                          registry, limits);
            QFAIL("a job went to a stopped spooler");
        } catch (const SpoolerTimeoutError& e) {
            QCOMPARE(e.printerName(), u"Kitchen"_s);
            QCOMPARE(e.message(), u"The job for printer \"Kitchen\" was given up: the print "
                                  "spooler (%1) did not answer within 1 second."_s.arg(spooler));
        }
        // Given up once the time was out, not minutes later.
        QVERIFY2(clock.elapsed() >= 900 && clock.elapsed() < 5000,
                 qPrintable(QString::number(clock.elapsed())));

        try {
            systemPrinterSource(1s)->read();
            QFAIL("a stopped spooler was read as a list of printers");
        } catch (const SpoolerTimeoutError& e) {
            QCOMPARE(e.message(), u"The printers cannot be listed: the print spooler (%1) did "
                                  "not answer within 1 second."_s.arg(spooler));
        }
    }
    const PrintResult result =
        printDocument(makeDocument(u"Woken"_s, {{QSizeF(80, 40), u"awake"_s}}), options,
                      registry, limits);
    QCOMPARE(captured(capturedJob(result.jobId), u"title"_s), u"Woken"_s);
    // The stopped attempt left no job behind.
    QCOMPARE(jobsAfter(before), QList<int>{result.jobId});
}

QTEST_MAIN(TestCupsPrint)
#include "tst_cupsprint.moc"
