#pragma once

// Small helpers shared by the queries over config.db; not part of the public interface.

#include "common/Errors.h"

#include <QString>
#include <QVariant>
#include <memory>
#include <sqlite3.h>
#include <vector>

namespace kalvo::config::detail {

struct StatementFinalizer
{
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

[[noreturn]] void raise(sqlite3* db, const QString& what);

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

// Reading rules: integers as 32-bit signed, null as 0; text as text, null as empty.
qint32 readInteger(sqlite3_stmt* s, int column, const char* table, const char* name);
QString readText(sqlite3_stmt* s, int column);

// Index of a named column in a prepared "select *"; raises when it is missing.
int columnIndex(sqlite3_stmt* s, const char* table, const char* name);

// Refuses a text that does not fit its column: it is never stored cut.
void checkLength(const QString& value, const char* table, const ColumnSpec& column);

// Runs a write statement whose parameters are bound in order; raises on failure.
void execute(sqlite3* db, const QString& sql, const std::vector<QVariant>& params,
             const QString& what);

} // namespace kalvo::config::detail
