// Tickets for ESC/POS receipt printers, sent through the CUPS fixture's raw queue and read
// back from what the queue passed on: the stream is decoded as a receipt printer prints it
// and compared with the ticket as the PDF path draws it.

#include "ReportTestSupport.h"
#include "report/Report.h"
#include "report/ReportPrinting.h"
#include "report/print/EscPos.h"
#include "report/print/PrintErrors.h"
#include "report/print/PrinterRegistry.h"
#include "support/CupsCapture.h"
#include "support/CupsJobs.h"
#include "support/EscPosDecoder.h"

#include <QBuffer>
#include <QPainter>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

using namespace kalvo::report;
using namespace kalvo::report::test;
using namespace kalvo::test;
using namespace Qt::StringLiterals;

namespace {

QString templatePath()
{
    return qEnvironmentVariable("KALVO_SOURCE_DIR") + u"/resources/KitchenOrder.fr3"_s;
}

// The default ticket with three lines of two invoices.
QList<PreparedPage> defaultTicketPages()
{
    MemoryDataset data(stagingFields());
    data.appendRow(stagingRow(u"Nasi Goreng"_s, 1.5, 501, u"INV-0501"_s, u"extra egg"_s,
                              u"Budi Santoso"_s, u"12"_s, u"Rina"_s));
    data.appendRow(stagingRow(u"Es Teh Manis"_s, 2, 501, u"INV-0501"_s));
    data.appendRow(stagingRow(u"Sate Ayam"_s, 3, 502, u"INV-0502"_s, u"well done"_s));
    Report report;
    if (report.loadFromFile(templatePath()) != Report::LoadResult::Loaded)
        return {};
    report.setVariable(u"printtime"_s, u"'05-Sep-2019 00:05'"_s);
    report.registerDataset(u"OrderItem"_s, &data);
    report.prepare();
    return report.preparedPages();
}

PreparedItem box(QRectF rectMm, QColor fill = Qt::black)
{
    PreparedItem item;
    item.kind = PreparedItem::Kind::Rect;
    item.rect = rectMm;
    item.fill = fill;
    item.lineWidth = 0;
    return item;
}

PreparedItem picture(QRectF rectMm, int grey)
{
    QImage image(400, 200, QImage::Format_RGB32);
    image.fill(QColor(grey, grey, grey));
    PreparedItem item;
    item.kind = PreparedItem::Kind::Picture;
    item.rect = rectMm;
    item.image = image;
    item.keepAspectRatio = false;
    return item;
}

PreparedPage page(double lengthMm, QList<PreparedItem> items)
{
    PreparedPage p;
    p.sizeMm = QSizeF(80, lengthMm);
    p.items = std::move(items);
    return p;
}

PreparedItem text(QRectF rectMm, const QString& content, VAlign vAlign = VAlign::Top,
                  QColor color = Qt::black)
{
    PreparedItem item;
    item.kind = PreparedItem::Kind::Text;
    item.rect = rectMm;
    item.text = content;
    item.font.pointSize = 12;
    item.vAlign = vAlign;
    item.color = color;
    return item;
}

// The pages printed as ESC/POS on the fixture's raw queue "Kitchen"; what the queue passed on.
QByteArray printedOnRawQueue(const QList<PreparedPage>& pages, const EscPosOptions& options)
{
    PrinterRegistry registry;
    PrintOptions print;
    print.printerName = u"Kitchen"_s;
    const PrintResult result = printDocument(printDocumentFor(pages, u"Kitchen Order"_s), print,
                                             registry, {},
                                             {PrinterOutput::Kind::EscPos, options});
    if (!result.submitted || result.jobId <= 0)
        return {};
    const QString job = capturedJob(result.jobId);
    if (captured(job, u"format"_s) != u"application/vnd.cups-raw"_s)
        qWarning() << "the job's format is" << captured(job, u"format"_s);
    QFile document(job + u"/document"_s);
    return document.open(QIODevice::ReadOnly) ? document.readAll() : QByteArray();
}

// The page as the PDF path draws it, rasterised by poppler to the printer's dots per line
// and turned to black and white at half grey.
QImage pdfPathImage(const PreparedPage& ticket, int dots)
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath(u"ticket.pdf"_s);
    exportPdf({ticket}, pdf, u"ticket"_s);
    const int rows = qRound(ticket.sizeMm.height() * dots / ticket.sizeMm.width());
    run(u"pdftoppm"_s, {u"-gray"_s, u"-r"_s, u"300"_s, u"-scale-to-x"_s, QString::number(dots),
                        u"-scale-to-y"_s, QString::number(rows), u"-singlefile"_s, pdf,
                        dir.filePath(u"page"_s)});
    return QImage(dir.filePath(u"page.pgm"_s)).convertToFormat(QImage::Format_Grayscale8);
}

// The share of dots that differ between the decoded paper and the PDF path's image, over
// the PDF image's whole page (paper past the decoded end counts as white). Two rasterisers
// put a glyph's edge half a dot apart, so a dot differs only when no dot within one dot of
// it in the other image has its colour: a ticket moved, scaled or cut by a dot more shows.
double differingShare(const EscPosPaper& paper, const QImage& pdf)
{
    const auto decodedBlack = [&](int x, int y) {
        return y >= 0 && y < paper.length() && x >= 0 && x < paper.width() && paper.black(x, y);
    };
    const auto pdfBlack = [&](int x, int y) {
        return y >= 0 && y < pdf.height() && x >= 0 && x < pdf.width() &&
               pdf.constScanLine(y)[x] < 128;
    };
    const auto near = [](const auto& black, int x, int y, bool colour) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (black(x + dx, y + dy) == colour)
                    return true;
        return false;
    };
    qsizetype differing = 0;
    for (int y = 0; y < pdf.height(); ++y) {
        for (int x = 0; x < pdf.width(); ++x) {
            const bool expected = pdfBlack(x, y);
            const bool got = decodedBlack(x, y);
            if (expected != got &&
                (!near(decodedBlack, x, y, expected) || !near(pdfBlack, x, y, got)))
                ++differing;
        }
    }
    return double(differing) / (qsizetype(pdf.width()) * pdf.height());
}

} // namespace

class EscPosTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!cupsFixtureRunning())
            QFAIL("The CUPS fixture is not running: run the tests through scripts/test.sh.");
    }

    void defaultTicket_data()
    {
        QTest::addColumn<int>("dots");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<bool>("beep");
        QTest::newRow("80 mm") << 576 << true << false;
        QTest::newRow("58 mm") << 384 << true << false;
        QTest::newRow("buzzer") << 576 << true << true;
        QTest::newRow("no cut") << 576 << false << false;
    }

    // The ticket as the template lays it out: the printer's width, from the top of the paper
    // to its last ink, then one cut and, when asked, the buzzer.
    void defaultTicket()
    {
        QFETCH(int, dots);
        QFETCH(bool, cut);
        QFETCH(bool, beep);
        const QList<PreparedPage> pages = defaultTicketPages();
        QCOMPARE(pages.size(), 1);
        const EscPosPaper paper = decodeEscPos(printedOnRawQueue(pages, {dots, cut, beep}));
        QVERIFY2(paper.error.isEmpty(), qPrintable(paper.error));
        QCOMPARE(paper.commands.value(0), u"init"_s);
        QCOMPARE(paper.width(), dots);

        const QImage pdf = pdfPathImage(pages.first(), dots);
        QVERIFY(!pdf.isNull());
        const double share = differingShare(paper, pdf);
        QVERIFY2(share <= 0.01, qPrintable(u"%1 % of the dots differ"_s.arg(share * 100)));

        const QRect ink = paper.ink();
        QVERIFY(!ink.isNull());
        const double dotsPerMm = dots / 80.0;
        // It begins at the top: the first ink lies where the page has it, not moved up.
        int pdfTop = 0;
        while (pdfTop < pdf.height() &&
               std::all_of(pdf.constScanLine(pdfTop), pdf.constScanLine(pdfTop) + pdf.width(),
                           [](uchar g) { return g >= 128; }))
            ++pdfTop;
        QVERIFY2(qAbs(ink.top() - pdfTop) <= 2, qPrintable(u"%1 vs %2"_s.arg(ink.top()).arg(pdfTop)));
        // No blank tail: the paper ends with the last ink.
        QVERIFY2((paper.rasterEnd - 1 - ink.bottom()) / dotsPerMm <= 1.0,
                 qPrintable(u"%1 rows after the last ink"_s.arg(paper.rasterEnd - 1 - ink.bottom())));
        QCOMPARE(paper.commandCount(u"cut"_s), cut ? 1 : 0);
        if (cut)
            QCOMPARE(paper.commands.value(paper.commands.size() - (beep ? 2 : 1)), u"cut partial"_s);
        else
            QCOMPARE(paper.commandCount(u"feed lines"_s), 1);
        QCOMPARE(paper.beeps, beep ? 1 : 0);
        for (const QString& command : paper.commands) {
            if (command.startsWith(u"raster"_s))
                QVERIFY2(command.section(u'x', 1).toInt() <= kEscPosBandRows, qPrintable(command));
        }
    }

    // A picture is diffused into a pattern whose darkness is the picture's; text beside it
    // stays solid.
    void pictureIsDiffused()
    {
        const QList<PreparedPage> pages = {
            page(40, {picture(QRectF(10, 5, 40, 20), 128), box(QRectF(55, 5, 15, 20))})};
        const EscPosPaper paper = decodeEscPos(printedOnRawQueue(pages, {}));
        QVERIFY2(paper.error.isEmpty(), qPrintable(paper.error));
        const double dotsPerMm = 576 / 80.0;
        const auto blackShare = [&](QRectF mm) {
            const QRect r(qRound(mm.left() * dotsPerMm) + 2, qRound(mm.top() * dotsPerMm) + 2,
                          qRound(mm.width() * dotsPerMm) - 4, qRound(mm.height() * dotsPerMm) - 4);
            int black = 0;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    black += paper.black(x, y) ? 1 : 0;
            return double(black) / (r.width() * r.height());
        };
        const double grey = blackShare(QRectF(10, 5, 40, 20));
        QVERIFY2(grey > 0.4 && grey < 0.6, qPrintable(QString::number(grey)));
        QCOMPARE(blackShare(QRectF(55, 5, 15, 20)), 1.0);
        // Diffused, not cut at a threshold into stripes: both colours in every row of it.
        const int row = qRound(15 * dotsPerMm);
        int changes = 0;
        for (int x = qRound(11 * dotsPerMm); x < qRound(49 * dotsPerMm); ++x)
            changes += paper.black(x, row) != paper.black(x + 1, row) ? 1 : 0;
        QVERIFY2(changes > 50, qPrintable(QString::number(changes)));
    }

    // Pages of one ticket follow each other on one paper, with one cut at the end; a blank
    // tail of a page is not printed.
    void twoPagesOneCut()
    {
        const QList<PreparedPage> pages = {page(100, {box(QRectF(0, 0, 80, 10))}),
                                           page(50, {box(QRectF(0, 0, 80, 10))})};
        const EscPosPaper paper = decodeEscPos(printedOnRawQueue(pages, {}));
        QVERIFY2(paper.error.isEmpty(), qPrintable(paper.error));
        QCOMPARE(paper.commandCount(u"cut"_s), 1);
        QCOMPARE(paper.cutsAt, QList<int>{paper.length()});
        // Two solid boxes, 10 mm each (72 rows), with a short gap between them.
        QList<int> runs;
        bool inBox = false;
        for (int y = 0; y < paper.length(); ++y) {
            const bool black = paper.black(300, y);
            if (black && !inBox)
                runs.append(0);
            if (black)
                ++runs.last();
            inBox = black;
        }
        QCOMPARE(runs, QList<int>({72, 72}));
        QVERIFY2(paper.length() < 2 * 72 + 40, qPrintable(QString::number(paper.length())));
    }

    // Drawn a band at a time, a page without pictures comes out dot for dot as drawn whole:
    // whatever an item paints outside its box (text that does not fit it) is still there in
    // the band it reaches into.
    void bandsAsTheWholePage_data()
    {
        QTest::addColumn<QList<PreparedItem>>("items");
        const QString lines = u"one\ntwo\nthree\nfour\nfive"_s;
        // The first band ends 256 / 7.2 = 35.6 mm down the page.
        QTest::newRow("box across bands") << QList<PreparedItem>{box(QRectF(10, 30, 60, 10))};
        QTest::newRow("white text on black")
            << QList<PreparedItem>{box(QRectF(0, 28, 80, 12)),
                                   text(QRectF(5, 30, 70, 8), u"WHITE"_s, VAlign::Top, Qt::white)};
        QTest::newRow("text running down past its box")
            << QList<PreparedItem>{text(QRectF(5, 30, 70, 4), lines)};
        QTest::newRow("text rising up past its box")
            << QList<PreparedItem>{text(QRectF(5, 40, 70, 4), lines, VAlign::Bottom)};
        QTest::newRow("text spilling both ways")
            << QList<PreparedItem>{text(QRectF(5, 37, 70, 1), lines, VAlign::Center)};
    }
    void bandsAsTheWholePage()
    {
        QFETCH(QList<PreparedItem>, items);
        PrintDocument banded = printDocumentFor({page(80, items)}, u"Bands"_s);
        QVERIFY(banded.paintArea);
        PrintDocument whole = banded;
        whole.paintArea = nullptr;
        const QByteArray expected = escPosBytes(whole, {0}, {});
        const QByteArray got = escPosBytes(banded, {0}, {});
        const EscPosPaper wanted = decodeEscPos(expected);
        QVERIFY2(wanted.error.isEmpty(), qPrintable(wanted.error));
        QVERIFY(!wanted.ink().isNull());
        const EscPosPaper paper = decodeEscPos(got);
        QVERIFY2(paper.error.isEmpty(), qPrintable(paper.error));
        QCOMPARE(paper.ink(), wanted.ink());
        QVERIFY(got == expected);
    }

    // A ticket of metres is made and handed on a band at a time, never whole.
    void longTicketStreams()
    {
        QList<PreparedItem> items;
        for (int mm = 0; mm < 5000; mm += 10)
            items.append(box(QRectF(0, mm, 80, 2)));
        const QList<PreparedPage> pages = {page(5000, items)};
        PrintDocument document = printDocumentFor(pages, u"Backlog"_s);
        int bandsDrawn = 0;
        const auto paint = document.paintArea;
        document.paintArea = [&](QPainter& painter, int index, PrintDocument::Layer layer,
                                 const QRectF& area) {
            if (layer == PrintDocument::Layer::Marks)
                ++bandsDrawn;
            return paint(painter, index, layer, area);
        };
        const int bands = qCeil(5000 * 576 / 80.0 / kEscPosBandRows);
        int drawnAtFirstWrite = -1;
        qsizetype largest = 0;
        QByteArray all;
        writeEscPos(document, {0}, {}, [&](QByteArrayView bytes) {
            if (drawnAtFirstWrite < 0)
                drawnAtFirstWrite = bandsDrawn;
            largest = std::max(largest, bytes.size());
            all.append(bytes);
        });
        QCOMPARE(bandsDrawn, bands);
        QVERIFY2(drawnAtFirstWrite >= 0 && drawnAtFirstWrite < 10,
                 qPrintable(QString::number(drawnAtFirstWrite)));
        QVERIFY2(largest <= 64 * 1024 + 72 * kEscPosBandRows + 8, qPrintable(QString::number(largest)));
        const EscPosPaper paper = decodeEscPos(all);
        QVERIFY2(paper.error.isEmpty(), qPrintable(paper.error));
        QVERIFY2(qAbs(paper.length() - qRound(4992 * 576 / 80.0)) <= 2,
                 qPrintable(QString::number(paper.length())));
    }

    // A page that fails to draw half-way through the ticket ends its job at the spooler as
    // cancelled: no part of the ticket reaches the printer.
    void failingPaintCancelsTheJob_data()
    {
        QTest::addColumn<int>("failingBand");
        QTest::newRow("first band") << 0;
        // Past the first 64 KiB handed on: the job already holds part of the ticket.
        QTest::newRow("after bytes were sent") << 20;
    }
    void failingPaintCancelsTheJob()
    {
        QFETCH(int, failingBand);
        // Its own title, whatever the queue's history holds.
        const QString title = u"Fails at band %1 %2"_s.arg(failingBand)
                                  .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
        QList<PreparedItem> items;
        for (int mm = 0; mm < 1000; mm += 5)
            items.append(box(QRectF(0, mm, 80, 2)));
        PrintDocument document = printDocumentFor({page(1000, items)}, title);
        const auto paint = document.paintArea;
        int band = 0;
        document.paintArea = [&](QPainter& painter, int index, PrintDocument::Layer layer,
                                 const QRectF& area) {
            if (layer == PrintDocument::Layer::Marks && band++ == failingBand)
                throw std::runtime_error("the page cannot be drawn");
            return paint(painter, index, layer, area);
        };
        PrinterRegistry registry;
        PrintOptions print;
        print.printerName = u"Kitchen"_s;
        const int before = lastJobId();
        QVERIFY_THROWS_EXCEPTION(
            std::runtime_error,
            printDocument(document, print, registry, {}, {PrinterOutput::Kind::EscPos, {}}));
        QCOMPARE(band, failingBand + 1);
        QList<int> states;
        for (int id : jobIdsSince(before)) {
            const JobInfo job = jobInfo(id);
            if (job.title == title) {
                states.append(job.state);
                QVERIFY(!QFileInfo::exists(captureDir() + u'/' + QString::number(id)));
            }
        }
        QCOMPARE(states, QList<int>{IPP_JSTATE_CANCELED});
    }

    // A receipt printer that is not installed (its queue deleted) gets no job, and neither
    // does the current printer in its stead, whatever that one is.
    void missingQueueTakesNoOtherPrinter()
    {
        PrinterRegistry registry;
        QCOMPARE(registry.resolve(u"Kitchen"_s), u"Kitchen"_s);
        const int before = lastJobId();
        PrintOptions print;
        print.printerName = u"Receipt Queue Deleted"_s;
        try {
            printDocument(printDocumentFor({page(40, {box(QRectF(0, 0, 80, 10))})}, u"Gone"_s),
                          print, registry, {}, {PrinterOutput::Kind::EscPos, {}});
            QFAIL("the ticket was printed");
        } catch (const PrinterNotValidError& e) {
            QCOMPARE(e.printerName(), u"Receipt Queue Deleted"_s);
        }
        QCOMPARE(lastJobId(), before);
    }

    // What cannot be printed is refused before a job exists.
    void refusedBeforeAnyJob_data()
    {
        QTest::addColumn<int>("dots");
        QTest::addColumn<double>("widthMm");
        QTest::addColumn<double>("lengthMm");
        const double inf = std::numeric_limits<double>::infinity();
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("too few dots") << 4 << 80.0 << 50.0;
        QTest::newRow("too many dots") << 5000 << 80.0 << 50.0;
        QTest::newRow("endless page") << 576 << 80.0 << kMaxReceiptMm + 1;
        // Its width fills the line: 1 mm wide, 1 m long is 72 m of paper.
        QTest::newRow("narrow page, endless paper") << 576 << 1.0 << 1000.0;
        QTest::newRow("endless width") << 576 << inf << 50.0;
        QTest::newRow("no width") << 576 << nan << 50.0;
        QTest::newRow("no length") << 576 << 80.0 << nan;
    }
    void refusedBeforeAnyJob()
    {
        QFETCH(int, dots);
        QFETCH(double, widthMm);
        QFETCH(double, lengthMm);
        const int before = lastJobId();
        PrinterRegistry registry;
        PrintOptions print;
        print.printerName = u"Kitchen"_s;
        EscPosOptions options;
        options.dotsPerLine = dots;
        PreparedPage odd = page(lengthMm, {});
        odd.sizeMm.setWidth(widthMm);
        QVERIFY_THROWS_EXCEPTION(PrintError,
                                 printDocument(printDocumentFor({odd}, u"No"_s), print, registry,
                                               {}, {PrinterOutput::Kind::EscPos, options}));
        QCOMPARE(lastJobId(), before);
    }
};

QTEST_MAIN(EscPosTest)
#include "tst_escpos.moc"
