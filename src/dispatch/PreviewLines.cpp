/*
 * Picks the rows for a preview. Once a ticket has been kept, m_lastTicket outranks the staging
 * table until another is kept.
 */
#include "dispatch/PreviewLines.h"

#include "dispatch/OrderItemTable.h"

namespace kalvo::dispatch {

void PreviewLines::keepLastTicket()
{
    m_lastTicket = report::worker::tableFrom(OrderItemTable::datasetName, m_staging);
}

QList<report::worker::Table> PreviewLines::tables() const
{
    if (m_lastTicket)
        return {*m_lastTicket};
    if (!m_staging.isEmpty())
        return {report::worker::tableFrom(OrderItemTable::datasetName, m_staging)};
    return {report::worker::tableFrom(OrderItemTable::datasetName, OrderItemTable::samples())};
}

bool PreviewLines::isSample() const
{
    // Must test the same two conditions as tables(), or real lines could be announced as samples.
    return !m_lastTicket && m_staging.isEmpty();
}

} // namespace kalvo::dispatch
