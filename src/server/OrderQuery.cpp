#include "server/OrderQuery.h"

#include "server/ResultReader.h"
#include "server/Statements.h"

namespace kalvo::server {

using detail::FieldKind;

void OrderQuery::open()
{
    close();
    const detail::PgResultPtr result = m_connection.execute(statements::unprintedLines, {});
    detail::ResultReader r(result.get(), QStringLiteral("qryOrder"));
    // Every field is checked before any row is read: a misfit fails the open as a whole.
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
    m_rows = std::move(rows);
    m_open = true;
    m_openedAt = m_connection.closeCount();
}

void OrderQuery::close() noexcept
{
    m_open = false;
    m_rows.clear();
}

bool OrderQuery::active() const noexcept
{
    return m_open && m_openedAt == m_connection.closeCount();
}

const std::vector<OrderLine>& OrderQuery::rows() const noexcept
{
    static const std::vector<OrderLine> none;
    return active() ? m_rows : none;
}

} // namespace kalvo::server
