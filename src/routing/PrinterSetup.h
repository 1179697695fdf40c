#pragma once

#include "config/ConfigQueries.h"
#include "config/PrinterOptions.h"
#include "server/ItemTypeQuery.h"

#include <QObject>
#include <optional>
#include <vector>

namespace kalvo::config {
class ConfigDatabase;
}

namespace kalvo::routing {

// What the Print Setting dialog works on, without its windows: the printer rows of config.db
// with the selected one, the selected printer's item types as the server names them, and its
// output options (table printer_option).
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

    // The row of the printer named name, letter case ignored as printing finds printers by
    // name; -1 when none is. The row at except does not count.
    int findPrinter(const QString& name, int except = -1) const;

    // A new row named name, selected; config.db holds it with a null item-type list. A name
    // already in the list, in any letter case, is refused and nothing is stored.
    void addPrinter(const QString& name);
    // The selected row takes another name; its key and item types stay. The name of another
    // row, in any letter case, is refused and nothing is stored.
    void renamePrinter(const QString& name);
    // Deletes the selected row and its output options; the next row, or the previous one at
    // the end, is selected. Nothing happens without a row.
    void removePrinter();

    // The selected printer's row of printer_option as config.db held it when the printer was
    // selected (or as stored since); nullopt without a printer, without a row, or when the
    // options cannot be read (optionReadError() says why).
    const std::optional<config::PrinterOptionRow>& currentOption() const { return m_option; }
    // Why the output options could not be read (a printer_option table without a column, an
    // unreadable file); empty when they were.
    const QString& optionReadError() const { return m_optionError; }
    // Stores row as the selected printer's output options (its printer_id is the selected
    // printer's, whatever row says). A row checkPrinterOption calls not valid is refused
    // with its message, nothing stored. Raises without a selected printer.
    void storeOutput(const config::PrinterOptionRow& row);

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
    // The selected printer's output options are to be shown anew: another printer is
    // selected, it was renamed, or its options were stored.
    void optionChanged();

private:
    // Stores the rows as the selected printer's list, joined in their order.
    void SaveItemTypeIds(const std::vector<server::ItemTypeRow>& rows);
    void clearItemTypes();
    // Reads the selected printer's output options.
    void loadOption();

    config::ConfigDatabase& m_conSQLite;

    int m_current = -1;
    std::vector<server::ItemTypeRow> m_itemTypes;
    bool m_itemTypesLoaded = false;
    std::optional<config::PrinterOptionRow> m_option;
    QString m_optionError;
};

} // namespace kalvo::routing
