// The main window against the real PostgreSQL server of the test fixture: what the status
// panel and the Problems list show for each way a connect or a statement can end. Connects
// and cycles run from the event loop: each test waits for them to end.

#include "PgTestServer.h"
#include "common/ActivityLog.h"
#include "common/ui/MessageBox.h"
#include "shell/MainForm.h"
#include "support/BoxRecorder.h"
#include "support/MainFormOptions.h"
#include "support/MainWindowParts.h"
#include "support/ProgramFolder.h"
#include "support/ServiceFolder.h"

#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <memory>

using namespace kalvo;
using kalvo::test::BoxRecorder;
using kalvo::test::optionsFor;
using kalvo::test::partsOf;
using kalvo::test::PgTestServer;
using kalvo::test::ProgramFolderFixture;
using kalvo::test::ServiceFolder;
using kalvo::test::writeServiceFolder;

namespace {

QColor colourOf(const QLabel* label)
{
    return label->palette().color(QPalette::WindowText);
}

const QColor green(0, 128, 0);
const QColor maroon(128, 0, 0);

using Subject = dispatch::ProblemList::Subject;

// Until the connect started last has ended, and the cycle a successful one started with it.
bool settled(TfrmMain& window)
{
    return !partsOf(window).conMain().connecting() && !partsOf(window).FProcessing() &&
           (partsOf(window).conMain().connected() ||
            partsOf(window).problems().has(Subject::Server));
}

// One poll tick, through the same guard as the timer's own.
void tick(TfrmMain& window)
{
    emit partsOf(window).Timer1()->timeout();
}

QStringList listed(const QListWidget* list)
{
    QStringList lines;
    for (int i = 0; i < list->count(); ++i)
        lines << list->item(i)->text();
    return lines;
}

} // namespace

class TestMainFormServer : public QObject
{
    Q_OBJECT

    std::unique_ptr<PgTestServer> m_server;
    QString m_db;

    // A program folder whose config.db points at the fixture's database.
    ServiceFolder serviceFolder() const
    {
        return {.database = m_db,
                .printers = {{QStringLiteral("Kitchen"), QStringLiteral("1,2")},
                             {QStringLiteral("Bar"), QString()}}};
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
        writeServiceFolder(folder, *m_server, serviceFolder());
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        window.FormCreate();
        QTRY_VERIFY_WITH_TIMEOUT(settled(window), 30000);
        QVERIFY(boxes.requests.empty());
        QVERIFY(partsOf(window).conMain().connected());
        QCOMPARE(partsOf(window).lblDBStatus()->text(), QStringLiteral("Connected"));
        QCOMPARE(colourOf(partsOf(window).lblDBStatus()), green);
        QCOMPARE(partsOf(window).lblNumOfPrinters()->text(), QStringLiteral("2"));
        QVERIFY(partsOf(window).btnConnect()->isHidden());
        QCOMPARE(partsOf(window).lblPrintingStatus()->text(), QStringLiteral("Waiting Orders..."));
        QCOMPARE(partsOf(window).qryPrinter().rows()[0].printer_name, QStringLiteral("Bar"));
        QVERIFY(partsOf(window).Timer1()->isActive());
        // The start-up's cycle read the server's clock.
        QVERIFY(partsOf(window).cycle().lastCycleTime().isValid());
        QVERIFY(partsOf(window).problems().entries().empty());
        QCOMPARE(partsOf(window).lstProblems()->count(), 0);
    }

    void startFails_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("reason");
        QTest::newRow("closed port") << QStringLiteral("port")
                                     << QStringLiteral("The server cannot be reached.");
        QTest::newRow("wrong password")
            << QStringLiteral("password")
            << QStringLiteral("The server refused the user name or password.");
        QTest::newRow("wrong database")
            << QStringLiteral("database")
            << QStringLiteral("The database does not exist on the server.");
        // libpq would try each host of a list; the service reaches one server over TCP.
        QTest::newRow("two hosts") << QStringLiteral("hosts")
                                   << QStringLiteral("The connection settings cannot be used.");
    }

    // Nobody may be watching: no box, the panel says "Disconnected", and the Problems list
    // says why in words (never with the password). The timer runs all the same, so that the
    // service connects by itself once the cause is gone.
    void startFails()
    {
        QFETCH(QString, what);
        QFETCH(QString, reason);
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
        QTRY_VERIFY_WITH_TIMEOUT(settled(window), 30000);
        QVERIFY(boxes.requests.empty());
        QVERIFY(!partsOf(window).conMain().connected());
        QCOMPARE(partsOf(window).lblDBStatus()->text(), QStringLiteral("Disconnected"));
        QCOMPARE(colourOf(partsOf(window).lblDBStatus()), maroon);
        QCOMPARE(partsOf(window).lblPrintingStatus()->text(),
                 QStringLiteral("Trying connect to server..."));
        QVERIFY(!partsOf(window).btnConnect()->isHidden());
        // Only a successful connect sets the printer count.
        QCOMPARE(partsOf(window).lblNumOfPrinters()->text(), QString());
        QVERIFY(!partsOf(window).qryPrinter().isOpen());
        QVERIFY(partsOf(window).Timer1()->isActive());

        QCOMPARE(partsOf(window).problems().entries().size(), size_t(1));
        const dispatch::ProblemList::Entry& entry = partsOf(window).problems().entries().front();
        QCOMPARE(entry.subject, Subject::Server);
        QVERIFY2(entry.text.startsWith(reason), qPrintable(entry.text));
        const QStringList shown = listed(partsOf(window).lstProblems());
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown[0].startsWith(u"Server") && shown[0].contains(reason), qPrintable(shown[0]));
        for (const QString& secret : {wrongPassword, m_server->password})
            QVERIFY2(!shown[0].contains(secret), qPrintable(shown[0]));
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
            QTRY_VERIFY_WITH_TIMEOUT(partsOf(window).conMain().connected(), 30000);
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

    // The operator mends the settings and clicks Connect: the button goes, the count comes,
    // and so does the Problems entry of the server.
    void connectButtonAfterAFailedStart()
    {
        ProgramFolderFixture folder;
        folder.writeLogo();
        folder.writeConfig(m_server->host, 1, m_db, m_server->user, m_server->password);
        folder.addPrinter(QStringLiteral("Kitchen"));
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        window.FormCreate();
        QTRY_VERIFY_WITH_TIMEOUT(settled(window), 30000);
        QVERIFY(!partsOf(window).btnConnect()->isHidden());
        QVERIFY(partsOf(window).problems().has(Subject::Server));

        kalvo::test::sqliteExec(folder.configDb(),
                                QStringLiteral("update config set port = %1").arg(m_server->port));
        QTest::mouseClick(partsOf(window).btnConnect(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(partsOf(window).conMain().connected() && settled(window), 30000);
        QVERIFY(boxes.requests.empty());
        QCOMPARE(partsOf(window).lblDBStatus()->text(), QStringLiteral("Connected"));
        QCOMPARE(partsOf(window).lblNumOfPrinters()->text(), QStringLiteral("1"));
        QVERIFY(partsOf(window).btnConnect()->isHidden());
        QCOMPARE(partsOf(window).editPort()->text(), QString::number(m_server->port));
        QVERIFY(partsOf(window).problems().entries().empty());
        QCOMPARE(partsOf(window).lstProblems()->count(), 0);
    }

    // A statement the server rejects on a live link (the sales tables are missing): the
    // cycle ends without a word, and the panel keeps saying "Connected" because the link is
    // up. A statement run directly says "Trying connect to server..." as well.
    void statementErrorKeepsConnected()
    {
        const QString bare = m_server->createDatabase(QStringLiteral("shell_bare"), false);
        ProgramFolderFixture folder;
        folder.writeLogo();
        folder.writeConfig(m_server->host, m_server->port, bare, m_server->user,
                           m_server->password);
        folder.addPrinter(QStringLiteral("Kitchen"), QStringLiteral("1"));
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        window.FormCreate();
        QTRY_VERIFY_WITH_TIMEOUT(settled(window), 30000);
        partsOf(window).Timer1()->stop();
        // The start-up's cycle met the missing tables.
        QVERIFY(partsOf(window).cycle().lastCycleTime().isValid());
        QVERIFY(partsOf(window).conMain().connected());
        QCOMPARE(partsOf(window).lblDBStatus()->text(), QStringLiteral("Connected"));
        QCOMPARE(colourOf(partsOf(window).lblDBStatus()), green);
        QVERIFY(boxes.requests.empty());

        QVERIFY_THROWS_EXCEPTION(SilentAbort, partsOf(window).qryOrder().open());
        QVERIFY(partsOf(window).conMain().connected());
        QCOMPARE(partsOf(window).lblDBStatus()->text(), QStringLiteral("Connected"));
        QCOMPARE(partsOf(window).lblPrintingStatus()->text(),
                 QStringLiteral("Trying connect to server..."));
        QVERIFY(boxes.requests.empty());
    }

    // The backend is killed between cycles: the next tick's cycle finds the link broken and
    // ends with the panel saying so; the tick after it reconnects, and the one after that
    // runs a cycle again. Nobody clicks anything.
    void brokenLinkThenReconnect()
    {
        ProgramFolderFixture folder;
        writeServiceFolder(folder, *m_server, serviceFolder());
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        window.FormCreate();
        QTRY_VERIFY_WITH_TIMEOUT(partsOf(window).conMain().connected() && settled(window), 30000);
        // The test gives the ticks itself, so that it sees each step.
        partsOf(window).Timer1()->stop();
        QVERIFY(m_server->terminateServiceBackends(m_db) >= 1);

        tick(window);
        QVERIFY(partsOf(window).FProcessing());
        QTRY_VERIFY_WITH_TIMEOUT(!partsOf(window).FProcessing(), 30000);
        QVERIFY(!partsOf(window).conMain().connected());
        QCOMPARE(partsOf(window).lblDBStatus()->text(), QStringLiteral("Disconnected"));
        QCOMPARE(colourOf(partsOf(window).lblDBStatus()), maroon);
        QCOMPARE(partsOf(window).lblPrintingStatus()->text(),
                 QStringLiteral("Trying connect to server..."));
        // The button shows a failed connect attempt, not a broken link.
        QVERIFY(partsOf(window).btnConnect()->isHidden());

        tick(window);
        QVERIFY(!partsOf(window).FProcessing());
        QTRY_VERIFY_WITH_TIMEOUT(partsOf(window).conMain().connected(), 30000);
        QCOMPARE(partsOf(window).lblDBStatus()->text(), QStringLiteral("Connected"));
        QCOMPARE(partsOf(window).lblPrintingStatus()->text(), QStringLiteral("Waiting Orders..."));

        const QDateTime before = partsOf(window).cycle().lastCycleTime();
        tick(window);
        QVERIFY(partsOf(window).FProcessing());
        QTRY_VERIFY_WITH_TIMEOUT(!partsOf(window).FProcessing(), 30000);
        QVERIFY(partsOf(window).cycle().lastCycleTime() > before);
        QVERIFY(partsOf(window).conMain().connected());
        QVERIFY(partsOf(window).problems().entries().empty());
        QVERIFY(boxes.requests.empty());
    }

    // A configuration database that cannot be read in a tick's reconnect: no box, the panel
    // says "Disconnected" and the Problems list names the cause; once config.db can be read
    // again, a tick connects and the entry goes by itself.
    void reconnectWithBrokenConfigDatabase()
    {
        ProgramFolderFixture folder;
        writeServiceFolder(folder, *m_server, serviceFolder());
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        window.FormCreate();
        QTRY_VERIFY_WITH_TIMEOUT(partsOf(window).conMain().connected() && settled(window), 30000);
        partsOf(window).Timer1()->stop();
        partsOf(window).conMain().close();
        kalvo::test::sqliteExec(folder.configDb(),
                                QStringLiteral("alter table config rename to config_away"));
        // Whatever the panel said before, the failed reconnect must say "Disconnected".
        partsOf(window).status().showConnectionState(true);
        tick(window);
        QVERIFY(boxes.requests.empty());
        QCOMPARE(partsOf(window).lblDBStatus()->text(), QStringLiteral("Disconnected"));
        QVERIFY(!partsOf(window).conMain().connecting());
        QVERIFY(partsOf(window).problems().has(Subject::Settings));
        const QStringList shown = listed(partsOf(window).lstProblems());
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown[0].startsWith(u"Settings") && shown[0].contains(u"\"config\""),
                 qPrintable(shown[0]));
        // Ticks keep trying: one entry, updated in place.
        tick(window);
        QCOMPARE(partsOf(window).problems().entries().size(), size_t(1));
        QCOMPARE(partsOf(window).problems().entries().front().retries, 1);
        QVERIFY(boxes.requests.empty());

        // From the Connect button the same error reaches the operator.
        partsOf(window).btnConnect()->show();
        QTest::mouseClick(partsOf(window).btnConnect(), Qt::LeftButton);
        QCOMPARE(boxes.requests.size(), size_t(1));
        QVERIFY2(boxes.requests[0].text.contains(u"\"config\""),
                 qPrintable(boxes.requests[0].text));

        kalvo::test::sqliteExec(folder.configDb(),
                                QStringLiteral("alter table config_away rename to config"));
        tick(window);
        QTRY_VERIFY_WITH_TIMEOUT(partsOf(window).conMain().connected(), 30000);
        QVERIFY(partsOf(window).problems().entries().empty());
        QCOMPARE(partsOf(window).lstProblems()->count(), 0);
        QCOMPARE(partsOf(window).lblDBStatus()->text(), QStringLiteral("Connected"));
        QCOMPARE(boxes.requests.size(), size_t(1));
    }

    void exitClosesTheServerConnection()
    {
        ProgramFolderFixture folder;
        writeServiceFolder(folder, *m_server, serviceFolder());
        BoxRecorder boxes(MessageBox::Answer::Yes);
        TfrmMain window(optionsFor(folder));
        window.FormCreate();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY_WITH_TIMEOUT(partsOf(window).conMain().connected() && settled(window), 30000);
        QVERIFY(partsOf(window).Timer1()->isActive());
        partsOf(window).mniExit()->trigger();
        QVERIFY(!partsOf(window).Timer1()->isActive());
        QVERIFY(!partsOf(window).conSQLite().isOpen());
        QVERIFY(!partsOf(window).conMain().connected());
        QCOMPARE(partsOf(window).lblDBStatus()->text(), QStringLiteral("Disconnected"));
    }
};

QTEST_MAIN(TestMainFormServer)
#include "tst_mainform_server.moc"
