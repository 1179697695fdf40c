#include "routing/PrinterSetup.h"

#include "common/Errors.h"
#include "config/ItemTypeList.h"

#include <algorithm>
#include <exception>

namespace kalvo::routing {

PrinterSetup::PrinterSetup(config::ConfigDatabase& conSQLite, server::ServerConnection& conMain,
                           QObject* parent)
    : QObject(parent), qryPrinter(conSQLite), qryItemType(conMain), m_conSQLite(conSQLite)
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
    loadOption();
    RefreshItemTypes();
}

void PrinterSetup::loadOption()
{
    m_option.reset();
    m_optionError.clear();
    if (const config::PrinterRow* row = currentRow()) {
        // A printer_option table that cannot be read must not keep the printer's item types
        // from showing; the dialog says what is wrong with it instead.
        try {
            const auto options = config::readPrinterOptions(m_conSQLite);
            const auto it = options.find(row->printer_id);
            if (it != options.end())
                m_option = it->second;
        } catch (const Error& e) {
            m_optionError = e.message();
        }
    }
    emit optionChanged();
}

void PrinterSetup::storeOutput(const config::PrinterOptionRow& row)
{
    const config::PrinterRow* printer = currentRow();
    if (!printer)
        throw Error(QStringLiteral("No printer is selected."));
    config::PrinterOptionRow stored = row;
    stored.printer_id = printer->printer_id;
    // Checked here as well, so that the refusal names the printer as the operator knows it.
    const QString invalid = config::checkPrinterOption(stored, printer->printer_name).invalid;
    if (!invalid.isEmpty())
        throw Error(invalid + QStringLiteral(" Nothing was stored."));
    config::storePrinterOption(m_conSQLite, stored);
    m_option = std::move(stored);
    m_optionError.clear();
    emit optionChanged();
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

int PrinterSetup::findPrinter(const QString& name, int except) const
{
    const auto& rows = qryPrinter.rows();
    for (int i = 0; i < int(rows.size()); ++i) {
        if (i != except &&
            rows[size_t(i)].printer_name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

namespace {

// One row for each printer: the service finds a printer by its name, letter case ignored.
[[noreturn]] void refuseTwice(const QString& listed)
{
    throw Error(QStringLiteral("The printer \"%1\" is already in the list.").arg(listed));
}

} // namespace

void PrinterSetup::addPrinter(const QString& name)
{
    if (const int listed = findPrinter(name); listed >= 0)
        refuseTwice(qryPrinter.rows()[size_t(listed)].printer_name);
    const int index = qryPrinter.append(name);
    emit printersChanged();
    select(index);
}

void PrinterSetup::renamePrinter(const QString& name)
{
    if (!currentRow())
        throw Error(QStringLiteral("No printer is selected."));
    if (const int listed = findPrinter(name, m_current); listed >= 0)
        refuseTwice(qryPrinter.rows()[size_t(listed)].printer_name);
    qryPrinter.setPrinterName(m_current, name);
    emit printersChanged();
    emit currentChanged(m_current);
    // Its options stay (they go by printer_id), but what is said about them names the queue.
    emit optionChanged();
}

void PrinterSetup::removePrinter()
{
    if (!currentRow())
        return;
    const int removed = m_current;
    const qint32 printerId = currentRow()->printer_id;
    qryPrinter.remove(removed);
    // Its output options go with it, unless a row of the same printer_id (a table edited by
    // hand) is still there to use them. A failure is reported once the list shows the
    // printer gone, as it is.
    std::exception_ptr optionNotRemoved;
    const auto& rows = qryPrinter.rows();
    const bool idStillUsed =
        std::any_of(rows.begin(), rows.end(),
                    [&](const config::PrinterRow& r) { return r.printer_id == printerId; });
    if (!idStillUsed) {
        try {
            config::removePrinterOption(m_conSQLite, printerId);
        } catch (const Error&) {
            optionNotRemoved = std::current_exception();
        }
    }
    emit printersChanged();
    select(removed < qryPrinter.count() ? removed : qryPrinter.count() - 1);
    if (optionNotRemoved)
        std::rethrow_exception(optionNotRemoved);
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
