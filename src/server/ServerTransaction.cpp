/*
 * Ties a transaction's end to the object's lifetime, with m_active letting only the first commit
 * or rollback reach the connection.
 */
#include "server/ServerTransaction.h"

namespace kalvo::server {

ServerTransaction::ServerTransaction(ServerConnection& connection) : m_connection(&connection)
{
    // If this throws, the destructor never runs, so no ROLLBACK follows.
    connection.beginTransaction(*this);
    m_active = true;
}

ServerTransaction::~ServerTransaction()
{
    rollback();
}

void ServerTransaction::commit()
{
    if (!m_active)
        throw kalvo::Error(QStringLiteral("The transaction is over and cannot be committed."));
    // Cleared before anything can throw, so the destructor sends no ROLLBACK after a failed
    // commit.
    m_active = false;
    if (!m_connection)
        throw kalvo::Error(QStringLiteral("The connection to the server no longer exists."));
    m_connection->commitTransaction(*this);
}

void ServerTransaction::rollback() noexcept
{
    if (!m_active)
        return;
    m_active = false;
    if (m_connection)
        m_connection->rollbackTransaction(*this);
}

} // namespace kalvo::server
