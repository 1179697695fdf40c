#include "server/ResultReader.h"

#include "common/TextDecoding.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <libpq-fe.h>
#include <limits>

namespace kalvo::server::detail {

namespace {

// Type OIDs of the built-in types (fixed in every PostgreSQL server, see pg_type.dat).
constexpr Oid boolOid = 16;
constexpr Oid charOid = 18;
constexpr Oid nameOid = 19;
constexpr Oid int8Oid = 20;
constexpr Oid int2Oid = 21;
constexpr Oid int4Oid = 23;
constexpr Oid textOid = 25;
constexpr Oid float4Oid = 700;
constexpr Oid float8Oid = 701;
constexpr Oid bpcharOid = 1042;
constexpr Oid varcharOid = 1043;
constexpr Oid dateOid = 1082;
constexpr Oid timestampOid = 1114;
constexpr Oid timestamptzOid = 1184;
constexpr Oid numericOid = 1700;

QString typeName(Oid oid)
{
    switch (oid) {
    case boolOid:
        return QStringLiteral("boolean");
    case charOid:
        return QStringLiteral("\"char\"");
    case nameOid:
        return QStringLiteral("name");
    case int8Oid:
        return QStringLiteral("bigint");
    case int2Oid:
        return QStringLiteral("smallint");
    case int4Oid:
        return QStringLiteral("integer");
    case textOid:
        return QStringLiteral("text");
    case float4Oid:
        return QStringLiteral("real");
    case float8Oid:
        return QStringLiteral("double precision");
    case bpcharOid:
        return QStringLiteral("character");
    case varcharOid:
        return QStringLiteral("character varying");
    case dateOid:
        return QStringLiteral("date");
    case timestampOid:
        return QStringLiteral("timestamp without time zone");
    case timestamptzOid:
        return QStringLiteral("timestamp with time zone");
    case numericOid:
        return QStringLiteral("numeric");
    default:
        return QStringLiteral("type OID %1").arg(oid);
    }
}

bool fits(FieldKind kind, Oid oid)
{
    switch (kind) {
    case FieldKind::Int16:
    case FieldKind::Int32:
        return oid == int2Oid || oid == int4Oid;
    case FieldKind::Double:
        return oid == float4Oid || oid == float8Oid || oid == numericOid;
    case FieldKind::Text:
        return oid == textOid || oid == varcharOid || oid == bpcharOid || oid == nameOid ||
               oid == charOid;
    case FieldKind::Bool:
        return oid == boolOid;
    case FieldKind::Timestamp:
        return oid == timestampOid;
    }
    return false;
}

QString kindName(FieldKind kind)
{
    switch (kind) {
    case FieldKind::Int16:
        return QStringLiteral("a 16-bit integer field (smallint or integer)");
    case FieldKind::Int32:
        return QStringLiteral("a 32-bit integer field (smallint or integer)");
    case FieldKind::Double:
        return QStringLiteral("a floating-point field (real, double precision or numeric)");
    case FieldKind::Text:
        return QStringLiteral("a text field (a character type)");
    case FieldKind::Bool:
        return QStringLiteral("a boolean field");
    case FieldKind::Timestamp:
        return QStringLiteral("a date and time field (timestamp without time zone)");
    }
    return {};
}

bool equalsNoCase(const char* text, int length, const char* word)
{
    return static_cast<int>(std::strlen(word)) == length &&
           QLatin1String(text, length).compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// For a number whose magnitude is beyond a double's range either way, as strtod reads it:
// infinity with its sign when it is large (the first significant digit stands at 10^0 or
// above), zero with its sign when it is small. The text is one the server wrote: sign,
// digits, an optional point and fraction, an optional exponent.
double beyondRange(const char* text, int length)
{
    const char* p = text;
    const char* end = text + length;
    const bool negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+'))
        ++p;
    // The power of ten of the first significant digit, before the exponent.
    long long position = 0;
    bool found = false;
    long long integerDigits = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        if (found || *p != '0') {
            found = true;
            ++integerDigits;
        }
    }
    if (found) {
        position = integerDigits - 1;
    } else if (p < end && *p == '.') {
        long long zeros = 0;
        for (++p; p < end && *p >= '0' && *p <= '9'; ++p) {
            if (*p != '0') {
                found = true;
                break;
            }
            ++zeros;
        }
        position = -(zeros + 1);
    }
    while (p < end && ((*p >= '0' && *p <= '9') || *p == '.'))
        ++p;
    long long exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool down = p < end && *p == '-';
        if (p < end && (*p == '-' || *p == '+'))
            ++p;
        for (; p < end && *p >= '0' && *p <= '9'; ++p)
            exponent = std::min<long long>(exponent * 10 + (*p - '0'), 1'000'000'000'000LL);
        if (down)
            exponent = -exponent;
    }
    const double magnitude =
        found && position + exponent >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
}

} // namespace

ResultReader::ResultReader(const pg_result* result, const QString& queryName)
    : m_result(result), m_queryName(queryName), m_rows(PQntuples(result))
{
}

int ResultReader::field(const char* name, FieldKind kind, int position)
{
    const QString fieldName =
        name ? m_queryName + QString::fromUtf8(name)
             : QStringLiteral("%1 column %2").arg(m_queryName).arg(position + 1);
    const int column = name ? PQfnumber(m_result, name) : position;
    if (column < 0 || column >= PQnfields(m_result))
        throw kalvo::Error(
            QStringLiteral("Field %1 not found: the server's result has no such column.")
                .arg(fieldName));
    const Oid oid = PQftype(m_result, column);
    if (!fits(kind, oid) || (kind == FieldKind::Timestamp && PQfformat(m_result, column) != 1))
        throw kalvo::Error(
            QStringLiteral("Field %1 cannot be read: the server column has type %2, which does "
                           "not fit %3.")
                .arg(fieldName, typeName(oid), kindName(kind)));
    m_fields.push_back(Field{column, oid, fieldName});
    return static_cast<int>(m_fields.size()) - 1;
}

const char* ResultReader::raw(int row, int field, int* length) const
{
    const int column = m_fields[static_cast<std::size_t>(field)].column;
    if (PQgetisnull(m_result, row, column))
        return nullptr;
    *length = PQgetlength(m_result, row, column);
    return PQgetvalue(m_result, row, column);
}

void ResultReader::badValue(int field, const char* what) const
{
    throw kalvo::Error(
        QStringLiteral("Field %1 cannot be read: %2.")
            .arg(m_fields[static_cast<std::size_t>(field)].name, QString::fromUtf8(what)));
}

std::int32_t ResultReader::int32(int row, int field) const
{
    int length = 0;
    const char* value = raw(row, field, &length);
    if (!value)
        return 0;
    std::int32_t result = 0;
    const auto [end, ec] = std::from_chars(value, value + length, result);
    if (ec != std::errc() || end != value + length)
        badValue(field, "the server sent a value that is not a 32-bit integer");
    return result;
}

std::int16_t ResultReader::int16(int row, int field) const
{
    const std::int32_t value = int32(row, field);
    if (value < std::numeric_limits<std::int16_t>::min() ||
        value > std::numeric_limits<std::int16_t>::max())
        badValue(field, "the value is outside the range of a 16-bit integer");
    return static_cast<std::int16_t>(value);
}

double ResultReader::real(int row, int field) const
{
    int length = 0;
    const char* value = raw(row, field, &length);
    if (!value)
        return 0.0;
    // The server's spellings of the special values (numeric has NaN and, since 14, the
    // infinities too).
    if (equalsNoCase(value, length, "NaN"))
        return std::numeric_limits<double>::quiet_NaN();
    if (equalsNoCase(value, length, "Infinity"))
        return std::numeric_limits<double>::infinity();
    if (equalsNoCase(value, length, "-Infinity"))
        return -std::numeric_limits<double>::infinity();
    // from_chars, unlike strtod, ignores the process locale: the server always sends a dot.
    double result = 0.0;
    const auto [end, ec] = std::from_chars(value, value + length, result);
    // numeric holds far more than a double (1e400, 1e-400): such a value reads as the
    // nearest double, an infinity or zero, rather than failing every line of the result.
    if (ec == std::errc::result_out_of_range && end == value + length)
        return beyondRange(value, length);
    if (ec != std::errc() || end != value + length)
        badValue(field, "the server sent a value that is not a number");
    return result;
}

QString ResultReader::text(int row, int field) const
{
    int length = 0;
    const char* value = raw(row, field, &length);
    if (!value)
        return {};
    // char(n) pads to its width; the blanks are storage, not part of the value.
    if (m_fields[static_cast<std::size_t>(field)].oid == bpcharOid)
        while (length > 0 && value[length - 1] == ' ')
            --length;
    return decodeUtf8OrWindows1252(QByteArrayView(value, length));
}

bool ResultReader::boolean(int row, int field) const
{
    int length = 0;
    const char* value = raw(row, field, &length);
    return value && length == 1 && value[0] == 't';
}

QDateTime ResultReader::timestamp(int row, int field) const
{
    int length = 0;
    const char* value = raw(row, field, &length);
    if (!value)
        return {};
    if (length != 8)
        badValue(field, "the server sent a date and time in an unknown form");
    // Binary timestamp: microseconds since 2000-01-01 00:00, big-endian (integer date/times,
    // the only kind since PostgreSQL 10).
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = (bits << 8) | static_cast<unsigned char>(value[i]);
    const auto micros = static_cast<std::int64_t>(bits);
    if (micros == std::numeric_limits<std::int64_t>::max() ||
        micros == std::numeric_limits<std::int64_t>::min())
        badValue(field, "the date and time is infinite");
    const std::int64_t millis = micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
    // Build the wall-clock fields in UTC, where no rule can move them, then give them the
    // local time zone setting that the rest of the program works in.
    const QDateTime utc = QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC).addMSecs(millis);
    return QDateTime(utc.date(), utc.time());
}

} // namespace kalvo::server::detail
