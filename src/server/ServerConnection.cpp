#include "server/ServerConnection.h"

#include "common/SecretMask.h"
#include "common/TextDecoding.h"
#include "server/Statements.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QStringList>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <libpq-fe.h>
#include <new>
#include <utility>
#include <vector>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX // std::min and std::max below, not the macros of windows.h
#endif
#include <winsock2.h>
#else
#include <cerrno>
#include <poll.h>
#endif

namespace kalvo::server {

namespace detail {
void PgConnDeleter::operator()(pg_conn* conn) const noexcept
{
    PQfinish(conn);
}
void PgResultDeleter::operator()(pg_result* result) const noexcept
{
    PQclear(result);
}
} // namespace detail

namespace {

// Statement parameters as libpq's four parallel arrays. The values point into the params,
// which must outlive this.
struct WireParams
{
    explicit WireParams(std::span<const detail::StatementParam> params)
    {
        for (const auto& p : params) {
            types.push_back(p.typeOid);
            values.push_back(p.value.constData());
            lengths.push_back(static_cast<int>(p.value.size()));
            formats.push_back(p.binary ? 1 : 0);
        }
    }
    std::vector<Oid> types;
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
};

// Server notices and warnings would otherwise go to stderr; the service keeps no log.
void dropNotice(void*, const char*) {}

// Server texts come in the client encoding: UTF-8, or the bytes as stored when the database
// is SQL_ASCII.
QString textOf(const char* text)
{
    return text ? decodeUtf8OrWindows1252(text).simplified() : QString();
}

QString resultField(const PGresult* result, int code)
{
    return result ? textOf(PQresultErrorField(result, code)) : QString();
}

// The link is gone, or the server is about to drop it: class 08 (connection exception),
// 57P01 admin shutdown, 57P02 crash shutdown, 57P03 cannot connect now, or a report that
// ends the session.
bool breaksLink(const QString& sqlState, const QString& severity)
{
    return sqlState.startsWith(QLatin1String("08")) || sqlState == QLatin1String("57P01") ||
           sqlState == QLatin1String("57P02") || sqlState == QLatin1String("57P03") ||
           severity == QLatin1String("FATAL") || severity == QLatin1String("PANIC");
}

QString scrubbed(const QString& text, const QString& password)
{
    return maskSecret(text, password);
}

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

// An asynchronous connect in progress: libpq's half-open connection, the notifier on its
// current socket (libpq opens a new one for every address it tries) and the deadline.
struct detail::ConnectAttempt
{
    detail::PgConnPtr conn;
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<QTimer> deadline;
    // The settings may change while the attempt runs; its messages are cleaned of the
    // password it was made with.
    QString passwordUsed;
    QString host;
    // Tells this attempt's late answers (the name lookup's) from a later attempt's.
    quint64 id = 0;
    std::vector<ServerConnection::ConnectDone> done;
};

// libpq's parameters for one connect; the pointers point into the byte arrays.
struct detail::ConnectParams
{
    QByteArray host, hostaddr, port, database, user, password, options;
    QString passwordUsed;
    std::vector<const char*> keys;
    std::vector<const char*> values;
};

namespace {

qint64 remainingMs(const QDeadlineTimer& deadline)
{
    return std::clamp<qint64>(deadline.remainingTime(), 0, INT_MAX);
}

// A plain wait on the socket until it is ready as libpq asked or the deadline passes; false
// on the deadline. A failure of poll() itself counts as ready: libpq then reads the socket's
// error and reports it.
bool pollSocket(int fd, bool forWrite, const QDeadlineTimer& deadline)
{
    for (;;) {
        const qint64 remaining = remainingMs(deadline);
        if (remaining == 0)
            return false;
#ifdef Q_OS_WIN
        WSAPOLLFD p{};
        p.fd = static_cast<SOCKET>(fd);
        p.events = forWrite ? POLLWRNORM : POLLRDNORM;
        const int n = WSAPoll(&p, 1, static_cast<INT>(remaining));
        if (n == SOCKET_ERROR)
            return true;
#else
        pollfd p{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
        const int n = ::poll(&p, 1, static_cast<int>(remaining));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return true;
#endif
        if (n > 0)
            return true;
    }
}

} // namespace

ServerConnection::ServerConnection() : m_context(std::make_unique<QObject>()) {}

ServerConnection::~ServerConnection()
{
    if (m_attempt)
        abandonAttempt();
    // The notifiers let go of the socket before libpq closes it; queued calls die with the
    // context, so no caller hears from a connection that is gone.
    m_readNotifier.reset();
    m_writeNotifier.reset();
    m_context.reset();
}

void ServerConnection::later(std::function<void()> f)
{
    QMetaObject::invokeMethod(m_context.get(), std::move(f), Qt::QueuedConnection);
}

bool ServerConnection::connected() const noexcept
{
    return m_conn != nullptr;
}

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
        reason = withoutPassword(scrubbed(reason, passwordUsed));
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
            withoutPassword(scrubbed(textOf(PQerrorMessage(conn.get())), passwordUsed));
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
    QObject::connect(attempt->deadline.get(), &QTimer::timeout, m_context.get(), [this] {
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
    });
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
                              if (!m_attempt || m_attempt->id != id)
                                  return;
                              if (info.error() != QHostInfo::NoError ||
                                  info.addresses().isEmpty()) {
                                  const ServerError error(
                                      ServerErrorKind::ConnectFailed,
                                      QStringLiteral("Cannot connect to the server: could not "
                                                     "translate host name \"%1\" to address: %2")
                                          .arg(withoutPassword(m_attempt->host),
                                               withoutPassword(info.errorString())));
                                  endAttempt(&error);
                                  return;
                              }
                              // Every address, in the resolver's order, as libpq would
                              // try them itself: a name with an IPv6 address first still
                              // reaches a server that listens on IPv4 only.
                              QStringList addresses;
                              for (const QHostAddress& a : info.addresses())
                                  addresses << a.toString();
                              startAttempt(addresses);
                          });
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
    QObject::connect(attempt.notifier.get(), &QSocketNotifier::activated, m_context.get(),
                     [this] {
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

void ServerConnection::close()
{
    if (m_attempt) {
        abandonAttempt();
        return;
    }
    if (!m_conn)
        return;
    dropLink();
    if (m_afterDisconnect)
        m_afterDisconnect(*this);
}

void ServerConnection::dropLink() noexcept
{
    if (m_answerTimer)
        m_answerTimer->stop();
    m_readNotifier.reset();
    m_writeNotifier.reset();
    m_conn.reset();
    ++m_closeCount;
    m_onWireResult.reset();
    if (m_onWire || !m_queue.empty()) {
        const ServerError closed(ServerErrorKind::LinkBroken,
                                 QStringLiteral("The connection to the server was closed before "
                                                "the statement was answered."));
        try {
            failQueued(closed);
        } catch (...) {
            // Out of memory while queueing the replies: their callers are not told, and the
            // link is gone all the same.
        }
    }
}

void ServerConnection::failQueued(const ServerError& e)
{
    std::vector<detail::PendingStatement> failed;
    if (m_onWire)
        failed.push_back(std::move(*std::exchange(m_onWire, nullptr)));
    for (detail::PendingStatement& pending : m_queue)
        failed.push_back(std::move(pending));
    m_queue.clear();
    for (detail::PendingStatement& pending : failed) {
        later([done = std::move(pending.done), e] {
            if (done)
                done(Reply{nullptr, e});
        });
    }
}

std::size_t ServerConnection::pendingStatements() const noexcept
{
    return m_queue.size() + (m_onWire ? 1 : 0);
}

void ServerConnection::send(const QString& sql, std::vector<detail::StatementParam> params,
                            ReplyHandler done, bool binaryResult)
{
    detail::PendingStatement pending{sql.toUtf8(), std::move(params), binaryResult,
                                     std::move(done)};
    if (!m_conn) {
        later([done = std::move(pending.done)] {
            if (done)
                done(Reply{nullptr, ServerError(ServerErrorKind::LinkBroken,
                                                QStringLiteral("There is no connection to the "
                                                               "server."))});
        });
        return;
    }
    m_queue.push_back(std::move(pending));
    if (!m_onWire)
        startNextStatement();
}

void ServerConnection::startNextStatement()
{
    if (m_onWire || m_queue.empty() || !m_conn)
        return;
    m_onWire = std::make_unique<detail::PendingStatement>(std::move(m_queue.front()));
    m_queue.pop_front();
    PGconn* conn = m_conn.get();
    if (!m_readNotifier) {
        const auto fd = static_cast<qintptr>(PQsocket(conn));
        m_readNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(m_readNotifier.get(), &QSocketNotifier::activated, m_context.get(),
                         [this] { onSocketReadable(); });
        m_writeNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        m_writeNotifier->setEnabled(false);
        QObject::connect(m_writeNotifier.get(), &QSocketNotifier::activated, m_context.get(),
                         [this] { onSocketWritable(); });
    }
    // Never a blocking write on the window's thread: what the socket does not take now goes
    // out when it says it can.
    PQsetnonblocking(conn, 1);
    const WireParams wire(m_onWire->params);
    if (PQsendQueryParams(conn, m_onWire->sql.constData(),
                          static_cast<int>(m_onWire->params.size()), wire.types.data(),
                          wire.values.data(), wire.lengths.data(), wire.formats.data(),
                          m_onWire->binaryResult ? 1 : 0) != 1) {
        finishStatement(nullptr, true);
        return;
    }
    m_readNotifier->setEnabled(true);
    // A server process that stopped (not its machine) still acknowledges every packet, so
    // neither keepalives nor the TCP time-out would ever end the wait: our own deadline does.
    if (!m_answerTimer) {
        m_answerTimer = std::make_unique<QTimer>();
        m_answerTimer->setSingleShot(true);
        QObject::connect(m_answerTimer.get(), &QTimer::timeout, m_context.get(), [this] {
            if (!m_onWire)
                return;
            m_answerLate = true;
            finishStatement(nullptr, true);
        });
    }
    m_answerTimer->start(static_cast<int>(std::clamp<qint64>(m_answerTimeout.count(), 0, INT_MAX)));
    onSocketWritable();
}

void ServerConnection::onSocketWritable()
{
    if (!m_conn || !m_onWire)
        return;
    const int flushed = PQflush(m_conn.get());
    if (flushed < 0) {
        finishStatement(nullptr, true);
        return;
    }
    m_writeNotifier->setEnabled(flushed == 1);
}

void ServerConnection::onSocketReadable()
{
    if (!m_conn)
        return;
    PGconn* conn = m_conn.get();
    if (PQconsumeInput(conn) != 1) {
        if (m_onWire) {
            finishStatement(std::move(m_onWireResult), true);
        } else {
            // The server closed an idle link (a restart, a terminated backend).
            const ServerError lost(
                ServerErrorKind::LinkBroken,
                QStringLiteral("The connection to the server was lost: %1")
                    .arg(withoutPassword(textOf(PQerrorMessage(conn)))));
            dropLink();
            report(lost);
        }
        return;
    }
    if (!m_onWire) {
        // Between statements only a notice or a parameter change can come; libpq keeps them.
        return;
    }
    while (PQisBusy(conn) == 0) {
        detail::PgResultPtr result(PQgetResult(conn));
        if (!result) {
            finishStatement(std::move(m_onWireResult), PQstatus(conn) == CONNECTION_BAD);
            return;
        }
        // The first result that failed is the one to report; otherwise the last one.
        const bool keptFailed =
            m_onWireResult && PQresultStatus(m_onWireResult.get()) != PGRES_TUPLES_OK &&
            PQresultStatus(m_onWireResult.get()) != PGRES_COMMAND_OK;
        if (!keptFailed)
            m_onWireResult = std::move(result);
    }
    if (PQstatus(conn) == CONNECTION_BAD)
        finishStatement(std::move(m_onWireResult), true);
}

void ServerConnection::finishStatement(detail::PgResultPtr result, bool linkLost)
{
    std::unique_ptr<detail::PendingStatement> done = std::move(m_onWire);
    if (m_answerTimer)
        m_answerTimer->stop();
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    Reply reply;
    if (!linkLost && (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)) {
        reply.result = std::move(result);
    } else {
        ServerError error = statementFailure(result.get(), linkLost);
        // statementFailure dropped a broken link (and told the queue); the handler sees the
        // connection in its final state.
        report(error);
        reply.error = std::move(error);
    }
    if (m_conn && !m_onWire && m_queue.empty()) {
        m_writeNotifier->setEnabled(false);
        PQsetnonblocking(m_conn.get(), 0);
    }
    if (done->done)
        done->done(std::move(reply));
    startNextStatement();
}

void ServerConnection::report(const ServerError& e)
{
    bool fail = true;
    if (m_error)
        m_error(*this, e, fail);
}

QString ServerConnection::withoutPassword(QString text) const
{
    return scrubbed(std::move(text), m_settings.password);
}

void ServerConnection::raise(const ServerError& e)
{
    bool fail = true;
    if (m_error)
        m_error(*this, e, fail);
    if (fail)
        throw e;
    throw kalvo::SilentAbort{};
}

detail::PgResultPtr ServerConnection::execute(const QString& sql,
                                              std::span<const detail::StatementParam> params,
                                              bool binaryResult)
{
    open();
    if (m_onWire)
        throw kalvo::Error(QStringLiteral("A statement is already on its way to the server."));

    const WireParams wire(params);
    const QByteArray text = sql.toUtf8();
    PGconn* conn = m_conn.get();
    // Sent, then waited for on the socket with a deadline: a server that stopped answering
    // (a hung machine, a stopped process) costs the caller this long at most, not the half
    // minute the keepalives take to call the link dead.
    const QDeadlineTimer deadline(std::max(m_answerTimeout, std::chrono::milliseconds(0)),
                                  Qt::PreciseTimer);
    if (PQsendQueryParams(conn, text.constData(), static_cast<int>(params.size()),
                          wire.types.data(), wire.values.data(), wire.lengths.data(),
                          wire.formats.data(), binaryResult ? 1 : 0) != 1)
        raiseStatementFailure(nullptr, true);
    detail::PgResultPtr first;
    for (;;) {
        while (PQisBusy(conn) != 0) {
            if (!pollSocket(PQsocket(conn), false, deadline)) {
                m_answerLate = true;
                raiseStatementFailure(nullptr, true);
            }
            if (PQconsumeInput(conn) != 1)
                raiseStatementFailure(first.get(), true);
        }
        detail::PgResultPtr result(PQgetResult(conn));
        if (!result)
            break;
        // The first failure is the one to report; otherwise the last result.
        const bool firstFailed = first && PQresultStatus(first.get()) != PGRES_TUPLES_OK &&
                                 PQresultStatus(first.get()) != PGRES_COMMAND_OK;
        if (!firstFailed)
            first = std::move(result);
    }
    const ExecStatusType status = first ? PQresultStatus(first.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)
        return first;
    raiseStatementFailure(first.get(), PQstatus(conn) == CONNECTION_BAD);
}

void ServerConnection::raiseStatementFailure(const pg_result* result, bool linkLost)
{
    raise(statementFailure(result, linkLost));
}

ServerError ServerConnection::statementFailure(const pg_result* result, bool linkLost)
{
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    const QString sqlState = resultField(result, PG_DIAG_SQLSTATE);
    QString severity = resultField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
    if (severity.isEmpty())
        severity = resultField(result, PG_DIAG_SEVERITY);
    const bool broken =
        linkLost || PQstatus(m_conn.get()) == CONNECTION_BAD || breaksLink(sqlState, severity);

    QString reason = resultField(result, PG_DIAG_MESSAGE_PRIMARY);
    if (std::exchange(m_answerLate, false))
        reason = QStringLiteral("the server did not answer within %1 s")
                     .arg(double(m_answerTimeout.count()) / 1000.0);
    if (reason.isEmpty())
        reason = textOf(result ? PQresultErrorMessage(result) : nullptr);
    if (reason.isEmpty())
        reason = textOf(PQerrorMessage(m_conn.get()));
    if (reason.isEmpty())
        reason =
            QStringLiteral("unexpected reply (%1)").arg(QString::fromUtf8(PQresStatus(status)));
    reason = withoutPassword(reason);
    if (!sqlState.isEmpty())
        reason += QStringLiteral(" (SQLSTATE %1)").arg(sqlState);

    if (broken) {
        ServerError lost(ServerErrorKind::LinkBroken,
                         QStringLiteral("The connection to the server was lost: %1").arg(reason),
                         sqlState, severity);
        dropLink();
        return lost;
    }
    return ServerError(ServerErrorKind::StatementFailed,
                       QStringLiteral("The server rejected a statement: %1").arg(reason), sqlState,
                       severity);
}

} // namespace kalvo::server
