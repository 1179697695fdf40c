#include "server/ServerConnection.h"

#include "common/SecretMask.h"
#include "common/TextDecoding.h"
#include "server/ServerTransaction.h"
#include "server/Statements.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QScopeGuard>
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

// Statements of one pipeline round: few enough that their replies always fit the socket
// buffers while libpq still writes, so a round can never block both ends; many enough
// that a ticket of a few lines goes in one round trip.
constexpr std::size_t pipelineRound = 64;

const QString transactionLostText = QStringLiteral(
    "The connection to the server was lost before the ticket's lines were marked printed.");

} // namespace

// A connect in progress. It lives in the frame of the open() that waits; close() and the
// destructor reach it through m_attempt to abandon it, so that frame must find out from
// `abandoned` alone, without touching the connection object, which may be gone.
struct detail::ConnectAttempt
{
    detail::PgConnPtr conn;
    QEventLoop* loop = nullptr;
    QSocketNotifier* notifier = nullptr;
    bool abandoned = false;
};

namespace {

enum class Wait {
    Ready,
    TimedOut,
    // close() or the destructor took the attempt away.
    Abandoned,
    // The loop ended for someone else: the application is quitting.
    Interrupted,
};

qint64 remainingMs(const QDeadlineTimer& deadline)
{
    return std::clamp<qint64>(deadline.remainingTime(), 0, INT_MAX);
}

// Without an application there are no events to let through: a plain wait on the socket.
Wait pollSocket(int fd, bool forWrite, const QDeadlineTimer& deadline)
{
    for (;;) {
        const qint64 remaining = remainingMs(deadline);
        if (remaining == 0)
            return Wait::TimedOut;
#ifdef Q_OS_WIN
        WSAPOLLFD p{};
        p.fd = static_cast<SOCKET>(fd);
        p.events = forWrite ? POLLWRNORM : POLLRDNORM;
        const int n = WSAPoll(&p, 1, static_cast<INT>(remaining));
        if (n == SOCKET_ERROR)
            return Wait::Ready; // PQconnectPoll reads the socket's error and reports it
#else
        pollfd p{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
        const int n = ::poll(&p, 1, static_cast<int>(remaining));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Wait::Ready;
#endif
        if (n > 0)
            return Wait::Ready;
    }
}

// Waits until the socket is ready as libpq asked, the deadline passes or the attempt is
// abandoned. The notifier is made afresh each round: libpq opens a new socket for every
// address it tries.
Wait waitForSocket(detail::ConnectAttempt& attempt, bool forWrite, const QDeadlineTimer& deadline)
{
    const int fd = PQsocket(attempt.conn.get());
    if (fd < 0)
        return Wait::Ready; // nothing to wait for; PQconnectPoll reports why
    if (!QCoreApplication::instance())
        return pollSocket(fd, forWrite, deadline);
    const qint64 remaining = remainingMs(deadline);
    if (remaining == 0)
        return Wait::TimedOut;

    QEventLoop loop;
    QSocketNotifier notifier(fd, forWrite ? QSocketNotifier::Write : QSocketNotifier::Read);
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    bool ready = false;
    bool timedOut = false;
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
        ready = true;
        notifier.setEnabled(false);
        loop.quit();
    });
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    attempt.loop = &loop;
    attempt.notifier = &notifier;
    timer.start(static_cast<int>(remaining));
    loop.exec();
    attempt.loop = nullptr;
    attempt.notifier = nullptr;
    if (attempt.abandoned)
        return Wait::Abandoned;
    if (ready)
        return Wait::Ready;
    if (timedOut)
        return Wait::TimedOut;
    return Wait::Interrupted;
}

} // namespace

ServerConnection::ServerConnection() = default;

ServerConnection::~ServerConnection()
{
    if (m_attempt)
        abandonAttempt();
    if (m_transaction)
        m_transaction->m_connection = nullptr;
}

bool ServerConnection::connected() const noexcept
{
    return m_conn != nullptr;
}

bool ServerConnection::inTransaction() const noexcept
{
    return m_transaction && m_conn && m_transaction->m_link == m_closeCount;
}

void ServerConnection::open()
{
    if (m_conn)
        return;
    // The attempt already waiting further down the stack decides; a second one would only
    // race it for the same connection.
    if (m_attempt)
        throw kalvo::SilentAbort{};

    if (const QString problem = hostProblem(m_settings.server); !problem.isEmpty())
        // Only what came from the settings is masked: the sentence's own words would be cut
        // up by a password that shares four letters with them, and they show nothing of it.
        raise(ServerError(ServerErrorKind::ConnectFailed,
                          QStringLiteral("Cannot connect to the server: the server setting "
                                         "\"%1\" is not one host name or IP address (%2). "
                                         "The service connects to one server over TCP.")
                              .arg(withoutPassword(m_settings.server), withoutPassword(problem))));

    // libpq takes each setting as a C string and would quietly end it at a NUL (config.db
    // text may hold one): the connect would go to another database, or as another user, or
    // with another password than the one set.
    const std::pair<const QString*, const char*> named[] = {{&m_settings.database, "database name"},
                                                            {&m_settings.userName, "user name"},
                                                            {&m_settings.password, "password"}};
    for (const auto& [value, name] : named) {
        if (value->contains(QChar(u'\0')))
            raise(ServerError(ServerErrorKind::ConnectFailed,
                              QStringLiteral("Cannot connect to the server: the %1 setting "
                                             "holds a NUL character, which a connection "
                                             "cannot carry.")
                                  .arg(QLatin1String(name))));
    }

    const QByteArray host =
        m_settings.server.isEmpty() ? QByteArrayLiteral("localhost") : m_settings.server.toUtf8();
    const QByteArray port = QByteArray::number(m_settings.port == 0 ? 5432 : m_settings.port);
    const QByteArray database = m_settings.database.toUtf8();
    const QByteArray user = m_settings.userName.toUtf8();
    // The settings may change while the attempt waits; its messages are cleaned of the
    // password it was made with.
    const QString passwordUsed = m_settings.password;
    const QByteArray password = passwordUsed.toUtf8();
    // Set at session start, so no statement of the session can wait on a row lock for
    // longer, and without a round trip of its own.
    const QByteArray options =
        "-c lock_timeout=" +
        QByteArray::number(std::clamp<qint64>(m_lockTimeout.count(), 0, INT_MAX));

    std::vector<const char*> keys;
    std::vector<const char*> values;
    auto add = [&](const char* key, const char* value) {
        keys.push_back(key);
        values.push_back(value);
    };
    add("host", host.constData());
    add("port", port.constData());
    // Empty values are left to libpq's defaults (the user's login name, the password file).
    if (!database.isEmpty())
        add("dbname", database.constData());
    if (!user.isEmpty())
        add("user", user.constData());
    if (!password.isEmpty())
        add("password", password.constData());
    // No connect_timeout: libpq reads it only in its blocking connect; the deadline below
    // covers the whole attempt instead.
    add("options", options.constData());
    add("client_encoding", "UTF8");
    add("application_name", "kalvo-print-service");
    add("keepalives", "1");
    add("keepalives_idle", "10");
    add("keepalives_interval", "5");
    add("keepalives_count", "3");
    add("tcp_user_timeout", "30000");
    keys.push_back(nullptr);
    values.push_back(nullptr);

    const QDeadlineTimer deadline(std::max(m_connectTimeout, std::chrono::milliseconds(0)),
                                  Qt::PreciseTimer);
    detail::ConnectAttempt attempt;
    // expand_dbname 0: a database name is only ever a name, never a connection string.
    // The host name is resolved inside this call, and that still blocks: libpq has no
    // asynchronous resolver. Everything after it waits with events let through.
    attempt.conn.reset(PQconnectStartParams(keys.data(), values.data(), 0));
    if (!attempt.conn)
        throw std::bad_alloc();

    m_attempt = &attempt;
    // Once abandoned, `this` may be gone: only the attempt itself may be looked at.
    auto release = qScopeGuard([this, &attempt] {
        if (!attempt.abandoned)
            m_attempt = nullptr;
    });

    // libpq's rule: before the first PQconnectPoll, wait as if it had asked for writing.
    PostgresPollingStatusType state = PQstatus(attempt.conn.get()) == CONNECTION_BAD
                                          ? PGRES_POLLING_FAILED
                                          : PGRES_POLLING_WRITING;
    Wait outcome = Wait::Ready;
    while (state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
        if (state != PGRES_POLLING_ACTIVE) {
            outcome = waitForSocket(attempt, state == PGRES_POLLING_WRITING, deadline);
            if (outcome != Wait::Ready)
                break;
        }
        state = PQconnectPoll(attempt.conn.get());
    }
    if (outcome == Wait::Abandoned || outcome == Wait::Interrupted)
        throw kalvo::SilentAbort{};

    release.dismiss();
    m_attempt = nullptr;
    detail::PgConnPtr conn = std::move(attempt.conn);
    if (state != PGRES_POLLING_OK) {
        // libpq has already named the server it was trying; a time-out reads as its own.
        QString reason = textOf(PQerrorMessage(conn.get()));
        if (outcome == Wait::TimedOut)
            reason += reason.isEmpty() ? QStringLiteral("timeout expired")
                                       : QStringLiteral(" timeout expired");
        reason = withoutPassword(scrubbed(reason, passwordUsed));
        conn.reset();
        raise(ServerError(ServerErrorKind::ConnectFailed,
                          QStringLiteral("Cannot connect to the server: %1").arg(reason)));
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
        conn.reset();
        raise(ServerError(
            ServerErrorKind::ConnectFailed,
            QStringLiteral("Cannot connect to the server: setting the client encoding failed: %1")
                .arg(reason)));
    }
    m_conn = std::move(conn);
    if (m_afterConnect)
        m_afterConnect(*this);
}

void ServerConnection::abandonAttempt() noexcept
{
    detail::ConnectAttempt* attempt = std::exchange(m_attempt, nullptr);
    attempt->abandoned = true;
    // The notifier must let go of the socket before libpq closes it.
    if (attempt->notifier)
        attempt->notifier->setEnabled(false);
    attempt->conn.reset();
    if (attempt->loop)
        attempt->loop->quit();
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
    m_conn.reset();
    ++m_closeCount;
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

void ServerConnection::checkTransactionLink()
{
    if (m_transaction && !inTransaction())
        raise(ServerError(ServerErrorKind::LinkBroken, transactionLostText));
}

detail::PgResultPtr ServerConnection::execute(const QString& sql,
                                              std::span<const detail::StatementParam> params,
                                              bool binaryResult)
{
    // Never the implicit connect under an open transaction: the statement would run in
    // autocommit on a new session, outside the transaction it belongs to.
    checkTransactionLink();
    open();

    const WireParams wire(params);
    const QByteArray text = sql.toUtf8();
    detail::PgResultPtr result(PQexecParams(
        m_conn.get(), text.constData(), static_cast<int>(params.size()), wire.types.data(),
        wire.values.data(), wire.lengths.data(), wire.formats.data(), binaryResult ? 1 : 0));
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)
        return result;
    raiseStatementFailure(result.get(), false);
}

void ServerConnection::raiseStatementFailure(const pg_result* result, bool linkLost)
{
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    const QString sqlState = resultField(result, PG_DIAG_SQLSTATE);
    QString severity = resultField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
    if (severity.isEmpty())
        severity = resultField(result, PG_DIAG_SEVERITY);
    const bool broken =
        linkLost || PQstatus(m_conn.get()) == CONNECTION_BAD || breaksLink(sqlState, severity);

    QString reason = resultField(result, PG_DIAG_MESSAGE_PRIMARY);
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
        dropLink();
        raise(ServerError(ServerErrorKind::LinkBroken,
                          QStringLiteral("The connection to the server was lost: %1").arg(reason),
                          sqlState, severity));
    }
    raise(ServerError(ServerErrorKind::StatementFailed,
                      QStringLiteral("The server rejected a statement: %1").arg(reason), sqlState,
                      severity));
}

bool ServerConnection::executeBatch(const QString& sql,
                                    std::span<const detail::StatementParam> params,
                                    std::size_t paramsPerStatement)
{
    checkTransactionLink();
    // Each pipeline round ends with a sync, which would commit the round on its own outside
    // a transaction block: marks are never written that way.
    if (!m_transaction || PQtransactionStatus(m_conn.get()) == PQTRANS_IDLE)
        throw kalvo::Error(
            QStringLiteral("Order lines can only be marked printed inside a transaction."));
    if (params.empty() || paramsPerStatement == 0)
        return true;

    PGconn* conn = m_conn.get();
    const std::size_t statements = params.size() / paramsPerStatement;
    const WireParams wire(params);
    const QByteArray text = sql.toUtf8();
    const int n = static_cast<int>(paramsPerStatement);

    // The first failure's result; the statements after it come back aborted.
    detail::PgResultPtr failure;
    bool linkLost = PQenterPipelineMode(conn) != 1;
    for (std::size_t first = 0; first < statements && !failure && !linkLost;
         first += pipelineRound) {
        const std::size_t end = std::min(statements, first + pipelineRound);
        std::size_t sent = 0;
        for (std::size_t i = first; i < end; ++i) {
            const std::size_t at = i * paramsPerStatement;
            if (PQsendQueryParams(conn, text.constData(), n, wire.types.data() + at,
                                  wire.values.data() + at, wire.lengths.data() + at,
                                  wire.formats.data() + at, 0) != 1) {
                linkLost = true;
                break;
            }
            ++sent;
        }
        if (linkLost || PQpipelineSync(conn) != 1) {
            linkLost = true;
            break;
        }
        // Every statement answers with its result and a null, then the sync answers. More
        // nulls than statements would mean libpq and the server no longer agree.
        std::size_t ends = 0;
        for (;;) {
            detail::PgResultPtr result(PQgetResult(conn));
            if (PQstatus(conn) == CONNECTION_BAD) {
                if (result && !failure)
                    failure = std::move(result);
                linkLost = true;
                break;
            }
            if (!result) {
                if (++ends > sent) {
                    linkLost = true;
                    break;
                }
                continue;
            }
            const ExecStatusType status = PQresultStatus(result.get());
            if (status == PGRES_PIPELINE_SYNC)
                break;
            if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK ||
                status == PGRES_PIPELINE_ABORTED)
                continue;
            if (!failure)
                failure = std::move(result);
        }
    }
    if (!linkLost && PQexitPipelineMode(conn) != 1)
        linkLost = true;

    if (!failure && !linkLost)
        return true;
    // lock_not_available: the lock time-out hit a row another session holds. The link and
    // the session are fine; the transaction is aborted and the caller rolls it back.
    if (failure && !linkLost &&
        resultField(failure.get(), PG_DIAG_SQLSTATE) == QLatin1String("55P03"))
        return false;
    raiseStatementFailure(failure.get(), linkLost);
}

void ServerConnection::beginTransaction(ServerTransaction& transaction)
{
    // A second BEGIN would only draw a warning, and the first COMMIT would then end both.
    if (m_transaction)
        throw kalvo::Error(
            QStringLiteral("A transaction is already open on the connection to the server."));
    execute(statements::begin, {});
    // BEGIN may have connected first: the transaction belongs to the link as it is now.
    transaction.m_link = m_closeCount;
    m_transaction = &transaction;
}

void ServerConnection::commitTransaction(ServerTransaction& transaction)
{
    const bool sameLink = inTransaction() && m_transaction == &transaction;
    if (m_transaction == &transaction)
        m_transaction = nullptr;
    // The server rolled the transaction back when its link went; a COMMIT on a new link
    // would commit nothing and report success.
    if (!sameLink)
        raise(ServerError(ServerErrorKind::LinkBroken, transactionLostText));
    const detail::PgResultPtr result = execute(statements::commit, {});
    // COMMIT of a transaction in which a statement failed ends it as a ROLLBACK, without
    // an error.
    if (qstrcmp(PQcmdStatus(result.get()), "ROLLBACK") == 0)
        raise(ServerError(ServerErrorKind::StatementFailed,
                          QStringLiteral("The server rolled the ticket's marks back instead of "
                                         "committing them, because a statement in the same "
                                         "transaction had failed.")));
}

void ServerConnection::rollbackTransaction(ServerTransaction& transaction) noexcept
{
    const bool sameLink = inTransaction() && m_transaction == &transaction;
    if (m_transaction == &transaction)
        m_transaction = nullptr;
    if (!sameLink)
        return; // the server rolled it back when the link went
    const QByteArray text = statements::rollback.toUtf8();
    const detail::PgResultPtr result(
        PQexecParams(m_conn.get(), text.constData(), 0, nullptr, nullptr, nullptr, nullptr, 0));
    // A session left in some transaction would take every later statement into it; without
    // a clean rollback, a fresh session is the only safe state.
    if (!result || PQresultStatus(result.get()) != PGRES_COMMAND_OK ||
        PQtransactionStatus(m_conn.get()) != PQTRANS_IDLE)
        dropLink();
}

} // namespace kalvo::server
