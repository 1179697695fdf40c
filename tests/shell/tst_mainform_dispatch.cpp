// The main window running the service against the real PostgreSQL and CUPS of the fixtures:
// the Connect action's cycle, the poll tick, what may run while a cycle or a connect waits
// at an event point, and error boxes that do not pile up.

#include "PgTestServer.h"
#include "common/ui/MessageBox.h"
#include "dispatch/SalesFixture.h"
#include "report/worker/RenderWorkerClient.h"
#include "shell/MainForm.h"
#include "support/BoxRecorder.h"
#include "support/CupsJobs.h"
#include "support/ProgramFolder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <memory>

using namespace kalvo;
using namespace kalvo::test;

class TestMainFormDispatch : public QObject
{
    Q_OBJECT

    std::unique_ptr<PgTestServer> m_server;
    QString m_db;
    std::unique_ptr<SalesFixture> m_sales;

    // A program folder with the default ticket and two printers on the fixture's queues.
    void writeFolder(ProgramFolderFixture& folder, int interval = 5)
    {
        folder.writeLogo();
        folder.writeConfig(m_server->host, m_server->port, m_db, m_server->user,
                           m_server->password);
        sqliteExec(folder.configDb(),
                   QStringLiteral("update config set check_order_interval = %1").arg(interval));
        folder.addPrinter(QStringLiteral("Kitchen"), QStringLiteral("2"));
        folder.addPrinter(QStringLiteral("Bar"), QStringLiteral("1"));
        QVERIFY(QFile::copy(sourceFile(QStringLiteral("resources/KitchenOrder.fr3")),
                            folder.file(QStringLiteral("KitchenOrder.fr3"))));
    }

    static TfrmMain::Options optionsFor(const ProgramFolderFixture& folder)
    {
        return {folder.path(), [] { return QSize(1024, 768); }, {}};
    }

    void addOrder(int invoice, const QString& drink, const QString& dish)
    {
        m_sales->invoice(invoice, QStringLiteral("INV-%1").arg(invoice));
        m_sales->line(invoice, 1, drink, 1);
        m_sales->line(invoice, 2, dish, 2);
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
        writeFolder(folder, stored);
        BoxRecorder boxes;
        const int since = lastJobId();
        TfrmMain window(optionsFor(folder));
        window.FormCreate();
        QVERIFY(boxes.requests.empty());
        QVERIFY(window.Timer1->isActive());
        QCOMPARE(window.Timer1->interval(), interval);
        QVERIFY(!window.FProcessing);
        QCOMPARE(window.lblPrintingStatus->text(), QStringLiteral("Waiting Orders..."));
        QCOMPARE(m_sales->marked(), QStringList({QStringLiteral("Tea"), QStringLiteral("Soup")}));
        const QList<CapturedTicket> printed = ticketsSince(since);
        QCOMPARE(printed.size(), 2);
        QCOMPARE(printed[0].printer, QStringLiteral("Bar"));
        QVERIFY(printed[0].text.contains(QStringLiteral("Tea")));
        QCOMPARE(printed[1].printer, QStringLiteral("Kitchen"));
        QVERIFY(printed[1].text.contains(QStringLiteral("Soup")));
    }

    // The poll timer keeps printing what arrives; a tick that finds the link down only
    // reconnects, and the tick after it runs the cycle.
    void ticksPrintAndReconnect()
    {
        ProgramFolderFixture folder;
        writeFolder(folder);
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        window.FormCreate();
        window.Timer1->setInterval(200);

        addOrder(2, QStringLiteral("Coffee"), QStringLiteral("Rice"));
        QTRY_COMPARE_WITH_TIMEOUT(m_sales->marked().size(), 2, 15000);

        window.Timer1->stop();
        window.conMain.close();
        addOrder(3, QStringLiteral("Juice"), QStringLiteral("Salad"));
        window.Timer1Timer();
        QVERIFY(window.conMain.connected());
        QCOMPARE(m_sales->marked().size(), 2);
        window.Timer1Timer();
        QCOMPARE(m_sales->marked().size(), 4);
        QVERIFY(boxes.requests.empty());
    }

    // Connect while the cycle waits at one of its event points: the connect runs, no
    // second cycle starts, and every line comes out once.
    void connectWhileACycleWaits()
    {
        ProgramFolderFixture folder;
        writeFolder(folder);
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        window.FormCreate();
        window.Timer1->stop();
        addOrder(4, QStringLiteral("Lemonade"), QStringLiteral("Noodles"));
        const int since = lastJobId();

        int connectsDuringCycle = 0;
        QTimer::singleShot(0, &window, [&] {
            if (window.FProcessing) {
                ++connectsDuringCycle;
                window.btnConnectClick();
            }
        });
        window.ProcessOrders();
        QCOMPARE(connectsDuringCycle, 1);
        QVERIFY(!window.FProcessing);
        QVERIFY(window.conMain.connected());
        QCOMPARE(m_sales->markLog(),
                 QStringList({QStringLiteral("Lemonade"), QStringLiteral("Noodles")}));
        QCOMPARE(ticketsSince(since).size(), 2);
        QVERIFY(boxes.requests.empty());
        QCOMPARE(window.lblPrintingStatus->text(), QStringLiteral("Waiting Orders..."));
    }

    // File -> Exit while a cycle waits: the cycle stops at once; nothing more is marked or
    // printed, and no connection is opened again.
    void exitWhileACycleWaits()
    {
        ProgramFolderFixture folder;
        writeFolder(folder);
        BoxRecorder boxes(MessageBox::Answer::Yes);
        TfrmMain window(optionsFor(folder));
        window.FormCreate();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.Timer1->stop();
        addOrder(6, QStringLiteral("Milk"), QStringLiteral("Cake"));
        const int since = lastJobId();

        QTimer::singleShot(0, &window, [&] { window.mniExit->trigger(); });
        QVERIFY_THROWS_EXCEPTION(SilentAbort, window.ProcessOrders());
        QVERIFY(!window.FProcessing);
        QVERIFY(!window.conMain.connected());
        QVERIFY(m_sales->marked().isEmpty());
        QCOMPARE(ticketsSince(since).size(), 0);
    }

    // A ticket whose template never finishes (its text object's toString loops for ever):
    // while the render worker prepares it, window events run and a second cycle does not
    // start; File -> Exit ends the wait at once: the worker is killed, nothing is printed and
    // nothing marked.
    void exitWhileATicketIsPrepared()
    {
        ProgramFolderFixture folder;
        writeFolder(folder);
        BoxRecorder boxes(MessageBox::Answer::Yes);
        TfrmMain window(optionsFor(folder));
        report::worker::RenderLimits limits;
        limits.time = std::chrono::seconds(60);
        window.tickets().worker().setLimits(limits);
        window.FormCreate();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.Timer1->stop();

        QFile hanging(folder.file(QStringLiteral("KitchenOrder.fr3")));
        QVERIFY(hanging.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(hanging.readAll());
        hanging.close();
        text.replace(QStringLiteral("<content>KITCHEN ORDER</content>"),
                     QStringLiteral("<content>[({toString(){while(true){}}})]</content>"));
        QVERIFY(hanging.open(QIODevice::WriteOnly | QIODevice::Truncate));
        hanging.write(text.toUtf8());
        hanging.close();
        addOrder(8, QStringLiteral("Water"), QStringLiteral("Bread"));
        const int since = lastJobId();

        bool waitedForTheWorker = false;
        qint64 workerPid = 0;
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(50);
        QTimer::singleShot(1500, &window, [&] {
            waitedForTheWorker = window.FProcessing && window.tickets().worker().waiting();
            workerPid = window.tickets().worker().workerProcessId();
            // A tick meanwhile starts no second cycle.
            window.Timer1Timer();
            window.mniExit->trigger();
        });
        QElapsedTimer clock;
        clock.start();
        QVERIFY_THROWS_EXCEPTION(SilentAbort, window.ProcessOrders());
        QVERIFY(waitedForTheWorker);
        QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(workerPid > 0);
        QCOMPARE(window.tickets().worker().workerProcessId(), 0);
        QVERIFY(!window.tickets().worker().waiting());
        QVERIFY(!window.FProcessing);
        QVERIFY(m_sales->marked().isEmpty());
        QCOMPARE(m_sales->markLog(), QStringList());
        QCOMPARE(ticketsSince(since).size(), 0);
        QCOMPARE(boxes.requests.size(), size_t(1));
        QCOMPARE(boxes.requests[0].text, QStringLiteral("Are you sure?"));
    }

    // A server that never answers: while the connect waits, window events run (a queued
    // one here), a second connect is not started, and File -> Exit still ends the program.
    void deafServerKeepsTheWindowResponsive()
    {
        QTcpServer deaf;
        QVERIFY(deaf.listen(QHostAddress::LocalHost));
        ProgramFolderFixture folder;
        folder.writeLogo();
        folder.writeConfig(QStringLiteral("127.0.0.1"), deaf.serverPort(), m_db, m_server->user,
                           m_server->password);
        BoxRecorder boxes(MessageBox::Answer::Yes);
        TfrmMain window(optionsFor(folder));
        window.conMain.setConnectTimeout(std::chrono::seconds(20));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        bool ranWhileConnecting = false;
        QTimer::singleShot(300, &window, [&] {
            ranWhileConnecting = window.conMain.connecting();
            // A click on Connect and a tick while the attempt waits start nothing.
            window.btnConnectClick();
            window.Timer1Timer();
            window.mniExit->trigger();
        });
        QElapsedTimer clock;
        clock.start();
        window.FormCreate();
        QVERIFY(ranWhileConnecting);
        // Exit ended the attempt long before its time-out.
        QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!window.conMain.connected());
        QVERIFY(!window.conMain.connecting());
        QVERIFY(!window.isVisible());
        QVERIFY(!window.Timer1->isActive());
        QCOMPARE(boxes.requests.size(), size_t(1));
        QCOMPARE(boxes.requests[0].text, QStringLiteral("Are you sure?"));
    }

    // An error that ends every cycle (a result column of the wrong type) is shown once per
    // tick at most: while its box is open (the start-up's or a tick's), ticks keep coming but
    // open no second box.
    void errorBoxesDoNotPileUp()
    {
        const QString db = m_server->createDatabase(QStringLiteral("window_boxes"));
        m_server->exec(db, QStringLiteral("alter table arinv_item alter column arinvoice_id "
                                          "type bigint"));
        ProgramFolderFixture folder;
        folder.writeLogo();
        folder.writeConfig(m_server->host, m_server->port, db, m_server->user, m_server->password);
        folder.addPrinter(QStringLiteral("Kitchen"), QStringLiteral("1"));

        std::vector<MessageBox::Request> shown;
        int depth = 0;
        int shownWhileOpen = 0;
        int ticksWhileOpen = 0;
        TfrmMain* w = nullptr;
        auto previous = MessageBox::setTestHook([&](const MessageBox::Request& r) {
            shown.push_back(r);
            if (depth > 0)
                ++shownWhileOpen;
            if (shown.size() <= 2 && depth == 0) {
                // The operator leaves the box open for a while: the start-up's box, then the
                // box of a tick.
                w->Timer1->setInterval(100);
                ++depth;
                QElapsedTimer open;
                open.start();
                const QMetaObject::Connection counting = QObject::connect(
                    w->Timer1, &dispatch::PollTimer::timeout, [&] { ++ticksWhileOpen; });
                while (open.elapsed() < 1500)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                QObject::disconnect(counting);
                --depth;
            }
            return MessageBox::Answer::Ok;
        });
        {
            TfrmMain window(optionsFor(folder));
            w = &window;
            window.FormCreate();
            // The start-up cycle met the error already, and no tick added a box while its box
            // was open.
            QCOMPARE(shown.size(), size_t(1));
            QTRY_VERIFY_WITH_TIMEOUT(shown.size() >= 3, 10000);
            window.Timer1->stop();
        }
        MessageBox::setTestHook(previous);
        QVERIFY(ticksWhileOpen >= 6);
        QCOMPARE(shownWhileOpen, 0);
        for (const auto& r : shown) {
            QCOMPARE(r.kind, MessageBox::Kind::Error);
            QVERIFY2(r.text.contains(QStringLiteral("arinvoice_id")), qPrintable(r.text));
        }
    }
};

QTEST_MAIN(TestMainFormDispatch)
#include "tst_mainform_dispatch.moc"
