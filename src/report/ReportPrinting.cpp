/*
 * Turns prepared pages into the document a print job draws from, and sends that document to a
 * printer or renders it to PDF. Printing and both PDF exports get their document from
 * printDocumentFor(), so they share the same painting callbacks. The callbacks capture the page
 * list by value and need nothing from the report once the document is made. Splitting builds a
 * second document over the cut pages, with a map back to the original ones.
 */
#include "report/ReportPrinting.h"

#include "common/Errors.h"
#include "report/PageSplit.h"
#include "report/Render.h"

#include <QDir>
#include <QPainter>
#include <QSaveFile>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>

namespace kalvo::report {

namespace {

PrintDocument documentOf(const QList<PreparedPage>& pages, const QString& title)
{
    PrintDocument document;
    document.title = title;
    document.pageCount = int(pages.size());
    document.pageSizeMm = [pages](int page) { return pages.at(page).sizeMm; };
    document.paintPage = [pages](QPainter& painter, int page) {
        renderPage(painter, pages.at(page));
    };
    // Where each item of a page leaves ink, found once per page: a text is laid out to know
    // it, and a long page is drawn in many areas. Copies of the document share it.
    struct Reach
    {
        std::mutex mutex;
        std::map<int, QList<QRectF>> byPage;
    };
    // Paints only the items of one layer whose ink reaches the area, and returns false without
    // touching the painter when there are none. Items keep their order on the page, so overlaps
    // within a layer come out as they do on the whole page.
    document.paintArea = [pages, reach = std::make_shared<Reach>()](QPainter& painter, int page,
                                                                    PrintDocument::Layer layer,
                                                                    const QRectF& areaMm) {
        const QList<PreparedItem>& all = pages.at(page).items;
        QList<QRectF> painted;
        {
            // Held while measuring too, so two threads asking for the same page do not both lay it
            // out. The list is copied out before the lock is released, which leaves the drawing
            // itself outside it.
            const std::lock_guard lock(reach->mutex);
            auto found = reach->byPage.find(page);
            if (found == reach->byPage.end()) {
                QList<QRectF> areas;
                areas.reserve(all.size());
                for (const PreparedItem& item : all)
                    areas.append(paintedArea(item, painter.device()));
                found = reach->byPage.emplace(page, std::move(areas)).first;
            }
            painted = found->second;
        }
        const bool pictures = layer == PrintDocument::Layer::Pictures;
        QList<PreparedItem> items;
        for (qsizetype i = 0; i < all.size(); ++i) {
            const PreparedItem& item = all[i];
            if ((item.kind == PreparedItem::Kind::Picture) != pictures)
                continue;
            // painted runs parallel to all, index for index. Rectangles that only share an edge do
            // not intersect: an item ending at 50 mm is left out of an area starting there.
            if (painted[i].intersects(areaMm))
                items.append(item);
        }
        if (items.isEmpty())
            return false;
        renderItems(painter, items);
        return true;
    };
    return document;
}

} // namespace

PrintDocument printDocumentFor(const QList<PreparedPage>& pages, const QString& title)
{
    PrintDocument document = documentOf(pages, title);
    document.splitTo = [pages, title](double maxLengthMm) {
        QList<PreparedPage> pieces;
        QList<int> pieceOf;
        for (qsizetype page = 0; page < pages.size(); ++page) {
            const QList<PreparedPage> cut = splitLongPages({pages[page]}, maxLengthMm);
            pieces += cut;
            // One entry per piece, naming the page it was cut from: three pages of which the
            // second is cut in three give 0, 1, 1, 1, 2.
            pieceOf.insert(pieceOf.size(), cut.size(), int(page));
        }
        // Made by documentOf(), so the split document has no splitTo of its own.
        PrintDocument split = documentOf(pieces, title);
        split.pieceOf = std::move(pieceOf);
        return split;
    };
    return document;
}

PrintDocument printDocumentFor(const Report& report)
{
    return printDocumentFor(report.preparedPages(), report.jobTitle());
}

namespace {

QByteArray pdfOf(const QList<PreparedPage>& pages, const QString& title)
{
    QList<int> all(pages.size());
    std::iota(all.begin(), all.end(), 0);
    return renderPdf(printDocumentFor(pages, title), all);
}

} // namespace

void exportPdf(const QList<PreparedPage>& pages, QIODevice& device, const QString& title)
{
    const QByteArray pdf = pdfOf(pages, title);
    if (device.write(pdf) != pdf.size())
        throw kalvo::Error(
            QStringLiteral("The PDF could not be written: %1").arg(device.errorString()));
}

void exportPdf(const QList<PreparedPage>& pages, const QString& fileName, const QString& title)
{
    const QByteArray pdf = pdfOf(pages, title);
    QSaveFile file(fileName);
    // The order matters: a failed open or a short write stops before commit(), and QSaveFile then
    // drops its temporary file and leaves an existing PDF as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size() || !file.commit())
        throw kalvo::Error(QStringLiteral("The PDF %1 cannot be written: %2")
                               .arg(QDir::toNativeSeparators(fileName), file.errorString()));
}

Page newPageForPrinter(const QString& printerName)
{
    Page page = newDefaultPage();
    const auto size =
        printerName.isEmpty() ? std::nullopt : defaultPaperSize(printerName);
    if (size) {
        page.paper = QStringLiteral("Custom");
        page.width = size->width();
        page.height = size->height();
        // 297 x 210 becomes landscape; 210 x 297, and square paper too, portrait.
        page.orientation = size->width() > size->height() ? Orientation::Landscape
                                                          : Orientation::Portrait;
    }
    return page;
}

PrintResult printReport(const Report& report, PrinterRegistry& registry)
{
    return printDocument(printDocumentFor(report), report.printOptions(), registry);
}

} // namespace kalvo::report
