#pragma once

// Small helpers shared by the queries over config.db; not part of the public interface.

#include "common/Errors.h"

#include <QString>
#include <QVariant>
#include <chrono>
#include <memory>
#include <sqlite3.h>
#include <vector>

namespace kalvo::config::detail {

struct StatementFinalizer
{
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Raises an error with SQLite's reason; a statement stopped by the time limit says so.
[[noreturn]] void raise(sqlite3* db, const QString& what);

// The time a statement over config.db may run, from its first step to its last; a
// statement past it is interrupted (SQLITE_INTERRUPT). config.db is a handful of rows, so
// only a view over an endless query (or the like) ever gets near it.
class TimeLimit
{
public:
    // Registers on db; the object must outlive db's use.
    void attach(sqlite3* db);
    void setLimit(std::chrono::milliseconds limit) { m_limit = limit; }
    std::chrono::milliseconds limit() const { return m_limit; }

private:
    static int onProgress(void* self);
    static int onTrace(unsigned type, void* self, void* statement, void* sql);
    std::chrono::milliseconds m_limit{5000};
    std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::time_point::max();
};

Statement prepare(sqlite3* db, const QString& sql);

enum class ColumnKind { Integer, Text };

struct ColumnSpec
{
    const char* name;
    ColumnKind kind;
    int maxLength; // text columns only
};

// Checks that the table exists and that every column of `columns` is there with a declared
// type of the right kind; raises an error naming the table or column otherwise.
void checkSchema(sqlite3* db, const char* table, const std::vector<ColumnSpec>& columns);

// Reading rules: integers as 32-bit signed, null as 0; text as text, null as empty. Text
// bytes are UTF-8 when valid, otherwise Windows-1252 (what older programs wrote).
qint32 readInteger(sqlite3_stmt* s, int column, const char* table, const char* name);
QString readText(sqlite3_stmt* s, int column);

// Index of a named column in a prepared "select *"; raises when it is missing.
int columnIndex(sqlite3_stmt* s, const char* table, const char* name);

// Refuses a text that does not fit its column: it is never stored cut.
void checkLength(const QString& value, const char* table, const ColumnSpec& column);

// Binds the parameters in order (null, Int as an integer, qint64 as an integer, anything
// else as UTF-8 text); raises on failure.
void bind(sqlite3* db, sqlite3_stmt* s, const std::vector<QVariant>& params, const QString& what);

// Runs a write statement whose parameters are bound in order; raises on failure.
void execute(sqlite3* db, const QString& sql, const std::vector<QVariant>& params,
             const QString& what);

// Runs an update or delete meant for exactly one row: it takes effect only when it touched
// exactly one (counted by a RETURNING clause appended to sql, so that a view written through
// INSTEAD OF triggers counts too); otherwise nothing is changed and the error says the row is
// gone.
void executeOnOneRow(sqlite3* db, const QString& sql, const std::vector<QVariant>& params,
                     const QString& what,
                     const QString& outcome = QStringLiteral("nothing was saved"));

// Prepares "select <rowid>, *" + rest over table: the rowid comes first, so that a write
// can name exactly the row that was read. Tables without a rowid (a view, WITHOUT ROWID)
// get the plain "select *" + rest and hasRowid false.
Statement prepareWithRowid(sqlite3* db, const char* table, const QString& rest, bool* hasRowid);

} // namespace kalvo::config::detail
