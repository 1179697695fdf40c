#include "routing/PrinterSetup.h"

#include "common/Errors.h"
#include "config/ItemTypeList.h"

namespace kalvo::routing {

PrinterSetup::PrinterSetup(config::ConfigDatabase& conSQLite, server::ServerConnection& conMain,
                           QObject* parent)
    : QObject(parent), qryPrinter(conSQLite), qryItemType(conMain)
{
}

void PrinterSetup::open()
{
    m_current = -1;
    clearItemTypes();
    qryPrinter.close();
    qryPrinter.open();
    emit printersChanged();
    select(qryPrinter.count() > 0 ? 0 : -1);
}

const config::PrinterRow* PrinterSetup::currentRow() const
{
    if (m_current < 0 || m_current >= qryPrinter.count())
        return nullptr;
    return &qryPrinter.rows()[size_t(m_current)];
}

void PrinterSetup::select(int index)
{
    if (index < -1 || index >= qryPrinter.count())
        index = -1;
    m_current = index;
    emit currentChanged(m_current);
    RefreshItemTypes();
}

void PrinterSetup::clearItemTypes()
{
    qryItemType.close();
    m_itemTypes.clear();
    m_itemTypesLoaded = false;
    emit itemTypesChanged();
}

void PrinterSetup::RefreshItemTypes()
{
    clearItemTypes();
    const config::PrinterRow* row = currentRow();
    const auto ids = config::itemTypeFilter(row ? row->item_type_ids : QString());
    if (!ids)
        return;
    // The ids travel to the server as integers, never as the stored text. A server that
    // cannot be reached leaves the grid empty; its error handling has said so already.
    qryItemType.openForIds(QList<std::int32_t>(ids->begin(), ids->end()));
    m_itemTypes = qryItemType.rows();
    m_itemTypesLoaded = true;
    emit itemTypesChanged();
}

void PrinterSetup::addPrinter(const QString& name)
{
    const int index = qryPrinter.append(name);
    emit printersChanged();
    select(index);
}

void PrinterSetup::renamePrinter(const QString& name)
{
    if (!currentRow())
        throw Error(QStringLiteral("No printer is selected."));
    qryPrinter.setPrinterName(m_current, name);
    emit printersChanged();
    emit currentChanged(m_current);
}

void PrinterSetup::removePrinter()
{
    if (!currentRow())
        return;
    const int removed = m_current;
    qryPrinter.remove(removed);
    emit printersChanged();
    select(removed < qryPrinter.count() ? removed : qryPrinter.count() - 1);
}

void PrinterSetup::storeItemTypes(const std::vector<qint32>& tickedIds)
{
    if (!currentRow())
        return;
    qryPrinter.setItemTypeIds(m_current, config::joinItemTypes(tickedIds));
    RefreshItemTypes();
}

void PrinterSetup::removeItemType(int row)
{
    if (!m_itemTypesLoaded || !currentRow())
        return;
    std::vector<server::ItemTypeRow> remaining = m_itemTypes;
    if (!remaining.empty()) {
        if (row < 0 || row >= int(remaining.size()))
            row = 0;
        remaining.erase(remaining.begin() + row);
    }
    // The grid keeps showing what config.db holds: the row goes only once the list is stored.
    SaveItemTypeIds(remaining);
    m_itemTypes = std::move(remaining);
    emit itemTypesChanged();
}

void PrinterSetup::SaveItemTypeIds(const std::vector<server::ItemTypeRow>& rows)
{
    std::vector<qint32> ids;
    ids.reserve(rows.size());
    for (const server::ItemTypeRow& r : rows)
        ids.push_back(r.item_type_id);
    qryPrinter.setItemTypeIds(m_current, config::joinItemTypes(ids));
}

} // namespace kalvo::routing
