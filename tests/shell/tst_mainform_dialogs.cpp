// The main window's Database Setup and Print Setting commands against the real PostgreSQL
// and CUPS of the fixtures: what happens to the connection and the printer rows after OK and
// after Cancel.

#include "PgTestServer.h"
#include "config/ui/ConnectionForm.h"
#include "report/worker/RenderWorkerClient.h"
#include "routing/ui/AddPrinterForm.h"
#include "routing/ui/PrintSettingForm.h"
#include "shell/MainForm.h"
#include "support/BoxRecorder.h"
#include "support/CupsCapture.h"
#include "support/ModalDriver.h"
#include "support/ProgramFolder.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

using namespace kalvo;
using namespace kalvo::test;
using config::TfrmConnection;
using routing::TfrmAddPrinter;
using routing::TfrmPrintSetting;

class TestMainFormDialogs : public QObject
{
    Q_OBJECT

    std::unique_ptr<PgTestServer> m_server;
    QString m_db;

    static TfrmMain::Options optionsFor(const ProgramFolderFixture& folder)
    {
        return {folder.path(), [] { return QSize(1024, 768); }, {}};
    }

    void writeFolder(ProgramFolderFixture& folder, int port)
    {
        folder.writeLogo();
        folder.writeConfig(m_server->host, port, m_db, m_server->user, m_server->password);
        folder.addPrinter(QStringLiteral("Kitchen"), QStringLiteral("1"));
    }

private slots:
    void initTestCase()
    {
        if (!cupsFixtureRunning())
            QFAIL("The CUPS fixture is not running: run the tests through scripts/test.sh.");
        m_server = std::make_unique<PgTestServer>();
        m_db = m_server->createDatabase(QStringLiteral("dialogs"));
    }

    void menuEntries()
    {
        ProgramFolderFixture folder;
        TfrmMain window(optionsFor(folder));
        QVERIFY(window.DatabaseSetup1->isEnabled());
        QVERIFY(window.PrintSetting1->isEnabled());
        QVERIFY(window.Preferences1->isEnabled());
        QVERIFY(window.ReportDesigner1->isEnabled());
    }

    // OK without any change writes nothing and still reconnects.
    void databaseSetupOkWithoutChangeReconnects()
    {
        ProgramFolderFixture folder;
        writeFolder(folder, m_server->port);
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        window.FormCreate();
        QVERIFY(window.conMain.connected());
        const auto closes = window.conMain.closeCount();
        const QString before = sqliteValue(folder.configDb(), QStringLiteral("select * from "
                                                                             "config"));
        QPointer<TfrmConnection> shown;
        whenModal<TfrmConnection>([&](TfrmConnection* d) {
            shown = d;
            click(d->btnOK);
        });
        window.DatabaseSetup1->trigger();
        QVERIFY(shown.isNull()); // destroyed when the command ended
        QCOMPARE(window.conMain.closeCount(), closes + 1);
        QVERIFY(window.conMain.connected());
        QCOMPARE(sqliteValue(folder.configDb(), QStringLiteral("select * from config")), before);
        QVERIFY(boxes.requests.empty());
    }

    // After a start whose connect failed, OK with the right port connects and shows the new
    // values; the poll timer stays off. Cancel touches neither config.db nor the connection.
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
        writeFolder(folder, 1);
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        window.FormCreate();
        QVERIFY(!window.conMain.connected());
        const auto closes = window.conMain.closeCount();
        whenModal<TfrmConnection>([&](TfrmConnection* d) {
            d->editPort->selectAll();
            QTest::keyClicks(d->editPort, QString::number(m_server->port));
            click(ok ? d->btnOK : d->btnCancel);
        });
        window.DatabaseSetup1->trigger();
        QVERIFY(boxes.requests.empty());
        QCOMPARE(sqliteValue(folder.configDb(), QStringLiteral("select port from config")),
                 QString::number(ok ? m_server->port : 1));
        QCOMPARE(window.conMain.connected(), ok);
        QCOMPARE(window.lblDBStatus->text(),
                 ok ? QStringLiteral("Connected") : QStringLiteral("Disconnected"));
        QCOMPARE(window.editPort->text(), QString::number(ok ? m_server->port : 1));
        QCOMPARE(window.lblNumOfPrinters->text(), ok ? QStringLiteral("1") : QString());
        if (!ok)
            QCOMPARE(window.conMain.closeCount(), closes);
        QVERIFY(!window.Timer1->isActive());
    }

    // The start-up's connect still waits on a server that never answers when the operator
    // opens Database Setup and sets the right port: OK connects with the new settings, not
    // after the old attempt has run out its time with the old ones. The panel tells the
    // connection as it is.
    void databaseSetupOkWhileAConnectWaits()
    {
        QTcpServer deaf;
        QVERIFY(deaf.listen(QHostAddress::LocalHost));
        ProgramFolderFixture folder;
        folder.writeLogo();
        folder.writeConfig(QStringLiteral("127.0.0.1"), deaf.serverPort(), m_db, m_server->user,
                           m_server->password);
        folder.addPrinter(QStringLiteral("Kitchen"), QStringLiteral("1"));
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        window.conMain.setConnectTimeout(std::chrono::seconds(20));
        whenModal<TfrmConnection>([&](TfrmConnection* d) {
            d->editServer->selectAll();
            QTest::keyClicks(d->editServer, m_server->host);
            d->editPort->selectAll();
            QTest::keyClicks(d->editPort, QString::number(m_server->port));
            click(d->btnOK);
        });
        bool openedWhileConnecting = false;
        QTimer::singleShot(300, &window, [&] {
            openedWhileConnecting = window.conMain.connecting();
            window.DatabaseSetup1->trigger();
        });
        window.FormCreate();
        QVERIFY(openedWhileConnecting);
        QVERIFY(boxes.requests.empty());
        QCOMPARE(sqliteValue(folder.configDb(), QStringLiteral("select port from config")),
                 QString::number(m_server->port));
        QVERIFY(!window.conMain.connecting());
        QVERIFY(window.conMain.connected());
        QCOMPARE(window.conMain.settings().port, m_server->port);
        QCOMPARE(window.lblDBStatus->text(), QStringLiteral("Connected"));
        QVERIFY(window.btnConnect->isHidden());
        QCOMPARE(window.lblNumOfPrinters->text(), QStringLiteral("1"));
    }

    // Print Setting's changes are in config.db at once; the main window takes the printer rows
    // with the connect after OK, and after Cancel keeps the ones it had.
    void printSettingReloadsOnlyAfterOk_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::newRow("OK") << true;
        QTest::newRow("Cancel") << false;
    }

    void printSettingReloadsOnlyAfterOk()
    {
        QFETCH(bool, ok);
        ProgramFolderFixture folder;
        writeFolder(folder, m_server->port);
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        window.FormCreate();
        QCOMPARE(window.lblNumOfPrinters->text(), QStringLiteral("1"));
        const auto closes = window.conMain.closeCount();
        whenModal<TfrmPrintSetting>([&](TfrmPrintSetting* d) {
            whenModal<TfrmAddPrinter>([](TfrmAddPrinter* a) {
                a->cboPrinter->setCurrentIndex(a->cboPrinter->findText(QStringLiteral("Bar")));
                click(a->btnOK);
            });
            click(d->btnAdd);
            click(ok ? d->btnOK : d->btnCancel);
        });
        window.PrintSetting1->trigger();
        QVERIFY(boxes.requests.empty());
        QCOMPARE(sqliteValue(folder.configDb(), QStringLiteral("select count(*) from printer")),
                 QStringLiteral("2"));
        QCOMPARE(window.lblNumOfPrinters->text(), ok ? QStringLiteral("2") : QStringLiteral("1"));
        QCOMPARE(window.qryPrinter.count(), ok ? 2 : 1);
        QCOMPARE(window.conMain.closeCount(), ok ? closes + 1 : closes);
    }

    // A tick's cycle runs inside Print Setting's loop and lets its events through while a
    // ticket waits for the render worker. A button that opens a window meanwhile (here Add,
    // and its printer dialog) runs once the ticket's wait is over: on top of the wait, the
    // window would hold that ticket, and every one after it, until closed.
    void printSettingButtonsWaitForATicket()
    {
        ProgramFolderFixture folder;
        writeFolder(folder, m_server->port);
        folder.writeTemplate(1000);
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        window.FormCreate();
        QVERIFY(window.conMain.connected());
        window.Timer1->stop();
        window.tblOrderItem.open();
        server::OrderLine line;
        line.arinvoice_id = 1;
        line.item_name = QStringLiteral("Fish soup");
        line.quantity = 1;
        window.tblOrderItem.append(line);

        bool chosenDuringTheWait = false;
        bool ticketWaitedUnderIt = true;
        std::shared_ptr<bool> added;
        whenModal<TfrmPrintSetting>([&](TfrmPrintSetting* d) {
            added = whenModal<TfrmAddPrinter>([&](TfrmAddPrinter* a) {
                ticketWaitedUnderIt = window.tickets().worker().waiting();
                click(a->btnCancel);
            });
            QTimer::singleShot(300, d, [&] {
                chosenDuringTheWait = window.tickets().worker().waiting();
                click(d->btnAdd);
            });
            window.tickets().prepareTicket(window.tblOrderItem, QStringLiteral("Kitchen"),
                                           QDateTime::currentDateTime());
            QTRY_VERIFY(*added);
            click(d->btnCancel);
        });
        window.PrintSetting1->trigger();
        QVERIFY(chosenDuringTheWait);
        QVERIFY(added && *added);
        QVERIFY(!ticketWaitedUnderIt);
        QVERIFY(boxes.requests.empty());
    }

    // A tick's connect started inside Print Setting lets its events through as well: a button
    // that opens a window meanwhile runs once the attempt is over, or the window would keep
    // the attempt, and every ticket after it, waiting until closed. A connect that already
    // waited when the dialog opened waits under it anyway: the buttons run at once.
    void printSettingButtonsAndAConnect_data()
    {
        QTest::addColumn<bool>("connectUnderTheDialog");
        QTest::newRow("connect started inside the dialog") << false;
        QTest::newRow("connect waiting when the dialog opened") << true;
    }

    void printSettingButtonsAndAConnect()
    {
        QFETCH(bool, connectUnderTheDialog);
        ProgramFolderFixture folder;
        QTcpServer deaf;
        QVERIFY(deaf.listen(QHostAddress::LocalHost));
        folder.writeLogo();
        folder.writeConfig(m_server->host, deaf.serverPort(), m_db, m_server->user,
                           m_server->password);
        // No item types: opening the dialog reads nothing from the server.
        folder.addPrinter(QStringLiteral("Kitchen"));
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        window.conMain.setConnectTimeout(std::chrono::milliseconds(1500));
        if (!connectUnderTheDialog) {
            // The first connect gives up before the dialog opens; a tick starts the next.
            window.FormCreate();
            window.Timer1->stop();
            QVERIFY(!window.conMain.connected());
        }

        bool chosenDuringTheConnect = false;
        bool openedDuringTheConnect = false;
        std::shared_ptr<bool> added;
        whenModal<TfrmPrintSetting>([&](TfrmPrintSetting* d) {
            added = whenModal<TfrmAddPrinter>([&](TfrmAddPrinter* a) {
                openedDuringTheConnect = window.conMain.connecting();
                click(a->btnCancel);
            });
            QTimer::singleShot(300, d, [&] {
                chosenDuringTheConnect = window.conMain.connecting();
                click(d->btnAdd);
            });
            if (!connectUnderTheDialog)
                window.TryReconnect();
            QTRY_VERIFY(added && *added);
            click(d->btnCancel);
        });
        if (connectUnderTheDialog) {
            QTimer::singleShot(100, &window, [&] { window.PrintSetting1->trigger(); });
            window.FormCreate();
            window.Timer1->stop();
        } else {
            window.PrintSetting1->trigger();
        }
        QVERIFY(chosenDuringTheConnect);
        QVERIFY(added && *added);
        QCOMPARE(openedDuringTheConnect, connectUnderTheDialog);
        QVERIFY(boxes.requests.empty());
    }

    // Remove chosen while a ticket waits under Print Setting is held back, and it removes the
    // printer it was chosen for: a click on another printer, on OK, or the space bar pressed
    // again, before it runs neither moves it to that printer nor drops it.
    void printSettingHeldRemoveKeepsItsPrinter_data()
    {
        QTest::addColumn<QString>("then");
        QTest::newRow("other printer clicked") << QStringLiteral("select");
        QTest::newRow("OK clicked") << QStringLiteral("ok");
        QTest::newRow("Space pressed again") << QStringLiteral("space");
    }

    void printSettingHeldRemoveKeepsItsPrinter()
    {
        QFETCH(QString, then);
        ProgramFolderFixture folder;
        writeFolder(folder, m_server->port);
        folder.addPrinter(QStringLiteral("Bar"));
        folder.writeTemplate(1000);
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        window.FormCreate();
        QVERIFY(window.conMain.connected());
        window.Timer1->stop();
        window.tblOrderItem.open();
        server::OrderLine line;
        line.arinvoice_id = 1;
        line.item_name = QStringLiteral("Fish soup");
        line.quantity = 1;
        window.tblOrderItem.append(line);

        bool chosenDuringTheWait = false;
        QString chosenFor;
        whenModal<TfrmPrintSetting>([&](TfrmPrintSetting* d) {
            QTimer::singleShot(300, d, [&] {
                chosenDuringTheWait = window.tickets().worker().waiting();
                chosenFor = d->data.currentRow()->printer_name;
                click(d->btnRemove);
                if (then == QLatin1String("ok")) {
                    click(d->btnOK);
                } else if (then == QLatin1String("space")) {
                    QTest::keyClick(d->focusWidget() ? d->focusWidget() : d, Qt::Key_Space);
                } else {
                    const QModelIndex other = d->cxGrid1->model()->index(1 - d->data.current(), 0);
                    QTest::mouseClick(d->cxGrid1->viewport(), Qt::LeftButton, {},
                                      d->cxGrid1->visualRect(other).center());
                }
            });
            window.tickets().prepareTicket(window.tblOrderItem, QStringLiteral("Kitchen"),
                                           QDateTime::currentDateTime());
            QTRY_VERIFY(!d->isVisible() || d->data.qryPrinter.count() == 1);
            if (d->isVisible())
                click(d->btnCancel);
        });
        window.PrintSetting1->trigger();
        QVERIFY(chosenDuringTheWait);
        QVERIFY(!chosenFor.isEmpty());
        QVERIFY(boxes.requests.empty());
        const QString left = chosenFor == QLatin1String("Bar") ? QStringLiteral("Kitchen")
                                                                : QStringLiteral("Bar");
        QCOMPARE(sqliteValue(folder.configDb(),
                             QStringLiteral("select group_concat(printer_name) from printer")),
                 left);
    }
};

QTEST_MAIN(TestMainFormDialogs)
#include "tst_mainform_dialogs.moc"
