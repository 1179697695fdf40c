// The kitchen ticket end to end (load KitchenOrder.fr3, prepare 20 staged lines, write the
// PDF) against a floor measured in the same run: the same text lines drawn straight onto a
// PDF page of the same size with QPainter, no engine. Prints the ratio last. Then the same
// prepared ticket to ESC/POS bytes against the same ticket to PDF bytes.
#include "report/Dataset.h"
#include "report/Render.h"
#include "report/Report.h"
#include "report/ReportPrinting.h"
#include "report/print/EscPos.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>
#include <cstdio>
#include <functional>

using namespace kalvo::report;

namespace {

MemoryDataset stagedLines()
{
    MemoryDataset d({QStringLiteral("item_name"), QStringLiteral("quantity"),
                     QStringLiteral("item_type_id"), QStringLiteral("arinvoice_id"),
                     QStringLiteral("invoice_no"), QStringLiteral("description"),
                     QStringLiteral("salesman_name"), QStringLiteral("guest_name"),
                     QStringLiteral("guest_address"), QStringLiteral("guest_phone"),
                     QStringLiteral("room_no"), QStringLiteral("guest_no")});
    for (int i = 0; i < 20; ++i) {
        const int invoice = 1000 + i / 5; // four invoices of five lines
        d.appendRow({QStringLiteral("Menu item number %1").arg(i + 1), i % 3 == 0 ? 1.5 : 2.0,
                     QVariant(), invoice, QStringLiteral("INV-%1").arg(invoice),
                     i % 2 ? QStringLiteral("less salt, no onion") : QString(),
                     QStringLiteral("Rina"), QStringLiteral("Budi Santoso"), QString(), QString(),
                     QStringLiteral("12"), QStringLiteral("G1")});
    }
    return d;
}

QByteArray ticket(const MemoryDataset& data, QList<PreparedPage>* pagesOut = nullptr)
{
    Report report;
    report.loadFromFile(QStringLiteral(KALVO_TICKET_TEMPLATE));
    report.setVariable(QStringLiteral("PrintTime"), QStringLiteral("'05-Sep-2019 14:07'"));
    report.registerDataset(QStringLiteral("OrderItem"), &data);
    report.prepare();
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    exportPdf(report.preparedPages(), buffer, report.jobTitle());
    if (pagesOut)
        *pagesOut = report.preparedPages();
    return pdf;
}

// The floor: what any program must do to put these lines on a PDF page.
QByteArray floorPdf(const QSizeF& sizeMm, const QList<PreparedItem>& lines)
{
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(kPdfResolution);
    writer.setPageLayout(
        QPageLayout(QPageSize(sizeMm, QPageSize::Millimeter, QString(), QPageSize::ExactMatch),
                    QPageLayout::Portrait, QMarginsF()));
    QPainter painter(&writer);
    const double k = writer.logicalDpiX() / 25.4;
    for (const PreparedItem& line : lines) {
        QFont font(line.font.family);
        font.setPointSizeF(line.font.pointSize);
        font.setBold(line.font.bold);
        painter.setFont(font);
        const QRectF r(line.rect.x() * k, line.rect.y() * k, line.rect.width() * k,
                       line.rect.height() * k);
        painter.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, line.text);
    }
    painter.end();
    return pdf;
}

double medianMs(int rounds, const std::function<void()>& work)
{
    QList<double> times;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        times.append(t.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    const MemoryDataset data = stagedLines();

    QList<PreparedPage> pages;
    ticket(data, &pages); // warm-up: fonts, plug-ins
    QList<PreparedItem> lines;
    for (const PreparedItem& item : pages.value(0).items) {
        if (item.kind == PreparedItem::Kind::Text && !item.text.isEmpty())
            lines.append(item);
    }
    floorPdf(pages.value(0).sizeMm, lines);

    const int rounds = 41;
    // Interleaved, so that a busy machine slows both alike.
    QList<double> engine, floor;
    for (int i = 0; i < rounds; ++i) {
        engine.append(medianMs(1, [&] { ticket(data); }));
        floor.append(medianMs(1, [&] { floorPdf(pages[0].sizeMm, lines); }));
    }
    std::sort(engine.begin(), engine.end());
    std::sort(floor.begin(), floor.end());
    const double e = engine[rounds / 2];
    const double f = floor[rounds / 2];
    std::printf("ticket: 20 records, %d text lines, %.1f x %.1f mm\n", int(lines.size()),
                pages[0].sizeMm.width(), pages[0].sizeMm.height());
    std::printf("ticket (load, prepare, PDF): %.3f ms median of %d\n", e, rounds);
    std::printf("floor (same lines, QPainter on PDF): %.3f ms median of %d\n", f, rounds);
    std::printf("ticket/floor ratio: %.2f\n", e / f);

    // The prepared ticket as a receipt printer gets it (raster in bands) and as a driver gets
    // it (PDF), interleaved as above.
    const PrintDocument document = printDocumentFor(pages, QStringLiteral("Kitchen Order"));
    QList<double> escpos, pdf;
    qsizetype escposBytes = 0, pdfBytes = 0;
    for (int i = 0; i < rounds; ++i) {
        escpos.append(medianMs(1, [&] { escposBytes = escPosBytes(document, {0}, {}).size(); }));
        pdf.append(medianMs(1, [&] { pdfBytes = renderPdf(document, {0}).size(); }));
    }
    std::sort(escpos.begin(), escpos.end());
    std::sort(pdf.begin(), pdf.end());
    const double x = escpos[rounds / 2];
    const double p = pdf[rounds / 2];
    std::printf("ticket to ESC/POS: %.3f ms median of %d, %lld bytes\n", x, rounds,
                static_cast<long long>(escposBytes));
    std::printf("ticket to PDF: %.3f ms median of %d, %lld bytes\n", p, rounds,
                static_cast<long long>(pdfBytes));
    std::printf("escpos/pdf ratio: %.2f\n", x / p);
    return 0;
}
