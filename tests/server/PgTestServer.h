#pragma once

#include "server/ServerConnection.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

struct pg_conn;

namespace kalvo::test {

// The PostgreSQL server that scripts/fixtures/postgres.sh started, as its exports describe
// it. Every test makes a database of its own here; the cluster is thrown away after the run.
class PgTestServer
{
public:
    // Reads the fixture's environment; throws std::runtime_error when it is missing (the
    // tests are meant to run through scripts/test.sh).
    PgTestServer();

    QString host;
    int port = 0;
    QString user;
    QString password;
    QString superUser;
    QString superPassword;
    // pg_ctl for the cluster, already run as the right user: pgCtl({"stop", "-m", "fast"}).
    QString pgCtlPath;

    // Drops and creates a database named after tag (and this process, so that test programs
    // never share one), owned by the fixture's login role; loads the sales schema unless
    // told not to. extraOptions go after CREATE DATABASE ... (e.g. "encoding 'LATIN1' ...").
    QString createDatabase(const QString& tag, bool withSalesSchema = true,
                           const QString& extraOptions = {}) const;

    // Runs SQL (several statements allowed) as the superuser in the database; throws on error.
    void exec(const QString& database, const QString& sql) const;
    // Rows of a select as the superuser, each row's columns joined by "|", null as "NULL".
    QStringList rows(const QString& database, const QString& sql) const;
    // The text of the statement that the service's session in the database ran last.
    QString lastServiceStatement(const QString& database) const;
    // Ends the service's backends in the database and waits until they are gone; returns
    // how many there were.
    int terminateServiceBackends(const QString& database) const;

    // Runs the cluster's pg_ctl; returns its exit code.
    int pgCtl(const QStringList& arguments) const;

    // A superuser session that stays open, as another program's would: a transaction begun
    // in it holds its locks until it ends or the session closes.
    class Session
    {
    public:
        Session(const PgTestServer& server, const QString& database);
        ~Session();
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;
        // Runs SQL (several statements allowed); throws on error.
        void exec(const QString& sql);

    private:
        pg_conn* m_conn;
    };

    // Connection settings of the login role for the database.
    kalvo::server::ConnectionSettings settingsFor(const QString& database) const;
};

} // namespace kalvo::test
