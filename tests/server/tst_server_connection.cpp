// The server connection against a real PostgreSQL: connects that work and fail, the events
// and the Fail flag, the connect time-out, broken links and their recovery.
#include "EventLog.h"
#include "PgTestServer.h"
#include "common/SecretMask.h"
#include "server/ClockAndMarkQuery.h"
#include "server/OrderQuery.h"
#include "server/Replies.h"
#include "server/ServerConnection.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <arpa/inet.h>
#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace kalvo::server;
using kalvo::test::EventLog;
using kalvo::test::PgTestServer;

namespace {

// A TCP socket on 127.0.0.1 that listens but is never accepted: the kernel completes the
// handshake, and nothing ever answers. With listen=false the port is bound but refuses.
class LocalPort
{
public:
    explicit LocalPort(bool listening)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        if (listening)
            ::listen(m_fd, 16);
    }
    ~LocalPort() { ::close(m_fd); }
    LocalPort(const LocalPort&) = delete;
    LocalPort& operator=(const LocalPort&) = delete;
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// The open TCP sockets of this process whose peer is the given port on 127.0.0.1.
std::vector<int> socketsTo(int port)
{
    std::vector<int> found;
    const QStringList fds =
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString& name : fds) {
        const int fd = name.toInt();
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == port)
            found.push_back(fd);
    }
    return found;
}

int intOption(int fd, int level, int option)
{
    int value = -1;
    socklen_t len = sizeof value;
    return ::getsockopt(fd, level, option, &value, &len) == 0 ? value : -1;
}

bool messagesFree(const EventLog& log, const QString& secret)
{
    for (const auto& e : log.errors)
        if (e.message().contains(secret) || QString::fromUtf8(e.what()).contains(secret))
            return false;
    return true;
}

} // namespace

class TestServerConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        try {
            m_server.emplace();
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        m_db = m_server->createDatabase(QStringLiteral("conn"));
        m_server->exec(m_db, QStringLiteral("insert into item values (10, 'Tea', 2);"
                                            "insert into arinv values (7, 'INV-7', null, null);"
                                            "insert into arinv_item (arinvoice_id, seq, item_id) "
                                            "values (7, 1, 10);"));
    }

    void openRunsAfterConnectOnceAndCloseRunsAfterDisconnect()
    {
        ServerConnection conn;
        EventLog log;
        log.attach(conn);
        conn.setSettings(m_server->settingsFor(m_db));
        QVERIFY(!conn.connected());

        conn.close(); // closing a closed connection is no event
        QVERIFY(log.events.isEmpty());

        conn.open();
        QVERIFY(conn.connected());
        QCOMPARE(log.events, QStringList{QStringLiteral("after-connect")});
        QVERIFY(!conn.connecting());
        conn.open(); // already open: nothing happens
        QCOMPARE(log.events.size(), 1);

        // The session carries the service's name (and so can be found by an administrator).
        QCOMPARE(m_server->rows(QStringLiteral("postgres"),
                                QStringLiteral("select usename from pg_stat_activity where "
                                               "datname = '%1' and application_name = "
                                               "'kalvo-print-service'")
                                    .arg(m_db)),
                 QStringList{m_server->user});

        conn.close();
        QVERIFY(!conn.connected());
        conn.close();
        QCOMPARE(log.events, (QStringList{QStringLiteral("after-connect"),
                                          QStringLiteral("after-disconnect")}));
        QVERIFY(log.errors.empty());
    }

    void linkCarriesKeepaliveAndUserTimeout()
    {
        // A machine that vanishes sends nothing, so only the socket's own timers notice:
        // keepalive probes on an idle link, the user time-out under unanswered data.
        ServerConnection conn;
        conn.setSettings(m_server->settingsFor(m_db));
        conn.open();
        const std::vector<int> sockets = socketsTo(m_server->port);
        QCOMPARE(sockets.size(), std::size_t(1));
        const int fd = sockets.front();
        QCOMPARE(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
        const int idle = intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE);
        const int interval = intOption(fd, IPPROTO_TCP, TCP_KEEPINTVL);
        const int count = intOption(fd, IPPROTO_TCP, TCP_KEEPCNT);
        QVERIFY(idle > 0 && interval > 0 && count > 0);
        QVERIFY2(idle + interval * count <= 30,
                 qPrintable(QString::number(idle + interval * count)));
        const int userTimeout = intOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT);
        QVERIFY2(userTimeout > 0 && userTimeout <= 30000, qPrintable(QString::number(userTimeout)));
    }

    // The server side of the link is probed as well. A service cut off by the network (a
    // switch rebooting, a machine suspended) cannot say goodbye; the session it leaves on the
    // server would otherwise hold its printer locks and the row locks of a ticket for the
    // server's own keepalive time, about two hours, and the service that reconnects meanwhile
    // would find all its printers "served by another service".
    void serverProbesTheSessionToo()
    {
        ServerConnection conn;
        conn.setSettings(m_server->settingsFor(m_db));
        conn.open();
        std::optional<QString> probes;
        conn.send(u"select concat_ws(' ', current_setting('tcp_keepalives_idle'), "
                  "current_setting('tcp_keepalives_interval'), "
                  "current_setting('tcp_keepalives_count')) as name, true"_s,
                  {}, [&](Reply r) {
                      QVERIFY(!r.error);
                      probes = readServed(r.result.get()).at(0).first;
                  });
        QTRY_VERIFY(probes.has_value());
        const QStringList parts = probes->split(u' ');
        QCOMPARE(parts.size(), 3);
        const int idle = parts[0].toInt();
        const int interval = parts[1].toInt();
        const int count = parts[2].toInt();
        QVERIFY2(idle > 0 && interval > 0 && count > 0 && idle + interval * count <= 30,
                 qPrintable(*probes));
    }

    void emptyServerMeansThisMachine()
    {
        // The fixture listens on 127.0.0.1 only; "localhost" finds it there.
        ServerConnection conn;
        EventLog log;
        log.attach(conn);
        ConnectionSettings s = m_server->settingsFor(m_db);
        s.server.clear();
        conn.setSettings(s);
        conn.open();
        QVERIFY(conn.connected());
        QCOMPARE(log.events, QStringList{QStringLiteral("after-connect")});
    }

    void portZeroMeans5432()
    {
        ServerConnection conn;
        EventLog log;
        log.attach(conn);
        ConnectionSettings s = m_server->settingsFor(m_db);
        s.port = 0;
        conn.setSettings(s);
        try {
            conn.open();
            QVERIFY(conn.connected()); // a server on 5432 that takes these credentials
        } catch (const kalvo::SilentAbort&) {
            QCOMPARE(log.errors.size(), std::size_t(1));
            QVERIFY2(log.errors[0].message().contains(QLatin1String("port 5432")),
                     qPrintable(log.errors[0].message()));
        }
    }

    void failedConnectIsReportedOnceAndEndsSilently_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("reason");
        QTest::newRow("closed port") << "port"
                                     << "refused";
        QTest::newRow("wrong password") << "password"
                                        << "password authentication failed";
        QTest::newRow("wrong user") << "user"
                                    << "password authentication failed";
        QTest::newRow("wrong database") << "database"
                                        << "does not exist";
        // libpq repeats the database name; typed into the wrong box, the password must still
        // not come out.
        QTest::newRow("password typed as database") << "password as database"
                                                    << "********";
    }

    void failedConnectIsReportedOnceAndEndsSilently()
    {
        QFETCH(QString, what);
        QFETCH(QString, reason);
        LocalPort closed(false);
        ConnectionSettings s = m_server->settingsFor(m_db);
        if (what == QLatin1String("port"))
            s.port = closed.port();
        else if (what == QLatin1String("password"))
            s.password = QStringLiteral("not-") + s.password;
        else if (what == QLatin1String("user"))
            s.userName = QStringLiteral("nobody_here");
        else if (what == QLatin1String("database"))
            s.database = QStringLiteral("no_such_database");
        else
            s.database = s.password;

        ServerConnection conn;
        EventLog log;
        log.attach(conn);
        conn.setSettings(s);
        QVERIFY_THROWS_EXCEPTION(kalvo::SilentAbort, conn.open());
        QVERIFY(!conn.connected());
        QCOMPARE(log.events, QStringList{QStringLiteral("error")});
        QCOMPARE(log.errors[0].kind(), ServerErrorKind::ConnectFailed);
        QVERIFY(!log.errors[0].linkBroken());
        QCOMPARE(log.connectedDuringError[0], false);
        QVERIFY2(log.errors[0].message().contains(reason), qPrintable(log.errors[0].message()));
        QVERIFY2(messagesFree(log, s.password), "the password appears in an error message");
        QVERIFY(messagesFree(log, m_server->password));
    }

    void passwordEchoedByTheServerIsMasked_data()
    {
        QTest::addColumn<QString>("echoedAs");
        QTest::addColumn<QString>("reason");
        // The server cuts both names to 63 bytes (here inside a two-byte character), and the
        // message's blanks are folded: neither the whole password nor its exact text shows.
        // The server's own "password" stays readable, though the password holds "word".
        QTest::newRow("as the user name") << "user"
                                          << "password authentication failed for user \"********";
        QTest::newRow("as the database name") << "database"
                                              << "database \"********";
    }

    void passwordEchoedByTheServerIsMasked()
    {
        QFETCH(QString, echoedAs);
        QFETCH(QString, reason);
        const QString password = QStringLiteral("Kitchen  Pass'\\word-") + QString(30, u'\u00fc');
        QVERIFY(password.toUtf8().size() > 63);
        QString literal = password;
        literal.replace(u'\'', QStringLiteral("''"));
        m_server->exec(QStringLiteral("postgres"),
                       QStringLiteral("drop role if exists kalvo_kitchen;"
                                      "create role kalvo_kitchen login password '%1'")
                           .arg(literal));

        ConnectionSettings s = m_server->settingsFor(m_db);
        s.userName = QStringLiteral("kalvo_kitchen");
        s.password = password;
        if (echoedAs == QLatin1String("user"))
            s.userName = password;
        else
            s.database = password;
        ServerConnection conn;
        EventLog log;
        log.attach(conn);
        conn.setSettings(s);
        QVERIFY_THROWS_EXCEPTION(kalvo::SilentAbort, conn.open());
        QCOMPARE(log.errors.size(), std::size_t(1));
        const QString message = log.errors[0].message();
        QVERIFY2(message.contains(reason), qPrintable(message));
        QVERIFY2(message.contains(QLatin1String("********")), qPrintable(message));
        // No piece of four characters, with the blanks as given or folded, beside the server's
        // own words.
        const QString rest = QString(message).remove(QStringLiteral("password authentication"));
        for (const QString& form : {password, password.simplified()}) {
            for (qsizetype k = 0; k + 4 <= form.size(); ++k)
                QVERIFY2(!rest.contains(form.mid(k, 4)),
                         qPrintable(form.mid(k, 4) + QStringLiteral(" in ") + message));
        }
    }

    void serverSettingIsOneHostOverTcp_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("reason");
        // Each of these reaches the fixture's server (its socket folder trusts local users),
        // so only the refusal keeps the connection closed.
        QTest::newRow("two hosts") << "127.0.0.1,127.0.0.1"
                                   << "more than one server";
        QTest::newRow("socket folder")
            << QFileInfo(qEnvironmentVariable("KALVO_PG_DATA")).absolutePath()
            << "folder of local sockets";
        QTest::newRow("abstract socket") << "@kitchen"
                                         << "local socket";
        QTest::newRow("trailing blank") << "127.0.0.1 "
                                        << "has no \" \"";
        QTest::newRow("a connection string") << "host=127.0.0.1"
                                             << "has no \"=\"";
    }

    void serverSettingIsOneHostOverTcp()
    {
        QFETCH(QString, server);
        QFETCH(QString, reason);
        ConnectionSettings s = m_server->settingsFor(m_db);
        s.server = server;
        ServerConnection conn;
        EventLog log;
        log.attach(conn);
        conn.setSettings(s);
        QVERIFY_THROWS_EXCEPTION(kalvo::SilentAbort, conn.open());
        QVERIFY(!conn.connected());
        QCOMPARE(log.events, QStringList{QStringLiteral("error")});
        QCOMPARE(log.errors[0].kind(), ServerErrorKind::ConnectFailed);
        const QString message = log.errors[0].message();
        QVERIFY2(message.contains(reason), qPrintable(message));
        // The setting as the message may show it: a folder whose name shares four letters
        // with the password (the fixture's "kalvo-fixtures") shows them masked.
        QVERIFY2(message.contains(kalvo::maskSecret(server, s.password)), qPrintable(message));
        QVERIFY2(message.contains(QLatin1String("over TCP")), qPrintable(message));

        // The same settings with the one host connect.
        s.server = m_server->host;
        conn.setSettings(s);
        conn.open();
        QVERIFY(conn.connected());
    }

    void serverSettingRefusalMasksOnlyTheSetting_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("expected");
        const QString sentence =
            u"Cannot connect to the server: the server setting \"%1\" is not one host name or "
            u"IP address (a host name or IP address has no \"%2\"). The service connects to "
            u"one server over TCP."_s;
        // The password shares words with the message, not with the setting.
        QTest::newRow("words of the message")
            << u"the server setting"_s << u"db/x"_s << sentence.arg(u"db/x"_s, u"/"_s);
        // Typed into the server box as well: that part is masked.
        QTest::newRow("password in the setting")
            << u"Kitchen!Pass"_s << u"Kitchen!Pass"_s << sentence.arg(u"********"_s, u"!"_s);
    }

    void serverSettingRefusalMasksOnlyTheSetting()
    {
        QFETCH(QString, password);
        QFETCH(QString, server);
        QFETCH(QString, expected);
        ConnectionSettings s = m_server->settingsFor(m_db);
        s.server = server;
        s.password = password;
        ServerConnection conn;
        EventLog log;
        log.attach(conn);
        conn.setSettings(s);
        QVERIFY_THROWS_EXCEPTION(kalvo::SilentAbort, conn.open());
        QCOMPARE(log.errors.size(), 1);
        QCOMPARE(log.errors[0].message(), expected);
    }

    void settingWithANulIsRefused_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("named");
        QTest::newRow("database") << u"database"_s << u"the database name setting"_s;
        QTest::newRow("user") << u"user"_s << u"the user name setting"_s;
        QTest::newRow("password") << u"password"_s << u"the password setting"_s;
    }

    void settingWithANulIsRefused()
    {
        // Each value before its NUL is the one that works: cut there, the connect would
        // succeed with settings other than those given.
        QFETCH(QString, which);
        QFETCH(QString, named);
        ConnectionSettings s = m_server->settingsFor(m_db);
        const QString tail = QStringLiteral("\0other");
        if (which == u"database")
            s.database += tail;
        else if (which == u"user")
            s.userName += tail;
        else
            s.password += tail;
        ServerConnection conn;
        EventLog log;
        log.attach(conn);
        conn.setSettings(s);
        QVERIFY_THROWS_EXCEPTION(kalvo::SilentAbort, conn.open());
        QVERIFY(!conn.connected());
        QCOMPARE(log.errors.size(), 1);
        QCOMPARE(log.errors[0].kind(), ServerErrorKind::ConnectFailed);
        QVERIFY2(log.errors[0].message().contains(named), qPrintable(log.errors[0].message()));
        QVERIFY(!log.errors[0].message().contains(QChar(u'\0')));
    }

    void failLeftTrueRaisesTheServerError()
    {
        LocalPort closed(false);
        ConnectionSettings s = m_server->settingsFor(m_db);
        s.port = closed.port();

        ServerConnection conn;
        EventLog log;
        log.failResult = true;
        log.attach(conn);
        conn.setSettings(s);
        QVERIFY_THROWS_EXCEPTION(ServerError, conn.open());
        QCOMPARE(log.events, QStringList{QStringLiteral("error")});

        // No handler at all behaves the same.
        ServerConnection bare;
        bare.setSettings(s);
        try {
            bare.open();
            QFAIL("a failed connect returned normally");
        } catch (const ServerError& e) {
            QCOMPARE(e.kind(), ServerErrorKind::ConnectFailed);
            QVERIFY(e.message().contains(QLatin1String("refused")));
        }
    }

    void deafServerTimesOutAfterFifteenSeconds()
    {
        LocalPort deaf(true);
        ConnectionSettings s = m_server->settingsFor(m_db);
        s.port = deaf.port();
        ServerConnection conn;
        EventLog log;
        log.attach(conn);
        conn.setSettings(s);
        QElapsedTimer clock;
        clock.start();
        QVERIFY_THROWS_EXCEPTION(kalvo::SilentAbort, conn.open());
        const qint64 waited = clock.elapsed();
        QCOMPARE(log.events, QStringList{QStringLiteral("error")});
        QCOMPARE(log.errors[0].kind(), ServerErrorKind::ConnectFailed);
        QVERIFY2(log.errors[0].message().contains(QLatin1String("timeout")),
                 qPrintable(log.errors[0].message()));
        // The time-out is the configured one, not a quick refusal nor an endless wait.
        QVERIFY2(waited >= 14000 && waited < 60000, qPrintable(QString::number(waited)));
    }

    // The asynchronous connect returns at once and lets the event loop run; a second caller
    // joins the attempt; the blocking open() refuses to race it; the time-out is libpq's own
    // wording, told once through the handler and to every caller.
    void asyncConnectReturnsAtOnceAndTimesOut()
    {
        LocalPort deaf(true);
        ConnectionSettings s = m_server->settingsFor(m_db);
        s.port = deaf.port();
        ServerConnection conn;
        EventLog log;
        log.attach(conn);
        conn.setSettings(s);
        conn.setConnectTimeout(std::chrono::milliseconds(1500));

        QStringList told;
        bool insideTheCall = true;
        conn.connectAsync([&](const ServerError* e) {
            QVERIFY(!insideTheCall);
            told << (e ? e->message() : QStringLiteral("connected"));
        });
        conn.connectAsync([&](const ServerError* e) { told << (e ? u"second"_s : u"?"_s); });
        insideTheCall = false;
        QVERIFY(conn.connecting());
        QVERIFY_THROWS_EXCEPTION(kalvo::SilentAbort, conn.open());
        QCOMPARE(socketsTo(deaf.port()).size(), std::size_t(1));

        int ticks = 0;
        QTimer heartbeat;
        QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++ticks; });
        heartbeat.start(50);
        QElapsedTimer clock;
        clock.start();
        QTRY_COMPARE_WITH_TIMEOUT(told.size(), 2, 10000);
        const qint64 waited = clock.elapsed();
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
        QCOMPARE(told[0], QStringLiteral("Cannot connect to the server: connection to server at "
                                         "\"127.0.0.1\", port %1 failed: timeout expired")
                              .arg(deaf.port()));
        QCOMPARE(told[1], u"second"_s);
        QCOMPARE(log.events, QStringList{QStringLiteral("error")});
        QVERIFY(!conn.connecting());
        QVERIFY(!conn.connected());
        QVERIFY2(waited >= 1300 && waited < 14000, qPrintable(QString::number(waited)));
        QVERIFY(socketsTo(deaf.port()).empty());
    }

    // A name is looked up before libpq starts (off the window's thread); one that does not
    // resolve fails like any connect, in words the Problems list understands.
    void asyncConnectLooksTheNameUpFirst_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("connects");
        QTest::newRow("localhost") << u"localhost"_s << true;
        QTest::newRow("unknown name") << u"no-such-host.invalid"_s << false;
    }

    void asyncConnectLooksTheNameUpFirst()
    {
        QFETCH(QString, server);
        QFETCH(bool, connects);
        ServerConnection conn;
        EventLog log;
        log.attach(conn);
        ConnectionSettings s = m_server->settingsFor(m_db);
        s.server = server;
        conn.setSettings(s);
        std::optional<QString> result;
        conn.connectAsync([&](const ServerError* e) { result = e ? e->message() : QString(); });
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000);
        QCOMPARE(conn.connected(), connects);
        if (connects) {
            QVERIFY2(result->isEmpty(), qPrintable(*result));
        } else {
            QVERIFY2(result->contains(u"could not translate host name \"no-such-host.invalid\""_s),
                     qPrintable(*result));
            QVERIFY(describeConnectFailure(log.errors.at(0))
                        .startsWith(u"The server's name cannot be found on the network."_s));
        }
    }

    // close() gives an attempt up at once: its socket goes, its callers never hear back, no
    // handler runs, and the connection is as good as new.
    void closeGivesUpAnAsyncConnect()
    {
        LocalPort deaf(true);
        ConnectionSettings s = m_server->settingsFor(m_db);
        s.port = deaf.port();
        ServerConnection conn;
        EventLog log;
        log.attach(conn);
        conn.setSettings(s);
        conn.setConnectTimeout(std::chrono::milliseconds(500));
        bool told = false;
        conn.connectAsync([&](const ServerError*) { told = true; });
        QTRY_COMPARE(socketsTo(deaf.port()).size(), std::size_t(1));
        conn.close();
        QCOMPARE(socketsTo(deaf.port()).size(), std::size_t(0));
        QVERIFY(!conn.connecting());
        // Past the attempt's own deadline: nothing comes of it. (A fixed wait on purpose: the
        // time passing with nothing happening is what is tested.)
        QTest::qWait(1000);
        QVERIFY(!told);
        QVERIFY(log.events.isEmpty());

        conn.setSettings(m_server->settingsFor(m_db));
        const ServerError* result = reinterpret_cast<const ServerError*>(1);
        conn.connectAsync([&](const ServerError* e) { result = e; });
        QTRY_VERIFY(result != reinterpret_cast<const ServerError*>(1));
        QVERIFY(!result);
        QVERIFY(conn.connected());
        QCOMPARE(log.events, QStringList{QStringLiteral("after-connect")});
    }

    void destroyingTheConnectionGivesUpAnAsyncConnect()
    {
        LocalPort deaf(true);
        ConnectionSettings s = m_server->settingsFor(m_db);
        s.port = deaf.port();
        auto conn = std::make_unique<ServerConnection>();
        EventLog log;
        log.attach(*conn);
        conn->setSettings(s);
        conn->setConnectTimeout(std::chrono::milliseconds(500));
        bool told = false;
        conn->connectAsync([&](const ServerError*) { told = true; });
        QTRY_COMPARE(socketsTo(deaf.port()).size(), std::size_t(1));
        conn.reset();
        QVERIFY(socketsTo(deaf.port()).empty());
        // Past the attempt's own deadline: nothing comes of it. (A fixed wait on purpose: the
        // time passing with nothing happening is what is tested.)
        QTest::qWait(1000);
        QVERIFY(!told);
        QVERIFY(log.events.isEmpty());
    }

    // Statements sent asynchronously answer in the order sent, each from the event loop; a
    // reply may send the next statement.
    void sentStatementsAnswerInOrder()
    {
        ServerConnection conn;
        EventLog log;
        log.attach(conn);
        conn.setSettings(m_server->settingsFor(m_db));
        conn.open();
        QStringList answers;
        bool insideTheCall = true;
        const auto value = [](const Reply& r) {
            return r.error ? r.error->message() : QString::number(r.result ? 1 : 0);
        };
        conn.send(u"select pg_sleep(0.2)"_s, {}, [&](Reply r) {
            QVERIFY(!insideTheCall);
            answers << u"first:"_s + value(r);
            conn.send(u"select 3"_s, {}, [&](Reply r3) { answers << u"third:"_s + value(r3); });
        });
        conn.send(u"select 2"_s, {}, [&](Reply r) { answers << u"second:"_s + value(r); });
        insideTheCall = false;
        QCOMPARE(conn.pendingStatements(), std::size_t(2));
        QTRY_COMPARE(answers.size(), 3);
        QCOMPARE(answers, QStringList({u"first:1"_s, u"second:1"_s, u"third:1"_s}));
        QCOMPARE(conn.pendingStatements(), std::size_t(0));
        QCOMPARE(log.events, QStringList{QStringLiteral("after-connect")});
    }

    // A closed connection answers without connecting; close() answers what was queued or
    // on the wire, without the handler: the caller closed it.
    void statementsOfAClosedLinkFail()
    {
        ServerConnection conn;
        EventLog log;
        log.attach(conn);
        conn.setSettings(m_server->settingsFor(m_db));
        std::optional<ServerErrorKind> unconnected;
        conn.send(u"select 1"_s, {}, [&](Reply r) {
            QVERIFY(r.error);
            unconnected = r.error->kind();
        });
        QTRY_VERIFY(unconnected.has_value());
        QCOMPARE(*unconnected, ServerErrorKind::LinkBroken);
        QVERIFY(!conn.connected());
        QVERIFY(log.events.isEmpty());

        conn.open();
        QStringList kinds;
        for (int i = 0; i < 3; ++i)
            conn.send(u"select pg_sleep(1)"_s, {}, [&](Reply r) {
                kinds << (r.error && r.error->linkBroken() ? u"broken"_s : u"other"_s);
            });
        conn.close();
        QTRY_COMPARE(kinds.size(), 3);
        QCOMPARE(kinds, QStringList({u"broken"_s, u"broken"_s, u"broken"_s}));
        QCOMPARE(log.events,
                 (QStringList{QStringLiteral("after-connect"), QStringLiteral("after-disconnect")}));
    }

    // A backend killed under a statement: the statement and those queued after it fail as a
    // broken link, the handler hears it once with the connection closed already.
    void backendKilledUnderASentStatement()
    {
        ServerConnection conn;
        EventLog log;
        log.attach(conn);
        conn.setSettings(m_server->settingsFor(m_db));
        conn.open();
        QStringList kinds;
        for (int i = 0; i < 2; ++i)
            conn.send(u"select pg_sleep(5)"_s, {}, [&](Reply r) {
                kinds << (r.error && r.error->linkBroken() ? u"broken"_s : u"other"_s);
            });
        // The first statement is running on the server when its backend is killed.
        QTRY_COMPARE(m_server->rows(u"postgres"_s,
                                    u"select count(*) from pg_stat_activity where datname = '%1' "
                                    "and application_name = 'kalvo-print-service' and state = "
                                    "'active' and query = 'select pg_sleep(5)'"_s.arg(m_db)),
                     QStringList{u"1"_s});
        QVERIFY(m_server->terminateServiceBackends(m_db) >= 1);
        QTRY_COMPARE(kinds.size(), 2);
        QCOMPARE(kinds, QStringList({u"broken"_s, u"broken"_s}));
        QVERIFY(!conn.connected());
        QCOMPARE(log.events,
                 (QStringList{QStringLiteral("after-connect"), QStringLiteral("error")}));
        QCOMPARE(log.connectedDuringError, std::vector<bool>{false});
    }

    // The server closing an idle link (a restart, a terminated backend) is noticed on the
    // socket, before any statement would fail on it.
    void idleLinkClosedByTheServerIsNoticed()
    {
        ServerConnection conn;
        EventLog log;
        log.attach(conn);
        conn.setSettings(m_server->settingsFor(m_db));
        conn.open();
        bool answered = false;
        conn.send(u"select 1"_s, {}, [&](Reply) { answered = true; });
        QTRY_VERIFY(answered);
        QVERIFY(m_server->terminateServiceBackends(m_db) >= 1);
        QTRY_VERIFY_WITH_TIMEOUT(!conn.connected(), 10000);
        QCOMPARE(log.events,
                 (QStringList{QStringLiteral("after-connect"), QStringLiteral("error")}));
        QVERIFY(log.errors[0].linkBroken());
    }

    // A server process that stopped still has its machine acknowledge every packet: the
    // answer deadline, not the keepalives, ends the wait, for a sent and a blocking statement
    // alike, and the link counts as broken.
    void stoppedBackendEndsAtTheAnswerDeadline_data()
    {
        QTest::addColumn<bool>("sent");
        QTest::newRow("sent") << true;
        QTest::newRow("blocking") << false;
    }

    void stoppedBackendEndsAtTheAnswerDeadline()
    {
        QFETCH(bool, sent);
        ServerConnection conn;
        EventLog log;
        log.attach(conn);
        conn.setSettings(m_server->settingsFor(m_db));
        conn.setAnswerTimeout(std::chrono::milliseconds(1500));
        conn.open();
        ClockAndMarkQuery probe(conn);
        const QString pid = m_server->rows(m_db, QStringLiteral(
            "select pid from pg_stat_activity where application_name = 'kalvo-print-service' "
            "and datname = current_database()")).value(0);
        QVERIFY(!pid.isEmpty());
        QCOMPARE(::kill(pid.toInt(), SIGSTOP), 0);
        const auto resume = qScopeGuard([&] { ::kill(pid.toInt(), SIGCONT); });
        QElapsedTimer clock;
        clock.start();
        std::optional<ServerError> failed;
        if (sent) {
            conn.send(u"select 1"_s, {}, [&](Reply r) { failed = r.error; });
            QTRY_VERIFY_WITH_TIMEOUT(failed.has_value(), 10000);
        } else {
            try {
                probe.readServerClock();
            } catch (const kalvo::SilentAbort&) {
                failed = log.errors.back();
            }
            QVERIFY(failed.has_value());
        }
        QVERIFY2(clock.elapsed() >= 1400 && clock.elapsed() < 10000,
                 qPrintable(QString::number(clock.elapsed())));
        QVERIFY(failed->linkBroken());
        QVERIFY2(failed->message().contains(u"did not answer within 1.5 s"_s),
                 qPrintable(failed->message()));
        QVERIFY(!conn.connected());
    }

    // A statement the server has not finished within the session's statement time-out
    // fails; the link stays up for the next one.
    void statementTimeoutStopsASlowStatement()
    {
        ServerConnection conn;
        EventLog log;
        log.attach(conn);
        conn.setSettings(m_server->settingsFor(m_db));
        conn.setStatementTimeout(std::chrono::milliseconds(300));
        conn.open();
        std::optional<ServerError> failed;
        conn.send(u"select pg_sleep(5)"_s, {}, [&](Reply r) {
            QVERIFY(r.error);
            failed = r.error;
        });
        QTRY_VERIFY_WITH_TIMEOUT(failed.has_value(), 4000);
        QCOMPARE(failed->kind(), ServerErrorKind::StatementFailed);
        QCOMPARE(failed->sqlState(), u"57014"_s);
        QVERIFY(conn.connected());
        bool next = false;
        conn.send(u"select 1"_s, {}, [&](Reply r) { next = !r.error; });
        QTRY_VERIFY(next);
    }

    void statementOnClosedConnectionConnectsFirst()
    {
        ServerConnection conn;
        EventLog log;
        log.attach(conn);
        conn.setSettings(m_server->settingsFor(m_db));
        ClockAndMarkQuery temp(conn);
        QVERIFY(temp.readServerClock().isValid());
        QVERIFY(conn.connected());
        QCOMPARE(log.events, QStringList{QStringLiteral("after-connect")});

        // With settings that cannot connect, the implicit connect fails like any connect and
        // the statement is never sent.
        LocalPort closed(false);
        ConnectionSettings s = m_server->settingsFor(m_db);
        s.port = closed.port();
        conn.setSettings(s);
        QVERIFY(conn.connected()); // new settings wait for the next connect
        conn.close();
        QVERIFY_THROWS_EXCEPTION(kalvo::SilentAbort, temp.markPrinted(7, 1));
        QCOMPARE(log.events,
                 (QStringList{QStringLiteral("after-connect"), QStringLiteral("after-disconnect"),
                              QStringLiteral("error")}));
        QCOMPARE(log.errors[0].kind(), ServerErrorKind::ConnectFailed);
        QCOMPARE(m_server->rows(m_db, QStringLiteral("select order_printed from arinv_item")),
                 QStringList{QStringLiteral("NULL")});
    }

    void terminatedBackendEndsTheNextStatementAndLeavesTheConnectionClosed()
    {
        ServerConnection conn;
        EventLog log;
        log.attach(conn);
        conn.setSettings(m_server->settingsFor(m_db));
        OrderQuery orders(conn);
        ClockAndMarkQuery temp(conn);
        orders.open();
        QCOMPARE(orders.rows().size(), std::size_t(1));

        QCOMPARE(m_server->terminateServiceBackends(m_db), 1);

        QVERIFY_THROWS_EXCEPTION(kalvo::SilentAbort, temp.readServerClock());
        QCOMPARE(log.events,
                 (QStringList{QStringLiteral("after-connect"), QStringLiteral("error")}));
        QCOMPARE(log.errors[0].kind(), ServerErrorKind::LinkBroken);
        QVERIFY(log.errors[0].linkBroken());
        QCOMPARE(log.connectedDuringError[0], false);
        QVERIFY(!conn.connected());
        QVERIFY(!orders.active());
        QVERIFY(orders.rows().empty());
        QVERIFY(!temp.active());
        QVERIFY(messagesFree(log, m_server->password));

        // The next connect (the poll tick's reconnect) opens a fresh session.
        conn.open();
        QVERIFY(conn.connected());
        QCOMPARE(log.events.last(), QStringLiteral("after-connect"));
        QVERIFY(temp.readServerClock().isValid());
        QCOMPARE(log.errors.size(), std::size_t(1));
    }

    void stoppedServerBreaksTheLinkAndStartedServerReconnects()
    {
        ServerConnection conn;
        EventLog log;
        log.attach(conn);
        conn.setSettings(m_server->settingsFor(m_db));
        ClockAndMarkQuery temp(conn);
        temp.readServerClock();

        QCOMPARE(m_server->pgCtl({QStringLiteral("stop"), QStringLiteral("-m"),
                                  QStringLiteral("fast"), QStringLiteral("-w")}),
                 0);
        // Whatever happens below, the server runs again for the tests that follow.
        auto restart = qScopeGuard([this] {
            m_server->pgCtl({QStringLiteral("start"), QStringLiteral("-w")});
        });

        QVERIFY_THROWS_EXCEPTION(kalvo::SilentAbort, temp.readServerClock());
        QCOMPARE(log.errors.size(), std::size_t(1));
        QCOMPARE(log.errors[0].kind(), ServerErrorKind::LinkBroken);
        QVERIFY(!conn.connected());

        // While the server is down, a reconnect fails as a connect.
        QVERIFY_THROWS_EXCEPTION(kalvo::SilentAbort, conn.open());
        QCOMPARE(log.errors.size(), std::size_t(2));
        QCOMPARE(log.errors[1].kind(), ServerErrorKind::ConnectFailed);

        restart.dismiss();
        QCOMPARE(m_server->pgCtl({QStringLiteral("start"), QStringLiteral("-w")}), 0);
        conn.open();
        QVERIFY(conn.connected());
        QVERIFY(temp.readServerClock().isValid());
        QCOMPARE(log.events,
                 (QStringList{QStringLiteral("after-connect"), QStringLiteral("error"),
                              QStringLiteral("error"), QStringLiteral("after-connect")}));
    }

    void rejectedStatementKeepsTheLinkOpen()
    {
        const QString db = m_server->createDatabase(QStringLiteral("nocolumn"));
        m_server->exec(db, QStringLiteral("alter table arinv_item drop column description"));
        ServerConnection conn;
        EventLog log;
        log.attach(conn);
        conn.setSettings(m_server->settingsFor(db));
        OrderQuery orders(conn);
        ClockAndMarkQuery temp(conn);

        QVERIFY_THROWS_EXCEPTION(kalvo::SilentAbort, orders.open());
        QCOMPARE(log.events,
                 (QStringList{QStringLiteral("after-connect"), QStringLiteral("error")}));
        const ServerError& e = log.errors[0];
        QCOMPARE(e.kind(), ServerErrorKind::StatementFailed);
        QVERIFY(!e.linkBroken());
        QCOMPARE(e.sqlState(), QStringLiteral("42703"));
        QCOMPARE(e.severity(), QStringLiteral("ERROR"));
        QVERIFY2(e.message().contains(QLatin1String("description")), qPrintable(e.message()));
        QCOMPARE(log.connectedDuringError[0], true);
        QVERIFY(conn.connected());
        QVERIFY(!orders.active());

        // The same session goes on: no reconnect, no further event.
        QVERIFY(temp.readServerClock().isValid());
        QCOMPARE(log.events.size(), 2);
    }

private:
    std::optional<PgTestServer> m_server;
    QString m_db;
};

QTEST_GUILESS_MAIN(TestServerConnection)
#include "tst_server_connection.moc"
