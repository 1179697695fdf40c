// How ServerConnection connects: the settings checked, libpq's parameters, the blocking
// connect (open) and the asynchronous one (connectAsync and its steps). The statements and
// the link's failures are in ServerConnection.cpp.

#include "common/SecretMask.h"
#include "server/ConnectionInternals.h"
#include "server/ServerConnection.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <libpq-fe.h>
#include <new>
#include <utility>
#include <vector>

namespace kalvo::server {

using detail::pollSocket;
using detail::textOf;

namespace {

// Server notices and warnings would otherwise go to stderr; the service keeps no log.
void dropNotice(void*, const char*) {}

// What is wrong with the server setting as a TCP host, or nothing. libpq would also take a
// list of hosts, a socket folder (a path) or an abstract socket ("@name"); the service
// reaches one server over TCP, and any of those would quietly connect somewhere else.
QString hostProblem(const QString& host)
{
    if (host.contains(u','))
        return QStringLiteral("it names more than one server");
    const bool drivePath = host.size() >= 3 && host[0].isLetter() && host[1] == u':' &&
                           (host[2] == u'/' || host[2] == u'\\');
    if (host.startsWith(u'/') || host.startsWith(u'\\') || drivePath)
        return QStringLiteral("it is a folder of local sockets, not a server on the network");
    if (host.startsWith(u'@'))
        return QStringLiteral("it is a local socket, not a server on the network");
    for (QChar c : host) {
        const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                             (c >= u'0' && c <= u'9') || c == u'.' || c == u'-' || c == u'_' ||
                             c == u':' || c == u'%';
        if (!allowed)
            return QStringLiteral("a host name or IP address has no \"%1\"").arg(c);
    }
    return {};
}

} // namespace

// libpq's parameters for one connect; the pointers point into the byte arrays.
struct detail::ConnectParams
{
    QByteArray host, hostaddr, port, database, user, password, options;
    QString passwordUsed;
    std::vector<const char*> keys;
    std::vector<const char*> values;
};

std::optional<ServerError> ServerConnection::settingsProblem() const
{
    if (const QString problem = hostProblem(m_settings.server); !problem.isEmpty())
        // Only what came from the settings is masked: the sentence's own words would be cut
        // up by a password that shares four letters with them, and they show nothing of it.
        return ServerError(ServerErrorKind::ConnectFailed,
                           QStringLiteral("Cannot connect to the server: the server setting "
                                          "\"%1\" is not one host name or IP address (%2). "
                                          "The service connects to one server over TCP.")
                               .arg(withoutPassword(m_settings.server), withoutPassword(problem)));

    // libpq takes each setting as a C string and would quietly end it at a NUL (config.db
    // text may hold one): the connect would go to another database, or as another user, or
    // with another password than the one set.
    const std::pair<const QString*, const char*> named[] = {{&m_settings.database, "database name"},
                                                            {&m_settings.userName, "user name"},
                                                            {&m_settings.password, "password"}};
    for (const auto& [value, name] : named) {
        if (value->contains(QChar(u'\0')))
            return ServerError(ServerErrorKind::ConnectFailed,
                               QStringLiteral("Cannot connect to the server: the %1 setting "
                                              "holds a NUL character, which a connection "
                                              "cannot carry.")
                                   .arg(QLatin1String(name)));
    }
    return std::nullopt;
}

detail::ConnectParams ServerConnection::connectParams(const QStringList& addresses) const
{
    detail::ConnectParams p;
    p.host =
        m_settings.server.isEmpty() ? QByteArrayLiteral("localhost") : m_settings.server.toUtf8();
    if (!addresses.isEmpty()) {
        // libpq pairs the lists entry by entry: the name once for each address.
        p.hostaddr = addresses.join(u',').toUtf8();
        QByteArrayList names;
        for (qsizetype i = 0; i < addresses.size(); ++i)
            names << p.host;
        p.host = names.join(',');
    }
    p.port = QByteArray::number(m_settings.port == 0 ? 5432 : m_settings.port);
    p.database = m_settings.database.toUtf8();
    p.user = m_settings.userName.toUtf8();
    p.passwordUsed = m_settings.password;
    p.password = p.passwordUsed.toUtf8();
    // Set at session start, so that no statement of the session waits on a row lock, or
    // runs at all, for longer, and without a round trip of its own.
    // The server probes the session the way we probe the link: a service cut off without a
    // word (a switch rebooting, the machine suspended) leaves a session that would hold its
    // printer locks, and a ticket's row locks, for the server machine's own keepalive time
    // (two hours by default), and the service, connected again, would find every printer
    // "served by another service". These settings exist on every server version we meet;
    // where a platform lacks one, the server logs it and goes on.
    p.options = "-c lock_timeout=" +
                QByteArray::number(std::clamp<qint64>(m_lockTimeout.count(), 0, INT_MAX)) +
                " -c statement_timeout=" +
                QByteArray::number(std::clamp<qint64>(m_statementTimeout.count(), 0, INT_MAX)) +
                " -c tcp_keepalives_idle=10 -c tcp_keepalives_interval=5"
                " -c tcp_keepalives_count=3";

    auto add = [&](const char* key, const char* value) {
        p.keys.push_back(key);
        p.values.push_back(value);
    };
    add("host", p.host.constData());
    // The address looked up beforehand; the name still goes to the server for TLS and the
    // password file.
    if (!p.hostaddr.isEmpty())
        add("hostaddr", p.hostaddr.constData());
    add("port", p.port.constData());
    // Empty values are left to libpq's defaults (the user's login name, the password file).
    if (!p.database.isEmpty())
        add("dbname", p.database.constData());
    if (!p.user.isEmpty())
        add("user", p.user.constData());
    if (!p.password.isEmpty())
        add("password", p.password.constData());
    // No connect_timeout: libpq reads it only in its blocking connect; our own deadline
    // covers the whole attempt instead.
    add("options", p.options.constData());
    add("client_encoding", "UTF8");
    add("application_name", "kalvo-print-service");
    add("keepalives", "1");
    add("keepalives_idle", "10");
    add("keepalives_interval", "5");
    add("keepalives_count", "3");
    add("tcp_user_timeout", "30000");
    p.keys.push_back(nullptr);
    p.values.push_back(nullptr);
    return p;
}

std::optional<ServerError> ServerConnection::adopt(detail::PgConnPtr conn, bool succeeded,
                                                   bool timedOut, const QString& passwordUsed)
{
    if (!succeeded) {
        // libpq has already named the server it was trying; a time-out reads as its own.
        QString reason = textOf(PQerrorMessage(conn.get()));
        if (timedOut)
            reason += reason.isEmpty() ? QStringLiteral("timeout expired")
                                       : QStringLiteral(" timeout expired");
        reason = withoutPassword(maskSecret(reason, passwordUsed));
        return ServerError(ServerErrorKind::ConnectFailed,
                           QStringLiteral("Cannot connect to the server: %1").arg(reason));
    }
    PQsetNoticeProcessor(conn.get(), dropNotice, nullptr);
    // A SQL_ASCII database stores bytes without an encoding, and the server refuses to send
    // a value that is not valid in the client encoding: one byte of a Windows program's
    // code page would fail every statement that reads it. Such a session takes the bytes as
    // they are, and the readers decode each value.
    if (qstrcmp(PQparameterStatus(conn.get(), "server_encoding"), "SQL_ASCII") == 0 &&
        PQsetClientEncoding(conn.get(), "SQL_ASCII") != 0) {
        const QString reason =
            withoutPassword(maskSecret(textOf(PQerrorMessage(conn.get())), passwordUsed));
        return ServerError(
            ServerErrorKind::ConnectFailed,
            QStringLiteral("Cannot connect to the server: setting the client encoding failed: %1")
                .arg(reason));
    }
    m_conn = std::move(conn);
    return std::nullopt;
}

void ServerConnection::open()
{
    if (m_conn)
        return;
    // The asynchronous attempt decides; a second one would only race it for the link.
    if (m_attempt)
        throw kalvo::SilentAbort{};
    if (const auto problem = settingsProblem())
        raise(*problem);

    const detail::ConnectParams params = connectParams();
    const QDeadlineTimer deadline(std::max(m_connectTimeout, std::chrono::milliseconds(0)),
                                  Qt::PreciseTimer);
    // expand_dbname 0: a database name is only ever a name, never a connection string.
    detail::PgConnPtr conn(PQconnectStartParams(params.keys.data(), params.values.data(), 0));
    if (!conn)
        throw std::bad_alloc();
    // libpq's rule: before the first PQconnectPoll, wait as if it had asked for writing.
    PostgresPollingStatusType state =
        PQstatus(conn.get()) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
    bool timedOut = false;
    while (state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
        if (state != PGRES_POLLING_ACTIVE) {
            const int fd = PQsocket(conn.get());
            if (fd >= 0 && !pollSocket(fd, state == PGRES_POLLING_WRITING, deadline)) {
                timedOut = true;
                break;
            }
        }
        state = PQconnectPoll(conn.get());
    }
    if (const auto error =
            adopt(std::move(conn), state == PGRES_POLLING_OK, timedOut, params.passwordUsed))
        raise(*error);
    if (m_afterConnect)
        m_afterConnect(*this);
}

void ServerConnection::connectAsync(ConnectDone done)
{
    if (m_attempt) {
        m_attempt->done.push_back(std::move(done));
        return;
    }
    if (m_conn) {
        later([done = std::move(done)] {
            if (done)
                done(nullptr);
        });
        return;
    }
    auto attempt = std::make_unique<detail::ConnectAttempt>();
    attempt->done.push_back(std::move(done));
    if (const auto problem = settingsProblem()) {
        // Told from the event loop like any other outcome, never inside this call.
        later([this, error = *problem, callbacks = std::move(attempt->done)] {
            report(error);
            for (const ConnectDone& callback : callbacks)
                if (callback)
                    callback(&error);
        });
        return;
    }
    attempt->id = ++m_attempts;
    attempt->passwordUsed = m_settings.password;
    attempt->deadline = std::make_unique<QTimer>();
    attempt->deadline->setSingleShot(true);
    attempt->deadline->setTimerType(Qt::PreciseTimer);
    QObject::connect(attempt->deadline.get(), &QTimer::timeout, m_context.get(),
                     [this] { attemptTimedOut(); });
    attempt->host = m_settings.server.isEmpty() ? QStringLiteral("localhost") : m_settings.server;
    m_attempt = std::move(attempt);
    m_attempt->deadline->start(
        static_cast<int>(std::clamp<qint64>(m_connectTimeout.count(), 0, INT_MAX)));
    if (!QHostAddress(m_attempt->host).isNull()) {
        startAttempt({});
        return;
    }
    // libpq would look the name up inside its first call, blocking the window for as long as
    // the name service takes (long, when a restaurant's internet is down): the lookup runs on
    // Qt's resolver threads, and libpq gets the address.
    QHostInfo::lookupHost(m_attempt->host, m_context.get(),
                          [this, id = m_attempt->id](const QHostInfo& info) {
                              if (m_attempt && m_attempt->id == id)
                                  hostLookedUp(info);
                          });
}

void ServerConnection::attemptTimedOut()
{
    // The attempt's last word is the time-out, whatever it was waiting for.
    m_attempt->notifier.reset();
    if (!m_attempt->conn) {
        const ServerError error(
            ServerErrorKind::ConnectFailed,
            QStringLiteral("Cannot connect to the server: could not translate host name "
                           "\"%1\" to address: no answer in time (timeout expired)")
                .arg(withoutPassword(m_attempt->host)));
        endAttempt(&error);
        return;
    }
    detail::PgConnPtr conn = std::move(m_attempt->conn);
    const auto error = adopt(std::move(conn), false, true, m_attempt->passwordUsed);
    endAttempt(&*error);
}

void ServerConnection::hostLookedUp(const QHostInfo& info)
{
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        const ServerError error(
            ServerErrorKind::ConnectFailed,
            QStringLiteral("Cannot connect to the server: could not "
                           "translate host name \"%1\" to address: %2")
                .arg(withoutPassword(m_attempt->host), withoutPassword(info.errorString())));
        endAttempt(&error);
        return;
    }
    // Every address, in the resolver's order, as libpq would try them itself: a name with an
    // IPv6 address first still reaches a server that listens on IPv4 only.
    QStringList addresses;
    for (const QHostAddress& a : info.addresses())
        addresses << a.toString();
    startAttempt(addresses);
}

void ServerConnection::startAttempt(const QStringList& addresses)
{
    const detail::ConnectParams params = connectParams(addresses);
    m_attempt->conn.reset(PQconnectStartParams(params.keys.data(), params.values.data(), 0));
    if (!m_attempt->conn)
        throw std::bad_alloc();
    if (PQstatus(m_attempt->conn.get()) == CONNECTION_BAD) {
        later([this, id = m_attempt->id] {
            if (m_attempt && m_attempt->id == id)
                pollAttempt();
        });
        return;
    }
    armAttempt(true);
}

void ServerConnection::armAttempt(bool forWrite)
{
    detail::ConnectAttempt& attempt = *m_attempt;
    attempt.notifier.reset();
    const int fd = PQsocket(attempt.conn.get());
    if (fd < 0) {
        // Nothing to wait for: PQconnectPoll reports why.
        later([this, id = attempt.id] {
            if (m_attempt && m_attempt->id == id)
                pollAttempt();
        });
        return;
    }
    attempt.notifier = std::make_unique<QSocketNotifier>(
        static_cast<qintptr>(fd), forWrite ? QSocketNotifier::Write : QSocketNotifier::Read);
    QObject::connect(attempt.notifier.get(), &QSocketNotifier::activated, m_context.get(), [this] {
        m_attempt->notifier->setEnabled(false);
        pollAttempt();
    });
}

void ServerConnection::pollAttempt()
{
    PostgresPollingStatusType state = PQconnectPoll(m_attempt->conn.get());
    while (state == PGRES_POLLING_ACTIVE)
        state = PQconnectPoll(m_attempt->conn.get());
    if (state == PGRES_POLLING_READING || state == PGRES_POLLING_WRITING) {
        armAttempt(state == PGRES_POLLING_WRITING);
        return;
    }
    m_attempt->notifier.reset();
    detail::PgConnPtr conn = std::move(m_attempt->conn);
    const auto error =
        adopt(std::move(conn), state == PGRES_POLLING_OK, false, m_attempt->passwordUsed);
    endAttempt(error ? &*error : nullptr);
}

void ServerConnection::endAttempt(const ServerError* error)
{
    // The attempt is over before anyone hears of it: a callback may start the next one.
    std::unique_ptr<detail::ConnectAttempt> attempt = std::move(m_attempt);
    attempt->notifier.reset();
    attempt->deadline->stop();
    const std::vector<ConnectDone> callbacks = std::move(attempt->done);
    // The timer's own signal may be what brought us here: it goes from the event loop.
    attempt->deadline.release()->deleteLater();
    attempt.reset();
    if (error)
        report(*error);
    else if (m_afterConnect)
        m_afterConnect(*this);
    // A handler may have closed the link again or started another attempt; the callers are
    // told what their attempt did.
    for (const ConnectDone& callback : callbacks)
        if (callback)
            callback(error);
}

void ServerConnection::abandonAttempt() noexcept
{
    std::unique_ptr<detail::ConnectAttempt> attempt = std::move(m_attempt);
    // The notifier must let go of the socket before libpq closes it.
    attempt->notifier.reset();
    attempt->conn.reset();
    if (attempt->deadline) {
        attempt->deadline->stop();
        attempt->deadline.release()->deleteLater();
    }
}

} // namespace kalvo::server
