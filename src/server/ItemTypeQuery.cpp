/*
 * Reads item types either for a given set of ids or for the picker, through one shared read().
 * Both entry points close the query first, and read() marks it open only at its end, so a failure
 * by exception on the way leaves it closed and empty.
 */
#include "server/ItemTypeQuery.h"

#include "server/ResultReader.h"
#include "server/Statements.h"

#include <array>

namespace kalvo::server {

namespace {

constexpr unsigned int int4ArrayOid = 1007;

// An int4[] in the text form of an array literal. Built from integers only, so nothing
// but digits, minus signs and commas can reach the server.
detail::StatementParam int4ArrayParam(const QList<std::int32_t>& ids)
{
    // The ids 3, -1 and 12 give {3,-1,12}.
    QByteArray text = "{";
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (i > 0)
            text += ',';
        text += QByteArray::number(ids[i]);
    }
    text += '}';
    return detail::StatementParam{int4ArrayOid, text, false};
}

} // namespace

void ItemTypeQuery::openForIds(const QList<std::int32_t>& ids)
{
    close();
    if (ids.isEmpty())
        return;
    const std::array params{int4ArrayParam(ids)};
    read(statements::itemTypesOfIds, params, false);
}

void ItemTypeQuery::openForPicking()
{
    close();
    read(statements::itemTypesToPick, {}, true);
}

void ItemTypeQuery::read(const QString& sql, std::span<const detail::StatementParam> params,
                         bool withChecked)
{
    const detail::PgResultPtr result = m_connection.execute(sql, params);
    detail::ResultReader r(result.get(), QStringLiteral("qryItemType"));
    // The -1 is never used as a column: without the tick column, the && below stops before
    // r.boolean().
    const int checked = withChecked ? r.field("checked", detail::FieldKind::Bool) : -1;
    const int id = r.field("item_type_id", detail::FieldKind::Int32);
    const int name = r.field("type_name", detail::FieldKind::Text);
    // Rows gather in a local vector, so a value that fails to convert cannot leave half a list in
    // m_rows.
    std::vector<ItemTypeRow> rows;
    rows.reserve(static_cast<std::size_t>(r.rowCount()));
    for (int i = 0; i < r.rowCount(); ++i)
        rows.push_back(
            ItemTypeRow{withChecked && r.boolean(i, checked), r.int32(i, id), r.text(i, name)});
    m_rows = std::move(rows);
    m_open = true;
    m_openedAt = m_connection.closeCount();
}

void ItemTypeQuery::close() noexcept
{
    m_open = false;
    m_rows.clear();
}

bool ItemTypeQuery::active() const noexcept
{
    return m_open && m_openedAt == m_connection.closeCount();
}

// The reference follows the query's state, so callers should not keep it across another open or
// close.
const std::vector<ItemTypeRow>& ItemTypeQuery::rows() const noexcept
{
    static const std::vector<ItemTypeRow> none;
    return active() ? m_rows : none;
}

} // namespace kalvo::server
