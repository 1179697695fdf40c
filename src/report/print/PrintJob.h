#pragma once

#include "report/PrintOptions.h"

#include <QByteArray>
#include <QList>
#include <QSizeF>
#include <QString>
#include <functional>

class QPainter;

namespace kalvo::report {

class PrinterRegistry;

// A document as the printer sees it: pages of their own size, each painted on request.
// paintPage draws page `index` (0-based); it maps millimetres to device units with the
// resolution of the painter's device (painter.device()->logicalDpiX()/logicalDpiY()); the
// origin is the page's top-left corner, with no printer margin in between. The painter's
// state is restored after each page.
struct PrintDocument
{
    QString title; // the job title in the print queue and the PDF's title
    int pageCount = 0;
    std::function<QSizeF(int)> pageSizeMm; // width × height in millimetres, e.g. 80 × 143.5
    std::function<void(QPainter&, int)> paintPage;
};

// What became of a print request.
struct PrintResult
{
    // True when the spooler accepted a job; false only when no page was selected, in which
    // case nothing was sent (failures throw instead).
    bool submitted = false;
    // The spooler's job id: the proof that it took the job (CUPS). Windows' QPrinter does
    // not reveal one, so there it stays 0 even when submitted.
    int jobId = 0;
    // The installed printer the job went to; empty when nothing was sent.
    QString printerName;
    // Pages in the job, copies included.
    int pageCount = 0;
};

// The given pages of document, in this order (an index may repeat), as one PDF made in
// memory: each page at its own size (Qt writes it in whole points, within 0.18 mm), the
// document's title as the PDF's title. Throws
// PrintError when a page has no usable size or the PDF cannot be made.
QByteArray renderPdf(const PrintDocument& document, const QList<int>& pages);

// Prints document as one job without any dialog: selects the pages with pageSequence(options,
// document.pageCount); with no page selected sends nothing and returns submitted == false
// (the printer list is not even read). Otherwise the registry chooses the printer for
// options.printerName (letter case ignored; an unknown name means the current printer) and
// the pages go to it: on Linux as one PDF submitted to CUPS with the document's title and
// one copy (copies and collation are already in the pages), on Windows through QPrinter.
// Throws PageRangeError, NoPrintersError, PrinterNotValidError, SpoolerRefusedError (all
// PrintError); a job that failed half-way is cancelled at the spooler.
PrintResult printDocument(const PrintDocument& document, const PrintOptions& options,
                          PrinterRegistry& registry);

} // namespace kalvo::report
