/*
 * Gives tests their databases on the PostgreSQL fixture and a way to look at them from outside the
 * service. The constructor takes the server's address and both logins from the environment; after
 * that each SQL helper opens a superuser connection of its own through superConnect, sends its
 * text through run, and closes the connection on return. Only Session keeps one open. Failures of
 * a connection or of SQL surface as std::runtime_error, while pgCtl reports its own by return
 * value.
 */
#include "PgTestServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <libpq-fe.h>
#include <memory>
#include <stdexcept>

namespace kalvo::test {

namespace {

struct ConnDeleter
{
    void operator()(PGconn* c) const noexcept { PQfinish(c); }
};
struct ResultDeleter
{
    void operator()(PGresult* r) const noexcept { PQclear(r); }
};
using Conn = std::unique_ptr<PGconn, ConnDeleter>;
using Result = std::unique_ptr<PGresult, ResultDeleter>;

QString env(const char* name)
{
    // An unset variable and one set to the empty string are treated alike.
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty())
        throw std::runtime_error(std::string(name) +
                                 " is not set: run the tests through scripts/test.sh, which "
                                 "starts the PostgreSQL fixture");
    return value;
}

// Without this, libpq would print server notices to stderr, such as the one "drop database if
// exists" raises when there is nothing to drop.
void ignoreNotice(void*, const char*) {}

} // namespace

// Members are initialised in the order the class declares them, so with several variables missing
// the exception names the first of these.
PgTestServer::PgTestServer()
    : host(env("KALVO_PG_HOST")), port(env("KALVO_PG_PORT").toInt()), user(env("KALVO_PG_USER")),
      password(env("KALVO_PG_PASSWORD")), superUser(env("KALVO_PG_SUPERUSER")),
      superPassword(env("KALVO_PG_SUPERPASSWORD")), pgCtlPath(env("KALVO_PG_CTL"))
{
}

static Conn superConnect(const PgTestServer& s, const QString& database)
{
    // These byte arrays own the text that the values array points into, so they must live until
    // PQconnectdbParams returns.
    const QByteArray h = s.host.toUtf8(), p = QByteArray::number(s.port), d = database.toUtf8(),
                     u = s.superUser.toUtf8(), pw = s.superPassword.toUtf8();
    const char* keys[] = {"host",
                          "port",
                          "dbname",
                          "user",
                          "password",
                          "connect_timeout",
                          "application_name",
                          "client_encoding",
                          nullptr};
    const char* values[] = {h.constData(),      p.constData(),  d.constData(),
                            u.constData(),      pw.constData(), "15",
                            "kalvo-test-admin", "UTF8",         nullptr};
    // The final 0 makes libpq take the database name literally instead of expanding it as a
    // connection string.
    Conn conn(PQconnectdbParams(keys, values, 0));
    if (PQstatus(conn.get()) != CONNECTION_OK)
        throw std::runtime_error(std::string("test admin connection failed: ") +
                                 PQerrorMessage(conn.get()));
    PQsetNoticeProcessor(conn.get(), ignoreNotice, nullptr);
    return conn;
}

// PQexec runs several statements as one implicit transaction and hands back the last result only.
// An empty text counts as a failure here, since its status is neither of the two accepted.
static Result run(PGconn* conn, const QString& sql)
{
    Result r(PQexec(conn, sql.toUtf8().constData()));
    const auto status = PQresultStatus(r.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw std::runtime_error(std::string("test SQL failed: ") + PQerrorMessage(conn) +
                                 " in: " + sql.toStdString());
    return r;
}

QString PgTestServer::createDatabase(const QString& tag, bool withSalesSchema,
                                     const QString& extraOptions) const
{
    // Tag "conn" in process 4711 gives kalvo_conn_4711. The name goes into the SQL unquoted, so a
    // tag should hold only lower-case letters, digits and underscores.
    const QString name =
        QStringLiteral("kalvo_%1_%2").arg(tag).arg(QCoreApplication::applicationPid());
    {
        Conn admin = superConnect(*this, QStringLiteral("postgres"));
        // Drop and create are sent separately because neither may run inside a transaction block,
        // which one text holding both would form. Force ends sessions still open in an old
        // database of that name.
        run(admin.get(), QStringLiteral("drop database if exists %1 with (force)").arg(name));
        run(admin.get(), QStringLiteral("create database %1 owner %2 template template0 %3")
                             .arg(name, user, extraOptions));
    }
    if (withSalesSchema) {
        QFile schema(QStringLiteral(KALVO_SALES_SCHEMA));
        if (!schema.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read " KALVO_SALES_SCHEMA);
        Conn conn = superConnect(*this, name);
        // The grant below reaches only tables that already exist, so the schema has to be loaded
        // first.
        run(conn.get(), QString::fromUtf8(schema.readAll()));
        // The service's role works on the tables as the sales system's own login would.
        run(conn.get(), QStringLiteral("grant select, insert, update, delete on all tables in "
                                       "schema public to %1")
                            .arg(user));
    }
    return name;
}

void PgTestServer::exec(const QString& database, const QString& sql) const
{
    Conn conn = superConnect(*this, database);
    run(conn.get(), sql);
}

QStringList PgTestServer::rows(const QString& database, const QString& sql) const
{
    Conn conn = superConnect(*this, database);
    Result r = run(conn.get(), sql);
    QStringList out;
    // A row (7, null, x) becomes "7|NULL|x"; a command that returns no rows gives an empty list.
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        QStringList cols;
        for (int c = 0; c < PQnfields(r.get()); ++c)
            cols << (PQgetisnull(r.get(), i, c) ? QStringLiteral("NULL")
                                                : QString::fromUtf8(PQgetvalue(r.get(), i, c)));
        out << cols.join(QLatin1Char('|'));
    }
    return out;
}

QString PgTestServer::lastServiceStatement(const QString& database) const
{
    // The view covers the whole cluster, so the query can run from "postgres". The application
    // name keeps the helpers' own "kalvo-test-admin" sessions out of the match.
    const QStringList r =
        rows(QStringLiteral("postgres"),
             QStringLiteral("select query from pg_stat_activity where datname = '%1' and "
                            "application_name = 'kalvo-print-service'")
                 .arg(database));
    if (r.size() != 1)
        throw std::runtime_error("expected exactly one service session in the database");
    return r.first();
}

int PgTestServer::terminateServiceBackends(const QString& database) const
{
    // The 5 s form waits until each backend has really gone.
    return static_cast<int>(
        rows(QStringLiteral("postgres"),
             QStringLiteral("select pg_terminate_backend(pid, 5000) from pg_stat_activity "
                            "where datname = '%1' and application_name = 'kalvo-print-service'")
                 .arg(database))
            .size());
}

int PgTestServer::pgCtl(const QStringList& arguments) const
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(pgCtlPath, arguments);
    // The wait is limited to 120 s. It also returns false when the program could not be started,
    // so both cases give -1.
    if (!p.waitForFinished(120000))
        return -1;
    p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

PgTestServer::Session::Session(const PgTestServer& server, const QString& database)
    : m_conn(superConnect(server, database).release())
{
}

PgTestServer::Session::~Session()
{
    PQfinish(m_conn);
}

void PgTestServer::Session::exec(const QString& sql)
{
    run(m_conn, sql);
}

kalvo::server::ConnectionSettings PgTestServer::settingsFor(const QString& database) const
{
    // Values are matched by position, and four of the five are strings, so a swapped pair would
    // still compile.
    return {host, port, database, user, password};
}

} // namespace kalvo::test
