#pragma once

// Tickets for receipt printers that understand only ESC/POS: each page drawn by the same
// routine as for every other printer, as dots, and sent as raster commands the printer
// prints as they are.

#include "report/print/PrintJob.h"
#include "report/print/PrinterOutput.h"

#include <QByteArrayView>
#include <QList>
#include <functional>

namespace kalvo::report {

// The resolution of a thermal receipt head.
inline constexpr double kReceiptDpi = 203.0;
// GS v 0 takes at most this many rows in one command here; a band is drawn, converted and
// sent at a time, so a ticket of metres never lies in memory whole.
inline constexpr int kEscPosBandRows = 256;
// The longest paper one ticket may take; a page longer than this is a runaway template.
inline constexpr double kMaxReceiptMm = 50000.0;

// Writes the given pages of document (in this order) as one ESC/POS stream: ESC @, each page
// as raster (GS v 0) in bands of at most kEscPosBandRows rows, the page's width mapped to the
// printable width and its height scaled alike, then the cut (GS V, feeding the last line past
// the cutter) or a feed to tear off, then the buzzer (ESC B) when asked. Text, lines and
// frames become dots by a threshold (sharp edges); pictures by error diffusion (PrintDocument::
// paintArea tells them apart; without it the whole page is taken as marks). Paper stops at a
// page's last ink: no blank tail, the next page follows a short gap further on. Each band is
// handed to sink as it is made; the sink may throw, which ends the stream there.
// Throws PrintError when there is no page, a page does not exist, has no size or is longer
// than kMaxReceiptMm, or the dots per line are out of range (8 to 4096).
void writeEscPos(const PrintDocument& document, const QList<int>& pages,
                 const EscPosOptions& options, const std::function<void(QByteArrayView)>& sink);

// The checks writeEscPos makes before its first byte, on their own: a job is never created
// for a stream that could not be made.
void checkEscPos(const PrintDocument& document, const QList<int>& pages,
                 const EscPosOptions& options);

// The whole stream in memory.
QByteArray escPosBytes(const PrintDocument& document, const QList<int>& pages,
                       const EscPosOptions& options);

} // namespace kalvo::report
