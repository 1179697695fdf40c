/*
 * Reads the configuration row and the printer rows over a borrowed connection, keeps them in
 * memory and writes edits straight back to the file. Each open() closes first, checks the schema
 * and keeps what it read only when the whole read has worked. Along with each row go its rowid,
 * where there is one, and whether its key was null; the where clauses of later writes are built
 * from these. A write runs its SQL before the kept rows change, and changed() goes out last.
 */
#include "config/ConfigQueries.h"

#include "config/ConfigDatabase.h"
#include "config/Sqlite.h"

#include <QStringList>

namespace kalvo::config {

using namespace detail;

namespace {

const char* const kConfig = "config";
const char* const kPrinter = "printer";

// These constants feed the schema checks, the column lookups and the set lists. Some SQL texts
// below spell id, printer_id and printer_name out themselves, so a renamed column has to be
// changed there too.
const ColumnSpec kServer{"server", ColumnKind::Text, 100};
const ColumnSpec kPort{"port", ColumnKind::Integer, 0};
const ColumnSpec kUsername{"username", ColumnKind::Text, 100};
const ColumnSpec kPassword{"password", ColumnKind::Text, 100};
const ColumnSpec kDatabase{"database", ColumnKind::Text, 100};
const ColumnSpec kInterval{"check_order_interval", ColumnKind::Integer, 0};
const ColumnSpec kId{"id", ColumnKind::Integer, 0};

const ColumnSpec kPrinterId{"printer_id", ColumnKind::Integer, 0};
const ColumnSpec kPrinterName{"printer_name", ColumnKind::Text, 100};
const ColumnSpec kItemTypeIds{"item_type_ids", ColumnKind::Text, 500};

// The interval is asked for only by a query that reads it, so a table without that column can
// still serve the other kind.
std::vector<ColumnSpec> configColumns(bool withInterval)
{
    std::vector<ColumnSpec> columns{kId, kServer, kPort, kUsername, kPassword, kDatabase};
    if (withInterval)
        columns.push_back(kInterval);
    return columns;
}

const QString kSaveFailed = QStringLiteral("Cannot save the configuration");

// One column a post writes, and its value.
struct Assignment
{
    // Points at one of the constants above, which outlive every Assignment.
    const ColumnSpec* column;
    QVariant value;
};

// The columns a post writes, in the table's order, each text checked against its column.
std::vector<Assignment> assignmentsFor(const ConfigRow& edited, ConfigQuery::Columns columns)
{
    std::vector<Assignment> assignments;
    auto add = [&](ConfigQuery::Column flag, const ColumnSpec& column, const QVariant& value) {
        if (columns.testFlag(flag))
            assignments.push_back({&column, value});
    };
    add(ConfigQuery::Server, kServer, edited.server);
    add(ConfigQuery::Port, kPort, edited.port);
    add(ConfigQuery::Username, kUsername, edited.username);
    add(ConfigQuery::Password, kPassword, edited.password);
    add(ConfigQuery::Database, kDatabase, edited.database);
    add(ConfigQuery::CheckOrderInterval, kInterval, edited.check_order_interval);
    // This runs before post() touches the file, so one text that checkLength() refuses stops the
    // whole post and not just its own column.
    for (const Assignment& a : assignments) {
        if (a.column->kind == ColumnKind::Text)
            checkLength(a.value.toString(), kConfig, *a.column);
    }
    return assignments;
}

// The row after a post: the posted columns as edited, the others as they were.
ConfigRow withPosted(ConfigRow row, const ConfigRow& edited, ConfigQuery::Columns columns)
{
    // The row is a copy, so the kept one stays as it was until post() assigns the result. The id
    // is not taken from edited: it remains the one the file gave.
    if (columns.testFlag(ConfigQuery::Server))
        row.server = edited.server;
    if (columns.testFlag(ConfigQuery::Port))
        row.port = edited.port;
    if (columns.testFlag(ConfigQuery::Username))
        row.username = edited.username;
    if (columns.testFlag(ConfigQuery::Password))
        row.password = edited.password;
    if (columns.testFlag(ConfigQuery::Database))
        row.database = edited.database;
    if (columns.testFlag(ConfigQuery::CheckOrderInterval))
        row.check_order_interval = edited.check_order_interval;
    return row;
}

} // namespace

ConfigQuery::ConfigQuery(ConfigDatabase& db, bool withInterval, QObject* parent)
    : QObject(parent), m_db(db), m_withInterval(withInterval)
{
}

void ConfigQuery::open()
{
    // Closing first means that an error further down leaves the query closed and empty, not
    // showing the row of an earlier read.
    close();
    sqlite3* db = m_db.handle();
    const auto columns = configColumns(m_withInterval);
    checkSchema(db, kConfig, columns);
    bool hasRowid = false;
    Statement s = prepareWithRowid(db, kConfig, {}, &hasRowid);
    ConfigRow row;
    std::optional<qint64> rowid;
    bool idNull = false;
    const int rc = sqlite3_step(s.get());
    if (rc == SQLITE_ROW) {
        auto st = s.get();
        // When hasRowid is set, the rowid is result column 0, ahead of the table's own columns;
        // those are therefore looked up by name. A rowid that is not an integer is dropped, and
        // the row is then named by its id alone.
        if (hasRowid && sqlite3_column_type(st, 0) == SQLITE_INTEGER)
            rowid = sqlite3_column_int64(st, 0);
        const int idColumn = columnIndex(st, kConfig, kId.name);
        // The type is asked before the value is read, because SQLite leaves it undefined once a
        // read has converted the value.
        idNull = sqlite3_column_type(st, idColumn) == SQLITE_NULL;
        row.id = readInteger(st, idColumn, kConfig, kId.name);
        row.server = readText(st, columnIndex(st, kConfig, kServer.name));
        row.port = readInteger(st, columnIndex(st, kConfig, kPort.name), kConfig, kPort.name);
        row.username = readText(st, columnIndex(st, kConfig, kUsername.name));
        row.password = readText(st, columnIndex(st, kConfig, kPassword.name));
        row.database = readText(st, columnIndex(st, kConfig, kDatabase.name));
        if (m_withInterval)
            row.check_order_interval =
                readInteger(st, columnIndex(st, kConfig, kInterval.name), kConfig, kInterval.name);
    } else if (rc != SQLITE_DONE) {
        raise(db, QStringLiteral("Cannot read the configuration"));
    }
    // Everything above went into locals, so no half-read row is ever kept. An empty table ends in
    // SQLITE_DONE and still opens, with a default row and hasRow() false.
    m_row = row;
    m_rowid = rowid;
    m_idNull = idNull;
    m_hasRow = rc == SQLITE_ROW;
    m_open = true;
    emit changed();
}

void ConfigQuery::close()
{
    // Closing a closed query sends no signal. Reopening an open one therefore sends changed()
    // twice: once when it is emptied, once with the new row.
    if (!m_open)
        return;
    m_open = false;
    m_hasRow = false;
    m_row = {};
    m_rowid.reset();
    m_idNull = false;
    emit changed();
}

void ConfigQuery::post(const ConfigRow& edited, Columns columns)
{
    if (!m_open)
        throw Error(QStringLiteral("The configuration is not open."));
    // This query never read the interval, so its row holds 0 there; a caller that passes every
    // flag must not write that 0 over the stored value.
    if (!m_withInterval)
        columns &= ~Columns(CheckOrderInterval);
    const std::vector<Assignment> assignments = assignmentsFor(edited, columns);
    // With no column to write, no statement runs, no blank row is inserted and changed() is not
    // sent.
    if (assignments.empty())
        return;

    // Names and values stay in step by position. Posting Server and Port on a row with rowid 3 and
    // id 7 runs "update config set server = ?, port = ? where rowid = ? and id is ?" with the two
    // values, then 3, then 7.
    QStringList names;
    std::vector<QVariant> params;
    for (const Assignment& a : assignments) {
        names << QLatin1String(a.column->name);
        params.push_back(a.value);
    }
    // A working copy: insertRow() puts the new key into it, and the posted columns are laid over
    // it before m_row is replaced in one step.
    ConfigRow stored = m_row;
    if (m_hasRow)
        updateRow(names, std::move(params));
    else
        insertRow(names, params, stored);
    m_row = withPosted(stored, edited, columns);
    emit changed();
}

void ConfigQuery::updateRow(const QStringList& names, std::vector<QVariant> params)
{
    QStringList sets;
    for (const QString& n : names)
        sets << n + QStringLiteral(" = ?");
    // Exactly the row that was read: the table may hold several rows with this id. "is",
    // so that a row whose id is null (a hand-made table without an integer primary key)
    // is found too.
    QString where = QStringLiteral("id is ?");
    if (m_rowid) {
        where = QStringLiteral("rowid = ? and id is ?");
        // Marks are filled by position: the set values are already in params, so the rowid follows
        // them and the id comes last.
        params.push_back(QVariant::fromValue(qlonglong(*m_rowid)));
    }
    params.push_back(m_idNull ? QVariant() : QVariant(m_row.id));
    executeOnOneRow(m_db.handle(),
                    QStringLiteral("update config set %1 where %2").arg(sets.join(u", "), where),
                    params, kSaveFailed);
}

void ConfigQuery::insertRow(const QStringList& names, const std::vector<QVariant>& params,
                            ConfigRow& stored)
{
    sqlite3* db = m_db.handle();
    QStringList marks;
    // One mark for each name: server and port give "(server, port) values (?, ?)".
    for (qsizetype i = 0; i < names.size(); ++i)
        marks << QStringLiteral("?");
    execute(db,
            QStringLiteral("insert into config (%1) values (%2)")
                .arg(names.join(u", "), marks.join(u", ")),
            params, kSaveFailed);
    // The key is whatever the table assigns; read it back so later posts update this row.
    const qint64 inserted = sqlite3_last_insert_rowid(db);
    Statement s = prepare(db, QStringLiteral("select id from config where rowid = ?"));
    sqlite3_bind_int64(s.get(), 1, inserted);
    if (sqlite3_step(s.get()) == SQLITE_ROW) {
        // An integer primary key is the rowid itself. In a table without one the insert may have
        // left id null, and the flag lets the next update still find the row.
        m_idNull = sqlite3_column_type(s.get(), 0) == SQLITE_NULL;
        stored.id = readInteger(s.get(), 0, kConfig, kId.name);
        m_rowid = inserted;
    }
    // From here on post() updates; without this each further post would insert another row.
    m_hasRow = true;
}

PrinterQuery::PrinterQuery(ConfigDatabase& db, QObject* parent) : QObject(parent), m_db(db) {}

void PrinterQuery::open()
{
    close();
    sqlite3* db = m_db.handle();
    checkSchema(db, kPrinter, {kPrinterId, kPrinterName, kItemTypeIds});
    bool hasRowid = false;
    Statement s =
        prepareWithRowid(db, kPrinter, QStringLiteral("\norder by printer_name"), &hasRowid);
    auto st = s.get();
    const int idColumn = columnIndex(st, kPrinter, kPrinterId.name);
    const int nameColumn = columnIndex(st, kPrinter, kPrinterName.name);
    const int listColumn = columnIndex(st, kPrinter, kItemTypeIds.name);
    // The three vectors run in step: index i means the same printer in each, so code that adds or
    // removes a row must touch all three.
    std::vector<PrinterRow> rows;
    std::vector<std::optional<qint64>> rowids;
    std::vector<bool> idNulls;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        rows.push_back({readInteger(st, idColumn, kPrinter, kPrinterId.name),
                        readText(st, nameColumn), readText(st, listColumn)});
        // A missing rowid still takes its place, as nullopt, or the later rowids would slide onto
        // the wrong printers.
        rowids.push_back(hasRowid && sqlite3_column_type(st, 0) == SQLITE_INTEGER
                             ? std::optional<qint64>(sqlite3_column_int64(st, 0))
                             : std::nullopt);
        idNulls.push_back(sqlite3_column_type(st, idColumn) == SQLITE_NULL);
    }
    // The loop also ends on an error, such as a statement stopped by the time limit. The rows read
    // so far are then dropped, so that a partial list is not shown as the whole one.
    if (rc != SQLITE_DONE)
        raise(db, QStringLiteral("Cannot read the printers"));
    m_rows = std::move(rows);
    m_rowids = std::move(rowids);
    m_idNulls = std::move(idNulls);
    m_open = true;
    emit changed();
}

void PrinterQuery::close()
{
    if (!m_open)
        return;
    m_open = false;
    m_rows.clear();
    m_rowids.clear();
    m_idNulls.clear();
    emit changed();
}

PrinterRow& PrinterQuery::rowAt(int index)
{
    // The range check for indexes from callers; whereRow() and the setters index the vectors
    // without one. With three rows, 0 to 2 pass, while -1 and 3 raise.
    if (!m_open || index < 0 || index >= count())
        throw Error(QStringLiteral("No printer is selected."));
    return m_rows[size_t(index)];
}

int PrinterQuery::append(const QString& printerName)
{
    if (!m_open)
        throw Error(QStringLiteral("The printer list is not open."));
    checkLength(printerName, kPrinter, kPrinterName);
    sqlite3* db = m_db.handle();
    const QString what = QStringLiteral("Cannot add the printer");
    execute(db, QStringLiteral("insert into printer (printer_name) values (?)"), {printerName},
            what);
    // SQLite remembers only the connection's latest insert, so the rowid is fetched before
    // anything else can insert.
    const qint64 inserted = sqlite3_last_insert_rowid(db);
    Statement s = prepare(db, QStringLiteral("select printer_id from printer where rowid = ?"));
    sqlite3_bind_int64(s.get(), 1, inserted);
    if (sqlite3_step(s.get()) != SQLITE_ROW)
        raise(db, what);
    m_rows.push_back({readInteger(s.get(), 0, kPrinter, kPrinterId.name), printerName, {}});
    m_rowids.push_back(inserted);
    m_idNulls.push_back(sqlite3_column_type(s.get(), 0) == SQLITE_NULL);
    // Directly connected slots run inside this call and may read rows(), so the signal waits until
    // all three vectors have the new row.
    emit changed();
    return count() - 1;
}

void PrinterQuery::updateColumn(int index, const detail::ColumnSpec& column, const QString& value,
                                const QString& what)
{
    // Called for its check alone, since whereRow() trusts the index.
    rowAt(index);
    checkLength(value, kPrinter, column);
    // The new value must come first, because its mark stands in the set clause. For rowid 4 and
    // printer_id 9 the parameters end up as the value, 4, 9.
    std::vector<QVariant> params{value};
    const QString where = whereRow(index, params);
    // SQL takes no mark for a column name, so the name goes into the text itself; both callers
    // pass a constant from above.
    executeOnOneRow(
        m_db.handle(),
        QStringLiteral("update printer set %1 = ? where %2").arg(QLatin1String(column.name), where),
        params, what);
}

QString PrinterQuery::whereRow(int index, std::vector<QVariant>& params) const
{
    // Exactly the row that was read: printer_id need not be unique in a file edited by hand.
    // "is", so that a row whose printer_id is null (a table without an integer primary key,
    // where an added printer gets none) is found too.
    const auto& rowid = m_rowids[size_t(index)];
    if (rowid)
        params.push_back(QVariant::fromValue(qlonglong(*rowid)));
    params.push_back(m_idNulls[size_t(index)] ? QVariant()
                                              : QVariant(m_rows[size_t(index)].printer_id));
    // Each text has as many marks as values were pushed above, in the same order: two with a
    // rowid, one without.
    return rowid ? QStringLiteral("rowid = ? and printer_id is ?")
                 : QStringLiteral("printer_id is ?");
}

void PrinterQuery::setPrinterName(int index, const QString& printerName)
{
    updateColumn(index, kPrinterName, printerName, QStringLiteral("Cannot rename the printer"));
    // Reached only when the file has taken the name and the index has been checked. The row keeps
    // its place even if the new name sorts elsewhere.
    m_rows[size_t(index)].printer_name = printerName;
    emit changed();
}

void PrinterQuery::setItemTypeIds(int index, const QString& itemTypeIds)
{
    // Only checkLength() looks at the list here; giving it the form of ids joined by commas is up
    // to the caller.
    updateColumn(index, kItemTypeIds, itemTypeIds,
                 QStringLiteral("Cannot save the printer's item types"));
    m_rows[size_t(index)].item_type_ids = itemTypeIds;
    emit changed();
}

void PrinterQuery::remove(int index)
{
    // Refers into m_rows, so it may be used for the message below but not after the erase.
    const PrinterRow& row = rowAt(index);
    std::vector<QVariant> params;
    const QString where = whereRow(index, params);
    // A row that is already gone is not reported as removed: the operator would believe
    // the printer list is what the screen shows.
    executeOnOneRow(m_db.handle(), QStringLiteral("delete from printer where %1").arg(where),
                    params,
                    QStringLiteral("Cannot remove the printer \"%1\" (printer_id %2)")
                        .arg(row.printer_name)
                        .arg(row.printer_id),
                    QStringLiteral("nothing was removed"));
    // Later rows move up by one, so an index kept from before is stale: once row 1 is removed, the
    // former row 2 is row 1.
    m_rows.erase(m_rows.begin() + index);
    m_rowids.erase(m_rowids.begin() + index);
    m_idNulls.erase(m_idNulls.begin() + index);
    emit changed();
}

} // namespace kalvo::config
