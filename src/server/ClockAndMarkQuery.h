#pragma once

#include "server/LineKey.h"
#include "server/ServerConnection.h"

#include <QDateTime>
#include <cstdint>

namespace kalvo::server {

// The server clock and the mark-printed statement, on a blocking link (the main window's
// qryTemp). Each call replaces whatever result the object held. Server and link errors go
// through the connection's error handler, as for every statement.
class ClockAndMarkQuery
{
public:
    explicit ClockAndMarkQuery(ServerConnection& connection) : m_connection(connection) {}

    // "select localtimestamp": the server's date and time in the time zone the server uses
    // for the session, read by position. The fields are the server's reading unchanged,
    // given the local time zone setting of this machine. The result stays held (active()) until the
    // next call, close(), or the connection closes.
    QDateTime readServerClock();
    // Sets order_printed = 1 on the line (arinvoice_id, seq); both travel as int4. The
    // number of rows changed is not looked at: a line that has vanished passes silently.
    // The statement commits at once.
    void markPrinted(std::int32_t arinvoiceId, std::int32_t seq);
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
