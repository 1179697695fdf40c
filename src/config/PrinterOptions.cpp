#include "config/PrinterOptions.h"

#include "config/ConfigDatabase.h"
#include "config/Sqlite.h"

#include <QStringList>
#include <limits>

namespace kalvo::config {

using namespace detail;

namespace {

const char* const kTable = "printer_option";

const ColumnSpec kPrinterId{"printer_id", ColumnKind::Integer, 0};
const ColumnSpec kOutput{"output", ColumnKind::Text, 20};
const ColumnSpec kDotsPerLine{"dots_per_line", ColumnKind::Integer, 0};
const ColumnSpec kCut{"cut", ColumnKind::Integer, 0};
const ColumnSpec kBeep{"beep", ColumnKind::Integer, 0};
const ColumnSpec kBackup{"backup_printer_id", ColumnKind::Integer, 0};

// The table as the service creates it, the first time an operator stores an option. The
// comments stay in config.db's schema, for whoever opens the file with another tool.
const char* const kCreateTable = R"(create table if not exists printer_option (
  printer_id INTEGER PRIMARY KEY,   -- the printer row's printer_id
  output VARCHAR(20) NOT NULL,      -- 'driver' (as today) or 'escpos'
  dots_per_line INTEGER,            -- escpos: printable dots per line: 576 for 80 mm, 384 for 58 mm
  cut INTEGER,                      -- escpos: 1 (default) cut after the ticket, 0 no cut
  beep INTEGER,                     -- escpos: 1 sound the buzzer with each ticket (default 0)
  backup_printer_id INTEGER         -- the printer_id that takes this one's tickets when it refuses or holds them
))";

bool tableExists(sqlite3* db)
{
    // Table names are not case sensitive in SQLite; a view of that name is read as the table.
    Statement s = prepare(db, QStringLiteral("select 1 from sqlite_master where type in "
                                             "('table', 'view') and name = ? collate nocase"));
    bind(db, s.get(), {QString::fromLatin1(kTable)},
         QStringLiteral("Cannot read the printers' output options"));
    const int rc = sqlite3_step(s.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        raise(db, QStringLiteral("Cannot read the printers' output options"));
    return rc == SQLITE_ROW;
}

std::vector<ColumnSpec> allColumns()
{
    return {kPrinterId, kOutput, kDotsPerLine, kCut, kBeep, kBackup};
}

// An integer column that may be null. Whatever is not a 32-bit whole number is kept, as
// found, in unreadable: the row is then reported as not valid instead of read as something
// it does not say.
std::optional<qint32> readOptional(sqlite3_stmt* s, int column, const char* name,
                                   std::map<QString, QString>& unreadable)
{
    switch (sqlite3_column_type(s, column)) {
    case SQLITE_NULL:
        return std::nullopt;
    case SQLITE_INTEGER: {
        const sqlite3_int64 v = sqlite3_column_int64(s, column);
        if (v >= std::numeric_limits<qint32>::min() && v <= std::numeric_limits<qint32>::max())
            return qint32(v);
        unreadable[QLatin1String(name)] = QString::number(v);
        return std::nullopt;
    }
    default:
        unreadable[QLatin1String(name)] = readText(s, column);
        return std::nullopt;
    }
}

QString quotedValue(const QString& value)
{
    return value.isEmpty() ? QStringLiteral("empty") : u'"' + value + u'"';
}

// What is wrong with a row, one clause per column ("cut is 2, but must be 0 or 1"), and the
// choice it makes as far as it is right.
QStringList problemsOf(const PrinterOptionRow& row, PrinterOutputChoice& choice)
{
    QStringList problems;
    const auto unreadable = [&](const ColumnSpec& column) -> const QString* {
        const auto it = row.unreadable.find(QLatin1String(column.name));
        return it == row.unreadable.end() ? nullptr : &it->second;
    };
    const auto flag = [&](const ColumnSpec& column, const std::optional<qint32>& value,
                          bool fallback) {
        if (const QString* found = unreadable(column)) {
            problems << QStringLiteral("%1 is %2, but must be 0 or 1")
                            .arg(QLatin1String(column.name), quotedValue(*found));
            return fallback;
        }
        if (!value)
            return fallback;
        if (*value != 0 && *value != 1) {
            problems << QStringLiteral("%1 is %2, but must be 0 or 1")
                            .arg(QLatin1String(column.name))
                            .arg(*value);
            return fallback;
        }
        return *value == 1;
    };

    if (row.output == outputDriver) {
        choice.output = PrinterOutputChoice::Output::Driver;
    } else if (row.output == outputEscPos) {
        choice.output = PrinterOutputChoice::Output::EscPos;
        if (const QString* found = unreadable(kDotsPerLine)) {
            problems << QStringLiteral("%1 is %2, but must be a whole number between %3 and %4")
                            .arg(QLatin1String(kDotsPerLine.name), quotedValue(*found))
                            .arg(kMinDotsPerLine)
                            .arg(kMaxDotsPerLine);
        } else if (row.dots_per_line) {
            const qint32 dots = *row.dots_per_line;
            if (dots < kMinDotsPerLine || dots > kMaxDotsPerLine)
                problems << QStringLiteral("%1 is %2, but must be between %3 and %4")
                                .arg(QLatin1String(kDotsPerLine.name))
                                .arg(dots)
                                .arg(kMinDotsPerLine)
                                .arg(kMaxDotsPerLine);
            else
                choice.dotsPerLine = dots;
        }
        choice.cut = flag(kCut, row.cut, true);
        choice.beep = flag(kBeep, row.beep, false);
    } else {
        // Which output was meant cannot be told; the columns that depend on it are not
        // looked at.
        problems << QStringLiteral("output is %1, but must be \"%2\" or \"%3\"")
                        .arg(quotedValue(row.output), outputDriver, outputEscPos);
    }

    if (const QString* found = unreadable(kBackup))
        problems << QStringLiteral("%1 is %2, but must be the printer_id of another printer or "
                                   "empty")
                        .arg(QLatin1String(kBackup.name), quotedValue(*found));
    choice.backupPrinterId = row.backup_printer_id;
    return problems;
}

QVariant optionalValue(const std::optional<qint32>& value)
{
    return value ? QVariant(int(*value)) : QVariant();
}

} // namespace

std::map<qint32, PrinterOptionRow> readPrinterOptions(ConfigDatabase& conSQLite)
{
    sqlite3* db = conSQLite.handle();
    std::map<qint32, PrinterOptionRow> rows;
    if (!tableExists(db))
        return rows;
    checkSchema(db, kTable, allColumns());
    Statement s = prepare(db, QStringLiteral("select * from %1").arg(QLatin1String(kTable)));
    auto st = s.get();
    const int idColumn = columnIndex(st, kTable, kPrinterId.name);
    const int outputColumn = columnIndex(st, kTable, kOutput.name);
    const int dotsColumn = columnIndex(st, kTable, kDotsPerLine.name);
    const int cutColumn = columnIndex(st, kTable, kCut.name);
    const int beepColumn = columnIndex(st, kTable, kBeep.name);
    const int backupColumn = columnIndex(st, kTable, kBackup.name);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        PrinterOptionRow row;
        // A row without a usable printer_id belongs to no printer row.
        std::map<QString, QString> badId;
        const std::optional<qint32> id = readOptional(st, idColumn, kPrinterId.name, badId);
        if (!id)
            continue;
        row.printer_id = *id;
        row.output = readText(st, outputColumn);
        row.dots_per_line = readOptional(st, dotsColumn, kDotsPerLine.name, row.unreadable);
        row.cut = readOptional(st, cutColumn, kCut.name, row.unreadable);
        row.beep = readOptional(st, beepColumn, kBeep.name, row.unreadable);
        row.backup_printer_id = readOptional(st, backupColumn, kBackup.name, row.unreadable);
        // A table made by hand may hold two rows of one printer; the later one (the one
        // "insert or replace" added last) counts.
        rows[row.printer_id] = std::move(row);
    }
    if (rc != SQLITE_DONE)
        raise(db, QStringLiteral("Cannot read the printers' output options"));
    return rows;
}

PrinterOutputChoice checkPrinterOption(const std::optional<PrinterOptionRow>& row,
                                       const QString& printerName)
{
    PrinterOutputChoice choice;
    if (!row)
        return choice;
    const QStringList problems = problemsOf(*row, choice);
    if (!problems.isEmpty())
        choice.invalid = QStringLiteral("The output options of printer \"%1\" in config.db are "
                                        "not valid: %2.")
                             .arg(printerName, problems.join(QStringLiteral("; ")));
    return choice;
}

void storePrinterOption(ConfigDatabase& conSQLite, const PrinterOptionRow& row)
{
    PrinterOutputChoice choice;
    const QStringList problems = problemsOf(row, choice);
    const QString what =
        QStringLiteral("Cannot store the output options of printer_id %1").arg(row.printer_id);
    if (!problems.isEmpty())
        throw Error(QStringLiteral("%1: %2. Nothing was stored.")
                        .arg(what, problems.join(QStringLiteral("; "))));
    sqlite3* db = conSQLite.handle();
    execute(db, QString::fromUtf8(kCreateTable), {}, what);
    // A table made by hand must have every column before anything goes in.
    checkSchema(db, kTable, allColumns());
    execute(
        db,
        QStringLiteral("insert or replace into printer_option (printer_id, output, "
                       "dots_per_line, cut, beep, backup_printer_id) values (?, ?, ?, ?, ?, ?)"),
        {QVariant(int(row.printer_id)), row.output, optionalValue(row.dots_per_line),
         optionalValue(row.cut), optionalValue(row.beep), optionalValue(row.backup_printer_id)},
        what);
}

void removePrinterOption(ConfigDatabase& conSQLite, qint32 printerId)
{
    sqlite3* db = conSQLite.handle();
    if (!tableExists(db))
        return;
    // No printer keeps it as its backup: a printer added later may be given the same
    // printer_id, and must not take its place unasked.
    execute(db,
            QStringLiteral("update printer_option set backup_printer_id = null where "
                           "backup_printer_id = ?"),
            {QVariant(int(printerId))},
            QStringLiteral("Cannot take printer_id %1 away as a backup printer").arg(printerId));
    execute(db, QStringLiteral("delete from printer_option where printer_id = ?"),
            {QVariant(int(printerId))},
            QStringLiteral("Cannot remove the output options of printer_id %1").arg(printerId));
}

} // namespace kalvo::config
