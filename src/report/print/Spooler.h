#pragma once

// The platform's side of printing: CupsSpooler.cpp on Linux, WindowsSpooler.cpp on Windows.
// Internal to this library.

#include "report/print/PrintJob.h"

#include <QPainter>

namespace kalvo::report {

// One page's painter state never leaks into the next, even when painting a page throws.
class PainterStateGuard
{
public:
    explicit PainterStateGuard(QPainter& painter) : m_painter(painter) { m_painter.save(); }
    ~PainterStateGuard() { m_painter.restore(); }
    PainterStateGuard(const PainterStateGuard&) = delete;
    PainterStateGuard& operator=(const PainterStateGuard&) = delete;

private:
    QPainter& m_painter;
};

struct Submitted
{
    int jobId = 0; // 0 where the platform gives none
    QString paper; // PrintResult::paper
};

// Sends pages (indices into document, in order, repeats allowed) to printerName as one job.
// Throws PrinterNotValidError, SpoolerRefusedError or NoPaperError; a job that failed
// half-way is cancelled.
Submitted submitToSpooler(const QString& printerName, const PrintDocument& document,
                          const QList<int>& pages);

} // namespace kalvo::report
