#pragma once

#include "server/ServerConnection.h"

#include <QString>
#include <cstdint>
#include <vector>

namespace kalvo::server {

// One unprinted order line; members are named as the result's columns. A null column reads
// as 0 or the empty text. Texts are kept whole even when longer than the column's declared
// width (20, 100, 20, 100, 50, 50, 100, 50, 10); the staging table cuts them.
struct OrderLine
{
    std::int32_t arinvoice_id = 0;
    QString invoice_no;
    std::int16_t seq = 0;
    QString item_name;
    QString room_no;
    double quantity = 0.0;
    std::int32_t item_type_id = 0;
    QString description;
    QString salesman_name;
    QString guest_name;
    QString guest_address;
    QString guest_phone;
    QString card_no;
};

// The unprinted-lines query (the main window's qryOrder). open() reads every row at once;
// the rows stay on the client until the next open or close, or until the connection
// closes, and can be walked as often as needed.
class OrderQuery
{
public:
    explicit OrderQuery(ServerConnection& connection) : m_connection(connection) {}

    // Closes, then runs the statement (connecting first when the connection is closed) and
    // fetches every row. A server or link error goes through the connection's error handler
    // (ServerError or kalvo::SilentAbort); a column whose type does not fit its field throws
    // a plain kalvo::Error naming the field (qryOrderarinvoice_id, ...). On any failure the
    // query stays closed.
    void open();
    void close() noexcept;
    // False after close() and once the connection has closed since the last open().
    bool active() const noexcept;
    // The lines of the last open(), in the statement's order; empty when not active.
    const std::vector<OrderLine>& rows() const noexcept;

private:
    ServerConnection& m_connection;
    std::vector<OrderLine> m_rows;
    bool m_open = false;
    std::uint64_t m_openedAt = 0;
};

} // namespace kalvo::server
