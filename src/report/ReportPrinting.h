#pragma once

#include "report/Report.h"
#include "report/print/PrintJob.h"
#include "report/print/PrinterRegistry.h"

class QIODevice;

namespace kalvo::report {

// The prepared pages of a report as a print job's document: titled with the report's name
// (or the template's full path), each page at its own size, painted by the one rendering
// routine. The document holds its own copy of the pages, so it stays valid when the report
// prepares again, and may be printed from another thread. A page too long for the printer is
// cut between its bands (splitLongPages) when the job is made.
PrintDocument printDocumentFor(const Report& report);
PrintDocument printDocumentFor(const QList<PreparedPage>& pages, const QString& title);

// All pages into one PDF, each page at its own exact size: the very PDF a print job sends
// (renderPdf(), with its checks), so that what is exported is what is printed. Raises the
// print library's PrintError when there is no page (nothing to export is a fault, not an
// empty file) or a page cannot be a PDF page, and kalvo::Error when the PDF cannot be
// written. The file is written whole or not at all: the PDF is made before the file is
// touched, and it replaces an existing file in one step.
void exportPdf(const QList<PreparedPage>& pages, const QString& fileName, const QString& title);
void exportPdf(const QList<PreparedPage>& pages, QIODevice& device, const QString& title);

// The page an empty report begins with on a printer: 10 mm margins on the printer's default
// paper as it lies by default, or A4 portrait when the printer names none (or none is given).
Page newPageForPrinter(const QString& printerName);

// Sends the report's prepared pages as one job, with the report's own print options, to the
// printer the registry resolves for the report's printer name. No page selected: no job.
// Raises the print library's errors (no printers, printer not valid, spooler refused).
PrintResult printReport(const Report& report, PrinterRegistry& registry);

} // namespace kalvo::report
