#pragma once

#include "server/LineKey.h"
#include "server/OrderQuery.h"
#include "server/ServerConnection.h"

#include <QDateTime>
#include <QStringList>
#include <span>
#include <utility>
#include <vector>

// The parameters and the readers of the statements the dispatch cycle sends on its own
// (ServerConnection::send). Readers throw a plain kalvo::Error naming the field when a
// column does not fit, as the query objects do.
namespace kalvo::server {

// Two int4[] parameters in step: the lines' arinvoice_id and seq.
std::vector<detail::StatementParam> lineParams(std::span<const LineKey> lines);
// One text[] parameter.
std::vector<detail::StatementParam> textArrayParam(const QStringList& texts);

// The server clock ("select localtimestamp", binary result).
QDateTime readClock(const pg_result* result);
// The unprinted lines, in the statement's order.
std::vector<OrderLine> readOrderLines(const pg_result* result);
// (arinvoice_id, seq) rows.
std::vector<LineKey> readLineKeys(const pg_result* result, const QString& queryName);
// True when a COMMIT's reply says it committed: the server answers a COMMIT of a transaction
// in which a statement failed with ROLLBACK, and no error.
bool committed(const pg_result* result);
// (printer name, lock taken) rows of servePrinters.
std::vector<std::pair<QString, bool>> readServed(const pg_result* result);

} // namespace kalvo::server
