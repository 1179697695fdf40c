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

// The lines of one ticket ($1 arinvoice_id, $2 seq, int4 arrays in step) that are still
// unprinted, locked for the ticket's transaction. A line another session holds is skipped,
// not waited for: it holds only itself and comes again next poll. A line someone marked in
// the meantime is re-read under the lock and drops out.
inline const QString lockUnprinted = QStringLiteral(
    "select arinv_item.arinvoice_id, arinv_item.seq\n"
    "from arinv_item\n"
    "join unnest($1::int4[], $2::int4[]) as wanted(arinvoice_id, seq)\n"
    "  on (arinv_item.arinvoice_id = wanted.arinvoice_id) and (arinv_item.seq = wanted.seq)\n"
    "where (coalesce(order_printed, 0) = 0)\n"
    "for update of arinv_item skip locked");

// Sets order_printed = 1 on the given lines; inside the ticket's transaction, which holds
// their locks already.
inline const QString markLines = QStringLiteral(
    "update arinv_item set order_printed = 1\n"
    "from unnest($1::int4[], $2::int4[]) as marked(arinvoice_id, seq)\n"
    "where (arinv_item.arinvoice_id = marked.arinvoice_id) and (arinv_item.seq = marked.seq)");

// Marks lines that every printer already has, on its own: lines held by another session
// are left for the next poll rather than waited for. Returns the lines it marked.
inline const QString markDelivered = QStringLiteral(
    "with got as (\n"
    "  select arinv_item.arinvoice_id, arinv_item.seq\n"
    "  from arinv_item\n"
    "  join unnest($1::int4[], $2::int4[]) as wanted(arinvoice_id, seq)\n"
    "    on (arinv_item.arinvoice_id = wanted.arinvoice_id) and (arinv_item.seq = wanted.seq)\n"
    "  where (coalesce(order_printed, 0) = 0)\n"
    "  for update of arinv_item skip locked)\n"
    "update arinv_item set order_printed = 1\n"
    "from got\n"
    "where (arinv_item.arinvoice_id = got.arinvoice_id) and (arinv_item.seq = got.seq)\n"
    "returning arinv_item.arinvoice_id, arinv_item.seq");

// One session-level advisory lock per printer a service serves ($1: the printer names, a
// text array), so that two services on one sales database never print the same station's
// tickets. Names are compared without regard to case, as printers are found. The lock goes
// with the session: a service that dies frees its printers for the one standing by.
inline const QString servePrinters = QStringLiteral(
    "select name, pg_try_advisory_lock(hashtext('kalvo-print-service'), hashtext(lower(name)))\n"
    "from unnest($1::text[]) as name");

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
