#include "report/print/PrintJob.h"

#include "report/print/EscPos.h"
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
#include <limits>

namespace kalvo::report {

namespace {

// maxLengthMm: how long the page may be; its width may never exceed a PDF page's.
QSizeF pageSizeOf(const PrintDocument& document, int index, double maxLengthMm = kMaxPdfPageMm)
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
    // Beyond this Qt writes a page of no size at all, without a word.
    if (size.width() > kMaxPdfPageMm || size.height() > maxLengthMm) {
        throw PrintError(QStringLiteral("Page %1 of \"%2\" is %3 × %4 mm; a page can be at most "
                                        "%5 mm a side, so it cannot be printed.")
                             .arg(QString::number(index + 1), document.title,
                                  formatMm(size.width()), formatMm(size.height()),
                                  formatMm(kMaxPdfPageMm)));
    }
    return size;
}

QPageLayout layoutOf(QSizeF sheetMm)
{
    // An exact size: a fuzzy match would snap a roll page that happens to be close to a
    // standard paper to that paper.
    return QPageLayout(QPageSize(sheetMm, QPageSize::Millimeter, QString(), QPageSize::ExactMatch),
                       QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

// Qt writes each page's box in whole points, as "/MediaBox [0 0 227.000000 350.000000]":
// 80 mm comes out as 80.08 mm, and a printer that takes exactly 80 mm refuses the page.
// The exact sizes are written over Qt's numbers in the same number of characters (a
// leading zero where the exact number is shorter), so no object moves and the PDF's table
// of object offsets stays right. Pages appear in the file in the order they were drawn.
void writeExactPageBoxes(QByteArray& pdf, const QList<QSizeF>& sheetsMm)
{
    static const QByteArray box = QByteArrayLiteral("/MediaBox [0 0 ");
    QList<qsizetype> found;
    for (qsizetype at = pdf.indexOf(box); at >= 0; at = pdf.indexOf(box, at + box.size()))
        found.append(at + box.size());
    if (found.size() != sheetsMm.size())
        return;
    for (qsizetype page = 0; page < found.size(); ++page) {
        const qsizetype end = pdf.indexOf(']', found[page]);
        if (end < 0)
            return;
        const QList<QByteArray> numbers = pdf.mid(found[page], end - found[page]).split(' ');
        if (numbers.size() != 2)
            continue;
        const double exact[2] = {sheetsMm[page].width() * 72 / 25.4,
                                 sheetsMm[page].height() * 72 / 25.4};
        qsizetype at = found[page];
        for (int i = 0; i < 2; ++i) {
            QByteArray text = QByteArray::number(exact[i], 'f', 6);
            // Only ever Qt's own rounding of this very size is overwritten.
            if (text.size() <= numbers[i].size() &&
                qRound(exact[i]) == qRound(numbers[i].toDouble())) {
                text.prepend(QByteArray(numbers[i].size() - text.size(), '0'));
                pdf.replace(at, text.size(), text);
            }
            at += numbers[i].size() + 1;
        }
    }
}

} // namespace

QList<QSizeF> pageSizesMm(const PrintDocument& document, const QList<int>& pages)
{
    QList<QSizeF> sizes;
    sizes.reserve(pages.size());
    for (int page : pages)
        sizes.append(pageSizeOf(document, page));
    return sizes;
}

QList<QSizeF> pageSizesBeforeCutting(const PrintDocument& document, const QList<int>& pages)
{
    const double maxLength =
        document.splitTo ? std::numeric_limits<double>::infinity() : kMaxPdfPageMm;
    QList<QSizeF> sizes;
    sizes.reserve(pages.size());
    for (int page : pages)
        sizes.append(pageSizeOf(document, page, maxLength));
    return sizes;
}

CutDocument cutLongPages(const PrintDocument& document, const QList<int>& pages,
                         double maxLengthMm)
{
    const auto cutTo = [&](double length) {
        CutDocument cut;
        cut.document = document.splitTo(length);
        cut.document.splitTo = nullptr;
        const QList<int>& from = cut.document.pieceOf;
        if (from.size() != cut.document.pageCount) {
            throw PrintError(QStringLiteral("The long pages of \"%1\" could not be cut.")
                                 .arg(document.title));
        }
        QList<QList<int>> pieces(document.pageCount);
        for (int piece = 0; piece < cut.document.pageCount; ++piece) {
            if (from[piece] >= 0 && from[piece] < document.pageCount)
                pieces[from[piece]].append(piece);
        }
        for (int page : pages) {
            if (page >= 0 && page < document.pageCount)
                cut.pages += pieces[page];
        }
        return cut;
    };
    CutDocument cut = cutTo(maxLengthMm);
    // One paper holds every page of a job, and a printer that cuts paper cuts it to the
    // longest page: a short last piece would come out on as much paper as the longest. The
    // shortest length that still gives as few pieces makes them as even as the bands allow.
    const qsizetype fewest = cut.pages.size();
    double shorter = maxLengthMm / 2;
    double longer = maxLengthMm;
    for (int step = 0; step < 12 && longer - shorter > 1; ++step) {
        const double length = (shorter + longer) / 2;
        CutDocument tried = cutTo(length);
        if (tried.pages.size() <= fewest) {
            longer = length;
            cut = std::move(tried);
        } else {
            shorter = length;
        }
    }
    return cut;
}

QByteArray renderPdf(const PrintDocument& document, const QList<int>& pages,
                     const PaperChoice& paper)
{
    if (pages.isEmpty()) {
        // A PDF needs a page; an empty file is no PDF.
        throw PrintError(QStringLiteral("\"%1\" has no page to print.").arg(document.title));
    }
    if (!document.paintPage) {
        throw PrintError(
            QStringLiteral("\"%1\" has nothing to paint its pages with.").arg(document.title));
    }
    QList<QSizeF> sheets;
    QList<QPointF> offsets;
    for (QSizeF page : pageSizesMm(document, pages)) {
        sheets.append(paper.sheetFor(page));
        offsets.append(paper.offsetFor(page));
    }
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setTitle(document.title);
        writer.setCreator(QStringLiteral("Kalvo Print Service"));
        writer.setPageLayout(layoutOf(sheets.constFirst()));
        QPainter painter;
        if (!painter.begin(&writer)) {
            throw PrintError(
                QStringLiteral("Cannot start the PDF for \"%1\".").arg(document.title));
        }
        const double dotsPerMm = writer.logicalDpiX() / 25.4;
        for (qsizetype i = 0; i < pages.size(); ++i) {
            if (i > 0) {
                // The next page takes the size set before newPage().
                writer.setPageLayout(layoutOf(sheets[i]));
                if (!writer.newPage()) {
                    throw PrintError(QStringLiteral("Cannot add a page to the PDF for \"%1\".")
                                         .arg(document.title));
                }
            }
            const PainterStateGuard state(painter);
            if (!offsets[i].isNull())
                painter.translate(offsets[i] * dotsPerMm);
            document.paintPage(painter, pages[i]);
        }
        if (!painter.end()) {
            throw PrintError(
                QStringLiteral("Cannot finish the PDF for \"%1\".").arg(document.title));
        }
    }
    buffer.close();
    writeExactPageBoxes(pdf, sheets);
    return pdf;
}

PrintResult printDocument(const PrintDocument& document, const PrintOptions& options,
                          PrinterRegistry& registry, const SpoolerLimits& limits,
                          const PrinterOutput& output)
{
    const QList<int> pages = pageSequence(options, document.pageCount);
    PrintResult result;
    if (pages.isEmpty()) {
        return result;
    }
    const QString printer = registry.resolve(options.printerName);
    Submitted submitted;
    if (output.exactPrinter && printer.compare(options.printerName, Qt::CaseInsensitive) != 0)
        throw PrinterNotValidError(options.printerName, QStringLiteral("it is not installed"));
    if (output.kind == PrinterOutput::Kind::EscPos) {
        // Raw bytes for one receipt printer are never sent to the current printer in its
        // stead: what that one makes of them is unknown (pages of garbage on a laser). The
        // ticket waits for its own printer.
        if (printer.compare(options.printerName, Qt::CaseInsensitive) != 0) {
            throw PrinterNotValidError(
                options.printerName,
                QStringLiteral("it is not installed, and its ESC/POS tickets go to no other "
                               "printer"));
        }
        // The receipt's bytes are made as they are sent: a ticket of metres never lies in
        // memory whole.
        const EscPosOptions escpos = output.escpos;
        checkEscPos(document, pages, escpos);
        submitted = submitRawToSpooler(
            printer, document.title, int(pages.size()),
            [&](const std::function<void(QByteArrayView)>& sink) {
                writeEscPos(document, pages, escpos, sink);
            },
            limits);
    } else {
        submitted = submitToSpooler(printer, document, pages, limits);
    }
    result.jobId = submitted.jobId;
    result.paper = submitted.paper;
    result.submitted = true;
    result.printerName = printer;
    result.pageCount = submitted.pageCount;
    return result;
}

} // namespace kalvo::report
