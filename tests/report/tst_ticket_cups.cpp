// The default kitchen ticket printed through the real CUPS of the test fixture: what the
// kitchen printer receives is one job holding an 80 mm page with the ticket's lines. On the
// fixture's driverless printers (ippeveprinter behind "-m everywhere" queues) the job runs
// through CUPS's whole filter chain, and the tests read the raster the printer was sent.

#include "ReportTestSupport.h"
#include "report/Report.h"
#include "report/ReportPrinting.h"
#include "report/print/PrintErrors.h"
#include "report/print/PrinterRegistry.h"
#include "support/CupsCapture.h"
#include "support/CupsJobs.h"
#include "support/EmulatedPrinter.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace kalvo::report;
using namespace kalvo::report::test;
using namespace kalvo::test;
using namespace Qt::StringLiterals;

namespace {

// An A4 report of two pages, each with a black box 30 × 15 mm at its top-left margin.
ReportDefinition twoA4Pages()
{
    auto box = [](const QString& name) {
        RectObject rect;
        rect.lineWidth = 0;
        rect.fill = Qt::black;
        return ReportObject{name, QRectF(0, 0, 30, 15), rect};
    };
    Page page = newDefaultPage();
    // The summary does not fit below the title and the data and opens page 2.
    page.bands = {band(BandKind::ReportTitle, u"Title"_s, 200, {box(u"First"_s)}),
                  band(BandKind::MasterData, u"Data"_s, 40),
                  band(BandKind::ReportSummary, u"Summary"_s, 60, {box(u"Second"_s)})};
    ReportDefinition definition;
    definition.name = u"Two A4 pages"_s;
    definition.pages = {page};
    return definition;
}

// Skips where the fixture cannot run the emulated printers (not root); CI must run them.
#define REQUIRE_EMULATED_PRINTERS()                                                                \
    do {                                                                                           \
        const QString missing = emulatedPrintersMissing();                                         \
        if (!missing.isEmpty() && qEnvironmentVariable("CI") == u"true"_s)                         \
            QFAIL(qPrintable(u"No emulated printers in CI: "_s + missing));                        \
        if (!missing.isEmpty())                                                                    \
            QSKIP(qPrintable(u"No emulated printers: "_s + missing));                              \
    } while (false)

// The page boxes of a PDF as written, in page order.
QStringList mediaBoxes(const QString& pdf)
{
    QFile f(pdf);
    if (!f.open(QIODevice::ReadOnly))
        return {u"<cannot read "_s + pdf + u'>'};
    const QString text = QString::fromLatin1(f.readAll());
    static const QRegularExpression box(u"/MediaBox \\[([^\\]]*)\\]"_s);
    QStringList boxes;
    for (auto it = box.globalMatch(text); it.hasNext();)
        boxes.append(it.next().captured(1));
    return boxes;
}

} // namespace

class TicketCupsTest : public QObject
{
    Q_OBJECT

    QString templatePath() const
    {
        return qEnvironmentVariable("KALVO_SOURCE_DIR") + u"/resources/KitchenOrder.fr3"_s;
    }

    void prepareTicket(Report& report, const MemoryDataset& data)
    {
        QCOMPARE(report.loadFromFile(templatePath()), Report::LoadResult::Loaded);
        report.printOptions().showDialog = false;
        report.setVariable(u"printtime"_s, u"'05-Sep-2019 00:05'"_s);
        report.registerDataset(u"OrderItem"_s, &data);
        report.prepare();
        QCOMPARE(report.preparedPages().size(), 1);
    }

private slots:
    void initTestCase()
    {
        if (!cupsFixtureRunning())
            QFAIL("The CUPS fixture is not running: run the tests through scripts/test.sh.");
        qunsetenv("LPDEST");
        qunsetenv("PRINTER");
    }

    void ticketPrintsOnItsPrinter()
    {
        MemoryDataset data(stagingFields());
        data.appendRow(stagingRow(u"Nasi Goreng"_s, 1.5, 501, u"INV-0501"_s, u"extra egg"_s,
                                  u"Budi Santoso"_s, u"12"_s, u"Rina"_s));
        data.appendRow(stagingRow(u"Es Teh Manis"_s, 2, 501, u"INV-0501"_s, QString(),
                                  u"Budi Santoso"_s, u"12"_s, u"Rina"_s));
        data.appendRow(stagingRow(u"Sate Ayam"_s, 3, 502, u"INV-0502"_s, u"well done"_s,
                                  u"Ani Wijaya"_s, u"Garden 3"_s, u"Joko"_s));

        Report report;
        QCOMPARE(report.loadFromFile(templatePath()), Report::LoadResult::Loaded);
        // Another letter case than the queue's: the printer is found all the same.
        report.printOptions().printerName = u"BAR"_s;
        report.printOptions().showDialog = false;
        report.setVariable(u"printtime"_s, u"'05-Sep-2019 00:05'"_s);
        report.registerDataset(u"OrderItem"_s, &data);
        report.prepare();
        QCOMPARE(report.preparedPages().size(), 1);

        PrinterRegistry registry;
        const PrintResult result = printReport(report, registry);
        QVERIFY(result.submitted);
        QVERIFY(result.jobId > 0);
        QCOMPARE(result.printerName, u"Bar"_s);

        const QString job = capturedJob(result.jobId);
        QCOMPARE(captured(job, u"printer"_s), u"Bar"_s);
        QCOMPARE(captured(job, u"title"_s), u"Kitchen Order"_s);
        const QString pdf = job + u"/document"_s;
        const QList<QSizeF> sizes = pageSizesPt(pdf, 1);
        QCOMPARE(sizes.size(), 1);
        QVERIFY2(qAbs(sizes[0].width() - 80 / 25.4 * 72) < 0.5,
                 qPrintable(QString::number(sizes[0].width())));
        // A roll page is as long as its content, far shorter than any sheet.
        QVERIFY(sizes[0].height() > 50 && sizes[0].height() < 600);

        const QStringList texts = pageTexts(pdf, 1);
        QCOMPARE(texts.size(), 1);
        const QString text = texts[0];
        for (const QString& expected :
             {u"05-Sep-2019 00:05"_s, u"INV-0501"_s, u"INV-0502"_s, u"Budi Santoso"_s,
              u"Garden 3"_s, u"Nasi Goreng"_s, u"1.5"_s, u"extra egg"_s, u"Es Teh Manis"_s,
              u"Sate Ayam"_s, u"well done"_s})
            QVERIFY2(text.contains(expected), qPrintable(expected + u" not in:\n"_s + text));
        // The lines keep their order.
        QVERIFY(text.indexOf(u"Nasi Goreng"_s) < text.indexOf(u"Es Teh Manis"_s));
        QVERIFY(text.indexOf(u"Es Teh Manis"_s) < text.indexOf(u"Sate Ayam"_s));
    }

    // The default ticket on an 80 mm driverless roll printer: a raster the printer's width,
    // the ticket at the top of the paper, as long as the ticket, nothing scaled or cut.
    void ticketOnADriverlessRollPrinter()
    {
        REQUIRE_EMULATED_PRINTERS();
        MemoryDataset data(stagingFields());
        data.appendRow(stagingRow(u"Nasi Goreng"_s, 1.5, 501, u"INV-0501"_s, u"extra egg"_s));
        data.appendRow(stagingRow(u"Sate Ayam"_s, 3, 502, u"INV-0502"_s, u"well done"_s));
        Report report;
        prepareTicket(report, data);
        report.printOptions().printerName = u"Roll80"_s;
        const PreparedPage& ticket = report.preparedPages().constFirst();
        QRectF text; // where the ticket has text, in mm
        for (const PreparedItem& item : ticket.items) {
            if (item.kind == PreparedItem::Kind::Text && !item.text.isEmpty())
                text = text.united(item.rect);
        }

        const QStringList before = emulatedDocuments(u"Roll80"_s);
        PrinterRegistry registry;
        const PrintResult result = printReport(report, registry);
        QCOMPARE(result.printerName, u"Roll80"_s);
        QCOMPARE(result.paper, u"Custom.80x%1mm"_s.arg(formatMm(ticket.sizeMm.height())));
        const Received received = receivedBy(u"Roll80"_s, result.jobId, before);
        QCOMPARE(received.state, IPP_JSTATE_COMPLETED);
        QCOMPARE(received.documents.size(), 1);
        QVERIFY2(received.error.isEmpty(), qPrintable(received.error));
        QCOMPARE(received.pages.size(), 1);

        const RasterPage& page = received.pages.constFirst();
        QCOMPARE(page.xDpi, 203);
        QCOMPARE(page.yDpi, 203);
        // 80 mm is 639.4 dots; whole points (79.72 or 80.08 mm) are 2 or 3 dots off.
        QVERIFY2(qAbs(page.widthMm() - 80) < 0.15, qPrintable(QString::number(page.width)));
        QVERIFY2(
            qAbs(page.heightMm() - ticket.sizeMm.height()) < 0.5,
            qPrintable(
                u"%1 mm for a ticket of %2 mm"_s.arg(page.heightMm()).arg(ticket.sizeMm.height())));
        // The ink lies where the ticket's text is: it starts at the top, and it is neither
        // moved, nor shrunk, nor cut at an edge.
        const QRectF ink = page.inkMm();
        QVERIFY2(!ink.isNull(), "the printer got a blank page");
        const auto where = [&] {
            return qPrintable(u"ink %1,%2 to %3,%4 mm; text %5,%6 to %7,%8 mm"_s.arg(ink.left())
                                  .arg(ink.top())
                                  .arg(ink.right())
                                  .arg(ink.bottom())
                                  .arg(text.left())
                                  .arg(text.top())
                                  .arg(text.right())
                                  .arg(text.bottom()));
        };
        QVERIFY2(ink.top() >= text.top() - 0.5 && ink.top() < text.top() + 4, where());
        QVERIFY2(ink.left() >= text.left() - 0.5 && ink.left() < text.left() + 4, where());
        QVERIFY2(ink.right() <= text.right() + 0.5 && ink.right() > text.right() - 25, where());
        QVERIFY2(ink.bottom() <= text.bottom() + 0.5 && ink.bottom() > text.bottom() - 8, where());
    }

    void twoA4PagesOnTheOfficePrinter()
    {
        REQUIRE_EMULATED_PRINTERS();
        Report report;
        report.setDefinition(twoA4Pages());
        report.printOptions().printerName = u"OfficeA4"_s;
        report.prepare();
        QCOMPARE(report.preparedPages().size(), 2);

        const QStringList before = emulatedDocuments(u"OfficeA4"_s);
        PrinterRegistry registry;
        const PrintResult result = printReport(report, registry);
        QCOMPARE(result.paper, u"iso_a4_210x297mm"_s);
        const Received received = receivedBy(u"OfficeA4"_s, result.jobId, before);
        QCOMPARE(received.state, IPP_JSTATE_COMPLETED);
        QCOMPARE(received.documents.size(), 1);
        QVERIFY2(received.error.isEmpty(), qPrintable(received.error));
        QCOMPARE(received.pages.size(), 2);
        for (const RasterPage& page : received.pages) {
            QCOMPARE(page.xDpi, 300);
            QCOMPARE(page.width, 2480);  // 210 mm
            QCOMPARE(page.height, 3508); // 297 mm
            // The box at the page's 10 mm margins, at its own size.
            const QRectF ink = page.inkMm();
            const QString where = u"ink %1,%2 %3 × %4 mm"_s.arg(ink.left())
                                      .arg(ink.top())
                                      .arg(ink.width())
                                      .arg(ink.height());
            QVERIFY2(qAbs(ink.left() - 10) < 0.3 && qAbs(ink.top() - 10) < 0.3, qPrintable(where));
            QVERIFY2(qAbs(ink.width() - 30) < 0.3 && qAbs(ink.height() - 15) < 0.3,
                     qPrintable(where));
        }
    }

    // A small page on the office printer goes on the paper the printer has loaded by default
    // (A4 here), not on the smallest paper it lists (Letter).
    void smallPageOnTheOfficePrinterUsesItsDefaultPaper()
    {
        REQUIRE_EMULATED_PRINTERS();
        Page page = newDefaultPage();
        page.width = 80;
        page.height = 150;
        page.bands = {band(BandKind::ReportTitle, u"Title"_s, 20,
                           {text(u"Box"_s, u"KITCHEN"_s, QRectF(0, 0, 40, 10))})};
        ReportDefinition definition;
        definition.name = u"Small page"_s;
        definition.pages = {page};
        Report report;
        report.setDefinition(definition);
        report.printOptions().printerName = u"OfficeA4"_s;
        report.prepare();

        const QStringList before = emulatedDocuments(u"OfficeA4"_s);
        PrinterRegistry registry;
        const PrintResult result = printReport(report, registry);
        QCOMPARE(result.paper, u"iso_a4_210x297mm"_s);
        const Received received = receivedBy(u"OfficeA4"_s, result.jobId, before);
        QCOMPARE(received.state, IPP_JSTATE_COMPLETED);
        QCOMPARE(received.pages.size(), 1);
        QCOMPARE(received.pages.constFirst().width, 2480);
        QCOMPARE(received.pages.constFirst().height, 3508);
    }

    // An A4 template sent to the 80 mm roll: a clear error before any job exists, rather
    // than a ticket shrunk to 38 % that nobody in the kitchen can read.
    void a4TemplateOnTheRollPrinter()
    {
        REQUIRE_EMULATED_PRINTERS();
        Report report;
        report.setDefinition(twoA4Pages());
        report.printOptions().printerName = u"Roll80"_s;
        report.prepare();

        const QStringList before = emulatedDocuments(u"Roll80"_s);
        const int lastJob = lastJobId();
        PrinterRegistry registry;
        try {
            printReport(report, registry);
            QFAIL("an A4 page went to the 80 mm roll");
        } catch (const NoPaperError& e) {
            QCOMPARE(e.printerName(), u"Roll80"_s);
            QCOMPARE(e.message(),
                     u"The printer \"Roll80\" has no paper for a page of 210 × 297 mm without "
                     "shrinking it; it offers 80 × 200 mm; cut 80 mm wide, 25 to 3000 mm long."_s);
        }
        QCOMPARE(lastJobId(), lastJob);
        QCOMPARE(emulatedDocuments(u"Roll80"_s), before);
    }

    // A ticket longer than a PDF page can be (the backlog of an outage) is cut between its
    // bands into pages a PDF holds, still one job, nothing of it left out. The PDF export,
    // which has no printer to cut for, still refuses the page.
    void ticketLongerThanAPdfPageIsCutIntoPages()
    {
        Report report;
        Page page = newDefaultPage();
        page.continuous = true;
        page.width = 80;
        page.bands = {band(BandKind::ReportTitle, u"Title"_s, 2000,
                           {text(u"Top"_s, u"FIRST INVOICE"_s, QRectF(0, 0, 60, 8))}),
                      band(BandKind::ReportSummary, u"Summary"_s, 3100,
                           {text(u"End"_s, u"LAST INVOICE"_s, QRectF(0, 3090, 60, 8))})};
        ReportDefinition definition;
        definition.name = u"Long ticket"_s;
        definition.pages = {page};
        report.setDefinition(definition);
        report.printOptions().printerName = u"Kitchen"_s;
        report.prepare();
        QCOMPARE(report.preparedPages().size(), 1);
        QCOMPARE(report.preparedPages().constFirst().sizeMm.height(), 5120.0);

        PrinterRegistry registry;
        const PrintResult result = printReport(report, registry);
        QCOMPARE(result.pageCount, 2);
        const QString pdf = capturedJob(result.jobId) + u"/document"_s;
        // Cut after the title band; each piece keeps the 10 mm margins above and below.
        const QList<QSizeF> sizes = pageSizesPt(pdf, 2);
        QCOMPARE(sizes.size(), 2);
        const double ptPerMm = 72 / 25.4;
        QVERIFY2(qAbs(sizes[0].height() - 2020 * ptPerMm) < 0.01,
                 qPrintable(QString::number(sizes[0].height() / ptPerMm)));
        QVERIFY2(qAbs(sizes[1].height() - 3120 * ptPerMm) < 0.01,
                 qPrintable(QString::number(sizes[1].height() / ptPerMm)));
        QCOMPARE(pageTexts(pdf, 2), (QStringList{u"FIRST INVOICE"_s, u"LAST INVOICE"_s}));

        QTemporaryDir dir;
        try {
            exportPdf(report.preparedPages(), dir.filePath(u"long.pdf"_s), report.jobTitle());
            QFAIL("a page no PDF can hold was exported");
        } catch (const PrintError& e) {
            QCOMPARE(e.message(), u"Page 1 of \"Long ticket\" is 80 × 5120 mm; a page can be at "
                                  "most 5080 mm a side, so it cannot be printed."_s);
        }
    }

    // After an outage one printer's backlog is a receipt longer than the roll printer cuts
    // paper (3000 mm): it prints as one job of several pages, each within what the printer
    // cuts, and every band of it reaches the paper.
    void backlogLongerThanTheRollPrinterCutsPrintsInPieces()
    {
        REQUIRE_EMULATED_PRINTERS();
        // Five invoices: a 10 mm header bar and 700 mm of lines each, with a bar at the top
        // and the bottom of the lines, so that ink runs from each band's top to its bottom.
        constexpr double margin = 5;
        PreparedPage ticket;
        double y = margin;
        const auto bar = [&](double top, double height) {
            PreparedItem item;
            item.kind = PreparedItem::Kind::Rect;
            item.rect = QRectF(5, top, 60, height);
            item.fill = Qt::black;
            ticket.items.append(item);
        };
        for (int invoice = 0; invoice < 5; ++invoice) {
            ticket.bands.append({u"Invoice"_s, BandKind::GroupHeader, y, 10});
            bar(y, 10);
            y += 10;
            ticket.bands.append({u"Lines"_s, BandKind::MasterData, y, 700});
            bar(y, 8);
            bar(y + 692, 8);
            y += 700;
        }
        const double content = y - margin; // 3550 mm
        ticket.sizeMm = QSizeF(80, y + margin);

        PrintOptions options;
        options.printerName = u"Roll80"_s;
        const QStringList before = emulatedDocuments(u"Roll80"_s);
        PrinterRegistry registry;
        const PrintResult result =
            printDocument(printDocumentFor({ticket}, u"Backlog"_s), options, registry);
        QVERIFY(result.pageCount >= 2);
        QVERIFY2(result.paper.startsWith(u"Custom.80x"_s), qPrintable(result.paper));
        const Received received = receivedBy(u"Roll80"_s, result.jobId, before);
        QCOMPARE(received.state, IPP_JSTATE_COMPLETED);
        QCOMPARE(received.documents.size(), 1);
        QVERIFY2(received.error.isEmpty(), qPrintable(received.error));
        QCOMPARE(received.pages.size(), result.pageCount);

        double printed = 0;
        double paper = 0;
        for (const RasterPage& page : received.pages) {
            QVERIFY2(page.heightMm() <= 3000.5, qPrintable(QString::number(page.heightMm())));
            paper += page.heightMm();
            // Each piece starts below the top margin with the band that opens it and runs to
            // the bottom of the band that closes it.
            const QRectF ink = page.inkMm();
            QVERIFY2(!ink.isNull(), "the printer got a blank page");
            QVERIFY2(qAbs(ink.top() - margin) < 0.5, qPrintable(QString::number(ink.top())));
            printed += ink.bottom() - ink.top();
        }
        QVERIFY(paper >= ticket.sizeMm.height());
        QVERIFY2(qAbs(printed - content) < 0.5 * received.pages.size(),
                 qPrintable(u"%1 mm of %2 mm printed"_s.arg(printed).arg(content)));
    }

    // The report's PDF export and a print job give the very same pages: each at its exact
    // size, not Qt's whole points (a raw queue takes the pages as they are).
    void exportedPdfHasThePrintJobsPageBoxes()
    {
        PreparedPage roll;
        roll.sizeMm = QSizeF(80, 123.4);
        PreparedPage a4;
        a4.sizeMm = QSizeF(210, 297);
        const QList<PreparedPage> pages{roll, a4};

        PrintOptions options;
        options.printerName = u"Kitchen"_s;
        PrinterRegistry registry;
        const PrintResult result =
            printDocument(printDocumentFor(pages, u"Boxes"_s), options, registry);
        QVERIFY(result.submitted);
        QVERIFY(result.paper.isEmpty());
        const QStringList printed = mediaBoxes(capturedJob(result.jobId) + u"/document"_s);

        QTemporaryDir dir;
        const QString exported = dir.filePath(u"boxes.pdf"_s);
        exportPdf(pages, exported, u"Boxes"_s);
        const QStringList boxes = mediaBoxes(exported);
        QCOMPARE(boxes, printed);
        QCOMPARE(boxes.size(), 2);
        for (int i = 0; i < 2; ++i) {
            const QStringList numbers = boxes[i].split(u' ');
            QCOMPARE(numbers.size(), 4);
            QVERIFY2(qAbs(numbers[2].toDouble() - pages[i].sizeMm.width() * 72 / 25.4) < 1e-5,
                     qPrintable(boxes[i]));
            QVERIFY2(qAbs(numbers[3].toDouble() - pages[i].sizeMm.height() * 72 / 25.4) < 1e-5,
                     qPrintable(boxes[i]));
        }
    }

    void missingTemplateSendsNoJob()
    {
        Report report;
        QCOMPARE(report.loadFromFile(templatePath() + u".missing"_s), Report::LoadResult::NotFound);
        MemoryDataset data(stagingFields());
        data.appendRow(stagingRow(u"Nasi Goreng"_s, 1, 501, u"INV-0501"_s));
        report.registerDataset(u"OrderItem"_s, &data);
        report.prepare();
        QVERIFY(report.preparedPages().isEmpty());

        const QStringList before = QDir(captureDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        PrinterRegistry registry;
        const PrintResult result = printReport(report, registry);
        QVERIFY(!result.submitted);
        QCOMPARE(result.jobId, 0);
        // Nothing reached the spooler.
        QCOMPARE(QDir(captureDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), before);
    }
};

QTEST_MAIN(TicketCupsTest)
#include "tst_ticket_cups.moc"
