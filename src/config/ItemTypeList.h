#pragma once

#include <QString>
#include <optional>
#include <vector>

// A printer's item-type list: item type ids in decimal separated by single commas, no blanks,
// no comma at either end; the empty text means no item types. Every place that touches the
// list goes through these four functions so that they all agree.
namespace kalvo::config {

// The list of the given ids, in their order: the ticked rows of the item-type picker, or the
// rows that remain in a printer's item-type grid.
QString joinItemTypes(const std::vector<qint32>& ids);

// Membership on the list exactly as stored: "," + id + "," within "," + list + ",". A plain
// substring search, so a list edited by hand behaves as the dispatch cycle routes it.
bool isItemTypeMember(const QString& list, qint32 id);

// The two halves of that test, for the dispatch cycle, which wraps a printer's list once and
// probes it with every order line: "," + list + "," and "," + id + ",".
QString wrappedItemTypes(const QString& list);
QString itemTypeProbe(qint32 id);

// The ids the item-type query is restricted to, or nothing to query for an empty list. Only
// entries in the canonical decimal form of a 32-bit integer are read (the only form that the
// membership test can match); blanks, letters, leading zeros and empty entries are skipped.
std::optional<std::vector<qint32>> itemTypeFilter(const QString& list);

} // namespace kalvo::config
