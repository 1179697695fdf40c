// Printing on Windows: the installed printers come from QPrinterInfo and the pages are painted
// straight onto a QPrinter, which hands them to the Windows spooler as one job.

#include "report/print/PrintErrors.h"
#include "report/print/PrinterRegistry.h"
#include "report/print/Spooler.h"

#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <memory>
#include <string>
#include <windows.h>
#include <winspool.h>

namespace kalvo::report {

namespace {

class WindowsPrinterSource final : public PrinterSource
{
public:
    InstalledPrinters read() override
    {
        InstalledPrinters installed;
        installed.names = QPrinterInfo::availablePrinterNames();
        installed.defaultName = QPrinterInfo::defaultPrinterName();
        return installed;
    }
};

QPageLayout layoutOf(const PrintDocument& document, int index)
{
    const QSizeF size = document.pageSizeMm ? document.pageSizeMm(index) : QSizeF();
    if (!(size.width() > 0 && size.height() > 0)) {
        throw PrintError(QStringLiteral("Page %1 of \"%2\" has no size to print on.")
                             .arg(index + 1)
                             .arg(document.title));
    }
    return QPageLayout(QPageSize(size, QPageSize::Millimeter, QString(), QPageSize::ExactMatch),
                       QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

} // namespace

std::unique_ptr<PrinterSource> systemPrinterSource(std::chrono::milliseconds)
{
    return std::make_unique<WindowsPrinterSource>();
}

QString spoolerName()
{
    return QStringLiteral("Windows");
}

// QPrinter does not reveal a job id, so there is no job to name.
bool cancelSpoolerJob(const QString&, int, std::chrono::milliseconds)
{
    return false;
}

// Long pages are not cut here: QPrinter takes each page at its own size, whatever the driver
// then does with it.
Submitted submitToSpooler(const QString& printerName, const PrintDocument& document,
                          const QList<int>& pages, const SpoolerLimits& limits)
{
    for (int index : pages) {
        if (index < 0 || index >= document.pageCount) {
            throw PrintError(QStringLiteral("Page %1 of \"%2\" does not exist.")
                                 .arg(index + 1)
                                 .arg(document.title));
        }
    }
    if (!document.paintPage) {
        throw PrintError(
            QStringLiteral("\"%1\" has nothing to paint its pages with.").arg(document.title));
    }
    const QPrinterInfo info = QPrinterInfo::printerInfo(printerName);
    if (info.isNull()) {
        throw PrinterNotValidError(printerName, QStringLiteral("Windows does not know it"));
    }
    QPrinter printer(info, QPrinter::HighResolution);
    if (!printer.isValid()) {
        throw PrinterNotValidError(printerName, QStringLiteral("it cannot be opened"));
    }
    printer.setDocName(document.title);
    printer.setFullPage(true);
    printer.setCopyCount(1); // copies are already in the page list
    // Every page's layout is known before the job starts, so a bad page size cannot leave
    // half a ticket in the queue.
    QList<QPageLayout> layouts;
    for (int page : pages)
        layouts.append(layoutOf(document, page));
    printer.setPageLayout(layouts.constFirst());
    QPainter painter;
    if (!painter.begin(&printer)) {
        throw PrinterNotValidError(printerName, QStringLiteral("it cannot be opened"));
    }
    try {
        for (qsizetype i = 0; i < pages.size(); ++i) {
            if (i > 0) {
                printer.setPageLayout(layouts[i]);
                if (!printer.newPage())
                    throw SpoolerRefusedError(printerName,
                                              QStringLiteral("a page was not accepted"));
            }
            const PainterStateGuard state(painter);
            document.paintPage(painter, pages[i]);
        }
    } catch (...) {
        // The pages painted so far must not come out as a ticket of their own.
        printer.abort();
        throw;
    }
    // Whoever asked has given up; the pages never leave this process.
    if (limits.stillWanted && !limits.stillWanted()) {
        printer.abort();
        throw PrintError(
            QStringLiteral("The job for printer \"%1\" was given up before it was created.")
                .arg(printerName));
    }
    if (!painter.end()) {
        throw SpoolerRefusedError(printerName, QStringLiteral("the job was not accepted"));
    }
    return {0, QString(), int(pages.size())};
}

// The bytes go through the spooler's RAW datatype, which hands them to the port unchanged;
// StartDocPrinter's answer is the job's id.
Submitted submitRawToSpooler(const QString& printerName, const QString& title, int pageCount,
                             const RawWriter& write, const SpoolerLimits& limits)
{
    std::wstring name = printerName.toStdWString();
    HANDLE handle = nullptr;
    if (!OpenPrinterW(name.data(), &handle, nullptr)) {
        throw PrinterNotValidError(printerName, QStringLiteral("it cannot be opened"));
    }
    const std::unique_ptr<void, decltype(&ClosePrinter)> printer(handle, &ClosePrinter);
    if (limits.stillWanted && !limits.stillWanted()) {
        throw PrintError(
            QStringLiteral("The job for printer \"%1\" was given up before it was created.")
                .arg(printerName));
    }
    std::wstring documentName = title.left(255).toStdWString();
    wchar_t datatype[] = L"RAW";
    DOC_INFO_1W document{documentName.data(), nullptr, datatype};
    const DWORD jobId = StartDocPrinterW(handle, 1, reinterpret_cast<LPBYTE>(&document));
    if (jobId == 0) {
        throw SpoolerRefusedError(printerName, QStringLiteral("the job was not accepted"));
    }
    try {
        if (!StartPagePrinter(handle))
            throw SpoolerRefusedError(printerName, QStringLiteral("the job was not accepted"));
        write([&](QByteArrayView bytes) {
            DWORD written = 0;
            if (!WritePrinter(handle, const_cast<char*>(bytes.data()), DWORD(bytes.size()),
                              &written) ||
                written != DWORD(bytes.size()))
                throw SpoolerRefusedError(printerName,
                                          QStringLiteral("the job's data was not accepted"));
        });
        EndPagePrinter(handle);
    } catch (...) {
        // Half a ticket must not print.
        SetJobW(handle, jobId, 0, nullptr, JOB_CONTROL_DELETE);
        EndDocPrinter(handle);
        throw;
    }
    if (!EndDocPrinter(handle)) {
        SetJobW(handle, jobId, 0, nullptr, JOB_CONTROL_DELETE);
        throw SpoolerRefusedError(printerName, QStringLiteral("the job was not accepted"));
    }
    return {int(jobId), QString(), pageCount};
}

std::optional<QSizeF> defaultPaperSize(const QString& printerName)
{
    const QPrinterInfo printer = QPrinterInfo::printerInfo(printerName);
    if (printer.isNull())
        return std::nullopt;
    const QPageSize size = printer.defaultPageSize();
    if (!size.isValid())
        return std::nullopt;
    return size.size(QPageSize::Millimeter);
}

void cancelSubmittedJob(const QString&, int) noexcept
{
    // QPrinter reveals no job id: there is nothing to cancel by.
}

} // namespace kalvo::report
