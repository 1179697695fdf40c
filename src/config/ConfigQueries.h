#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>
#include <vector>

namespace kalvo::config {

class ConfigDatabase;
namespace detail {
struct ColumnSpec;
}

// The configuration row: the first row that a plain read of table `config` returns.
struct ConfigRow
{
    qint32 id = 0;
    QString server;
    qint32 port = 0;
    QString username;
    QString password;
    QString database;
    qint32 check_order_interval = 0;

    friend bool operator==(const ConfigRow&, const ConfigRow&) = default;
};

// The query "select *" / "from config" over config.db, run with the row's rowid alongside
// (where the table has one) so that a post writes that row. It holds the row it read when
// it was opened, and what it posted itself, until it is opened again.
class ConfigQuery : public QObject
{
    Q_OBJECT
public:
    enum Column {
        Server = 1 << 0,
        Port = 1 << 1,
        Username = 1 << 2,
        Password = 1 << 3,
        Database = 1 << 4,
        CheckOrderInterval = 1 << 5,
    };
    Q_DECLARE_FLAGS(Columns, Column)

    // The main window's query reads the poll interval; the Database Setup dialog's does not.
    ConfigQuery(ConfigDatabase& db, bool withInterval, QObject* parent = nullptr);

    static inline const QString statement = QStringLiteral("select *\nfrom config");

    void open();
    void close();
    bool isOpen() const { return m_open; }

    // False when the table has no row; row() then reads as empty text and zeros.
    bool hasRow() const { return m_hasRow; }
    const ConfigRow& row() const { return m_row; }

    // Writes the given columns of `edited` at once: an update of exactly the row that was
    // read (by its rowid and key), or an insert when the table had no row (the other columns
    // then stay null). An update that finds its row gone changes nothing and raises.
    void post(const ConfigRow& edited, Columns columns);

signals:
    // The row shown changed: opened, closed or posted.
    void changed();

private:
    // post()'s two ways to write: the row that was read, or a new one (whose key is read
    // back into stored).
    void updateRow(const QStringList& names, std::vector<QVariant> params);
    void insertRow(const QStringList& names, const std::vector<QVariant>& params,
                   ConfigRow& stored);

    ConfigDatabase& m_db;
    bool m_withInterval;
    bool m_open = false;
    bool m_hasRow = false;
    ConfigRow m_row;
    // Where the row read is in the table (none for a view or a table without rowid): a post
    // writes that row and no other that shares its id.
    std::optional<qint64> m_rowid;
    // The row's id was null (it reads as 0): a post names the row by a null id, not by 0.
    bool m_idNull = false;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(ConfigQuery::Columns)

// One row of table `printer`.
struct PrinterRow
{
    qint32 printer_id = 0;
    QString printer_name;
    QString item_type_ids;

    friend bool operator==(const PrinterRow&, const PrinterRow&) = default;
};

// The query "select *" / "from printer" / "order by printer_name" over config.db, run with
// each row's rowid alongside as ConfigQuery's. Like a data-aware dataset it works on the rows read
// when it was opened; its own posts change those rows in place, and an appended row stays at the
// end until the query is reopened.
class PrinterQuery : public QObject
{
    Q_OBJECT
public:
    explicit PrinterQuery(ConfigDatabase& db, QObject* parent = nullptr);

    static inline const QString statement =
        QStringLiteral("select *\nfrom printer\norder by printer_name");

    void open();
    void close();
    bool isOpen() const { return m_open; }

    const std::vector<PrinterRow>& rows() const { return m_rows; }
    int count() const { return int(m_rows.size()); }

    // Each write is in the file when it returns. append() reads back the key the database
    // assigned and returns the new row's index; item_type_ids stays null.
    int append(const QString& printerName);
    void setPrinterName(int index, const QString& printerName);
    void setItemTypeIds(int index, const QString& itemTypeIds);
    // Deletes the row read at index; raises, and keeps the row in the list, when the file
    // no longer holds it.
    void remove(int index);

signals:
    void changed();

private:
    PrinterRow& rowAt(int index);
    // Writes one text column of the row at index by its key; raises when nothing was written.
    void updateColumn(int index, const detail::ColumnSpec& column, const QString& value,
                      const QString& what);
    // The condition naming the row at index, its values appended to params.
    QString whereRow(int index, std::vector<QVariant>& params) const;

    ConfigDatabase& m_db;
    bool m_open = false;
    std::vector<PrinterRow> m_rows;
    // Where each row read is in the table, as for ConfigQuery.
    std::vector<std::optional<qint64>> m_rowids;
    // Which rows' printer_id was null (read as 0), as for ConfigQuery.
    std::vector<bool> m_idNulls;
};

} // namespace kalvo::config
