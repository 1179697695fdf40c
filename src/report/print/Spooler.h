#pragma once

// The platform's side of printing: CupsSpooler.cpp on Linux, WindowsSpooler.cpp on Windows.
// Internal to this library.

#include "report/print/PrintJob.h"

#include <QByteArrayView>
#include <QPainter>
#include <functional>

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
    int jobId = 0;     // 0 where the platform gives none
    QString paper;     // PrintResult::paper
    int pageCount = 0; // pages in the job, pieces of cut pages included
};

// Sends pages (indices into document, in order, repeats allowed) to printerName as one job.
// Throws PrinterNotValidError, SpoolerRefusedError, SpoolerTimeoutError or NoPaperError; a
// job that failed half-way is cancelled.
Submitted submitToSpooler(const QString& printerName, const PrintDocument& document,
                          const QList<int>& pages, const SpoolerLimits& limits);

// Writes a job's bytes: calls its sink with them, piece by piece, as they are made.
using RawWriter = std::function<void(const std::function<void(QByteArrayView)>&)>;

// Sends bytes the printer understands as they are (ESC/POS) to printerName as one raw job,
// which the spooler passes to the printer unchanged (CUPS's raw format, the Windows
// spooler's RAW datatype). The bytes stream from write to the spooler; write may throw,
// which cancels the job. Errors as submitToSpooler.
Submitted submitRawToSpooler(const QString& printerName, const QString& title, int pageCount,
                             const RawWriter& write, const SpoolerLimits& limits);

// Cancels job jobId of printerName over a connection of its own, given answerWithin to answer.
// True when the spooler confirmed it or has no such job. Never throws.
bool cancelSpoolerJob(const QString& printerName, int jobId,
                      std::chrono::milliseconds answerWithin = kSpoolerAnswerTimeout);

// The spooler as the operator knows it, for messages: "CUPS at /run/cups/cups.sock".
QString spoolerName();

// The size of each of the given pages as pageSizesMm() checks them, except that a page
// longer than a PDF page can be passes when the document can cut it (document.splitTo).
QList<QSizeF> pageSizesBeforeCutting(const PrintDocument& document, const QList<int>& pages);

// The document to print pages of on a printer that takes pages up to maxLengthMm long: its
// pages cut into pieces within that length (document.splitTo), pages mapped to the pieces,
// each page's pieces in order.
struct CutDocument
{
    PrintDocument document;
    QList<int> pages;
};
CutDocument cutLongPages(const PrintDocument& document, const QList<int>& pages,
                         double maxLengthMm);

// Cancels a job the spooler accepted; never throws. For a job whose caller gave up waiting.
void cancelSubmittedJob(const QString& printerName, int jobId) noexcept;

} // namespace kalvo::report
