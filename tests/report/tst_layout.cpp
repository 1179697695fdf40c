/*
 * Checks how a report definition and its data become laid-out pages, with positions in millimetres
 * worked out by hand. A typical test fills a MemoryDataset, builds a ReportDefinition from bands,
 * hands both to a Report, calls prepare() and then reads the prepared bands, items and texts back
 * through small lookup helpers. The dataset is passed by address and is declared ahead of its
 * Report, so it is destroyed after it. Error tests look at both the exception and the pages left
 * behind by prepare(). Word breaking, design-page placement and design pictures are called
 * directly, without a Report. The tests share no state; each builds its own objects.
 */
#include "ReportTestSupport.h"
#include "report/BandLayout.h"
#include "report/Render.h"
#include "report/Report.h"
#include "report/ReportError.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QPainter>
#include <QPdfWriter>
#include <QtTest>
#include <cmath>

using namespace kalvo::report;
using namespace kalvo::report::test;
using namespace Qt::StringLiterals;

namespace {

// Makes one record per id, numbered from 1 in both the item name and the quantity, so {1, 1, 2}
// gives Item 1 to Item 3 with quantities 1 to 3. Tests that group by invoice need equal ids next
// to each other, because a group ends when the value changes from one record to the next.
MemoryDataset invoices(const QList<int>& invoiceIds)
{
    MemoryDataset d(stagingFields());
    int n = 0;
    for (int id : invoiceIds) {
        ++n;
        d.appendRow(stagingRow(u"Item %1"_s.arg(n), n, id, u"INV-%1"_s.arg(id)));
    }
    return d;
}

// Keeps the order in which the bands stand on the page and keeps repeats, so comparing the list
// checks sequence and count at once.
QStringList bandNames(const PreparedPage& page)
{
    QStringList names;
    for (const PreparedBand& b : page.bands)
        names.append(b.name);
    return names;
}

// Gives one entry for each printed instance of the object, in item order. A name that was not
// printed gives an empty list rather than an error, so comparisons with expected texts also catch
// a missing object.
QStringList texts(const PreparedPage& page, const QString& objectName)
{
    QStringList out;
    for (const PreparedItem& item : page.items) {
        if (item.kind == PreparedItem::Kind::Text && item.objectName == objectName)
            out.append(item.text);
    }
    return out;
}

// Compares against opaque white exactly, so the image has to be filled with white before painting;
// a transparent or unfilled background would count as ink. An image without pixels has none.
bool hasInk(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != qRgb(255, 255, 255))
                return true;
        }
    }
    return false;
}

// Returns the first match only, which for an object in a data band is the one of the first record.
// The pointer leads into page.items, so it must not be used after the page is gone or its items
// change; it is null when nothing has that name.
const PreparedItem* item(const PreparedPage& page, const QString& objectName)
{
    for (const PreparedItem& i : page.items) {
        if (i.objectName == objectName)
            return &i;
    }
    return nullptr;
}

// One group level around one data band, with a different height for each band (10, 6, 5, 4 and 8
// mm) so that a swapped or skipped band shifts the tops below it. Other tests alter the data band
// as bands[2], so a band inserted before it would break them.
ReportDefinition groupedReport()
{
    ReportDefinition r;
    r.datasets = {u"OrderItem"_s};
    Page p = newDefaultPage();
    p.bands = {
        band(BandKind::ReportTitle, u"Title"_s, 10),
        groupHeader(u"Header"_s, 6, u"OrderItem.arinvoice_id"_s,
                    {text(u"Invoice"_s, u"[OrderItem.invoice_no]"_s, QRectF(0, 0, 50, 5))}),
        masterData(u"Data"_s, 5, u"OrderItem"_s,
                   {text(u"Line"_s, u"[Line] [OrderItem.item_name]"_s, QRectF(0, 0, 80, 5))}),
        band(BandKind::GroupFooter, u"Footer"_s, 4,
             {text(u"Last"_s, u"[OrderItem.item_name]"_s, QRectF(0, 0, 50, 4))}),
        band(BandKind::ReportSummary, u"Summary"_s, 8),
    };
    r.pages = {p};
    return r;
}

} // namespace

// QtTest runs each private slot as a test, except that a slot ending in _data only supplies the
// rows for the slot of the same name. A failed QCOMPARE or QVERIFY returns from the slot at once,
// so the later checks of a test may rely on the earlier ones.
class LayoutTest : public QObject
{
    Q_OBJECT

private slots:
    // The ids 1, 1, 2, 3, 3 make groups of two, one and two records, so both a group with several
    // records and one whose first record is also its last are covered.
    void bandsFlowInOrderWithGroupBreaks()
    {
        const MemoryDataset data = invoices({1, 1, 2, 3, 3});
        Report report;
        report.setDefinition(groupedReport());
        report.registerDataset(u"OrderItem"_s, &data);
        report.prepare();
        QCOMPARE(report.preparedPages().size(), 1);
        const PreparedPage& page = report.preparedPages()[0];
        QCOMPARE(bandNames(page),
                 (QStringList{u"Title"_s, u"Header"_s, u"Data"_s, u"Data"_s, u"Footer"_s,
                              u"Header"_s, u"Data"_s, u"Footer"_s, u"Header"_s, u"Data"_s,
                              u"Data"_s, u"Footer"_s, u"Summary"_s}));
        // Each band starts where the one before it ended, below the top margin.
        double y = 10;
        // Adding up the heights from the 10 mm top margin shows gaps and overlaps alike: title at
        // 10, first header at 20, first record at 26, second at 31, footer at 36.
        for (const PreparedBand& b : page.bands) {
            QCOMPARE(b.top, y);
            y += b.height;
        }
        // A header sees its group's first record, a footer its last; lines count per group.
        QCOMPARE(texts(page, u"Invoice"_s), (QStringList{u"INV-1"_s, u"INV-2"_s, u"INV-3"_s}));
        QCOMPARE(texts(page, u"Last"_s), (QStringList{u"Item 2"_s, u"Item 3"_s, u"Item 5"_s}));
        QCOMPARE(texts(page, u"Line"_s), (QStringList{u"1 Item 1"_s, u"2 Item 2"_s, u"1 Item 3"_s,
                                                      u"1 Item 4"_s, u"2 Item 5"_s}));
        // Objects sit inside the left margin, in millimetres.
        QCOMPARE(item(page, u"Invoice"_s)->rect, QRectF(10, 20, 50, 5));
    }

    // Record c changes only the room, so just the inner group closes and reopens. Record d changes
    // the invoice while the room stays B, and the inner group must still close before the outer
    // one and open again after it.
    void nestedGroupsCloseInnermostFirst()
    {
        MemoryDataset data(stagingFields());
        data.appendRow(stagingRow(u"a"_s, 1, 1, u"INV-1"_s, {}, u"G"_s, u"A"_s));
        data.appendRow(stagingRow(u"b"_s, 1, 1, u"INV-1"_s, {}, u"G"_s, u"A"_s));
        data.appendRow(stagingRow(u"c"_s, 1, 1, u"INV-1"_s, {}, u"G"_s, u"B"_s));
        data.appendRow(stagingRow(u"d"_s, 1, 2, u"INV-2"_s, {}, u"G"_s, u"B"_s));
        ReportDefinition def;
        def.datasets = {u"OrderItem"_s};
        Page p = newDefaultPage();
        // Listed as they lie on the page: outer header, inner header, data, inner footer,
        // outer footer.
        p.bands = {groupHeader(u"Invoice"_s, 5, u"[OrderItem.arinvoice_id]"_s),
                   groupHeader(u"Room"_s, 5, u"OrderItem.room_no"_s),
                   masterData(u"Data"_s, 5, u"OrderItem"_s),
                   band(BandKind::GroupFooter, u"RoomEnd"_s, 5),
                   band(BandKind::GroupFooter, u"InvoiceEnd"_s, 5)};
        def.pages = {p};
        Report report;
        report.setDefinition(def);
        report.registerDataset(u"OrderItem"_s, &data);
        report.prepare();
        QCOMPARE(bandNames(report.preparedPages()[0]),
                 (QStringList{u"Invoice"_s, u"Room"_s, u"Data"_s, u"Data"_s, u"RoomEnd"_s,
                              u"Room"_s, u"Data"_s, u"RoomEnd"_s, u"InvoiceEnd"_s, u"Invoice"_s,
                              u"Room"_s, u"Data"_s, u"RoomEnd"_s, u"InvoiceEnd"_s}));
    }

    // A group header or footer has no record to show here, so neither may appear, while the title
    // and the summary do not depend on records.
    void emptyDatasetPrintsTitleAndSummaryOnly()
    {
        const MemoryDataset data = invoices({});
        Report report;
        report.setDefinition(groupedReport());
        report.registerDataset(u"OrderItem"_s, &data);
        report.prepare();
        // value(0) yields a default page when the list is empty, so a preparation without pages
        // fails the comparison instead of reading out of range.
        QCOMPARE(bandNames(report.preparedPages().value(0)),
                 (QStringList{u"Title"_s, u"Summary"_s}));
    }

    // Three spellings meet: orderitem in the definition's list, ORDERITEM on the data band, and
    // OrderItem in the registration and the expressions. The invoice text proves that they all
    // reach the same records.
    void datasetNamesIgnoreLetterCase()
    {
        const MemoryDataset data = invoices({4});
        ReportDefinition def = groupedReport();
        def.datasets = {u"orderitem"_s};
        def.pages[0].bands[2].dataset = u"ORDERITEM"_s;
        Report report;
        report.setDefinition(def);
        report.registerDataset(u"OrderItem"_s, &data);
        report.prepare();
        QCOMPARE(texts(report.preparedPages()[0], u"Invoice"_s), QStringList{u"INV-4"_s});
    }

    // The first, successful preparation is there so that pages exist; the final check then shows
    // that the failing one removed them, not merely that it added none.
    void unknownDatasetPreparesNothing()
    {
        const MemoryDataset data = invoices({1});
        Report report;
        report.setDefinition(groupedReport());
        report.registerDataset(u"OrderItem"_s, &data);
        report.prepare();
        QCOMPARE(report.preparedPages().size(), 1);

        // Only the list of datasets changes, while the data band still names OrderItem, so the
        // entry in the list must be enough to stop the preparation.
        report.definition().datasets = {u"OrderItems"_s};
        try {
            report.prepare();
            // QFAIL records the failure and returns from the test, so it is reached only if
            // prepare() did not throw.
            QFAIL("an unknown dataset was prepared");
        } catch (const ReportError& e) {
            QCOMPARE(e.kind(), ReportError::Kind::UnknownDataset);
            // The trailing s matters: it tells the missing name from the registered OrderItem.
            QVERIFY(e.message().contains(u"OrderItems"_s));
        }
        QVERIFY(report.preparedPages().isEmpty());
    }

    // The script is broken only after a first good preparation, so an empty page list at the end
    // means that the earlier pages were dropped.
    void scriptErrorPreparesNothing()
    {
        const MemoryDataset data = invoices({1});
        Report report;
        report.setDefinition(groupedReport());
        report.registerDataset(u"OrderItem"_s, &data);
        report.prepare();
        report.definition().script = u"function broken( {"_s;
        try {
            report.prepare();
            QFAIL("a broken script was prepared");
        } catch (const ReportError& e) {
            QCOMPARE(e.kind(), ReportError::Kind::ScriptError);
        }
        QVERIFY(report.preparedPages().isEmpty());
    }

    // Unlike an unknown dataset or a script that does not parse, an expression that fails while
    // records are being laid out leaves what was prepared up to then. The quantities run from 1 to
    // 5 and check() throws at 3, so the texts of records 1 and 2 remain.
    void expressionFailureKeepsPagesAndNamesObjectAndRecord()
    {
        const MemoryDataset data = invoices({1, 1, 1, 1, 1});
        ReportDefinition def = groupedReport();
        def.script =
            u"function check(q) { if (q == 3) throw new Error('bad quantity'); return q; }"_s;
        def.pages[0].bands[2].objects.append(
            text(u"Qty"_s, u"[check(OrderItem.quantity)]"_s, QRectF(90, 0, 10, 5)));
        Report report;
        report.setDefinition(def);
        report.registerDataset(u"OrderItem"_s, &data);
        try {
            report.prepare();
            QFAIL("a failing expression went unnoticed");
        } catch (const ReportError& e) {
            QCOMPARE(e.kind(), ReportError::Kind::ExpressionFailed);
            // The message has to lead a report designer to the spot: the object's name, the record
            // counted from 1, and the text thrown by the script.
            QVERIFY2(e.message().contains(u"Qty"_s), qPrintable(e.message()));
            QVERIFY2(e.message().contains(u"record 3"_s), qPrintable(e.message()));
            QVERIFY2(e.message().contains(u"bad quantity"_s), qPrintable(e.message()));
        }
        QCOMPARE(report.preparedPages().size(), 1);
        QCOMPARE(texts(report.preparedPages()[0], u"Qty"_s), (QStringList{u"1"_s, u"2"_s}));
    }

    // A second run replaces the result. If pages or items were appended instead, there would be
    // two pages, or four lines on the one page.
    void preparingAgainDropsThePreviousPages()
    {
        const MemoryDataset data = invoices({1, 2});
        Report report;
        report.setDefinition(groupedReport());
        report.registerDataset(u"OrderItem"_s, &data);
        report.prepare();
        report.prepare();
        QCOMPARE(report.preparedPages().size(), 1);
        QCOMPARE(texts(report.preparedPages()[0], u"Line"_s).size(), 2);
    }

    // The Name box grows, Desc lies directly under it, and Beside starts at the same height as
    // Desc but to the right of both. This shows that growth moves only what is below the grown
    // text within its own width.
    void canGrowTextPushesDownWhatIsBelow()
    {
        MemoryDataset data(stagingFields());
        const QString longName = u"Nasi goreng special with extra egg, chicken satay and "
                                 "prawn crackers on the side"_s;
        data.appendRow(stagingRow(longName, 1, 1, u"INV-1"_s, u"mild"_s));
        data.appendRow(stagingRow(u"Tea"_s, 1, 1, u"INV-1"_s, u"hot"_s));

        ReportDefinition def;
        def.datasets = {u"OrderItem"_s};
        Page p = newDefaultPage();
        Band data1 =
            masterData(u"Data"_s, 10, u"OrderItem"_s,
                       {text(u"Name"_s, u"[OrderItem.item_name]"_s, QRectF(0, 0, 30, 5), true),
                        text(u"Desc"_s, u"[OrderItem.description]"_s, QRectF(0, 5, 30, 5)),
                        text(u"Beside"_s, u"x"_s, QRectF(40, 5, 20, 5))});
        // Growth is switched on in two places: the last argument of the Name text lets the text
        // grow, and this lets the band grow with it.
        data1.canGrow = true;
        p.bands = {data1};
        def.pages = {p};

        // Line breaks depend on the metrics of the device, so the report measures with the same
        // 300 dpi device that the expected height is computed from. Nothing is painted on it.
        QPdfWriter device(u"/dev/null"_s);
        device.setResolution(300);
        Report report;
        report.setMeasureDevice(&device);
        report.setDefinition(def);
        report.registerDataset(u"OrderItem"_s, &data);
        report.prepare();
        const PreparedPage& page = report.preparedPages()[0];

        // What the device's metrics say the long name needs in a 29 mm column.
        const QFontMetricsF metrics(toQFont(FontSpec()), &device);
        // Device units per millimetre, about 11.8 at 300 dpi; widths are multiplied by it and
        // heights divided by it.
        const double dpmm = device.logicalDpiY() / 25.4;
        // Uses TextBlock with the default font and the padded width, so the test does not depend
        // on the fonts installed. What it checks is how the layout uses the height, not how the
        // text is measured.
        const TextBlock block(longName, toQFont(FontSpec()), &device,
                              (30 - 2 * kTextPaddingMm) * dpmm, Qt::AlignLeft, true);
        const double expected = block.height() / dpmm;
        // Guards the test itself: if the name did not wrap well past its 5 mm box, the shifts
        // checked below would prove little.
        QVERIFY2(expected > 3 * metrics.lineSpacing() / dpmm, "the name should wrap to 4+ lines");

        const PreparedItem* name = item(page, u"Name"_s);
        QCOMPARE(name->rect.top(), 10.0);
        QCOMPARE(name->rect.height(), expected);
        // Name is designed 5 mm high, so the excess over 5 is what Desc, the band and the next
        // record have to move by.
        const double grow = expected - 5;
        QCOMPARE(item(page, u"Desc"_s)->rect.top(), 15 + grow);
        // Name spans 0 to 30 mm across and Beside starts at 40, so they share no column.
        QCOMPARE(item(page, u"Beside"_s)->rect.top(), 15.0); // not below the grown text
        QCOMPARE(page.bands[0].height, 10 + grow);
        QCOMPARE(page.bands[1].top, 10 + 10 + grow);
        QCOMPARE(page.bands[1].height, 10.0); // "Tea" fits: no growth
    }

    // The title prints once, the page header and footer on each of the three pages, and the
    // records fill the room between them.
    void a4PageBreaksWithHeaderAndFooter()
    {
        MemoryDataset data(stagingFields());
        for (int i = 1; i <= 30; ++i)
            data.appendRow(stagingRow(u"Item %1"_s.arg(i), i, 1, u"INV-1"_s));
        ReportDefinition def;
        def.datasets = {u"OrderItem"_s};
        Page p = newDefaultPage(); // A4, 10 mm margins
        p.bands = {
            band(BandKind::ReportTitle, u"Title"_s, 15),
            band(BandKind::PageHeader, u"Head"_s, 10),
            masterData(u"Data"_s, 20, u"OrderItem"_s,
                       {text(u"Name"_s, u"[OrderItem.item_name]"_s, QRectF(0, 0, 80, 5)),
                        text(u"Where"_s, u"p[Page]"_s, QRectF(100, 0, 20, 5))}),
            band(BandKind::ReportSummary, u"Summary"_s, 30),
            band(BandKind::PageFooter, u"Foot"_s, 10,
                 {text(u"PageNo"_s, u"Page [Page] of [TotalPages]"_s, QRectF(0, 0, 80, 5))}),
        };
        def.pages = {p};
        Report report;
        report.setDefinition(def);
        report.registerDataset(u"OrderItem"_s, &data);
        report.prepare();

        // Page 1: title 10-25, header 25-35, records from 35 while they end by 277 (the
        // footer's top): 12. Page 2: header 10-20, then 12 more. Page 3: 6 and the summary.
        const auto& pages = report.preparedPages();
        QCOMPARE(pages.size(), 3);
        // On page 1 there are 277 - 35 = 242 mm, which holds 12 records of 20 mm. Page 2 has 277 -
        // 20 = 257 mm, also 12. The 6 left over end at 140 on page 3, and the 30 mm summary still
        // fits below them.
        const QList<int> perPage{12, 12, 6};
        for (int i = 0; i < 3; ++i) {
            const PreparedPage& page = pages[i];
            QCOMPARE(page.sizeMm, QSizeF(210, 297));
            QCOMPARE(int(bandNames(page).count(u"Data"_s)), perPage[i]);
            QCOMPARE(page.bands.last().name, u"Foot"_s);
            // The footer hangs from the bottom margin, 297 - 10 - 10, and not from the last
            // record; on page 3 there is empty space above it.
            QCOMPARE(page.bands.last().top, 277.0);
            // Page 1 must already say 3, although that number is known only once the last page has
            // been laid out.
            QCOMPARE(texts(page, u"PageNo"_s), QStringList{u"Page %1 of 3"_s.arg(i + 1)});
            // A record that opens a new page says that page, not the one it did not fit on.
            for (const QString& where : texts(page, u"Where"_s))
                QCOMPARE(where, u"p%1"_s.arg(i + 1));
            // Only the first page has the title ahead of its header, which also moves the header
            // from 10 down to 25.
            const PreparedBand& head = page.bands[i == 0 ? 1 : 0];
            QCOMPARE(head.name, u"Head"_s);
            QCOMPARE(head.top, i == 0 ? 25.0 : 10.0);
            for (const PreparedBand& b : page.bands) {
                // The footer itself starts at 277 and is left out. The small tolerance allows for
                // rounding in the sums of heights.
                if (b.name != u"Foot"_s)
                    QVERIFY(b.top + b.height <= 277.0 + 1e-9);
            }
        }
        QCOMPARE(pages[0].bands[0].name, u"Title"_s);
        QCOMPARE(bandNames(pages[1]).count(u"Title"_s), 0);
        QCOMPARE(texts(pages[1], u"Name"_s).first(), u"Item 13"_s);
        QCOMPARE(bandNames(pages[2]).count(u"Summary"_s), 1);
    }

    // The total is known wherever it is asked for: in a text, a variable or a script function.
    void totalPagesFromVariablesAndScript_data()
    {
        QTest::addColumn<QString>("footer");
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("expected");
        // The expected text keeps %1 open for the page number, which the test fills in for each
        // page.
        QTest::newRow("variable") << u"[Pages]"_s << u"Page + ' of ' + TotalPages"_s << QString()
                                  << u"%1 of 2"_s;
        QTest::newRow("script") << u"[pp()]"_s << QString()
                                << u"function pp() { return Page + '/' + TotalPages; }"_s
                                << u"%1/2"_s;
    }

    // There are 277 - 10 = 267 mm for records of 20 mm, so 13 fit on page 1 and the other 2 make a
    // second page. A total of 1 or a blank would therefore show up.
    void totalPagesFromVariablesAndScript()
    {
        QFETCH(QString, footer);
        QFETCH(QString, variable);
        QFETCH(QString, script);
        QFETCH(QString, expected);
        MemoryDataset data(stagingFields());
        for (int i = 1; i <= 15; ++i)
            data.appendRow(stagingRow(u"Item %1"_s.arg(i), i, 1, u"INV-1"_s));
        ReportDefinition def;
        def.datasets = {u"OrderItem"_s};
        if (!variable.isEmpty())
            def.variables = {Variable{u"Pages"_s, variable}};
        def.script = script;
        Page p = newDefaultPage();
        p.bands = {masterData(u"Data"_s, 20, u"OrderItem"_s),
                   band(BandKind::PageFooter, u"Foot"_s, 10,
                        {text(u"PageNo"_s, footer, QRectF(0, 0, 80, 5))})};
        def.pages = {p};
        Report report;
        report.setDefinition(def);
        report.registerDataset(u"OrderItem"_s, &data);
        report.prepare();
        const auto& pages = report.preparedPages();
        QCOMPARE(pages.size(), 2);
        for (int i = 0; i < 2; ++i)
            QCOMPARE(texts(pages[i], u"PageNo"_s), QStringList{expected.arg(i + 1)});
    }

    // A script's counter prints what a reader expects: the second pass that [TotalPages]
    // needs starts from a fresh script, and a record that does not fit on its page and is
    // laid out again on the next is still counted once.
    void scriptCounterCountsEachRecordOnce_data()
    {
        QTest::addColumn<int>("records");
        QTest::addColumn<QString>("footer");
        QTest::addColumn<int>("pageCount");
        QTest::newRow("one page, two passes") << 3 << u"[TotalPages]"_s << 1;
        // With 13 records to a page, 60 records take four full pages and 8 records on a fifth.
        // This footer does not ask for the total, so the row isolates the effect of page breaks
        // from that of a second pass.
        QTest::newRow("page breaks, one pass") << 60 << u"[Page]"_s << 5;
        QTest::newRow("page breaks, two passes") << 60 << u"[Page] of [TotalPages]"_s << 5;
    }

    // Count has a side effect and Where depends on the page, which pull in opposite directions for
    // a record that moves: record 14 is tried on page 1 and lands on page 2, where it must read 14
    // and p2, not 15 and not p1.
    void scriptCounterCountsEachRecordOnce()
    {
        QFETCH(int, records);
        QFETCH(QString, footer);
        QFETCH(int, pageCount);
        MemoryDataset data(stagingFields());
        for (int i = 1; i <= records; ++i)
            data.appendRow(stagingRow(u"Item %1"_s.arg(i), i, 1, u"INV-1"_s));
        ReportDefinition def;
        def.datasets = {u"OrderItem"_s};
        def.script = u"var counter = 0; function next() { return ++counter; }"_s;
        Page p = newDefaultPage();
        p.bands = {masterData(u"Data"_s, 20, u"OrderItem"_s,
                              {text(u"Count"_s, u"[next()]"_s, QRectF(0, 0, 20, 5)),
                               text(u"Where"_s, u"p[Page]"_s, QRectF(30, 0, 20, 5))}),
                   band(BandKind::PageFooter, u"Foot"_s, 10,
                        {text(u"PageNo"_s, footer, QRectF(0, 0, 80, 5))})};
        def.pages = {p};
        Report report;
        report.setDefinition(def);
        report.registerDataset(u"OrderItem"_s, &data);
        report.prepare();
        const auto& pages = report.preparedPages();
        QCOMPARE(int(pages.size()), pageCount);
        QStringList counts;
        for (int i = 0; i < pages.size(); ++i) {
            counts += texts(pages[i], u"Count"_s);
            // A record moved to the next page still says the page it landed on.
            for (const QString& where : texts(pages[i], u"Where"_s))
                QCOMPARE(where, u"p%1"_s.arg(i + 1));
        }
        QStringList expected;
        for (int i = 1; i <= records; ++i)
            expected.append(QString::number(i));
        // Joined over the pages, the numbers must run from 1 without a gap or a repeat. If the
        // counter lived on into the second pass, three records would print 4, 5, 6.
        QCOMPARE(counts, expected);
    }

    // A group changes when its value does, not when the value is another object: a date field
    // is a new Date for every record, a number may come as 7 or 7.0, a text may be built.
    void groupComparesValues_data()
    {
        QTest::addColumn<QVariantList>("values");
        QTest::addColumn<QString>("condition");
        QTest::addColumn<int>("headers");
        const QDateTime when(QDate(2019, 9, 5), QTime(14, 7));
        // The headers column is the number of groups: two equal dates and a later one make 2,
        // where comparing the objects by identity would make 3.
        QTest::newRow("same date") << QVariantList{when, when, when.addDays(1)} << u"Row.k"_s << 2;
        QTest::newRow("7 and 7.0") << QVariantList{7, 7.0, 8} << u"Row.k"_s << 2;
        QTest::newRow("7 and 7.0 through the script")
            << QVariantList{7, 7.0, 8} << u"Row.k * 1"_s << 2;
        // The condition gives ab, ab and bb for these values, each built anew for its record.
        QTest::newRow("texts built apart")
            << QVariantList{u"ab"_s, u"ab"_s, u"b"_s} << u"Row.k.slice(0, 1) + 'b'"_s << 2;
        // In JavaScript two String objects with the same text are not equal to each other, so the
        // comparison has to look at the text inside them.
        QTest::newRow("text objects")
            << QVariantList{u"a"_s, u"a"_s, u"b"_s} << u"new String(Row.k)"_s << 2;
        // Two empty values in a row count as the same group, and the step from empty to 1 opens a
        // new one.
        QTest::newRow("empty fields") << QVariantList{QVariant(), QVariant(), 1} << u"Row.k"_s << 2;
        // A number and a text stay different even when they look alike. The last 7 opens a third
        // group although 7 came up before, since only neighbouring records are compared.
        QTest::newRow("7 and '7' differ") << QVariantList{7, u"7"_s, 7} << u"Row.k"_s << 3;
    }

    void groupComparesValues()
    {
        QFETCH(QVariantList, values);
        QFETCH(QString, condition);
        QFETCH(int, headers);
        MemoryDataset data({u"k"_s});
        for (const QVariant& v : values)
            data.appendRow({v});
        ReportDefinition def;
        def.datasets = {u"Row"_s};
        Page p = newDefaultPage();
        // A continuous page has no page breaks, so the bands can be counted on a single page.
        p.continuous = true;
        p.bands = {groupHeader(u"Header"_s, 5, condition), masterData(u"Data"_s, 5, u"Row"_s)};
        def.pages = {p};
        Report report;
        report.setDefinition(def);
        report.registerDataset(u"Row"_s, &data);
        report.prepare();
        QCOMPARE(report.preparedPages().size(), 1);
        const QStringList names = bandNames(report.preparedPages().first());
        // Making sure that every record printed rules out a right number of headers that comes
        // from skipped records.
        QCOMPARE(int(names.count(u"Data"_s)), int(values.size()));
        QCOMPARE(int(names.count(u"Header"_s)), headers);
    }

    // Breaking a word too wide for its line measures O(n log L) characters for n characters
    // in lines of L, and each piece is as long as fits. Here a character is one unit wide,
    // and the advance counts what it is asked to measure.
    void longWordBreaksInPiecesThatFit_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<double>("width");
        const QString w(100000, u'W');
        QTest::newRow("100000 in lines of 5") << w << 5.0;
        QTest::newRow("100000 in lines of 1000") << w << 1000.0;
        // Nothing fits in width 0, yet each piece must take one character, or the breaking would
        // never get to the end of the word.
        QTest::newRow("100000 in width 0") << w << 0.0;
        QTest::newRow("fits whole") << u"abc"_s << 3.0;
        QString pairs;
        for (int i = 0; i < 1000; ++i)
            pairs += u"a\U0001F600"_s;
        // Each a is one code unit and each emoji two. In width 2 the a stands alone, as 1 + 2 is
        // too wide, and the emoji fills the next piece, giving 2000 pieces.
        QTest::newRow("surrogate pairs kept whole") << pairs << 2.0;
    }

    void longWordBreaksInPiecesThatFit()
    {
        QFETCH(QString, word);
        QFETCH(double, width);
        qint64 measured = 0;
        const auto advance = [&](QStringView piece) {
            measured += piece.size();
            return double(piece.size());
        };
        // The cuts are the positions between pieces; the start and the end of the word are not
        // among them. A word that fits whole therefore gives an empty list.
        const QList<qsizetype> cuts = breakWord(word, width, advance);
        const qint64 n = word.size();
        // At least 1, because width 0 still puts one character in each line. For width 5 the limit
        // below comes to about 13.8 measured characters per character; measuring the whole rest
        // for each piece would take some 10000.
        const double perLine = std::max(1.0, width);
        QVERIFY2(measured <= n * (6 + 3 * std::log2(perLine + 1)),
                 qPrintable(u"%1 characters measured for %2"_s.arg(measured).arg(n)));
        qsizetype from = 0;
        // Runs once more than there are cuts, so that the last piece, from the last cut to the
        // end, is checked too.
        for (int i = 0; i <= cuts.size(); ++i) {
            const qsizetype to = i < cuts.size() ? cuts[i] : word.size();
            QVERIFY(to > from);
            // A piece that ended in a high surrogate would have split one visible character in
            // two.
            QVERIFY(!word[to - 1].isHighSurrogate());
            const qsizetype length = to - from;
            // A single character, or one surrogate pair, is the only piece allowed to be wider
            // than the line, since it cannot be divided further.
            const bool smallest = length == 1 || (length == 2 && word[from].isHighSurrogate());
            QVERIFY2(length <= width || smallest, qPrintable(QString::number(i)));
            // As long as fits: one character more would not (but the last piece).
            if (i < cuts.size()) {
                // The next character may be a pair, so it counts 2 units where it starts with a
                // high surrogate.
                const qsizetype next = word[to].isHighSurrogate() ? 2 : 1;
                QVERIFY2(length + next > width, qPrintable(QString::number(i)));
            }
            from = to;
        }
    }

    // A 100000-character word in a narrow can-grow box is prepared into as many lines as it
    // needs, and drawn.
    void hugeWordInANarrowBoxPreparesAndRenders()
    {
        ReportDefinition def;
        Page p = newDefaultPage();
        // Keeps the very tall band on one page, whatever its height comes to.
        p.continuous = true;
        Band title = band(BandKind::ReportTitle, u"Title"_s, 5,
                          {text(u"Word"_s, u"[Word]"_s, QRectF(0, 0, 10, 5), true)});
        title.canGrow = true;
        p.bands = {title};
        def.pages = {p};
        // A variable holds an expression, so the word is put in quotes to make it a script string.
        // No dataset is needed, as the report has only a title.
        def.variables = {Variable{u"Word"_s, u"'%1'"_s.arg(QString(100000, u'W'))}};
        Report report;
        report.setDefinition(def);
        report.prepare();
        QCOMPARE(report.preparedPages().size(), 1);
        const PreparedItem* word = item(report.preparedPages()[0], u"Word"_s);
        QVERIFY(word);
        // The item keeps the text whole; breaking it into lines must not add or drop characters.
        QCOMPARE(word->text.size(), 100000);
        // 9 mm of line holds a few capital Ws of 10 pt (3.5 mm): some 30000 lines of 4 mm.
        QVERIFY2(word->rect.height() > 50000, qPrintable(QString::number(word->rect.height())));
        QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        renderPage(painter, report.preparedPages()[0]);
        painter.end();
        QVERIFY(hasInk(image));
    }

    // The script time budget is for the whole preparation, both passes of a report that
    // prints the page total included: evaluations that each stay well under it are stopped
    // once together they are over it, and the stop names the whole budget.
    void scriptBudgetCoversTheWholePreparation_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("slowObjects");
        QTest::addColumn<bool>("printsTotal");
        QTest::addColumn<int>("budgetMs");
        // 5 objects x 3 rows x 100 ms in one pass against 500 ms
        QTest::newRow("one pass") << 3 << 5 << false << 500;
        // 4 x 100 ms in each of two passes against 700 ms: the first pass stays under it
        QTest::newRow("two passes") << 1 << 4 << true << 700;
    }
    // Each slow() call takes 100 ms by the clock, far below either budget, so only a total carried
    // across objects, records and passes can stop the run.
    void scriptBudgetCoversTheWholePreparation()
    {
        QFETCH(int, rows);
        QFETCH(int, slowObjects);
        QFETCH(bool, printsTotal);
        QFETCH(int, budgetMs);
        MemoryDataset data(stagingFields());
        for (int i = 1; i <= rows; ++i)
            data.appendRow(stagingRow(u"Item %1"_s.arg(i), i, 1, u"INV-1"_s));
        ReportDefinition def;
        def.datasets = {u"OrderItem"_s};
        def.script = u"function slow() { var t = Date.now(); while (Date.now() - t < 100) {} "
                     "return 1; }"_s;
        QList<ReportObject> objects;
        for (int i = 0; i < slowObjects; ++i)
            objects.append(text(u"Slow%1"_s.arg(i), u"[slow()]"_s, QRectF(i * 20, 0, 15, 5)));
        // Printing the total is what makes a second pass necessary. With four objects, pass one
        // uses about 400 of the 700 ms and the limit is hit in pass two.
        if (printsTotal)
            objects.append(text(u"Total"_s, u"[TotalPages]"_s, QRectF(150, 0, 15, 5)));
        Page p = newDefaultPage();
        p.bands = {masterData(u"Data"_s, 5, u"OrderItem"_s, objects)};
        def.pages = {p};
        Report report;
        report.setDefinition(def);
        report.registerDataset(u"OrderItem"_s, &data);
        report.setScriptTimeBudget(std::chrono::milliseconds(budgetMs));
        try {
            report.prepare();
            QFAIL("prepared although the scripts took longer than their budget");
        } catch (const ReportError& e) {
            QCOMPARE(e.kind(), ReportError::Kind::ExpressionFailed);
            // The message must give the full budget, not what was left of it when the last
            // evaluation began.
            QVERIFY2(e.message().contains(u"longer than %1 ms"_s.arg(budgetMs)),
                     qPrintable(e.message()));
        }
    }

    // The design page shows each band where the first printed page has it (one record per
    // master data band, nothing growing), whatever order the bands stand in the file; a
    // group footer without a header, which never prints, comes last on the design page.
    void designPlacementIsWherePreparationPrints_data()
    {
        QTest::addColumn<bool>("continuous");
        QTest::newRow("page") << false;
        QTest::newRow("continuous roll") << true;
    }
    // Prepares the page and asks designPlacement() for the same page, then compares the two band
    // by band. With one record, both group levels open and close exactly once, as on the design
    // page.
    void designPlacementIsWherePreparationPrints()
    {
        QFETCH(bool, continuous);
        MemoryDataset data(stagingFields());
        data.appendRow(stagingRow(u"Soup"_s, 1, 1, u"INV-1"_s));
        ReportDefinition def;
        def.datasets = {u"OrderItem"_s};
        Page p = newDefaultPage();
        p.continuous = continuous;
        // The order is scrambled on purpose. Headers nest in the order listed, Invoice outside
        // Guest, and footers close from the inside out, so InnerEnd belongs to Guest, OuterEnd to
        // Invoice, and Stray has no header left. The groups go around Lines, the first data band,
        // and Again follows after them.
        p.bands = {band(BandKind::PageFooter, u"Footer"_s, 6),
                   band(BandKind::ReportSummary, u"Summary"_s, 7),
                   masterData(u"Lines"_s, 5, u"OrderItem"_s),
                   groupHeader(u"Invoice"_s, 8, u"OrderItem.invoice_no"_s),
                   band(BandKind::GroupFooter, u"InnerEnd"_s, 3),
                   band(BandKind::ReportTitle, u"Title"_s, 12),
                   masterData(u"Again"_s, 4, u"OrderItem"_s),
                   groupHeader(u"Guest"_s, 9, u"OrderItem.guest_name"_s),
                   band(BandKind::PageHeader, u"Head"_s, 10),
                   band(BandKind::GroupFooter, u"OuterEnd"_s, 2),
                   band(BandKind::GroupFooter, u"Stray"_s, 2)};
        def.pages = {p};
        Report report;
        report.setDefinition(def);
        report.registerDataset(u"OrderItem"_s, &data);
        report.prepare();
        QCOMPARE(report.preparedPages().size(), 1);
        const PreparedPage& printed = report.preparedPages()[0];

        const QList<BandPlacement> design = designPlacement(p);
        QStringList designOrder;
        // A placement refers to its band by index into p.bands, so names and heights are looked up
        // in the list that was passed in.
        for (const BandPlacement& placed : design)
            designOrder.append(p.bands[placed.band].name);
        QCOMPARE(designOrder, (QStringList{u"Title"_s, u"Head"_s, u"Invoice"_s, u"Guest"_s,
                                          u"Lines"_s, u"InnerEnd"_s, u"OuterEnd"_s, u"Again"_s,
                                          u"Summary"_s, u"Footer"_s, u"Stray"_s}));
        // Stray is placed on the design page but never printed. As it comes last, the other
        // indexes line up in both lists.
        QCOMPARE(printed.bands.size(), design.size() - 1);
        for (qsizetype i = 0; i < printed.bands.size(); ++i) {
            QCOMPARE(printed.bands[i].name, designOrder[i]);
            QCOMPARE(printed.bands[i].top, design[i].top);
            QCOMPARE(printed.bands[i].height, design[i].height);
        }
        // Index 8 is the summary and 9 the footer. On a roll the footer follows the summary
        // directly; on an A4 page it sits above the bottom margin, at 281.
        if (continuous)
            QCOMPARE(design[9].top, design[8].top + design[8].height);
        else
            QCOMPARE(design[9].top, 297.0 - 10 - 6);
        QCOMPARE(design[10].top, design[9].top + design[9].height);
    }

    // The design page keeps a picture at what it shows of it (8 px a millimetre), not at
    // its full size, and refuses one beyond 4096 x 4096 pixels.
    void designPageKeepsPicturesSmall()
    {
        const auto png = [](QSize size) {
            QImage image(size, QImage::Format_RGB32);
            image.fill(Qt::red);
            QByteArray data;
            QBuffer buffer(&data);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            return data;
        };
        const QByteArray large = png(QSize(4000, 3000));
        // The room is 40 x 30 mm, at 8 pixels a millimetre 320 x 240, and the source has the same
        // 4:3 shape, so it fills the room exactly.
        const QImage shown = designPicture(large, QSizeF(40, 30));
        QCOMPARE(shown.size(), QSize(320, 240));
        QCOMPARE(shown.pixelColor(10, 10), QColor(Qt::red));
        // Smaller than the room it has: as it is.
        QCOMPARE(designPicture(png(QSize(100, 50)), QSizeF(40, 30)).size(), QSize(100, 50));
        // Only the width of 5000 is beyond the limit here, so one side too long is enough to be
        // refused. A refusal is a null image, the same result as for data that cannot be decoded.
        QVERIFY(designPicture(png(QSize(5000, 4000)), QSizeF(40, 30)).isNull());
        QVERIFY(designPicture("not a picture", QSizeF(40, 30)).isNull());

        ReportObject picture{u"Logo"_s, QRectF(0, 0, 40, 30), PictureObject{large, true}};
        // Goes through the item that the design page draws, to show that it holds the reduced
        // picture and not the 4000 x 3000 one.
        const QList<PreparedItem> items = designItems(picture, picture.geometry);
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0].image.size(), QSize(320, 240));
    }

    // A design page whose bands reach into the page footer shows the footer below them.
    void designPlacementNeverOverlapsTheFooter()
    {
        // The footer would normally start at 50 - 10 - 10 = 30, but the title runs from 10 to 40,
        // so the footer moves down to 40, past its usual place.
        Page p = newDefaultPage();
        p.height = 50;
        p.bands = {band(BandKind::ReportTitle, u"Title"_s, 30),
                   band(BandKind::PageFooter, u"Footer"_s, 10)};
        const QList<BandPlacement> design = designPlacement(p);
        QCOMPARE(design.size(), 2);
        QCOMPARE(design[0].top, 10.0);
        QCOMPARE(design[1].top, 40.0);
    }

    void continuousPageIsAsLongAsItsContent()
    {
        const MemoryDataset data = invoices({1, 1, 2});
        ReportDefinition def = groupedReport();
        // A reference into def, so the edits reach the definition that is handed to the report
        // further down.
        Page& p = def.pages[0];
        p.paper = u"Custom"_s;
        p.width = 80;
        p.height = 0;
        p.continuous = true;
        // Left, top, right and bottom. The unequal values show in the checks below: 4 as the left
        // edge of the text, 2 and 10 in the page length.
        p.margins = {4, 2, 4, 10};
        p.bands.append(band(BandKind::PageFooter, u"End"_s, 5));
        Report report;
        report.setDefinition(def);
        report.registerDataset(u"OrderItem"_s, &data);
        report.prepare();
        QCOMPARE(report.preparedPages().size(), 1);
        const PreparedPage& page = report.preparedPages()[0];
        // title 10, two groups (6 + 5n + 4), summary 8, footer 5, margins 2 + 10
        const double content = 10 + (6 + 10 + 4) + (6 + 5 + 4) + 8 + 5;
        // The content adds up to 10 + 20 + 15 + 8 + 5 = 58 mm, so the page is 70 mm long although
        // its height was given as 0.
        QCOMPARE(page.sizeMm, QSizeF(80, 2 + content + 10));
        QCOMPARE(page.bands.last().name, u"End"_s);
        QCOMPARE(page.bands.last().top + page.bands.last().height + 10, page.sizeMm.height());
        QCOMPARE(item(page, u"Invoice"_s)->rect.left(), 4.0);
    }

    // A report without a definition or data is no error: prepare() has to return normally, as an
    // exception would fail the test, and leave no pages.
    void noPagesWithoutATemplate()
    {
        Report report;
        report.prepare();
        QVERIFY(report.preparedPages().isEmpty());
    }
};

// Supplies main(), which creates the application object that fonts and painting need and then runs
// the slots. The moc output is included below because a Q_OBJECT class declared in a .cpp file
// needs its meta-object code compiled into the same file.
QTEST_MAIN(LayoutTest)
#include "tst_layout.moc"
