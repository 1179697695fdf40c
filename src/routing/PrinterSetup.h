#pragma once

#include "config/ConfigQueries.h"
#include "server/ItemTypeQuery.h"

#include <QObject>
#include <vector>

namespace kalvo::config {
class ConfigDatabase;
}

namespace kalvo::routing {

// What the Print Setting dialog works on, without its windows: the printer rows of config.db
// with the selected one, and the selected printer's item types as the server names them.
// Every change is written to config.db before the call returns; nothing waits for OK.
class PrinterSetup : public QObject
{
    Q_OBJECT
public:
    PrinterSetup(config::ConfigDatabase& conSQLite, server::ServerConnection& conMain,
                 QObject* parent = nullptr);

    config::PrinterQuery qryPrinter;
    server::ItemTypeQuery qryItemType;

    // Opens the printer rows and selects the first one, which loads its item types.
    void open();

    // The selected printer row, -1 when the list is empty.
    int current() const { return m_current; }
    const config::PrinterRow* currentRow() const;
    // The operator selected another row (after-scroll): its item types are loaded.
    void select(int index);

    // The item types shown for the selected printer, in type_name order: the dialog's own copy
    // of the rows, from which removing an item type never reaches the server.
    const std::vector<server::ItemTypeRow>& itemTypes() const { return m_itemTypes; }
    // False when nothing was read: no printer, an empty list, or the server not reached.
    bool itemTypesLoaded() const { return m_itemTypesLoaded; }

    // Reloads the selected printer's item types from the server.
    void RefreshItemTypes();

    // A new row named name, selected; config.db holds it with a null item-type list.
    void addPrinter(const QString& name);
    // The selected row takes another name; its key and item types stay.
    void renamePrinter(const QString& name);
    // Deletes the selected row; the next row, or the previous one at the end, is selected.
    // Nothing happens without a row.
    void removePrinter();

    // Stores the ticked item types (ids in the picker's order) as the selected printer's list
    // and reloads its item types. A list too long for the column is refused, nothing stored.
    void storeItemTypes(const std::vector<qint32>& tickedIds);
    // Removes one item type from the selected printer (the row of itemTypes()) and stores the
    // rest. Does nothing while no item types are loaded; with none shown, stores the empty
    // list.
    void removeItemType(int row);

signals:
    // The printer rows changed: opened, a row added, renamed or removed.
    void printersChanged();
    // Another row is selected (after printersChanged when both happen).
    void currentChanged(int index);
    // The item-type rows shown changed.
    void itemTypesChanged();

private:
    // Stores the rows as the selected printer's list, joined in their order.
    void SaveItemTypeIds(const std::vector<server::ItemTypeRow>& rows);
    void clearItemTypes();

    int m_current = -1;
    std::vector<server::ItemTypeRow> m_itemTypes;
    bool m_itemTypesLoaded = false;
};

} // namespace kalvo::routing
