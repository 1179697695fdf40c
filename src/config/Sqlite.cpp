/*
 * Runs SQL against config.db on a raw SQLite connection and turns failures into Error exceptions
 * whose text an operator can read. Statements come from prepare or prepareWithRowid, get their
 * values from bind, and are finalized by their Statement owner on every way out. Reads check the
 * value SQLite hands back before converting it, while writes go through execute or, when exactly
 * one row must change, executeOnOneRow. An attached TimeLimit works through callbacks: it
 * interrupts a slow step, and raise then recognizes that error code.
 */
#include "config/Sqlite.h"

#include "common/TextDecoding.h"

#include <QStringList>
#include <limits>

namespace kalvo::config::detail {

// Call this straight after the failing SQLite call: code and message belong to the connection, and
// a later call on it can replace both.
void raise(sqlite3* db, const QString& what)
{
    if (sqlite3_errcode(db) == SQLITE_INTERRUPT)
        throw Error(QStringLiteral("%1: the configuration database did not answer within the "
                                   "time limit, so the query was stopped (is \"config\" or "
                                   "\"printer\" a view over a query that never ends?)")
                        .arg(what));
    // SQLite's own words ("attempt to write a readonly database") would send the operator
    // to the file's permissions.
    if (sqlite3_extended_errcode(db) == SQLITE_READONLY_DBMOVED)
        throw Error(QStringLiteral("%1: the configuration database file was replaced or removed "
                                   "after the service opened it; nothing was saved. Restart the "
                                   "service to use the file now in its place.")
                        .arg(what));
    const QString reason = decodeUtf8OrWindows1252(sqlite3_errmsg(db));
    throw Error(QStringLiteral("%1: %2").arg(what, reason));
}

// A connection holds one progress handler and one trace callback, so attaching replaces earlier
// ones. SQLite keeps the bare pointer to this object. The handler is called about every 1000
// virtual machine instructions, so the limit is checked at intervals, not exactly.
void TimeLimit::attach(sqlite3* db)
{
    sqlite3_progress_handler(db, 1000, &TimeLimit::onProgress, this);
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &TimeLimit::onTrace, this);
}

int TimeLimit::onTrace(unsigned, void* self, void*, void* sql)
{
    // Each statement starts its own time; a trigger's statements ("-- TRIGGER ...") run
    // inside the time of the statement that fired them.
    const auto* text = static_cast<const char*>(sql);
    if (text && text[0] == '-' && text[1] == '-')
        return 0;
    auto* limit = static_cast<TimeLimit*>(self);
    limit->m_deadline = std::chrono::steady_clock::now() + limit->m_limit;
    return 0;
}

// A nonzero result makes SQLite stop the running statement with SQLITE_INTERRUPT. Until a first
// statement sets the deadline it is time_point::max(), so nothing is stopped.
int TimeLimit::onProgress(void* self)
{
    const auto* limit = static_cast<const TimeLimit*>(self);
    return std::chrono::steady_clock::now() > limit->m_deadline ? 1 : 0;
}

Statement prepare(sqlite3* db, const QString& sql)
{
    sqlite3_stmt* raw = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &raw, nullptr) != SQLITE_OK) {
        // A failed prepare leaves raw null and finalizing null does nothing, so raise still finds
        // the error of the prepare.
        sqlite3_finalize(raw);
        raise(db, QStringLiteral("Configuration database error"));
    }
    return Statement(raw);
}

void checkSchema(sqlite3* db, const char* table, const std::vector<ColumnSpec>& columns)
{
    Statement info = prepare(db, QStringLiteral("pragma table_info(%1)").arg(QLatin1String(table)));
    struct Declared
    {
        QString name;
        QString type;
    };
    std::vector<Declared> declared;
    int rc;
    while ((rc = sqlite3_step(info.get())) == SQLITE_ROW)
        declared.push_back({readText(info.get(), 1), readText(info.get(), 2)});
    // A loop ended by an error would leave a partial list, and a column could then be reported
    // missing although it exists.
    if (rc != SQLITE_DONE)
        raise(db, QStringLiteral("Configuration database error"));
    if (declared.empty())
        throw Error(QStringLiteral("The configuration database has no table \"%1\".")
                        .arg(QLatin1String(table)));

    for (const ColumnSpec& column : columns) {
        const QString name = QLatin1String(column.name);
        auto it = std::find_if(declared.begin(), declared.end(), [&](const Declared& d) {
            return d.name.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (it == declared.end())
            throw Error(QStringLiteral("The table \"%1\" of the configuration database has no "
                                       "column \"%2\".")
                            .arg(QLatin1String(table), name));
        const QString type = it->type.toUpper();
        // The declared type is matched by substring: BIGINT and INTEGER fit Integer, VARCHAR(50)
        // fits Text, and a column declared TEXT is refused.
        const bool fits =
            column.kind == ColumnKind::Integer ? type.contains(u"INT") : type.contains(u"CHAR");
        if (!fits)
            throw Error(QStringLiteral("The column \"%1.%2\" of the configuration database is "
                                       "declared as \"%3\"; expected %4.")
                            .arg(QLatin1String(table), name, it->type,
                                 column.kind == ColumnKind::Integer
                                     ? QStringLiteral("an integer type")
                                     : QStringLiteral("a character type such as VARCHAR(%1)")
                                           .arg(column.maxLength)));
    }
}

qint32 readInteger(sqlite3_stmt* s, int column, const char* table, const char* name)
{
    // SQLite types each value, not the column, so even a column declared INTEGER can hold text or
    // a fraction; those reach the default branch.
    switch (sqlite3_column_type(s, column)) {
    case SQLITE_NULL:
        return 0;
    case SQLITE_INTEGER: {
        // Read as 64 bits first, because sqlite3_column_int would keep just the low 32 bits:
        // 4294967301 would arrive as 5 instead of being refused.
        const sqlite3_int64 v = sqlite3_column_int64(s, column);
        if (v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max())
            throw Error(QStringLiteral("The value %1 in column \"%2.%3\" of the configuration "
                                       "database is out of range for a 32-bit integer.")
                            .arg(v)
                            .arg(QLatin1String(table), QLatin1String(name)));
        return qint32(v);
    }
    default:
        throw Error(QStringLiteral("The value \"%1\" in column \"%2.%3\" of the configuration "
                                   "database is not an integer.")
                        .arg(readText(s, column), QLatin1String(table), QLatin1String(name)));
    }
}

QString readText(sqlite3_stmt* s, int column)
{
    // The text is fetched before its size: this call may convert the value, and
    // sqlite3_column_bytes then gives the length of the converted bytes.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    if (!text)
        return {};
    return decodeUtf8OrWindows1252(QByteArrayView(text, sqlite3_column_bytes(s, column)));
}

// Looking columns up by name keeps callers independent of the table's column order and of the
// extra leading column that prepareWithRowid may add.
int columnIndex(sqlite3_stmt* s, const char* table, const char* name)
{
    const int count = sqlite3_column_count(s);
    for (int i = 0; i < count; ++i) {
        if (sqlite3_stricmp(sqlite3_column_name(s, i), name) == 0)
            return i;
    }
    throw Error(QStringLiteral("The table \"%1\" of the configuration database has no column "
                               "\"%2\".")
                    .arg(QLatin1String(table), QLatin1String(name)));
}

// SQLite does not enforce the length in VARCHAR(n), so the limit has to be checked here before a
// write. A value of exactly maxLength characters passes.
void checkLength(const QString& value, const char* table, const ColumnSpec& column)
{
    // Characters, not UTF-16 units: a limit of 100 holds 100 letters whatever the script.
    const auto length = value.toUcs4().size();
    if (length > column.maxLength)
        throw Error(QStringLiteral("The value for \"%1.%2\" is %3 characters long; the column "
                                   "holds at most %4. Nothing was saved.")
                        .arg(QLatin1String(table), QLatin1String(column.name))
                        .arg(length)
                        .arg(column.maxLength));
}

void bind(sqlite3* db, sqlite3_stmt* s, const std::vector<QVariant>& params, const QString& what)
{
    for (int i = 0; i < int(params.size()); ++i) {
        // Parameters are numbered from 1 in SQLite, hence i + 1 in the calls below.
        const QVariant& p = params[size_t(i)];
        int rc;
        if (p.isNull())
            rc = sqlite3_bind_null(s, i + 1);
        else if (p.typeId() == QMetaType::Int)
            rc = sqlite3_bind_int(s, i + 1, p.toInt());
        else if (p.typeId() == QMetaType::LongLong)
            rc = sqlite3_bind_int64(s, i + 1, p.toLongLong());
        else {
            const QByteArray utf8 = p.toString().toUtf8();
            // utf8 is destroyed at the end of this branch, before the statement is stepped, so
            // SQLITE_TRANSIENT makes SQLite take its own copy.
            rc = sqlite3_bind_text(s, i + 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK)
            raise(db, what);
    }
}

void execute(sqlite3* db, const QString& sql, const std::vector<QVariant>& params,
             const QString& what)
{
    Statement s = prepare(db, sql);
    bind(db, s.get(), params, what);
    // One step runs a write to its end. A statement that returns a row gives SQLITE_ROW and would
    // count as a failure here.
    if (sqlite3_step(s.get()) != SQLITE_DONE)
        raise(db, what);
}

// The sql must end where a RETURNING clause can follow: no semicolon and no RETURNING of its own.
void executeOnOneRow(sqlite3* db, const QString& sql, const std::vector<QVariant>& params,
                     const QString& what, const QString& outcome)
{
    // A savepoint, so that a statement that matched several rows leaves them all as they
    // were. The service keeps no transaction of its own, so it is the outermost one: undoing
    // it is a plain rollback, which always leaves the connection back in autocommit.
    execute(db, QStringLiteral("savepoint kalvo_one_row"), {}, what);
    // Some errors make SQLite roll the transaction back by itself. Autocommit is then on again and
    // there is nothing left to undo.
    auto undo = [db] {
        if (!sqlite3_get_autocommit(db))
            sqlite3_exec(db, "rollback", nullptr, nullptr, nullptr);
    };
    // The rows it touched are counted from its RETURNING rows, not sqlite3_changes(): that
    // counts nothing for a view written through INSTEAD OF triggers, where RETURNING gives
    // one row per row of the view that the statement named.
    int changed = 0;
    try {
        // The statement lives inside the try block, so it is finalized before the undo or the
        // release below runs.
        Statement s = prepare(db, sql + QStringLiteral(" returning 1"));
        bind(db, s.get(), params, what);
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
            ++changed;
        if (rc != SQLITE_DONE)
            raise(db, what);
    } catch (...) {
        undo();
        throw;
    }
    // Zero rows means that the condition matched nothing, two or more that it was not unique; both
    // are rolled back.
    if (changed != 1) {
        undo();
        throw Error(QStringLiteral("%1: the row is no longer in the configuration database; "
                                   "%2.")
                        .arg(what, outcome));
    }
    // Releasing the outermost savepoint is a commit, so it can still fail, for instance on a
    // locked file, after the statement itself succeeded.
    if (sqlite3_exec(db, "release kalvo_one_row", nullptr, nullptr, nullptr) != SQLITE_OK) {
        // The message is copied before undo, since the rollback replaces the connection's error
        // text. Calling raise here would throw before the rollback.
        const Error failure(
            QStringLiteral("%1: %2").arg(what, decodeUtf8OrWindows1252(sqlite3_errmsg(db))));
        undo();
        throw failure;
    }
}

// With hasRowid true, column 0 is the rowid and the table's own columns start at 1; otherwise they
// start at 0.
Statement prepareWithRowid(sqlite3* db, const char* table, const QString& rest, bool* hasRowid)
{
    // The rest follows the table name directly, so a non-empty one must begin with a space.
    const QByteArray sql = QStringLiteral("select rowid as kalvo_rowid, * from %1%2")
                               .arg(QLatin1String(table), rest)
                               .toUtf8();
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &raw, nullptr) == SQLITE_OK) {
        *hasRowid = true;
        return Statement(raw);
    }
    sqlite3_finalize(raw);
    *hasRowid = false;
    // Any failure of the first attempt leads here. If the rowid was not the cause, as with a
    // missing table, this prepare fails too and raises the reason.
    return prepare(db, QStringLiteral("select * from %1%2").arg(QLatin1String(table), rest));
}

} // namespace kalvo::config::detail
