#pragma once

// The platform's side of printing: CupsSpooler.cpp on Linux, WindowsSpooler.cpp on Windows.
// Internal to this library.

#include "report/print/PrintJob.h"

namespace kalvo::report {

// Sends pages (indices into document, in order, repeats allowed) to printerName as one job
// and returns the spooler's job id (0 where the platform gives none). Throws
// PrinterNotValidError or SpoolerRefusedError; a job that failed half-way is cancelled.
int submitToSpooler(const QString& printerName, const PrintDocument& document,
                    const QList<int>& pages);

} // namespace kalvo::report
