#include "report/print/PrintJob.h"

#include "report/print/PageSequence.h"
#include "report/print/PrintErrors.h"
#include "report/print/PrinterRegistry.h"
#include "report/print/Spooler.h"

#include <QBuffer>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace kalvo::report {

namespace {

QPageSize pageSizeOf(const PrintDocument& document, int index)
{
    if (index < 0 || index >= document.pageCount) {
        throw PrintError(QStringLiteral("Page %1 of \"%2\" does not exist (the document has %3).")
                             .arg(QString::number(index + 1), document.title,
                                  QString::number(document.pageCount)));
    }
    const QSizeF size = document.pageSizeMm ? document.pageSizeMm(index) : QSizeF();
    if (!(size.width() > 0 && size.height() > 0)) {
        throw PrintError(QStringLiteral("Page %1 of \"%2\" has no size to print on.")
                             .arg(index + 1)
                             .arg(document.title));
    }
    // An exact size: a fuzzy match would snap a roll page that happens to be close to a
    // standard paper to that paper.
    return QPageSize(size, QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
}

} // namespace

QByteArray renderPdf(const PrintDocument& document, const QList<int>& pages)
{
    QByteArray pdf;
    if (pages.isEmpty()) {
        return pdf;
    }
    if (!document.paintPage) {
        throw PrintError(
            QStringLiteral("\"%1\" has nothing to paint its pages with.").arg(document.title));
    }
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setTitle(document.title);
        writer.setCreator(QStringLiteral("Kalvo Print Service"));
        const QMarginsF noMargins(0, 0, 0, 0);
        writer.setPageLayout(QPageLayout(pageSizeOf(document, pages.constFirst()),
                                         QPageLayout::Portrait, noMargins,
                                         QPageLayout::Millimeter));
        QPainter painter;
        if (!painter.begin(&writer)) {
            throw PrintError(
                QStringLiteral("Cannot start the PDF for \"%1\".").arg(document.title));
        }
        for (qsizetype i = 0; i < pages.size(); ++i) {
            if (i > 0) {
                // The next page takes the size set before newPage().
                writer.setPageLayout(QPageLayout(pageSizeOf(document, pages[i]),
                                                 QPageLayout::Portrait, noMargins,
                                                 QPageLayout::Millimeter));
                if (!writer.newPage()) {
                    throw PrintError(QStringLiteral("Cannot add a page to the PDF for \"%1\".")
                                         .arg(document.title));
                }
            }
            const PainterStateGuard state(painter);
            document.paintPage(painter, pages[i]);
        }
        if (!painter.end()) {
            throw PrintError(
                QStringLiteral("Cannot finish the PDF for \"%1\".").arg(document.title));
        }
    }
    buffer.close();
    return pdf;
}

PrintResult printDocument(const PrintDocument& document, const PrintOptions& options,
                          PrinterRegistry& registry)
{
    const QList<int> pages = pageSequence(options, document.pageCount);
    PrintResult result;
    if (pages.isEmpty()) {
        return result;
    }
    const QString printer = registry.resolve(options.printerName);
    result.jobId = submitToSpooler(printer, document, pages);
    result.submitted = true;
    result.printerName = printer;
    result.pageCount = static_cast<int>(pages.size());
    return result;
}

} // namespace kalvo::report
