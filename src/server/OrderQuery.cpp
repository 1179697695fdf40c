/*
 * Holds the order lines of the last open() and hides them once close() is called or the connection
 * has closed.
 */
#include "server/OrderQuery.h"

#include "server/Replies.h"
#include "server/Statements.h"

namespace kalvo::server {

void OrderQuery::open()
{
    close();
    const detail::PgResultPtr result = m_connection.execute(statements::unprintedLines, {});
    // The reply is converted in full before m_rows changes, so a failure leaves the query closed
    // and empty.
    std::vector<OrderLine> rows = readOrderLines(result.get());
    m_rows = std::move(rows);
    m_open = true;
    m_openedAt = m_connection.closeCount();
}

void OrderQuery::close() noexcept
{
    m_open = false;
    m_rows.clear();
}

bool OrderQuery::active() const noexcept
{
    return m_open && m_openedAt == m_connection.closeCount();
}

const std::vector<OrderLine>& OrderQuery::rows() const noexcept
{
    static const std::vector<OrderLine> none;
    return active() ? m_rows : none;
}

} // namespace kalvo::server
