/*
 * Runs the clock and mark-printed statements over a connection it shares but does not own. Only
 * the clock leaves something held: its value, stamped with the connection's close count. Marking
 * lines drops that value first.
 */
#include "server/ScratchQuery.h"

#include "server/Replies.h"
#include "server/Statements.h"

#include <QtEndian>
#include <array>
#include <vector>

namespace kalvo::server {

namespace {

constexpr unsigned int int4Oid = 23;

detail::StatementParam int4Param(std::int32_t value)
{
    // Binary int4 is four bytes, most significant first: 258 travels as 00 00 01 02.
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return detail::StatementParam{int4Oid, bytes, true};
}

} // namespace

QDateTime ScratchQuery::readServerClock()
{
    // Closed first, so that a failure below leaves the object inactive instead of showing the
    // previous clock.
    close();
    // The timestamp comes in binary so that the server's DateStyle cannot change how it
    // reads.
    const detail::PgResultPtr result =
        m_connection.execute(statements::serverClock, {}, /*binaryResult=*/true);
    m_clock = readClock(result.get());
    m_open = true;
    m_openedAt = m_connection.closeCount();
    return m_clock;
}

void ScratchQuery::markPrinted(std::int32_t arinvoiceId, std::int32_t seq)
{
    close();
    const std::array params{int4Param(arinvoiceId), int4Param(seq)};
    m_connection.execute(statements::markPrinted, params);
}

MarkOutcome ScratchQuery::markPrinted(std::span<const LineKey> lines)
{
    close();
    // Returns before the batch call, so an empty list needs no open transaction.
    if (lines.empty())
        return MarkOutcome::Marked;
    std::vector<detail::StatementParam> params;
    params.reserve(lines.size() * 2);
    // The keys lie flat, two parameters a line: (7, 1) and (7, 2) become 7, 1, 7, 2, which the 2
    // passed below matches.
    for (const LineKey& line : lines) {
        params.push_back(int4Param(line.arinvoiceId));
        params.push_back(int4Param(line.seq));
    }
    return m_connection.executeBatch(statements::markPrinted, params, 2) ? MarkOutcome::Marked
                                                                         : MarkOutcome::Locked;
}

bool ScratchQuery::active() const noexcept
{
    return m_open && m_openedAt == m_connection.closeCount();
}

QDateTime ScratchQuery::serverClock() const
{
    return active() ? m_clock : QDateTime();
}

} // namespace kalvo::server
