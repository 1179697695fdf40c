/*
 * Runs the clock and mark-printed statements, both of which first drop the held clock value, so a
 * statement that throws leaves the object inactive.
 */
#include "server/ClockAndMarkQuery.h"

#include "server/Replies.h"
#include "server/Statements.h"

#include <QtEndian>
#include <array>

namespace kalvo::server {

namespace {

constexpr unsigned int int4Oid = 23;

// Binary integers travel in network byte order: 258 is sent as the bytes 00 00 01 02.
detail::StatementParam int4Param(std::int32_t value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return detail::StatementParam{int4Oid, bytes, true};
}

} // namespace

QDateTime ClockAndMarkQuery::readServerClock()
{
    close();
    // The timestamp comes in binary so that the server's DateStyle cannot change how it
    // reads.
    const detail::PgResultPtr result =
        m_connection.execute(statements::serverClock, {}, /*binaryResult=*/true);
    m_clock = readClock(result.get());
    m_open = true;
    // Remembering the close count lets active() see that the connection has closed since, without
    // the connection having to know this object.
    m_openedAt = m_connection.closeCount();
    return m_clock;
}

void ClockAndMarkQuery::markPrinted(std::int32_t arinvoiceId, std::int32_t seq)
{
    close();
    const std::array params{int4Param(arinvoiceId), int4Param(seq)};
    m_connection.execute(statements::markPrinted, params);
}

bool ClockAndMarkQuery::active() const noexcept
{
    return m_open && m_openedAt == m_connection.closeCount();
}

QDateTime ClockAndMarkQuery::serverClock() const
{
    return active() ? m_clock : QDateTime();
}

} // namespace kalvo::server
