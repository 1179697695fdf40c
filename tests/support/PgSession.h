/*
 * Opens one libpq connection on construction and keeps it until destruction, so a transaction
 * begun through exec stays open, with its locks, between calls. Both report failure by throwing
 * std::runtime_error with libpq's message.
 */
#pragma once

// A session of its own on a test database, as another program holds one: the sales program
// holding a row locked, for instance. Link PostgreSQL::PostgreSQL to use it.

#include "PgTestServer.h"

#include <QString>
#include <libpq-fe.h>
#include <memory>
#include <stdexcept>

namespace kalvo::test {

class PgSession
{
public:
    PgSession(const PgTestServer& server, const QString& database)
    {
        // These arrays own the bytes that values points into, so they must outlive the connect
        // call.
        const QByteArray host = server.host.toUtf8(), port = QByteArray::number(server.port),
                         db = database.toUtf8(), user = server.superUser.toUtf8(),
                         pw = server.superPassword.toUtf8();
        const char* keys[] = {"host", "port", "dbname", "user", "password", "application_name",
                              nullptr};
        const char* values[] = {host.constData(), port.constData(), db.constData(),
                                user.constData(), pw.constData(),   "kalvo-test-session",
                                nullptr};
        // The 0 stops libpq from expanding dbname as a connection string. A failed attempt still
        // yields an object to finish, which m_conn does even when the constructor throws.
        m_conn.reset(PQconnectdbParams(keys, values, 0));
        if (PQstatus(m_conn.get()) != CONNECTION_OK)
            throw std::runtime_error(std::string("test session failed: ") +
                                     PQerrorMessage(m_conn.get()));
    }

    void exec(const QString& sql)
    {
        std::unique_ptr<PGresult, decltype(&PQclear)> r(
            PQexec(m_conn.get(), sql.toUtf8().constData()), &PQclear);
        const auto status = PQresultStatus(r.get());
        // An empty statement or a null result also throws, as its status is neither of these.
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            throw std::runtime_error(std::string("test session SQL failed: ") +
                                     PQerrorMessage(m_conn.get()));
    }

private:
    std::unique_ptr<PGconn, decltype(&PQfinish)> m_conn{nullptr, &PQfinish};
};

} // namespace kalvo::test
