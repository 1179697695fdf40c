#pragma once

#include "server/ItemTypeQuery.h"

#include <QString>
#include <vector>

namespace kalvo::routing {

// The item type picker's rows without its window: every item type of the server in type_name
// order, each with a tick that lives only here. Nothing is written to the server or config.db.
class ItemTypePicking
{
public:
    explicit ItemTypePicking(server::ServerConnection& conMain) : qryItemType(conMain) {}

    server::ItemTypeQuery qryItemType;

    // Reads every item type, all unticked. Raises as the server connection does.
    void open();
    bool isOpen() const { return m_open; }

    const std::vector<server::ItemTypeRow>& rows() const { return m_rows; }
    void setChecked(int row, bool checked);

    // Ticks the rows whose id is a member of the printer's list as stored.
    void tickMembersOf(const QString& itemTypeIds);
    // The ticked rows' ids in row order (type_name order).
    std::vector<qint32> tickedIds() const;

private:
    std::vector<server::ItemTypeRow> m_rows;
    bool m_open = false;
};

} // namespace kalvo::routing
