#pragma once

#include "report/Report.h"
#include "report/print/PrintJob.h"
#include "report/print/PrinterRegistry.h"

namespace kalvo::report {

// The prepared pages of a report as a print job's document: titled with the report's name
// (or the template's full path), each page at its own size, painted by the one rendering
// routine. The document holds its own copy of the pages, so it stays valid when the report
// prepares again.
PrintDocument printDocumentFor(const Report& report);

// Sends the report's prepared pages as one job, with the report's own print options, to the
// printer the registry resolves for the report's printer name. No page selected: no job.
// Raises the print library's errors (no printers, printer not valid, spooler refused).
PrintResult printReport(const Report& report, PrinterRegistry& registry);

} // namespace kalvo::report
