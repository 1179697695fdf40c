/*
 * Converts in both directions between the program's values and libpq's: line keys and names become
 * array literals for statement parameters, and results become a clock reading, order lines, line
 * keys or lock flags. The readers share one path: a ResultReader turns each column into a handle,
 * checking its type, and the rows are then read through those handles. Nothing here keeps state
 * between calls or clears the result it is given, which stays the caller's.
 */
#include "server/Replies.h"

#include "server/ResultReader.h"

#include <libpq-fe.h>

namespace kalvo::server {

using detail::FieldKind;

namespace {

// An array literal of the text format: every element quoted, so that no name can end the
// element or the array early.
QByteArray arrayLiteral(const QStringList& elements)
{
    // The names A"B and C give {"A\"B","C"}, and an empty list gives {}. The quotes also keep an
    // empty element valid and an element spelled NULL from turning into a null.
    QByteArray literal = "{";
    for (qsizetype i = 0; i < elements.size(); ++i) {
        if (i > 0)
            literal += ',';
        literal += '"';
        // Comparing single bytes is sound in UTF-8: the bytes of a multi-byte character are 0x80
        // or above, so none can pass for a quote or a backslash.
        for (char c : elements.at(i).toUtf8()) {
            if (c == '"' || c == '\\')
                literal += '\\';
            literal += c;
        }
        literal += '"';
    }
    literal += '}';
    return literal;
}

// The flag picks which half of the key is written. Lines (7, 1) and (7, 2) give {7,7} without it
// and {1,2} with it, so equal positions in the two arrays belong to one line. Digits and a minus
// sign need no quoting.
QByteArray intArray(std::span<const LineKey> lines, bool seq)
{
    QByteArray literal = "{";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            literal += ',';
        literal += QByteArray::number(seq ? lines[i].seq : lines[i].arinvoiceId);
    }
    literal += '}';
    return literal;
}

} // namespace

std::vector<detail::StatementParam> lineParams(std::span<const LineKey> lines)
{
    // Type 0: the statement's own casts say int4[].
    return {detail::StatementParam{0, intArray(lines, false), false},
            detail::StatementParam{0, intArray(lines, true), false}};
}

std::vector<detail::StatementParam> textArrayParam(const QStringList& texts)
{
    return {detail::StatementParam{0, arrayLiteral(texts), false}};
}

QDateTime readClock(const pg_result* result)
{
    detail::ResultReader r(result, QStringLiteral("qryTemp"));
    // Read by position, so an error calls it "qryTemp column 1". A result fetched in text format
    // is refused here.
    const int clock = r.field(nullptr, FieldKind::Timestamp, 0);
    if (r.rowCount() != 1)
        throw kalvo::Error(QStringLiteral("The server clock query returned %1 rows instead of one.")
                               .arg(r.rowCount()));
    return r.timestamp(0, clock);
}

std::vector<OrderLine> readOrderLines(const pg_result* result)
{
    detail::ResultReader r(result, QStringLiteral("qryOrder"));
    // Every field is checked before any row is read: a misfit fails the read as a whole.
    const int arinvoiceId = r.field("arinvoice_id", FieldKind::Int32);
    const int invoiceNo = r.field("invoice_no", FieldKind::Text);
    const int seq = r.field("seq", FieldKind::Int16);
    const int itemName = r.field("item_name", FieldKind::Text);
    const int roomNo = r.field("room_no", FieldKind::Text);
    const int quantity = r.field("quantity", FieldKind::Double);
    const int itemTypeId = r.field("item_type_id", FieldKind::Int32);
    const int description = r.field("description", FieldKind::Text);
    const int salesmanName = r.field("salesman_name", FieldKind::Text);
    const int guestName = r.field("guest_name", FieldKind::Text);
    const int guestAddress = r.field("guest_address", FieldKind::Text);
    const int guestPhone = r.field("guest_phone", FieldKind::Text);
    const int cardNo = r.field("card_no", FieldKind::Text);

    std::vector<OrderLine> rows;
    rows.reserve(static_cast<std::size_t>(r.rowCount()));
    // A value that cannot be read, such as a seq of 40000 in an integer column, throws out of the
    // loop and the lines gathered so far are lost with it.
    for (int i = 0; i < r.rowCount(); ++i) {
        OrderLine line;
        line.arinvoice_id = r.int32(i, arinvoiceId);
        line.invoice_no = r.text(i, invoiceNo);
        line.seq = r.int16(i, seq);
        line.item_name = r.text(i, itemName);
        line.room_no = r.text(i, roomNo);
        line.quantity = r.real(i, quantity);
        line.item_type_id = r.int32(i, itemTypeId);
        line.description = r.text(i, description);
        line.salesman_name = r.text(i, salesmanName);
        line.guest_name = r.text(i, guestName);
        line.guest_address = r.text(i, guestAddress);
        line.guest_phone = r.text(i, guestPhone);
        line.card_no = r.text(i, cardNo);
        rows.push_back(std::move(line));
    }
    return rows;
}

std::vector<LineKey> readLineKeys(const pg_result* result, const QString& queryName)
{
    detail::ResultReader r(result, queryName);
    const int arinvoiceId = r.field("arinvoice_id", FieldKind::Int32);
    // Read as 16 bits although the key holds 32, so the range is the same as in readOrderLines.
    const int seq = r.field("seq", FieldKind::Int16);
    std::vector<LineKey> keys;
    keys.reserve(static_cast<std::size_t>(r.rowCount()));
    for (int i = 0; i < r.rowCount(); ++i)
        keys.push_back({r.int32(i, arinvoiceId), r.int16(i, seq)});
    return keys;
}

bool committed(const pg_result* result)
{
    // A null result counts as not committed. The cast is there because PQcmdStatus takes a
    // non-const pointer; it only reads.
    return result && qstrcmp(PQcmdStatus(const_cast<pg_result*>(result)), "COMMIT") == 0;
}

std::vector<std::pair<QString, bool>> readServed(const pg_result* result)
{
    detail::ResultReader r(result, QStringLiteral("printer locks"));
    const int name = r.field("name", FieldKind::Text);
    // The flag is found by position, so it must stay the second column of the statement. A null
    // flag reads as false, that is, not taken.
    const int taken = r.field(nullptr, FieldKind::Bool, 1);
    std::vector<std::pair<QString, bool>> served;
    for (int i = 0; i < r.rowCount(); ++i)
        served.emplace_back(r.text(i, name), r.boolean(i, taken));
    return served;
}

} // namespace kalvo::server
