#pragma once

#include "server/ServerConnection.h"

#include <cstdint>

namespace kalvo::server {

// One transaction on the connection, open from construction until commit() or rollback()
// (the destructor rolls back what was neither). It exists so that a ticket's lines count as
// printed only once the ticket's print job was accepted: the marks are written inside it and
// the commit follows the job.
//
// It belongs to the link that BEGIN ran on. Once that link has closed (a broken link, close(),
// even a reopen since), the server has rolled everything back: commit() sends nothing and
// raises LinkBroken through the connection's error handler, and so does every statement on
// the connection until the transaction object ends, so that nothing meant for it runs in
// autocommit on a new session. One transaction at a time per connection.
class ServerTransaction
{
public:
    // Sends BEGIN like any statement: it connects first when the connection is closed, and
    // failures go through the error handler. Opening a second transaction on the same
    // connection is a kalvo::Error.
    explicit ServerTransaction(ServerConnection& connection);
    // Rolls back unless committed or rolled back already.
    ~ServerTransaction();
    ServerTransaction(const ServerTransaction&) = delete;
    ServerTransaction& operator=(const ServerTransaction&) = delete;

    // Sends COMMIT. The transaction is over afterwards whatever the outcome. A failed
    // COMMIT, a lost link, and a COMMIT that the server turned into a rollback (a statement
    // of the transaction had failed) go through the error handler. When the link breaks
    // under the COMMIT itself, whether the server committed cannot be known. Calling it on
    // a transaction that is over is a kalvo::Error.
    void commit();
    // Sends ROLLBACK when the transaction's link is still up; otherwise there is nothing to
    // undo. Never throws and never runs a handler: it is what the caller does on the way
    // out of a failure. When the ROLLBACK itself fails, the link is dropped (the connection
    // counts as closed and the next poll reconnects), because a session that may still be
    // in a transaction must not run anything else. Does nothing on a transaction that is
    // over.
    void rollback() noexcept;

    // Begun and neither committed nor rolled back (whether its link is still up or not).
    bool active() const noexcept { return m_active; }

private:
    friend class ServerConnection;

    // Null once the connection object is gone.
    ServerConnection* m_connection;
    // The connection's close count when BEGIN ran.
    std::uint64_t m_link = 0;
    bool m_active = false;
};

} // namespace kalvo::server
