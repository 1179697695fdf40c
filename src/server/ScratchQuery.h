#pragma once

#include "server/ServerConnection.h"

#include <QDateTime>
#include <cstdint>
#include <span>

namespace kalvo::server {

// One order line, by its key in arinv_item.
struct LineKey
{
    std::int32_t arinvoiceId;
    std::int32_t seq;
};

enum class MarkOutcome {
    Marked,
    // A line was locked by another session (the sales program) for longer than the lock
    // time-out. The transaction is aborted: roll it back and try the ticket again later.
    Locked,
};

// The scratch statement (the main window's qryTemp): the server clock and the mark-printed
// statement. Each call replaces whatever result the object held. Server and link errors go
// through the connection's error handler, as for every statement.
class ScratchQuery
{
public:
    explicit ScratchQuery(ServerConnection& connection) : m_connection(connection) {}

    // "select localtimestamp": the server's date and time in the time zone the server uses
    // for the session, read by position. The fields are the server's reading unchanged,
    // given the local time zone setting of this machine. The result stays held (active()) until the
    // next call, close(), or the connection closes.
    QDateTime readServerClock();
    // Sets order_printed = 1 on the line (arinvoice_id, seq); both travel as int4. The
    // number of rows changed is not looked at: a line that has vanished passes silently.
    // The statement commits at once.
    void markPrinted(std::int32_t arinvoiceId, std::int32_t seq);
    // The same statement once for each line, in the given order, pipelined so that a ticket
    // of many lines costs a few round trips. Only inside an open ServerTransaction: without
    // one it is a kalvo::Error, and once the transaction's link is gone it raises LinkBroken
    // through the error handler; marks are never written in autocommit. Locked comes back
    // without the error handler when a line stays locked past the lock time-out; any other
    // failure goes through the error handler as for every statement. On every path the
    // connection is left ready for the next statement (or closed after a broken link).
    // No lines: nothing is sent and the outcome is Marked.
    MarkOutcome markPrinted(std::span<const LineKey> lines);

    void close() noexcept { m_open = false; }
    bool active() const noexcept;
    // The value of the last readServerClock(); invalid when not active.
    QDateTime serverClock() const;

private:
    ServerConnection& m_connection;
    QDateTime m_clock;
    bool m_open = false;
    std::uint64_t m_openedAt = 0;
};

} // namespace kalvo::server
