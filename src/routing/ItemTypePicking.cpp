/*
 * Loads the item type rows, ticks them in memory by position or by a stored list, and collects the
 * ticked ids.
 */
#include "routing/ItemTypePicking.h"

#include "config/ItemTypeList.h"

namespace kalvo::routing {

// Emptied and marked closed first, so a query that throws leaves no old rows behind.
void ItemTypePicking::open()
{
    m_open = false;
    m_rows.clear();
    qryItemType.openForPicking();
    m_rows = qryItemType.rows();
    m_open = true;
}

void ItemTypePicking::setChecked(int row, bool checked)
{
    if (row >= 0 && row < int(m_rows.size()))
        m_rows[size_t(row)].checked = checked;
}

// Only adds ticks; rows already ticked stay ticked.
void ItemTypePicking::tickMembersOf(const QString& itemTypeIds)
{
    for (server::ItemTypeRow& row : m_rows) {
        if (config::isItemTypeMember(itemTypeIds, row.item_type_id))
            row.checked = true;
    }
}

std::vector<qint32> ItemTypePicking::tickedIds() const
{
    std::vector<qint32> ids;
    for (const server::ItemTypeRow& row : m_rows) {
        if (row.checked)
            ids.push_back(row.item_type_id);
    }
    return ids;
}

} // namespace kalvo::routing
