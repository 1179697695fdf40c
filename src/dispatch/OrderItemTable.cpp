/*
 * Copies order lines into in-memory records and serves them back by row and field number. The
 * FieldIndex values, the list in fields() and the switch in value() share one numbering, so a
 * field must sit at the same position in all three. append() takes its text limits from fields(),
 * which keeps the declared sizes and the stored texts in step. A table has to be opened before the
 * first append(), as samples() does for its own made-up lines.
 */
#include "dispatch/OrderItemTable.h"

#include "common/Errors.h"

namespace kalvo::dispatch {

namespace {

// The values are positions in fields(): InvoiceNo is 4, and entry 4 there is invoice_no with size
// 20. A name inserted here alone would shift the limits and values of those after it.
enum FieldIndex {
    ItemName,
    Quantity,
    ItemTypeId,
    ArinvoiceId,
    InvoiceNo,
    Description,
    SalesmanName,
    GuestName,
    GuestAddress,
    GuestPhone,
    RoomNo,
    GuestNo,
};

// Meant for text fields: a number's size is 0, and cutting to 0 characters would leave an empty
// text.
int sizeOf(FieldIndex field)
{
    return OrderItemTable::fields()[field].size;
}

} // namespace

const std::array<StagingField, 12>& OrderItemTable::fields()
{
    static const std::array<StagingField, 12> list{{
        {QStringLiteral("item_name"), QMetaType::QString, 100, false},
        {QStringLiteral("quantity"), QMetaType::Double, 0, false},
        {QStringLiteral("item_type_id"), QMetaType::Int, 0, false},
        {QStringLiteral("arinvoice_id"), QMetaType::Int, 0, true},
        {QStringLiteral("invoice_no"), QMetaType::QString, 20, false},
        {QStringLiteral("description"), QMetaType::QString, 100, false},
        {QStringLiteral("salesman_name"), QMetaType::QString, 50, false},
        {QStringLiteral("guest_name"), QMetaType::QString, 100, false},
        {QStringLiteral("guest_address"), QMetaType::QString, 100, false},
        {QStringLiteral("guest_phone"), QMetaType::QString, 100, false},
        {QStringLiteral("room_no"), QMetaType::QString, 30, false},
        {QStringLiteral("guest_no"), QMetaType::QString, 10, false},
    }};
    return list;
}

// Counts code points while stepping through UTF-16 units, since QString's own lengths are in
// units. A limit of 0 or below gives an empty text.
QString cutToCharacters(const QString& text, int characters)
{
    qsizetype units = 0;
    for (int counted = 0; counted < characters && units < text.size(); ++counted) {
        // The bounds test comes before the look at the next unit, so a high surrogate at the very
        // end counts as one character. For a letter, an emoji and a letter cut to 2, units goes 1,
        // then 3, and the emoji stays whole.
        const bool pair = text.at(units).isHighSurrogate() && units + 1 < text.size() &&
                          text.at(units + 1).isLowSurrogate();
        units += pair ? 2 : 1;
    }
    return units >= text.size() ? text : text.left(units);
}

void OrderItemTable::append(const server::OrderLine& line)
{
    // Checked before anything is built, so a refused line leaves the records as they were.
    if (!m_open)
        throw Error(QStringLiteral("The staging table tblOrderItem is not open."));
    Record r;
    r.item_name = cutToCharacters(line.item_name, sizeOf(ItemName));
    r.quantity = line.quantity;
    // A null arinvoice_id reads as 0 on the order line, so the required field always
    // holds a value.
    r.arinvoice_id = line.arinvoice_id;
    r.invoice_no = cutToCharacters(line.invoice_no, sizeOf(InvoiceNo));
    r.description = cutToCharacters(line.description, sizeOf(Description));
    r.salesman_name = cutToCharacters(line.salesman_name, sizeOf(SalesmanName));
    r.guest_name = cutToCharacters(line.guest_name, sizeOf(GuestName));
    r.guest_address = cutToCharacters(line.guest_address, sizeOf(GuestAddress));
    r.guest_phone = cutToCharacters(line.guest_phone, sizeOf(GuestPhone));
    r.room_no = cutToCharacters(line.room_no, sizeOf(RoomNo));
    r.guest_no = cutToCharacters(line.card_no, sizeOf(GuestNo));
    m_records.push_back(std::move(r));
}

QStringList OrderItemTable::fieldNames() const
{
    QStringList names;
    for (const StagingField& f : fields())
        names.append(f.name);
    return names;
}

QVariant OrderItemTable::value(int row, int field) const
{
    if (row < 0 || row >= rowCount())
        return {};
    const Record& r = m_records[size_t(row)];
    switch (field) {
    case ItemName:
        return r.item_name;
    case Quantity:
        return r.quantity;
    // The field is listed in fields() but has no member in Record, so its number is answered here
    // with an invalid QVariant.
    case ItemTypeId:
        return {};
    case ArinvoiceId:
        return r.arinvoice_id;
    case InvoiceNo:
        return r.invoice_no;
    case Description:
        return r.description;
    case SalesmanName:
        return r.salesman_name;
    case GuestName:
        return r.guest_name;
    case GuestAddress:
        return r.guest_address;
    case GuestPhone:
        return r.guest_phone;
    case RoomNo:
        return r.room_no;
    case GuestNo:
        return r.guest_no;
    // The field number is a plain int from the caller; one outside the enum gets an invalid
    // QVariant, as does a row out of range.
    default:
        return {};
    }
}

OrderItemTable OrderItemTable::samples()
{
    OrderItemTable table;
    table.open();
    const auto line = [&](const QString& item, double quantity, const QString& note) {
        server::OrderLine sample;
        sample.arinvoice_id = 1;
        sample.invoice_no = QStringLiteral("INV-0001");
        sample.item_name = item;
        sample.quantity = quantity;
        sample.description = note;
        sample.salesman_name = QStringLiteral("Waiter");
        sample.guest_name = QStringLiteral("Guest");
        sample.room_no = QStringLiteral("101");
        sample.card_no = QStringLiteral("1");
        table.append(sample);
    };
    line(QStringLiteral("Sample item"), 2, QStringLiteral("no onion"));
    // This line has no description, so the layout is also seen with that field empty.
    line(QStringLiteral("Another sample item"), 1, QString());
    return table;
}

} // namespace kalvo::dispatch
