#pragma once

#include "report/Prepared.h"

#include <QList>

namespace kalvo::report {

// How far into the length a piece may take a group header must lie for the cut to go just
// before it (a new invoice starts the next piece) rather than at the last band that fits.
inline constexpr double kGroupCutFrom = 0.6;

// Every page longer than maxLengthMm cut into pages within that length, in order; pages
// within it are returned as they are. After an outage the backlog of one printer makes a
// continuous page many metres long, longer than any roll printer cuts: cut, it prints.
//
// Cuts go between bands: just before a group header that lies in the last 40 % of the
// length a piece may take, otherwise after the last band that fits. Every item goes with the
// piece its top lies in, moved up with it. Each piece keeps the page's top margin (the space
// above its first band) and its bottom margin (the space below its last band), as a
// continuous page has them, and is as long as its content with both. A band longer than a
// whole piece is cut where the piece ends; an item that straddles that cut stays whole on
// the piece where it starts and is cut off at that piece's bottom edge. The bands are listed
// with each piece they lie on, as much of them as lies there.
QList<PreparedPage> splitLongPages(const QList<PreparedPage>& pages, double maxLengthMm);

} // namespace kalvo::report
