// The main window running the service against the real PostgreSQL and CUPS of the fixtures:
// the Connect action's cycle, the poll tick, what a connect or File -> Exit does while a cycle
// is on its way, and faults that go to the Problems list instead of a box. The cycle and the
// connects run from the event loop: each test waits for the outcome it looks for.

#include "PgTestServer.h"
#include "common/ActivityLog.h"
#include "common/ui/MessageBox.h"
#include "dispatch/SalesFixture.h"
#include "report/print/PrintQueue.h"
#include "report/worker/RenderWorkerClient.h"
#include "shell/MainForm.h"
#include "support/BoxRecorder.h"
#include "support/CupsJobs.h"
#include "support/MainFormOptions.h"
#include "support/MainWindowParts.h"
#include "support/ProgramFolder.h"
#include "support/ServerGate.h"
#include "support/ServiceFolder.h"
#include "support/StoppedSpooler.h"
#include "support/TemporaryQueue.h"

#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace kalvo;
using namespace kalvo::test;
using Subject = dispatch::ProblemList::Subject;

namespace {

// One poll tick, through the same guard as the timer's own.
void tick(TfrmMain& window)
{
    emit partsOf(window).Timer1()->timeout();
}

} // namespace

class TestMainFormDispatch : public QObject
{
    Q_OBJECT

    std::unique_ptr<PgTestServer> m_server;
    QString m_db;
    std::unique_ptr<SalesFixture> m_sales;

    // A program folder with the default ticket and two printers on the fixture's queues.
    ServiceFolder serviceFolder(int interval = 5) const
    {
        return {.database = m_db,
                .printers = {{QStringLiteral("Kitchen"), QStringLiteral("2")},
                             {QStringLiteral("Bar"), QStringLiteral("1")}},
                .interval = interval,
                .ticketTemplate = true};
    }

    void addOrder(int invoice, const QString& drink, const QString& dish)
    {
        m_sales->invoice(invoice, QStringLiteral("INV-%1").arg(invoice));
        m_sales->line(invoice, 1, drink, 1);
        m_sales->line(invoice, 2, dish, 2);
    }

    // Connected, and the cycle the connect started has ended.
    static bool idleAndConnected(TfrmMain& window)
    {
        return partsOf(window).conMain().connected() && !partsOf(window).conMain().connecting() &&
               !partsOf(window).FProcessing();
    }

private slots:
    void initTestCase()
    {
        if (!cupsFixtureRunning())
            QFAIL("The CUPS fixture is not running: run the tests through scripts/test.sh.");
        m_server = std::make_unique<PgTestServer>();
        m_db = m_server->createDatabase(QStringLiteral("window_dispatch"));
        m_sales = std::make_unique<SalesFixture>(*m_server, m_db);
    }

    void init() { m_sales->clearOrders(); }
    // A test that failed with the scheduler stopped must not leave it so for the next one.
    void cleanup() { StoppedSpooler::resumeAlways(); }

    // Start-up connects, switches the timer on with the stored interval and prints what is
    // waiting at once.
    void startPrintsAtOnce_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("interval");
        QTest::newRow("stored 7 s") << 7 << 7000;
        QTest::newRow("stored 0 keeps 5 s") << 0 << 5000;
        QTest::newRow("negative keeps 5 s") << -2 << 5000;
    }

    void startPrintsAtOnce()
    {
        QFETCH(int, stored);
        QFETCH(int, interval);
        addOrder(1, QStringLiteral("Tea"), QStringLiteral("Soup"));
        ProgramFolderFixture folder;
        writeServiceFolder(folder, *m_server, serviceFolder(stored));
        BoxRecorder boxes;
        const int since = lastJobId();
        TfrmMain window(optionsFor(folder));
        window.FormCreate();
        QVERIFY(partsOf(window).Timer1()->isActive());
        QCOMPARE(partsOf(window).Timer1()->interval(), interval);
        // Long before the first tick.
        QTRY_COMPARE_WITH_TIMEOUT(m_sales->marked(),
                                  QStringList({QStringLiteral("Tea"), QStringLiteral("Soup")}),
                                  30000);
        QTRY_VERIFY_WITH_TIMEOUT(!partsOf(window).FProcessing(), 30000);
        QVERIFY(boxes.requests.empty());
        QCOMPARE(partsOf(window).lblPrintingStatus()->text(), QStringLiteral("Waiting Orders..."));
        QVERIFY(partsOf(window).problems().entries().empty());
        const QList<CapturedTicket> printed = ticketsSince(since);
        QCOMPARE(printed.size(), 2);
        QCOMPARE(printed[0].printer, QStringLiteral("Bar"));
        QVERIFY(printed[0].text.contains(QStringLiteral("Tea")));
        QCOMPARE(printed[1].printer, QStringLiteral("Kitchen"));
        QVERIFY(printed[1].text.contains(QStringLiteral("Soup")));
    }

    // The window tells the last ticket (its printer and invoices) and how many tickets the
    // day has seen, those printed before the service started included, as the activity log
    // has them; yesterday's are not counted.
    void lastTicketAndTodaysCount()
    {
        QTemporaryDir logs;
        QVERIFY(logs.isValid());
        const QString log = logs.filePath(QStringLiteral("activity.log"));
        {
            QFile file(log);
            QVERIFY(file.open(QIODevice::WriteOnly));
            const QString today = QDate::currentDate().toString(Qt::ISODate);
            const QString yesterday = QDate::currentDate().addDays(-1).toString(Qt::ISODate);
            // Tickets count when the spooler accepted them; "ticket printed" (the printer
            // finished one) is the same ticket again and does not count twice.
            file.write(QStringLiteral("%1T23:59:00+00:00 info ticket accepted: printer \"Bar\"\n"
                                      "%2T07:00:00+00:00 info ticket accepted: printer \"Bar\"\n"
                                      "%2T07:00:01+00:00 error printer \"Bar\" refused\n"
                                      "%2T07:00:02+00:00 info ticket printed: printer \"Bar\"\n"
                                      "%2T08:00:00+00:00 info ticket accepted: printer \"Bar\"\n")
                           .arg(yesterday, today)
                           .toUtf8());
        }
        ActivityLog::install(log);
        const auto uninstall = qScopeGuard([] { ActivityLog::uninstall(); });

        addOrder(7, QStringLiteral("Tea"), QStringLiteral("Soup"));
        ProgramFolderFixture folder;
        writeServiceFolder(folder, *m_server, serviceFolder(5));
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        QCOMPARE(partsOf(window).lblLastTicket()->text(), QStringLiteral("2 tickets today"));
        // Before any ticket the designer previews made-up lines, and says so.
        QVERIFY(partsOf(window).designerDataIsSample());
        QCOMPARE(partsOf(window).designerData().value(0).rows.value(0).value(0).toString(),
                 QStringLiteral("Sample item"));
        window.FormCreate();
        QTRY_COMPARE_WITH_TIMEOUT(m_sales->marked().size(), qsizetype(2), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!partsOf(window).FProcessing(), 30000);
        const QString shown = partsOf(window).lblLastTicket()->text();
        QVERIFY2(shown.startsWith(QStringLiteral("Last ticket ")) &&
                     shown.contains(QStringLiteral("Kitchen: INV-7")) &&
                     shown.endsWith(QStringLiteral("\n4 tickets today")),
                 qPrintable(shown));
        // Then the lines of the ticket printed last (the Kitchen's), kept after the cycle.
        QVERIFY(!partsOf(window).designerDataIsSample());
        const QList<report::worker::Table> data = partsOf(window).designerData();
        QCOMPARE(data.size(), qsizetype(1));
        QCOMPARE(data[0].rows.size(), qsizetype(1));
        QCOMPARE(data[0].rows[0].value(0).toString(), QStringLiteral("Soup"));
    }

    // The poll timer keeps printing what arrives; a tick that finds the link down only
    // reconnects, and the tick after it runs the cycle.
    void ticksPrintAndReconnect()
    {
        ProgramFolderFixture folder;
        writeServiceFolder(folder, *m_server, serviceFolder());
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        window.FormCreate();
        partsOf(window).Timer1()->setInterval(200);

        addOrder(2, QStringLiteral("Coffee"), QStringLiteral("Rice"));
        QTRY_COMPARE_WITH_TIMEOUT(m_sales->marked().size(), 2, 30000);

        partsOf(window).Timer1()->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!partsOf(window).FProcessing(), 30000);
        partsOf(window).conMain().close();
        addOrder(3, QStringLiteral("Juice"), QStringLiteral("Salad"));
        tick(window);
        QVERIFY(!partsOf(window).FProcessing());
        QTRY_VERIFY_WITH_TIMEOUT(partsOf(window).conMain().connected(), 30000);
        QVERIFY(!partsOf(window).FProcessing());
        QCOMPARE(m_sales->marked().size(), 2);
        tick(window);
        QVERIFY(partsOf(window).FProcessing());
        QTRY_VERIFY_WITH_TIMEOUT(!partsOf(window).FProcessing(), 30000);
        QCOMPARE(m_sales->marked().size(), 4);
        QVERIFY(boxes.requests.empty());
    }

    // A service that started before its server could be reached connects by itself on a
    // later tick, once it can, and prints: nobody clicks Connect. Either the operator mends
    // the settings in config.db, or the server comes up at the address configured.
    void failedStartConnectsOnALaterTick_data()
    {
        QTest::addColumn<bool>("serverComesUp");
        QTest::newRow("settings mended") << false;
        QTest::newRow("server comes up") << true;
    }

    void failedStartConnectsOnALaterTick()
    {
        QFETCH(bool, serverComesUp);
        ServerGate gate(m_server->host, m_server->port, ServerGate::Mode::Refuse);
        // A port where nothing listens.
        int closedPort = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            closedPort = probe.serverPort();
        }
        ProgramFolderFixture folder;
        writeServiceFolder(folder, *m_server, serviceFolder(1));
        sqliteExec(folder.configDb(), QStringLiteral("update config set server = '127.0.0.1', "
                                                     "port = %1")
                                          .arg(serverComesUp ? gate.port() : closedPort));
        addOrder(9, QStringLiteral("Cocoa"), QStringLiteral("Pie"));
        BoxRecorder boxes;
        const int since = lastJobId();
        TfrmMain window(optionsFor(folder));
        window.FormCreate();
        QTRY_VERIFY_WITH_TIMEOUT(partsOf(window).problems().has(Subject::Server), 30000);
        QVERIFY(!partsOf(window).conMain().connected());
        QVERIFY(partsOf(window).Timer1()->isActive());
        QVERIFY(!partsOf(window).btnConnect()->isHidden());
        // It keeps trying on every tick, in the one entry.
        QTRY_VERIFY_WITH_TIMEOUT(partsOf(window).problems().entries().front().retries >= 1, 30000);
        QCOMPARE(partsOf(window).problems().entries().size(), size_t(1));
        QVERIFY(m_sales->marked().isEmpty());

        if (serverComesUp) {
            QVERIFY(gate.turnedAway() >= 2);
            gate.setMode(ServerGate::Mode::Pass);
        } else {
            sqliteExec(folder.configDb(),
                       QStringLiteral("update config set port = %1").arg(m_server->port));
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_sales->marked(),
                                  QStringList({QStringLiteral("Cocoa"), QStringLiteral("Pie")}),
                                  30000);
        QTRY_COMPARE_WITH_TIMEOUT(ticketsSince(since).size(), 2, 30000);
        QVERIFY(partsOf(window).conMain().connected());
        QCOMPARE(partsOf(window).lblDBStatus()->text(), QStringLiteral("Connected"));
        QVERIFY(partsOf(window).btnConnect()->isHidden());
        QCOMPARE(partsOf(window).lblNumOfPrinters()->text(), QStringLiteral("2"));
        QVERIFY(partsOf(window).problems().entries().empty());
        QCOMPARE(partsOf(window).lstProblems()->count(), 0);
        QVERIFY(boxes.requests.empty());
        partsOf(window).Timer1()->stop();
    }

    // Connect while a cycle is on its way (a statement on the server, a ticket on the render
    // worker, a job at the spooler): the reconnect waits for the cycle's end, so the ticket
    // and its transaction finish on the link they began on; then it connects, and every line
    // came out once.
    void connectWhileACycleRuns_data()
    {
        QTest::addColumn<QString>("at");
        QTest::newRow("a statement on the server") << QStringLiteral("server");
        QTest::newRow("a ticket on the render worker") << QStringLiteral("worker");
        QTest::newRow("a job at the spooler") << QStringLiteral("spooler");
    }

    void connectWhileACycleRuns()
    {
        QFETCH(QString, at);
        ProgramFolderFixture folder;
        writeServiceFolder(folder, *m_server, serviceFolder());
        if (at == u"worker")
            folder.writeTemplate(1000);
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        window.FormCreate();
        QTRY_VERIFY_WITH_TIMEOUT(idleAndConnected(window), 30000);
        partsOf(window).Timer1()->stop();
        addOrder(4, QStringLiteral("Lemonade"), QStringLiteral("Noodles"));
        const int since = lastJobId();
        const auto closes = partsOf(window).conMain().closeCount();

        StoppedSpooler spooler;
        if (at == u"spooler")
            QVERIFY(spooler.stop());
        window.ProcessOrders();
        QVERIFY(partsOf(window).FProcessing());
        if (at == u"worker")
            QTRY_VERIFY_WITH_TIMEOUT(partsOf(window).tickets().worker().busy(), 30000);
        else if (at == u"spooler")
            QTRY_VERIFY_WITH_TIMEOUT(partsOf(window).tickets().spooler().pending() > 0, 30000);

        partsOf(window).btnConnect()->show();
        QTest::mouseClick(partsOf(window).btnConnect(), Qt::LeftButton);
        QVERIFY(partsOf(window).FProcessing());
        QCOMPARE(partsOf(window).conMain().closeCount(), closes);
        QVERIFY(partsOf(window).conMain().connected());
        spooler.resume();

        QTRY_VERIFY_WITH_TIMEOUT(partsOf(window).conMain().closeCount() == closes + 1 &&
                                     idleAndConnected(window),
                                 60000);
        QCOMPARE(m_sales->markLog(),
                 QStringList({QStringLiteral("Lemonade"), QStringLiteral("Noodles")}));
        QCOMPARE(ticketsSince(since).size(), 2);
        QVERIFY(partsOf(window).problems().entries().empty());
        QVERIFY(boxes.requests.empty());
        QCOMPARE(partsOf(window).lblPrintingStatus()->text(), QStringLiteral("Waiting Orders..."));
        // Connect switched the timer on again.
        QVERIFY(partsOf(window).Timer1()->isActive());
        partsOf(window).Timer1()->stop();
    }

    // File -> Exit while a cycle is on its way: the cycle stops at once, a ticket on the
    // render worker is given up (the worker is killed), nothing is marked or printed, and no
    // connection is opened again. A tick meanwhile starts no second cycle.
    void exitWhileACycleRuns_data()
    {
        QTest::addColumn<bool>("onTheWorker");
        QTest::newRow("a statement on the server") << false;
        QTest::newRow("a ticket on the render worker") << true;
    }

    void exitWhileACycleRuns()
    {
        QFETCH(bool, onTheWorker);
        ProgramFolderFixture folder;
        writeServiceFolder(folder, *m_server, serviceFolder());
        BoxRecorder boxes(MessageBox::Answer::Yes);
        TfrmMain window(optionsFor(folder));
        report::worker::RenderLimits limits;
        limits.time = std::chrono::seconds(60);
        partsOf(window).tickets().worker().setLimits(limits);
        window.FormCreate();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY_WITH_TIMEOUT(idleAndConnected(window), 30000);
        partsOf(window).Timer1()->stop();

        if (onTheWorker) {
            // A template that never finishes: its text object's toString loops for ever.
            QFile hanging(folder.file(QStringLiteral("KitchenOrder.fr3")));
            QVERIFY(hanging.open(QIODevice::ReadOnly));
            QString text = QString::fromUtf8(hanging.readAll());
            hanging.close();
            QVERIFY(text.contains(QStringLiteral("<content>[PrinterName.toUpperCase()] ORDER</content>")));
            text.replace(QStringLiteral("<content>[PrinterName.toUpperCase()] ORDER</content>"),
                         QStringLiteral("<content>[({toString(){while(true){}}})]</content>"));
            QVERIFY(hanging.open(QIODevice::WriteOnly | QIODevice::Truncate));
            hanging.write(text.toUtf8());
            hanging.close();
        }
        addOrder(onTheWorker ? 8 : 6, QStringLiteral("Milk"), QStringLiteral("Cake"));
        const int since = lastJobId();

        window.ProcessOrders();
        QVERIFY(partsOf(window).FProcessing());
        qint64 workerPid = 0;
        if (onTheWorker) {
            QTRY_VERIFY_WITH_TIMEOUT(partsOf(window).tickets().worker().workerProcessId() > 0 &&
                                         partsOf(window).tickets().worker().busy(),
                                     30000);
            workerPid = partsOf(window).tickets().worker().workerProcessId();
        }
        tick(window);
        QVERIFY(partsOf(window).FProcessing());
        QCOMPARE(partsOf(window).tickets().worker().workerProcessId(), workerPid);
        QVERIFY(partsOf(window).problems().entries().empty());

        partsOf(window).mniExit()->trigger();
        QVERIFY(!partsOf(window).FProcessing());
        QVERIFY(!partsOf(window).cycle().running());
        QVERIFY(!partsOf(window).conMain().connected());
        QVERIFY(!partsOf(window).conMain().connecting());
        QVERIFY(!partsOf(window).Timer1()->isActive());
        QVERIFY(!partsOf(window).tickets().worker().busy());
        QCOMPARE(partsOf(window).tickets().worker().workerProcessId(), 0);
        // Whatever the event loop brings after Exit starts nothing.
        tick(window);
        QVERIFY(!partsOf(window).FProcessing());
        QVERIFY(!partsOf(window).conMain().connecting());
        QVERIFY(m_sales->marked().isEmpty());
        QCOMPARE(m_sales->markLog(), QStringList());
        QCOMPARE(ticketsSince(since).size(), 0);
        QCOMPARE(boxes.requests.size(), size_t(1));
        QCOMPARE(boxes.requests[0].text, QStringLiteral("Are you sure?"));
    }

    // A server that never answers: start-up returns at once with the connect on its way, a
    // tick meanwhile starts no second one, and File -> Exit gives it up.
    void exitWhileAConnectWaits()
    {
        QTcpServer deaf;
        QVERIFY(deaf.listen(QHostAddress::LocalHost));
        QSignalSpy attempts(&deaf, &QTcpServer::newConnection);
        ProgramFolderFixture folder;
        writeServiceFolder(folder, *m_server,
                           {.database = m_db,
                            .host = QStringLiteral("127.0.0.1"),
                            .port = deaf.serverPort()});
        BoxRecorder boxes(MessageBox::Answer::Yes);
        TfrmMain window(optionsFor(folder));
        partsOf(window).conMain().setConnectTimeout(std::chrono::seconds(60));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        window.FormCreate();
        QVERIFY(partsOf(window).conMain().connecting());
        QTRY_COMPARE_WITH_TIMEOUT(attempts.count(), 1, 30000);
        tick(window);
        QVERIFY(partsOf(window).conMain().connecting());
        QVERIFY(partsOf(window).problems().entries().empty());

        partsOf(window).mniExit()->trigger();
        QVERIFY(!partsOf(window).conMain().connected());
        QVERIFY(!partsOf(window).conMain().connecting());
        QVERIFY(!window.isVisible());
        QVERIFY(!partsOf(window).Timer1()->isActive());
        QCOMPARE(attempts.count(), 1);
        QCOMPARE(boxes.requests.size(), size_t(1));
        QCOMPARE(boxes.requests[0].text, QStringLiteral("Are you sure?"));
    }

    // An error that ends every cycle (a result column of the wrong type) never opens a box:
    // nobody may be there to close it. It is one Problems entry, updated on every tick.
    void aFaultOnEveryCycleIsOneProblem()
    {
        const QString db = m_server->createDatabase(QStringLiteral("window_boxes"));
        m_server->exec(db, QStringLiteral("alter table arinv_item alter column arinvoice_id "
                                          "type bigint"));
        ProgramFolderFixture folder;
        writeServiceFolder(folder, *m_server,
                           {.database = db,
                            .printers = {{QStringLiteral("Kitchen"), QStringLiteral("1")}}});
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        window.FormCreate();
        partsOf(window).Timer1()->setInterval(100);
        QTRY_VERIFY_WITH_TIMEOUT(partsOf(window).problems().has(Subject::Server) &&
                                     partsOf(window).problems().entries().front().retries >= 3,
                                 30000);
        partsOf(window).Timer1()->stop();
        QVERIFY(boxes.requests.empty());
        QCOMPARE(partsOf(window).problems().entries().size(), size_t(1));
        QVERIFY2(partsOf(window).problems().entries().front().text.contains(u"arinvoice_id"),
                 qPrintable(partsOf(window).problems().entries().front().text));
        QCOMPARE(partsOf(window).lstProblems()->count(), 1);
        QVERIFY(partsOf(window).conMain().connected());
    }

    // A printer whose queue refuses jobs goes to the Problems list, one entry for it, and the
    // other printer prints on. Every tick tries it again; once the queue accepts, its ticket
    // prints and the entry goes by itself.
    void aRefusingPrinterHoldsNoOther()
    {
        TemporaryQueue pass(QStringLiteral("Pass"), false);
        QVERIFY(pass.created());
        ProgramFolderFixture folder;
        writeServiceFolder(folder, *m_server, serviceFolder(1));
        sqliteExec(folder.configDb(),
                   QStringLiteral("update printer set printer_name = 'Pass' where "
                                  "printer_name = 'Bar'"));
        addOrder(10, QStringLiteral("Espresso"), QStringLiteral("Pasta"));
        BoxRecorder boxes;
        const int since = lastJobId();
        TfrmMain window(optionsFor(folder));
        window.FormCreate();

        QTRY_COMPARE_WITH_TIMEOUT(m_sales->marked(), QStringList{QStringLiteral("Pasta")},
                                  30000);
        QTRY_VERIFY_WITH_TIMEOUT(
            partsOf(window).problems().has(Subject::Printer, QStringLiteral("Pass")), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(partsOf(window).problems().entries().front().retries >= 1, 30000);
        QCOMPARE(partsOf(window).problems().entries().size(), size_t(1));
        QCOMPARE(partsOf(window).lstProblems()->count(), 1);
        QVERIFY2(partsOf(window).lstProblems()->item(0)->text().startsWith(u"Printer \"Pass\""),
                 qPrintable(partsOf(window).lstProblems()->item(0)->text()));
        QVERIFY(boxes.requests.empty());
        QList<CapturedTicket> printed = ticketsSince(since);
        QCOMPARE(printed.size(), 1);
        QCOMPARE(printed[0].printer, QStringLiteral("Kitchen"));

        run(QStringLiteral("cupsaccept"), {QStringLiteral("Pass")});
        run(QStringLiteral("cupsenable"), {QStringLiteral("Pass")});
        QTRY_COMPARE_WITH_TIMEOUT(m_sales->marked(),
                                  QStringList({QStringLiteral("Espresso"), QStringLiteral("Pasta")}),
                                  30000);
        QTRY_VERIFY_WITH_TIMEOUT(partsOf(window).problems().entries().empty(), 30000);
        QCOMPARE(partsOf(window).lstProblems()->count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(ticketsSince(since).size(), 2, 30000);
        printed = ticketsSince(since);
        QCOMPARE(printed[1].printer, QStringLiteral("Pass"));
        QVERIFY(printed[1].text.contains(QStringLiteral("Espresso")));
        QVERIFY(boxes.requests.empty());
        partsOf(window).Timer1()->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!partsOf(window).FProcessing(), 30000);
    }
};

QTEST_MAIN(TestMainFormDispatch)
#include "tst_mainform_dispatch.moc"
