// The main window's menu commands against the real PostgreSQL and CUPS of the fixtures: what
// happens to the connection and the printer rows after OK and after Cancel in Database Setup
// and Print Setting, and that no command, dialog or designer window holds the service: a
// ticket on its way prints, and a connect on its way ends, while it is open.

#include "PgTestServer.h"
#include "config/ui/ConnectionForm.h"
#include "config/ui/PreferencesForm.h"
#include "dispatch/SalesFixture.h"
#include "report/designer/PreviewWindow.h"
#include "report/designer/ReportDesigner.h"
#include "report/print/PrintQueue.h"
#include "report/worker/RenderWorkerClient.h"
#include "routing/ui/AddPrinterForm.h"
#include "routing/ui/PrintSettingForm.h"
#include "routing/ui/SelectItemTypeForm.h"
#include "shell/MainForm.h"
#include "support/BoxRecorder.h"
#include "support/CupsJobs.h"
#include "support/MainFormOptions.h"
#include "support/MainWindowParts.h"
#include "support/ModalDriver.h"
#include "support/ProgramFolder.h"
#include "support/ServerGate.h"
#include "support/ServiceFolder.h"
#include "support/StoppedProcess.h"
#include "support/StoppedSpooler.h"

#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTcpServer>
#include <QTest>

using namespace kalvo;
using namespace kalvo::test;
using config::TfrmConnection;
using routing::TfrmAddPrinter;
using routing::TfrmPrintSetting;
using routing::TfrmSelectItemType;

namespace {

// The printers as the window's thread lists them: without the spooler, so that a test may
// stop the spooler under a ticket and still open the dialogs that list printers. Tickets
// still go to the fixture's queues.
struct Printers final : report::PrinterSource
{
    report::InstalledPrinters read() override
    {
        return {{QStringLiteral("Kitchen"), QStringLiteral("Bar"), QStringLiteral("Pastry")},
                QStringLiteral("Kitchen")};
    }
};

// Connected, and the cycle the connect started has ended.
bool idleAndConnected(TfrmMain& window)
{
    return partsOf(window).conMain().connected() && !partsOf(window).conMain().connecting() &&
           !partsOf(window).FProcessing();
}

QAction* menuCommand(TfrmMain& window, const QString& text)
{
    for (QAction* action : partsOf(window).File1()->actions())
        if (QString(action->text()).remove(u'&') == text)
            return action;
    return nullptr;
}

} // namespace

class TestMainFormDialogs : public QObject
{
    Q_OBJECT

    std::unique_ptr<PgTestServer> m_server;
    QString m_db;
    std::unique_ptr<SalesFixture> m_sales;

    // A program folder with one printer, whose config.db points at the fixture's database
    // on port (the fixture's when 0).
    ServiceFolder serviceFolder(int port = 0) const
    {
        return {.database = m_db,
                .printers = {{QStringLiteral("Kitchen"), QStringLiteral("1")}},
                .port = port};
    }

private slots:
    void initTestCase()
    {
        if (!cupsFixtureRunning())
            QFAIL("The CUPS fixture is not running: run the tests through scripts/test.sh.");
        m_server = std::make_unique<PgTestServer>();
        m_db = m_server->createDatabase(QStringLiteral("dialogs"));
        m_sales = std::make_unique<SalesFixture>(*m_server, m_db);
    }

    void init() { m_sales->clearOrders(); }
    // A test that failed with the scheduler stopped must not leave it so for the next one.
    void cleanup() { StoppedSpooler::resumeAlways(); }

    void menuEntries()
    {
        ProgramFolderFixture folder;
        TfrmMain window(optionsFor(folder));
        QVERIFY(partsOf(window).DatabaseSetup1()->isEnabled());
        QVERIFY(partsOf(window).PrintSetting1()->isEnabled());
        QVERIFY(partsOf(window).Preferences1()->isEnabled());
        QVERIFY(partsOf(window).ReportDesigner1()->isEnabled());
    }

    // OK without any change writes nothing and still reconnects.
    void databaseSetupOkWithoutChangeReconnects()
    {
        ProgramFolderFixture folder;
        writeServiceFolder(folder, *m_server, serviceFolder());
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        window.FormCreate();
        QTRY_VERIFY_WITH_TIMEOUT(idleAndConnected(window), 30000);
        const auto closes = partsOf(window).conMain().closeCount();
        const QString before = sqliteValue(folder.configDb(), QStringLiteral("select * from "
                                                                             "config"));
        QPointer<TfrmConnection> shown;
        whenModal<TfrmConnection>([&](TfrmConnection* d) {
            shown = d;
            click(d->btnOK);
        });
        partsOf(window).DatabaseSetup1()->trigger();
        QVERIFY(shown.isNull()); // destroyed when the command ended
        QCOMPARE(partsOf(window).conMain().closeCount(), closes + 1);
        QTRY_VERIFY_WITH_TIMEOUT(idleAndConnected(window), 30000);
        QCOMPARE(sqliteValue(folder.configDb(), QStringLiteral("select * from config")), before);
        QVERIFY(boxes.requests.empty());
    }

    // After a start whose connect failed, OK with the right port connects, shows the new
    // values and polls (a cycle runs at once, the timer is on). Cancel touches neither
    // config.db, the connection nor the timer.
    void databaseSetupNewSettings_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::newRow("OK") << true;
        QTest::newRow("Cancel") << false;
    }

    void databaseSetupNewSettings()
    {
        QFETCH(bool, ok);
        ProgramFolderFixture folder;
        writeServiceFolder(folder, *m_server, serviceFolder(1));
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        window.FormCreate();
        QTRY_VERIFY_WITH_TIMEOUT(
            partsOf(window).problems().has(dispatch::ProblemList::Subject::Server), 30000);
        QVERIFY(!partsOf(window).conMain().connected());
        // Whatever switched the timer off, OK switches it on again.
        partsOf(window).Timer1()->stop();
        const auto closes = partsOf(window).conMain().closeCount();
        whenModal<TfrmConnection>([&](TfrmConnection* d) {
            d->editPort->selectAll();
            QTest::keyClicks(d->editPort, QString::number(m_server->port));
            click(ok ? d->btnOK : d->btnCancel);
        });
        partsOf(window).DatabaseSetup1()->trigger();
        if (ok)
            QTRY_VERIFY_WITH_TIMEOUT(idleAndConnected(window), 30000);
        QVERIFY(boxes.requests.empty());
        QCOMPARE(sqliteValue(folder.configDb(), QStringLiteral("select port from config")),
                 QString::number(ok ? m_server->port : 1));
        QCOMPARE(partsOf(window).conMain().connected(), ok);
        QCOMPARE(partsOf(window).lblDBStatus()->text(),
                 ok ? QStringLiteral("Connected") : QStringLiteral("Disconnected"));
        QCOMPARE(partsOf(window).editPort()->text(), QString::number(ok ? m_server->port : 1));
        QCOMPARE(partsOf(window).lblNumOfPrinters()->text(), ok ? QStringLiteral("1") : QString());
        QCOMPARE(partsOf(window).problems().entries().empty(), ok);
        QCOMPARE(partsOf(window).Timer1()->isActive(), ok);
        QCOMPARE(partsOf(window).cycle().lastCycleTime().isValid(), ok);
        if (!ok)
            QCOMPARE(partsOf(window).conMain().closeCount(), closes);
    }

    // The start-up's connect still waits on a server that never answers when the operator
    // opens Database Setup and sets the right port: OK connects with the new settings, not
    // after the old attempt has run out its time with the old ones.
    void databaseSetupOkWhileAConnectWaits()
    {
        QTcpServer deaf;
        QVERIFY(deaf.listen(QHostAddress::LocalHost));
        ProgramFolderFixture folder;
        ServiceFolder setup = serviceFolder(deaf.serverPort());
        setup.host = QStringLiteral("127.0.0.1");
        writeServiceFolder(folder, *m_server, setup);
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        partsOf(window).conMain().setConnectTimeout(std::chrono::seconds(60));
        window.FormCreate();
        QVERIFY(partsOf(window).conMain().connecting());
        bool openedWhileConnecting = false;
        whenModal<TfrmConnection>([&](TfrmConnection* d) {
            openedWhileConnecting = partsOf(window).conMain().connecting();
            d->editServer->selectAll();
            QTest::keyClicks(d->editServer, m_server->host);
            d->editPort->selectAll();
            QTest::keyClicks(d->editPort, QString::number(m_server->port));
            click(d->btnOK);
        });
        partsOf(window).DatabaseSetup1()->trigger();
        QVERIFY(openedWhileConnecting);
        QTRY_VERIFY_WITH_TIMEOUT(idleAndConnected(window), 30000);
        QVERIFY(boxes.requests.empty());
        QCOMPARE(sqliteValue(folder.configDb(), QStringLiteral("select port from config")),
                 QString::number(m_server->port));
        QCOMPARE(partsOf(window).conMain().settings().port, m_server->port);
        QCOMPARE(partsOf(window).lblDBStatus()->text(), QStringLiteral("Connected"));
        QVERIFY(partsOf(window).btnConnect()->isHidden());
        QCOMPARE(partsOf(window).lblNumOfPrinters()->text(), QStringLiteral("1"));
        QVERIFY(partsOf(window).problems().entries().empty());
    }

    // Print Setting's changes are in config.db at once, and the main window takes the printer
    // rows however the dialog closes: a printer added and given an item type gets that item
    // type's lines at the next poll. OK also reconnects and polls at once (the timer on, a
    // cycle at once); Cancel leaves the link and the timer as they were.
    void printSettingChangesReachTheNextPoll_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::newRow("OK") << true;
        QTest::newRow("Cancel") << false;
    }

    void printSettingChangesReachTheNextPoll()
    {
        QFETCH(bool, ok);
        m_server->exec(m_db, QStringLiteral("insert into item_type select 2, 'Minuman' where "
                                            "not exists (select 1 from item_type where "
                                            "item_type_id = 2)"));
        ProgramFolderFixture folder;
        writeServiceFolder(folder, *m_server, serviceFolder());
        folder.writeTemplate();
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        window.FormCreate();
        QTRY_VERIFY_WITH_TIMEOUT(idleAndConnected(window), 30000);
        QCOMPARE(partsOf(window).lblNumOfPrinters()->text(), QStringLiteral("1"));
        const auto closes = partsOf(window).conMain().closeCount();
        partsOf(window).Timer1()->stop();
        const QDateTime lastCycle = partsOf(window).cycle().lastCycleTime();
        whenModal<TfrmPrintSetting>([&](TfrmPrintSetting* d) {
            whenModal<TfrmAddPrinter>([](TfrmAddPrinter* a) {
                a->cboPrinter->setCurrentIndex(a->cboPrinter->findText(QStringLiteral("Bar")));
                click(a->btnOK);
            });
            click(d->btnAdd);
            whenModal<TfrmSelectItemType>([](TfrmSelectItemType* p) {
                const QAbstractItemModel* model = p->cxGrid1->model();
                for (int row = 0; row < model->rowCount(); ++row) {
                    if (model->index(row, 1).data().toString() == u"Minuman") {
                        p->cxGrid1->setCurrentIndex(model->index(row, 0));
                        QTest::keyClick(p->cxGrid1, Qt::Key_Space);
                    }
                }
                click(p->btnOK);
            });
            click(d->cxButton1);
            click(ok ? d->btnOK : d->btnCancel);
        });
        partsOf(window).PrintSetting1()->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(idleAndConnected(window), 30000);
        QVERIFY(boxes.requests.empty());
        QCOMPARE(sqliteValue(folder.configDb(),
                             QStringLiteral("select group_concat(printer_name || ':' || "
                                            "item_type_ids, ' ') from printer")),
                 QStringLiteral("Kitchen:1 Bar:2"));
        QCOMPARE(partsOf(window).lblNumOfPrinters()->text(), QStringLiteral("2"));
        QCOMPARE(partsOf(window).qryPrinter().count(), 2);
        QCOMPARE(partsOf(window).conMain().closeCount(), ok ? closes + 1 : closes);
        QCOMPARE(partsOf(window).Timer1()->isActive(), ok);
        QCOMPARE(partsOf(window).cycle().lastCycleTime() > lastCycle, ok);

        // The next poll prints the new printer's line on it.
        const int since = lastJobId();
        m_sales->invoice(31, QStringLiteral("INV-31"));
        m_sales->line(31, 1, QStringLiteral("Iced tea"), 2);
        window.Timer1Timer();
        QTRY_VERIFY_WITH_TIMEOUT(m_sales->marked() == QStringList{QStringLiteral("Iced tea")} &&
                                     !partsOf(window).FProcessing(),
                                 30000);
        const QList<CapturedTicket> printed = ticketsSince(since);
        QCOMPARE(printed.size(), 1);
        QCOMPARE(printed[0].printer, QStringLiteral("Bar"));
        QVERIFY(printed[0].text.contains(QStringLiteral("Iced tea")));
        partsOf(window).Timer1()->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!partsOf(window).FProcessing(), 30000);
    }

    // Nothing of the service waits in place, so a menu command opened while the service
    // works runs at once, and its dialog (with the windows its buttons open) holds nothing:
    // a ticket waiting on the render worker or at the spooler prints, a connect to a server
    // that does not answer yet ends, and a tick's cycle runs, all with the dialog still open.
    void commandWhileTheServiceWorks_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("wait");
        for (const QString& command :
             {QStringLiteral("Print Setting..."), QStringLiteral("Preferences..."),
              QStringLiteral("Database Setup..."), QStringLiteral("Report Designer...")}) {
            for (const QString& wait : {QStringLiteral("render worker"), QStringLiteral("spooler"),
                                       QStringLiteral("connect"), QStringLiteral("tick")}) {
                QTest::addRow("%s %s", qPrintable(command.chopped(3)), qPrintable(wait))
                    << command << wait;
            }
        }
    }

    void commandWhileTheServiceWorks()
    {
        QFETCH(QString, command);
        QFETCH(QString, wait);
        std::unique_ptr<ServerGate> gate;
        if (wait == u"connect")
            gate = std::make_unique<ServerGate>(m_server->host, m_server->port,
                                                ServerGate::Mode::Hold);
        ProgramFolderFixture folder;
        // Bar is selected when Print Setting opens, and without item types: opening it reads
        // nothing from the server.
        writeServiceFolder(folder, *m_server,
                           {.database = m_db,
                            .printers = {{QStringLiteral("Bar"), QString()},
                                         {QStringLiteral("Kitchen"), QStringLiteral("1")}},
                            .port = gate ? gate->port() : 0});
        folder.writeTemplate(wait == u"render worker" ? 1000 : 0);
        const auto addOrder = [this] {
            m_sales->invoice(21, QStringLiteral("INV-21"));
            m_sales->line(21, 1, QStringLiteral("Fish soup"), 1);
        };
        if (wait != u"tick")
            addOrder();

        BoxRecorder boxes;
        TfrmMain window({folder.path(), [] { return QSize(1024, 768); },
                         [] { return std::make_unique<Printers>(); }, QStringLiteral("-")});
        // However long the test holds a wait, nothing runs out of time.
        report::worker::RenderLimits limits;
        limits.time = std::chrono::seconds(120);
        limits.startTime = std::chrono::seconds(120);
        limits.scriptTime = std::chrono::seconds(120);
        partsOf(window).tickets().worker().setLimits(limits);
        partsOf(window).tickets().spooler().setDeadline(std::chrono::seconds(120));
        partsOf(window).conMain().setConnectTimeout(std::chrono::seconds(120));
        const int since = lastJobId();
        StoppedSpooler spooler;
        StoppedProcess worker;
        if (wait == u"spooler")
            QVERIFY(spooler.stop());

        window.FormCreate();
        if (wait == u"render worker") {
            QTRY_VERIFY_WITH_TIMEOUT(partsOf(window).tickets().worker().busy() &&
                                         partsOf(window).tickets().worker().workerProcessId() > 0,
                                     30000);
            QVERIFY(worker.stop(partsOf(window).tickets().worker().workerProcessId()));
        } else if (wait == u"spooler") {
            QTRY_VERIFY_WITH_TIMEOUT(partsOf(window).tickets().spooler().pending() > 0, 30000);
        } else if (wait == u"connect") {
            QTRY_VERIFY_WITH_TIMEOUT(gate->arrived() >= 1, 30000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(idleAndConnected(window), 30000);
            partsOf(window).Timer1()->setInterval(200);
        }
        const auto waits = [&] {
            if (wait == u"render worker")
                return partsOf(window).tickets().worker().busy();
            if (wait == u"spooler")
                return partsOf(window).tickets().spooler().pending() > 0;
            if (wait == u"connect")
                return partsOf(window).conMain().connecting();
            return partsOf(window).Timer1()->isActive();
        };
        const auto release = [&] {
            worker.resume();
            spooler.resume();
            if (gate)
                gate->setMode(ServerGate::Mode::Pass);
            if (wait == u"tick")
                addOrder();
        };
        QVERIFY(waits());
        QVERIFY(m_sales->marked().isEmpty());

        bool waitedWhenOpened = false;
        bool waitedUnderItsWindows = false;
        bool printedWithItOpen = false;
        const auto ran = whenModal<QWidget>([&](QWidget* dialog) {
            waitedWhenOpened = waits();
            // Its own buttons and the windows they open, while the service still waits.
            if (auto* d = qobject_cast<TfrmPrintSetting*>(dialog)) {
                whenModal<TfrmAddPrinter>([&](TfrmAddPrinter* a) {
                    waitedUnderItsWindows = waits();
                    a->cboPrinter->setCurrentIndex(
                        a->cboPrinter->findText(QStringLiteral("Pastry")));
                    click(a->btnOK);
                });
                click(d->btnAdd);
                QCOMPARE(d->data.qryPrinter.count(), 3);
                QCOMPARE(d->data.currentRow()->printer_name, QStringLiteral("Pastry"));
                click(d->btnRemove);
                QCOMPARE(d->data.qryPrinter.count(), 2);
            } else if (auto* d = qobject_cast<report::designer::ReportDesigner*>(dialog)) {
                const auto previewed =
                    whenModal<report::designer::PreviewWindow>(
                        [&](report::designer::PreviewWindow* preview) {
                        waitedUnderItsWindows = waits();
                        preview->accept();
                    });
                QAction* preview = nullptr;
                for (QAction* a : d->findChildren<QAction*>())
                    if (a->text() == QStringLiteral("Pre&view"))
                        preview = a;
                QVERIFY(preview);
                preview->trigger();
                QTRY_VERIFY_WITH_TIMEOUT(*previewed, 30000);
            } else if (auto* d = qobject_cast<config::TfrmPreferences*>(dialog)) {
                d->editCheckOrderInterval->selectAll();
                QTest::keyClicks(d->editCheckOrderInterval, QStringLiteral("9"));
                waitedUnderItsWindows = true;
            } else {
                QVERIFY(qobject_cast<TfrmConnection*>(dialog));
                waitedUnderItsWindows = true;
            }
            QVERIFY(waits());

            release();
            QTRY_VERIFY_WITH_TIMEOUT(m_sales->marked() ==
                                             QStringList{QStringLiteral("Fish soup")} &&
                                         !partsOf(window).FProcessing(),
                                     60000);
            printedWithItOpen = dialog->isVisible();

            if (auto* d = qobject_cast<TfrmPrintSetting*>(dialog))
                click(d->btnCancel);
            else if (auto* d = qobject_cast<config::TfrmPreferences*>(dialog))
                click(d->cxButton2);
            else if (auto* d = qobject_cast<TfrmConnection*>(dialog))
                click(d->btnCancel);
            else
                dialog->close();
        });
        QAction* action = menuCommand(window, command);
        QVERIFY(action);
        action->trigger();
        QVERIFY(*ran);
        QVERIFY(waitedWhenOpened);
        QVERIFY(waitedUnderItsWindows);
        QVERIFY(printedWithItOpen);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QVERIFY(partsOf(window).designer() == nullptr);
        QVERIFY2(boxes.requests.empty(), qPrintable(boxes.requests.empty()
                                                        ? QString()
                                                        : boxes.requests.front().text));
        QVERIFY(partsOf(window).problems().entries().empty());
        QVERIFY(partsOf(window).conMain().connected());
        const QList<CapturedTicket> printed = ticketsSince(since);
        QCOMPARE(printed.size(), 1);
        QCOMPARE(printed[0].printer, QStringLiteral("Kitchen"));
        QVERIFY(printed[0].text.contains(QStringLiteral("Fish soup")));
        // Cancel kept what was there.
        QCOMPARE(sqliteValue(folder.configDb(),
                             QStringLiteral("select group_concat(printer_name) from printer")),
                 QStringLiteral("Bar,Kitchen"));
        QCOMPARE(sqliteValue(folder.configDb(),
                             QStringLiteral("select check_order_interval from config")),
                 QStringLiteral("5"));
        partsOf(window).Timer1()->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!partsOf(window).FProcessing(), 30000);
    }
};

QTEST_MAIN(TestMainFormDialogs)
#include "tst_mainform_dialogs.moc"
