// The main window against the real PostgreSQL server of the test fixture: what the status
// panel shows for each way a connect or a statement can end.

#include "PgTestServer.h"
#include "common/ActivityLog.h"
#include "common/ui/MessageBox.h"
#include "shell/MainForm.h"
#include "support/BoxRecorder.h"
#include "support/ProgramFolder.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <memory>

using namespace kalvo;
using kalvo::test::BoxRecorder;
using kalvo::test::PgTestServer;
using kalvo::test::ProgramFolderFixture;

namespace {

QColor colourOf(const QLabel* label)
{
    return label->palette().color(QPalette::WindowText);
}

const QColor green(0, 128, 0);
const QColor maroon(128, 0, 0);

} // namespace

class TestMainFormServer : public QObject
{
    Q_OBJECT

    std::unique_ptr<PgTestServer> m_server;
    QString m_db;

    // A program folder whose config.db points at the fixture's database.
    void writeFolder(ProgramFolderFixture& folder, const QString& password)
    {
        folder.writeLogo();
        folder.writeConfig(m_server->host, m_server->port, m_db, m_server->user, password);
        folder.addPrinter(QStringLiteral("Kitchen"), QStringLiteral("1,2"));
        folder.addPrinter(QStringLiteral("Bar"));
    }

    static TfrmMain::Options optionsFor(const ProgramFolderFixture& folder)
    {
        return {folder.path(), [] { return QSize(1024, 768); }, {}};
    }

private slots:
    void initTestCase()
    {
        m_server = std::make_unique<PgTestServer>();
        m_db = m_server->createDatabase(QStringLiteral("shell"));
    }

    void startWithServerReachable()
    {
        ProgramFolderFixture folder;
        writeFolder(folder, m_server->password);
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        window.FormCreate();
        QVERIFY(boxes.requests.empty());
        QVERIFY(window.conMain.connected());
        QCOMPARE(window.lblDBStatus->text(), QStringLiteral("Connected"));
        QCOMPARE(colourOf(window.lblDBStatus), green);
        QCOMPARE(window.lblNumOfPrinters->text(), QStringLiteral("2"));
        QVERIFY(window.btnConnect->isHidden());
        QCOMPARE(window.lblPrintingStatus->text(), QStringLiteral("Waiting Orders..."));
        QCOMPARE(window.qryPrinter.rows()[0].printer_name, QStringLiteral("Bar"));
    }

    void startFails_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("closed port") << QStringLiteral("port");
        QTest::newRow("wrong password") << QStringLiteral("password");
        QTest::newRow("wrong database") << QStringLiteral("database");
        // libpq would try each host of a list; the service reaches one server over TCP.
        QTest::newRow("two hosts") << QStringLiteral("hosts");
    }

    void startFails()
    {
        QFETCH(QString, what);
        ProgramFolderFixture folder;
        folder.writeLogo();
        const QString wrongPassword = QStringLiteral("not-the-password");
        folder.writeConfig(
            what == u"hosts" ? m_server->host + u',' + m_server->host : m_server->host,
            what == u"port" ? 1 : m_server->port,
            what == u"database" ? QStringLiteral("no_such_db") : m_db, m_server->user,
            what == u"password" ? wrongPassword : m_server->password);
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        window.FormCreate();
        // A server problem never opens a box.
        QVERIFY(boxes.requests.empty());
        QVERIFY(!window.conMain.connected());
        QCOMPARE(window.lblDBStatus->text(), QStringLiteral("Disconnected"));
        QCOMPARE(colourOf(window.lblDBStatus), maroon);
        QCOMPARE(window.lblPrintingStatus->text(), QStringLiteral("Trying connect to server..."));
        QVERIFY(!window.btnConnect->isHidden());
        // Only a successful connect sets the printer count.
        QCOMPARE(window.lblNumOfPrinters->text(), QString());
        QVERIFY(!window.qryPrinter.isOpen());
        QVERIFY(!window.Timer1->isActive());
    }

    void connectLineHidesThePassword_data()
    {
        QTest::addColumn<bool>("databaseAsPassword");
        // The password was also given as the database name, and that database exists: the
        // activity log's connect line shows neither.
        QTest::newRow("password as the database") << true;
        // The password shares words with the line: those stay, they show nothing of it.
        QTest::newRow("password of the line's words") << false;
    }

    void connectLineHidesThePassword()
    {
        QFETCH(bool, databaseAsPassword);
        const QString password =
            databaseAsPassword ? m_db : QStringLiteral("connected to the server, database");
        const QString role = QStringLiteral("kalvo_shell_masked_password");
        m_server->exec(QStringLiteral("postgres"),
                       QStringLiteral("drop role if exists %1; create role %1 login password '%2'")
                           .arg(role, password));
        ProgramFolderFixture folder;
        folder.writeLogo();
        folder.writeConfig(m_server->host, m_server->port, m_db, role, password);
        const QString logPath = folder.file(QStringLiteral("activity.log"));
        ActivityLog::install(logPath);
        auto restore = qScopeGuard([] { ActivityLog::uninstall(); });
        BoxRecorder boxes;
        {
            TfrmMain window(optionsFor(folder));
            window.FormCreate();
            QVERIFY(window.conMain.connected());
        }
        restore.dismiss();
        ActivityLog::uninstall();
        QFile log(logPath);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        const qsizetype at = text.indexOf(QLatin1String("connected to the server"));
        QVERIFY2(at >= 0, qPrintable(text));
        const QString line = text.mid(at).section(u'\n', 0, 0);
        if (databaseAsPassword) {
            QVERIFY2(line.endsWith(QLatin1String("database ********")), qPrintable(line));
            for (qsizetype k = 0; k + 4 <= m_db.size(); ++k)
                QVERIFY2(!line.contains(m_db.mid(k, 4)), qPrintable(line));
        } else {
            QCOMPARE(line, QStringLiteral("connected to the server %1, database %2")
                               .arg(m_server->host, m_db));
        }
    }

    // The operator mends the settings and clicks Connect: the button goes, the count comes.
    void connectButtonAfterAFailedStart()
    {
        ProgramFolderFixture folder;
        folder.writeLogo();
        folder.writeConfig(m_server->host, 1, m_db, m_server->user, m_server->password);
        folder.addPrinter(QStringLiteral("Kitchen"));
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        window.FormCreate();
        QVERIFY(!window.btnConnect->isHidden());

        kalvo::test::sqliteExec(folder.configDb(),
                                QStringLiteral("update config set port = %1").arg(m_server->port));
        QTest::mouseClick(window.btnConnect, Qt::LeftButton);
        QVERIFY(boxes.requests.empty());
        QVERIFY(window.conMain.connected());
        QCOMPARE(window.lblDBStatus->text(), QStringLiteral("Connected"));
        QCOMPARE(window.lblNumOfPrinters->text(), QStringLiteral("1"));
        QVERIFY(window.btnConnect->isHidden());
        QCOMPARE(window.editPort->text(), QString::number(m_server->port));
    }

    // A statement the server rejects on a live link: the operation ends silently, and the
    // panel keeps saying "Connected" because the link is up.
    void statementErrorKeepsConnected()
    {
        const QString bare = m_server->createDatabase(QStringLiteral("shell_bare"), false);
        ProgramFolderFixture folder;
        folder.writeLogo();
        folder.writeConfig(m_server->host, m_server->port, bare, m_server->user,
                           m_server->password);
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        window.FormCreate();
        QVERIFY(window.conMain.connected());

        QVERIFY_THROWS_EXCEPTION(SilentAbort, window.qryOrder.open());
        QVERIFY(window.conMain.connected());
        QCOMPARE(window.lblDBStatus->text(), QStringLiteral("Connected"));
        QCOMPARE(colourOf(window.lblDBStatus), green);
        QCOMPARE(window.lblPrintingStatus->text(), QStringLiteral("Trying connect to server..."));
        QVERIFY(boxes.requests.empty());
    }

    // The backend is killed between statements: the next statement ends silently with the
    // link down and the panel saying so; the next reconnect brings it back.
    void brokenLinkThenReconnect()
    {
        ProgramFolderFixture folder;
        writeFolder(folder, m_server->password);
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        window.FormCreate();
        QVERIFY(window.conMain.connected());
        QVERIFY(m_server->terminateServiceBackends(m_db) >= 1);

        QVERIFY_THROWS_EXCEPTION(SilentAbort, window.qryTemp.readServerClock());
        QVERIFY(!window.conMain.connected());
        QCOMPARE(window.lblDBStatus->text(), QStringLiteral("Disconnected"));
        QCOMPARE(colourOf(window.lblDBStatus), maroon);
        QCOMPARE(window.lblPrintingStatus->text(), QStringLiteral("Trying connect to server..."));
        // The button shows a failed connect attempt, not a broken link.
        QVERIFY(window.btnConnect->isHidden());

        window.TryReconnect();
        QVERIFY(window.conMain.connected());
        QCOMPARE(window.lblDBStatus->text(), QStringLiteral("Connected"));
        QCOMPARE(window.lblPrintingStatus->text(), QStringLiteral("Waiting Orders..."));
        QVERIFY(window.qryTemp.readServerClock().isValid());
        QVERIFY(boxes.requests.empty());
    }

    // A configuration database that cannot be read in a tick's reconnect: no box, the panel
    // says "Disconnected".
    void reconnectWithBrokenConfigDatabase()
    {
        ProgramFolderFixture folder;
        writeFolder(folder, m_server->password);
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        window.FormCreate();
        window.conMain.close();
        kalvo::test::sqliteExec(folder.configDb(), QStringLiteral("drop table config"));
        // Whatever the panel said before, the failed reconnect must say "Disconnected".
        window.status().showConnectionState(true);
        window.TryReconnect();
        QVERIFY(boxes.requests.empty());
        QCOMPARE(window.lblDBStatus->text(), QStringLiteral("Disconnected"));
        // From the Connect button the same error reaches the operator.
        window.btnConnect->show();
        QTest::mouseClick(window.btnConnect, Qt::LeftButton);
        QCOMPARE(boxes.requests.size(), size_t(1));
        QVERIFY2(boxes.requests[0].text.contains(u"\"config\""),
                 qPrintable(boxes.requests[0].text));
    }

    void exitClosesTheServerConnection()
    {
        ProgramFolderFixture folder;
        writeFolder(folder, m_server->password);
        BoxRecorder boxes(MessageBox::Answer::Yes);
        TfrmMain window(optionsFor(folder));
        window.FormCreate();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.Timer1->start();
        window.mniExit->trigger();
        QVERIFY(!window.Timer1->isActive());
        QVERIFY(!window.conSQLite.isOpen());
        QVERIFY(!window.conMain.connected());
        QCOMPARE(window.lblDBStatus->text(), QStringLiteral("Disconnected"));
    }
};

QTEST_MAIN(TestMainFormServer)
#include "tst_mainform_server.moc"
