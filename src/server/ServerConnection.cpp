#include "server/ServerConnection.h"

#include <libpq-fe.h>
#include <new>
#include <vector>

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

// Server notices and warnings would otherwise go to stderr; the service keeps no log.
void dropNotice(void*, const char*) {}

QString textOf(const char* text)
{
    return text ? QString::fromUtf8(text).simplified() : QString();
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

} // namespace

ServerConnection::ServerConnection() = default;
ServerConnection::~ServerConnection() = default;

bool ServerConnection::connected() const noexcept
{
    return m_conn != nullptr;
}

void ServerConnection::open()
{
    if (m_conn)
        return;

    const QByteArray host =
        m_settings.server.isEmpty() ? QByteArrayLiteral("localhost") : m_settings.server.toUtf8();
    const QByteArray port = QByteArray::number(m_settings.port == 0 ? 5432 : m_settings.port);
    const QByteArray database = m_settings.database.toUtf8();
    const QByteArray user = m_settings.userName.toUtf8();
    const QByteArray password = m_settings.password.toUtf8();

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
    add("connect_timeout", "15");
    add("client_encoding", "UTF8");
    add("application_name", "kalvo-print-service");
    add("keepalives", "1");
    add("keepalives_idle", "10");
    add("keepalives_interval", "5");
    add("keepalives_count", "3");
    add("tcp_user_timeout", "30000");
    keys.push_back(nullptr);
    values.push_back(nullptr);

    // expand_dbname 0: a database name is only ever a name, never a connection string.
    detail::PgConnPtr conn(PQconnectdbParams(keys.data(), values.data(), 0));
    if (!conn)
        throw std::bad_alloc();
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        const QString reason = withoutPassword(textOf(PQerrorMessage(conn.get())));
        conn.reset();
        raise(ServerError(ServerErrorKind::ConnectFailed,
                          QStringLiteral("Cannot connect to the server: %1").arg(reason)));
    }
    PQsetNoticeProcessor(conn.get(), dropNotice, nullptr);
    m_conn = std::move(conn);
    if (m_afterConnect)
        m_afterConnect(*this);
}

void ServerConnection::close()
{
    if (!m_conn)
        return;
    dropLink();
    if (m_afterDisconnect)
        m_afterDisconnect(*this);
}

void ServerConnection::dropLink()
{
    m_conn.reset();
    ++m_closeCount;
}

QString ServerConnection::withoutPassword(QString text) const
{
    if (!m_settings.password.isEmpty())
        text.replace(m_settings.password, QStringLiteral("********"));
    return text;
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

    std::vector<Oid> types;
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    for (const auto& p : params) {
        types.push_back(p.typeOid);
        values.push_back(p.value.constData());
        lengths.push_back(static_cast<int>(p.value.size()));
        formats.push_back(p.binary ? 1 : 0);
    }
    const QByteArray text = sql.toUtf8();
    detail::PgResultPtr result(
        PQexecParams(m_conn.get(), text.constData(), static_cast<int>(params.size()), types.data(),
                     values.data(), lengths.data(), formats.data(), binaryResult ? 1 : 0));
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)
        return result;

    const QString sqlState = resultField(result.get(), PG_DIAG_SQLSTATE);
    QString severity = resultField(result.get(), PG_DIAG_SEVERITY_NONLOCALIZED);
    if (severity.isEmpty())
        severity = resultField(result.get(), PG_DIAG_SEVERITY);
    const bool broken = PQstatus(m_conn.get()) == CONNECTION_BAD || breaksLink(sqlState, severity);

    QString reason = resultField(result.get(), PG_DIAG_MESSAGE_PRIMARY);
    if (reason.isEmpty())
        reason = textOf(result ? PQresultErrorMessage(result.get()) : nullptr);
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

} // namespace kalvo::server
