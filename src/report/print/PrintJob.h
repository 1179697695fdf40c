#pragma once

#include "report/print/Paper.h"
#include "report/print/PrintOptions.h"
#include "report/print/PrinterOutput.h"

#include <QByteArray>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <chrono>
#include <functional>

class QPainter;

namespace kalvo::report {

class PrinterRegistry;

// A document as the printer sees it: pages of their own size, each painted on request.
// paintPage draws page `index` (0-based); it maps millimetres to device units with the
// resolution of the painter's device (painter.device()->logicalDpiX()/logicalDpiY()); the
// origin is the page's top-left corner, with no printer margin in between. The painter's
// state is restored after each page.
//
// The functions are called on the thread that prints (a PrintQueue's own thread), so they may
// use only what is safe off the window's thread: QImage, fonts and QPainter on the device
// given, never a QPixmap or a widget.
struct PrintDocument
{
    QString title; // the job title in the print queue and the PDF's title
    int pageCount = 0;
    std::function<QSizeF(int)> pageSizeMm; // width × height in millimetres, e.g. 80 × 143.5
    std::function<void(QPainter&, int)> paintPage;

    // Optional, for printers that print dots (ESC/POS): draws those items of page `index` of
    // one kind that reach into areaMm (page coordinates, millimetres), as paintPage maps them;
    // returns false when there was none. Marks (text, lines, frames) become dots by a
    // threshold, pictures by error diffusion.
    enum class Layer { Marks, Pictures };
    std::function<bool(QPainter&, int index, Layer layer, const QRectF& areaMm)> paintArea;

    // Optional: the same document with every page longer than maxLengthMm cut into pages
    // within it (a receipt of a backlog is longer than a roll printer cuts or a PDF page can
    // be). Printing asks for it only when a page is too long for the printer; a document
    // without it has such a page refused.
    std::function<PrintDocument(double maxLengthMm)> splitTo;
    // Set on a document splitTo made: for each page, the page of the original document it
    // was cut from. A page's pieces follow each other in order.
    QList<int> pieceOf;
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
    // Pages in the job, copies included, and each piece of a page cut for being too long.
    int pageCount = 0;
    // The paper the job asked for, as the spooler names it ("iso_a4_210x297mm",
    // "Custom.80x123.5mm"); empty when the queue takes the pages as they are (a raw queue).
    QString paper;
};

// The given pages of document, in this order (an index may repeat), as one PDF made in
// memory, the document's title as the PDF's title. Each page goes on its sheet of paper
// (PaperChoice::sheetFor; by default a sheet of the page's own size) at the paper's offset,
// and the PDF's page boxes carry the sheet's exact size (to a millionth of a point, not
// the whole points Qt writes: 80 mm is 226.771654 pt, not 227). Every size is checked
// before the first page is drawn. Throws PrintError when there is no page, when a page does
// not exist, has no usable size, or is larger than a PDF page can be (kMaxPdfPageMm a side),
// and when the PDF cannot be made. The report's PDF export is this same PDF.
QByteArray renderPdf(const PrintDocument& document, const QList<int>& pages,
                     const PaperChoice& paper = {});

// The size of each of the given pages in millimetres, checked as renderPdf checks them.
QList<QSizeF> pageSizesMm(const PrintDocument& document, const QList<int>& pages);

// What one request may ask of the spooler.
struct SpoolerLimits
{
    // The longest the spooler may take to answer any one call before the call is given up
    // with SpoolerTimeoutError (a job already created is then cancelled).
    std::chrono::milliseconds answerWithin = kSpoolerAnswerTimeout;
    // Asked just before the job is created: false gives the request up without creating one
    // (PrintError). A PrintQueue answers false once its caller has heard of a time-out.
    std::function<bool()> stillWanted;
};

// Prints document as one job without any dialog: selects the pages with pageSequence(options,
// document.pageCount); with no page selected sends nothing and returns submitted == false
// (the printer list is not even read). Otherwise the registry chooses the printer for
// options.printerName (letter case ignored; an unknown name means the current printer) and
// the pages go to it: on Linux as one PDF submitted to CUPS with the document's title (cut
// to what IPP allows a job name) and one copy (copies and collation are already in the
// pages), on Windows through QPrinter. On Linux the job states its paper, chosen from what
// the printer offers (choosePaper); a raw queue is told nothing and gets the pages at
// their own size. A page longer than the printer cuts paper or than a PDF page can be is
// cut into shorter pages first (document.splitTo), still one job.
// Every call to the spooler goes over a connection of its own and is given up after
// limits.answerWithin (SpoolerTimeoutError, naming the spooler). The call blocks: the window
// prints through a PrintQueue, which runs it on a thread of its own.
// Throws PageRangeError, NoPrintersError, PrinterNotValidError, SpoolerRefusedError,
// SpoolerTimeoutError, NoPaperError and PrintError for a page no PDF can hold, all before a
// job exists where they can; a job that failed half-way is cancelled at the spooler.
//
// With output ESC/POS the pages go instead as one raw job of ESC/POS raster (writeEscPos in
// EscPos.h), as long as the ticket, to a queue that passes it to the printer unchanged.
PrintResult printDocument(const PrintDocument& document, const PrintOptions& options,
                          PrinterRegistry& registry, const SpoolerLimits& limits = {},
                          const PrinterOutput& output = {});

} // namespace kalvo::report
