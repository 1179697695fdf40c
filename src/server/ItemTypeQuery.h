#pragma once

#include "server/ServerConnection.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <vector>

namespace kalvo::server {

// One row of item_type. checked is the picker's tick, always false as read.
struct ItemTypeRow
{
    bool checked = false;
    std::int32_t item_type_id = 0;
    QString type_name;
};

// The item-type statements (qryItemType of the Print Setting dialog and of the item type
// picker). Rows come in type_name order and stay on the client; changing them is the
// dialogs' business and never reaches the server.
class ItemTypeQuery
{
public:
    explicit ItemTypeQuery(ServerConnection& connection) : m_connection(connection) {}

    // The item types whose id is in ids. The ids travel as one int4[] parameter. An empty
    // set only closes the query: nothing is sent and no implicit connect happens. Ids with
    // no row on the server simply find none.
    void openForIds(const QList<std::int32_t>& ids);
    // Every item type, with checked false.
    void openForPicking();
    void close() noexcept;
    bool active() const noexcept;
    const std::vector<ItemTypeRow>& rows() const noexcept;

private:
    void read(const QString& sql, std::span<const detail::StatementParam> params, bool withChecked);

    ServerConnection& m_connection;
    std::vector<ItemTypeRow> m_rows;
    bool m_open = false;
    std::uint64_t m_openedAt = 0;
};

} // namespace kalvo::server
