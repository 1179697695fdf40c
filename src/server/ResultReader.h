#pragma once

#include "common/Errors.h"

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <vector>

struct pg_result;

namespace kalvo::server::detail {

// The kinds of field the service reads server columns into, and the server types each one
// takes.
enum class FieldKind {
    Int16,     // smallint, integer (a value outside -32768..32767 fails)
    Int32,     // smallint, integer; bigint never
    Double,    // real, double precision, numeric
    Text,      // text, varchar, char(n) (its padding blanks dropped), name
    Bool,      // boolean
    Timestamp, // timestamp without time zone, binary result only
};

// Reads a result column by column into typed values. Every mismatch is an ordinary
// kalvo::Error naming the field (the query's name followed by the column's name), because it
// is a fault of the server's schema, not of the link.
class ResultReader
{
public:
    ResultReader(const pg_result* result, const QString& queryName);

    int rowCount() const noexcept { return m_rows; }

    // Finds a column by name (or by position when name is null) and checks that its server
    // type fits kind. Returns the handle the value readers take.
    int field(const char* name, FieldKind kind, int position = -1);

    // A null reads as 0, the empty text, false or an invalid QDateTime. A number beyond a
    // double's range (numeric 1e400, 1e-400) reads as the nearest double, an infinity or
    // zero, as strtod reads it; NaN and the infinities as themselves. Text is UTF-8 when its
    // bytes are valid UTF-8, otherwise Windows-1252 (a SQL_ASCII database holds either).
    std::int16_t int16(int row, int field) const;
    std::int32_t int32(int row, int field) const;
    double real(int row, int field) const;
    QString text(int row, int field) const;
    bool boolean(int row, int field) const;
    // The server's wall-clock reading as local time of this machine (the fields unchanged).
    QDateTime timestamp(int row, int field) const;

private:
    struct Field
    {
        int column;
        unsigned int oid;
        QString name;
    };
    [[noreturn]] void badValue(int field, const char* what) const;
    const char* raw(int row, int field, int* length) const;

    const pg_result* m_result;
    QString m_queryName;
    int m_rows;
    std::vector<Field> m_fields;
};

} // namespace kalvo::server::detail
