#pragma once

#include <QString>

// Every statement the service sends to the sales database, exactly as the sales system's
// integration contract words it; multi-line statements are joined by line breaks.
namespace kalvo::server::statements {

// The unprinted order lines, read in full once per dispatch cycle.
inline const QString unprintedLines = QStringLiteral(
    "select arinv_item.arinvoice_id, invoice_no, seq, item_name, room_no, quantity, "
    "item.item_type_id, arinv_item.description, salesman_name, guest_name, guest_address, "
    "guest_phone, card_no\n"
    "from arinv_item\n"
    "inner join arinv on (arinv_item.arinvoice_id = arinv.arinvoice_id)\n"
    "inner join item on (arinv_item.item_id = item.item_id)\n"
    "left join room on (arinv.room_id = room.room_id)\n"
    "left join gcard on (arinv.gcard_id = gcard.gcard_id)\n"
    "left join salesman on (arinv_item.salesman_id = salesman.salesman_id)\n"
    "where (coalesce(order_printed, 0) = 0)\n"
    "order by arinv_item.arinvoice_id, room_no, item_name");

// The contract writes the parameters by name (:arinvoice_id, :seq); libpq numbers them.
// Both travel as int4 values in binary.
inline const QString markPrinted = QStringLiteral(
    "update arinv_item set order_printed = 1 where (arinvoice_id = $1) and (seq = $2)");

// Around one ticket's marks: they count only once its print job was accepted.
inline const QString begin = QStringLiteral("begin");
inline const QString commit = QStringLiteral("commit");
inline const QString rollback = QStringLiteral("rollback");

inline const QString serverClock = QStringLiteral("select localtimestamp");

// The ids travel as one int4[] parameter, never inside the statement text.
inline const QString itemTypesOfIds = QStringLiteral("select item_type_id, type_name\n"
                                                     "from item_type\n"
                                                     "where item_type_id = any($1)\n"
                                                     "order by type_name");

inline const QString itemTypesToPick = QStringLiteral("select false checked, item_type_id, "
                                                      "type_name\n"
                                                      "from item_type\n"
                                                      "order by type_name");

} // namespace kalvo::server::statements
