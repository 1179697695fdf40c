#pragma once

#include "report/print/PrintOptions.h"

#include <QList>

namespace kalvo::report {

// The pages of a document of pageCount pages that one print job holds, as 0-based page
// indices in the order they go to the printer, copies included. Pure: no printer, no I/O.
//
// - pageRange: comma-separated entries "N", "N-M" or "N-" (N to the last page), page numbers
//   from 1, blanks allowed around numbers and commas; empty text selects every page. The
//   range selects pages: each selected page prints once per copy, in document order, however
//   the entries are ordered or overlap ("3,1-2,2" prints 1, 2, 3).
// - Pages beyond the last one are left out without complaint: a range written for long
//   documents still prints the pages a short ticket has. A range that selects nothing yields
//   an empty sequence (the caller sends no job).
// - A range that cannot be read throws PageRangeError, whatever pageCount is: bad text is
//   a fault of the template, and printing other pages than asked would hide it.
// - pageSet Odd/Even keeps the selected pages whose page number (from 1, in the document)
//   is odd/even.
// - reverse turns the order of the selected pages round, within each copy.
// - copies below 1 count as 1: a template that stores 0 copies still prints its ticket.
// - collate: 1 2 3 1 2 3; without collation: 1 1 2 2 3 3.
QList<int> pageSequence(const PrintOptions& options, int pageCount);

} // namespace kalvo::report
