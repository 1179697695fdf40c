/*
 * Feeds three table views straight from PrinterSetup and ItemTypePicking without copying their
 * rows, so those objects must outlive the models. The models do not notice when rows change
 * elsewhere: whoever changes them calls reload(), and the reset makes the view drop its selection
 * and current cell. The one write path is the picker's setData(), which stores a tick through
 * ItemTypePicking and reports just that cell. The printer model also holds a list of installed
 * names, which decides the warning look of its rows.
 */
#include "routing/ui/TableModels.h"

#include "routing/ItemTypePicking.h"
#include "routing/PrinterSetup.h"

#include <QApplication>
#include <QIcon>
#include <QPalette>
#include <QStyle>

namespace kalvo::routing {

PrinterListModel::PrinterListModel(const PrinterSetup& setup, QObject* parent)
    : QAbstractTableModel(parent), m_setup(setup)
{
}

// Only the look of the rows changes, so dataChanged is enough and the view keeps its selection,
// which a reset would lose. Without rows there is no valid range to report.
void PrinterListModel::setInstalled(std::optional<QStringList> names)
{
    m_installed = std::move(names);
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, 0));
}

// A list that was never read passes every printer, but one that was read and is empty marks every
// row. With "Kitchen" installed, a row named "KITCHEN" counts as installed.
bool PrinterListModel::isInstalled(const QString& printerName) const
{
    // Printing finds a printer by its name with letter case ignored; so does this.
    return !m_installed || m_installed->contains(printerName, Qt::CaseInsensitive);
}

void PrinterListModel::reload()
{
    // Nothing stands between the two calls because the rows are read live; the pair only makes the
    // views ask again for counts and contents.
    beginResetModel();
    endResetModel();
}

int PrinterListModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and the cells of a flat table have no children.
    return parent.isValid() ? 0 : m_setup.qryPrinter.count();
}

int PrinterListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant PrinterListModel::data(const QModelIndex& index, int role) const
{
    // The row is checked against the present count because the vector access below does no check
    // of its own.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const QString& name = m_setup.qryPrinter.rows()[size_t(index.row())].printer_name;
    const bool installed = isInstalled(name);
    switch (role) {
    case Qt::DisplayRole:
        return name;
    case Qt::DecorationRole:
        if (!installed)
            return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
        return {};
    case Qt::ToolTipRole:
        if (!installed)
            return QStringLiteral("\"%1\" is not installed on this computer: its tickets go to "
                                  "the current printer instead.")
                .arg(name);
        return {};
    // Only the text colour is that of a disabled item; the row itself stays enabled and can be
    // selected.
    case Qt::ForegroundRole:
        if (!installed)
            return QApplication::palette().brush(QPalette::Disabled, QPalette::Text);
        return {};
    default:
        return {};
    }
}

QVariant PrinterListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section == 0)
        return QStringLiteral("Printer");
    return {};
}

ItemTypeListModel::ItemTypeListModel(const PrinterSetup& setup, QObject* parent)
    : QAbstractTableModel(parent), m_setup(setup)
{
}

void ItemTypeListModel::reload()
{
    beginResetModel();
    endResetModel();
}

int ItemTypeListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_setup.itemTypes().size());
}

int ItemTypeListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant ItemTypeListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole)
        return {};
    return m_setup.itemTypes()[size_t(index.row())].type_name;
}

QVariant ItemTypeListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section == 0)
        return QStringLiteral("Jenis Item");
    return {};
}

ItemTypePickModel::ItemTypePickModel(ItemTypePicking& picking, QObject* parent)
    : QAbstractTableModel(parent), m_picking(picking)
{
}

void ItemTypePickModel::reload()
{
    beginResetModel();
    endResetModel();
}

int ItemTypePickModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_picking.rows().size());
}

int ItemTypePickModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant ItemTypePickModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const auto& row = m_picking.rows()[size_t(index.row())];
    // The tick is answered only under the check state role, so its column shows a box and no text.
    if (index.column() == Checked && role == Qt::CheckStateRole)
        return row.checked ? Qt::Checked : Qt::Unchecked;
    if (index.column() == TypeName && role == Qt::DisplayRole)
        return row.type_name;
    return {};
}

bool ItemTypePickModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.column() != Checked || role != Qt::CheckStateRole)
        return false;
    // Only a full tick counts as true; a partial check state would be stored as unticked.
    m_picking.setChecked(index.row(), value.toInt() == Qt::Checked);
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags ItemTypePickModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Without the user-checkable flag the view would not turn a click or the space bar into a
    // setData() call.
    if (index.column() == Checked)
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant ItemTypePickModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The tick column gets an empty text, since the base class would put a column number there.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return section == TypeName ? QStringLiteral("Jenis Item") : QString();
    return {};
}

} // namespace kalvo::routing
