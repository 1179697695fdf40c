// The connect without a Qt application: nothing to let through, so it waits on the socket
// itself, with the same outcome and the same time-out as with one.
#include "EventLog.h"
#include "PgTestServer.h"
#include "server/ServerConnection.h"

#include <QCoreApplication>
#include <QTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

using namespace kalvo::server;
using kalvo::test::EventLog;
using kalvo::test::PgTestServer;

class TestServerConnectPlain : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The case under test exists only while no application object does. createDatabase still
        // works then, because applicationPid is static.
        QVERIFY(!QCoreApplication::instance());
        try {
            m_server.emplace();
        } catch (const std::exception& e) {
            // QFAIL returns from the slot, so the empty m_server is not used below, and Qt Test
            // skips the remaining tests.
            QFAIL(e.what());
        }
        m_db = m_server->createDatabase(QStringLiteral("plain"));
    }

    void connects()
    {
        ServerConnection conn;
        EventLog log;
        log.attach(conn);
        conn.setSettings(m_server->settingsFor(m_db));
        conn.open();
        QVERIFY(conn.connected());
        QCOMPARE(log.events, QStringList{QStringLiteral("after-connect")});
    }

    void deafServerTimesOut()
    {
        // Listening, never accepted: the handshake completes and nothing ever answers.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The check macros return early on failure; the guard closes the socket on those paths
        // too.
        auto closeFd = qScopeGuard([fd] { ::close(fd); });
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still zero here, so the kernel picks a free one, which getsockname then
        // writes back into addr.
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        socklen_t len = sizeof addr;
        QCOMPARE(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        QCOMPARE(::listen(fd, 4), 0);

        ConnectionSettings s = m_server->settingsFor(m_db);
        s.port = ntohs(addr.sin_port);
        ServerConnection conn;
        EventLog log;
        log.attach(conn);
        conn.setSettings(s);
        conn.setConnectTimeout(std::chrono::milliseconds(1000));
        QElapsedTimer clock;
        clock.start();
        // The log's failResult stays false, so the reported error ends in SilentAbort and not in a
        // ServerError.
        QVERIFY_THROWS_EXCEPTION(kalvo::SilentAbort, conn.open());
        const qint64 waited = clock.elapsed();
        QCOMPARE(log.events, QStringList{QStringLiteral("error")});
        QCOMPARE(log.errors[0].kind(), ServerErrorKind::ConnectFailed);
        QVERIFY2(log.errors[0].message().endsWith(QLatin1String("failed: timeout expired")),
                 qPrintable(log.errors[0].message()));
        // The lower bound allows 100 ms of slack under the 1000 ms set above; the upper one stays
        // below the usual fifteen seconds, so a time-out setting that was ignored would fail here.
        QVERIFY2(waited >= 900 && waited < 14000, qPrintable(QString::number(waited)));
        QVERIFY(!conn.connecting());
    }

private:
    std::optional<PgTestServer> m_server;
    QString m_db;
};

// This main creates no application object; one that did would fail the first check in
// initTestCase.
QTEST_APPLESS_MAIN(TestServerConnectPlain)
#include "tst_server_connect_plain.moc"
