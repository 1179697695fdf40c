#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <optional>

namespace kalvo::routing {

class PrinterSetup;
class ItemTypePicking;

// The printer grid of Print Setting: one column "Printer". A row whose printer is not
// installed on this machine carries a warning icon and a tooltip; its tickets would go to
// the current printer instead.
class PrinterListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit PrinterListModel(const PrinterSetup& setup, QObject* parent = nullptr);

    // The installed printers' names, or nothing when they could not be read (then no row is
    // marked: not knowing is not the same as not installed).
    void setInstalled(std::optional<QStringList> names);
    bool isInstalled(const QString& printerName) const;
    void reload();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    const PrinterSetup& m_setup;
    std::optional<QStringList> m_installed;
};

// The item-type grid of Print Setting: one column "Jenis Item".
class ItemTypeListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit ItemTypeListModel(const PrinterSetup& setup, QObject* parent = nullptr);
    void reload();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    const PrinterSetup& m_setup;
};

// The picker's grid: a tick box column without a header, then "Jenis Item". Only the tick
// can be changed.
class ItemTypePickModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Checked, TypeName };

    explicit ItemTypePickModel(ItemTypePicking& picking, QObject* parent = nullptr);
    void reload();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    ItemTypePicking& m_picking;
};

} // namespace kalvo::routing
