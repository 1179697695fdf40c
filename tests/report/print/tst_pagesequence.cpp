/*
 * Checks the order in which pageSequence prints pages, comparing whole lists so that length, order
 * and repeats all count. Valid rows go through PrintOptions together with a page count, and the
 * zero-based indexes that come back are turned into page numbers before the comparison. Malformed
 * ranges must throw PageRangeError with an exact message, even when there are no pages to print.
 * The rows that combine options fix the order of the steps: the range selects, odd or even
 * filters, reverse turns the list round, and copies multiply it last.
 */
#include "report/print/PageSequence.h"
#include "report/print/PrintErrors.h"

#include <QTest>

using kalvo::report::PageRangeError;
using kalvo::report::pageSequence;
using kalvo::report::PrintOptions;
using PageSet = kalvo::report::PrintOptions::PageSet;

// Qt Test runs the private slots in order of declaration and pairs a test with its rows by the
// _data suffix, so renaming one of a pair means renaming both.
class TestPageSequence : public QObject
{
    Q_OBJECT

private slots:
    void sequence_data();
    void sequence();
    void badRange_data();
    void badRange();
    void badRangeEvenWithoutPages();
};

// Expected sequences are written as page numbers (from 1) to read like a print dialog.
void TestPageSequence::sequence_data()
{
    // Column names and types must match the QFETCH lines in sequence(), and the values in a row
    // follow this order.
    QTest::addColumn<int>("pageCount");
    QTest::addColumn<QString>("range");
    QTest::addColumn<PageSet>("pageSet");
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<int>("copies");
    QTest::addColumn<bool>("collate");
    QTest::addColumn<QList<int>>("expected");

    const auto all = PageSet::All;
    const auto odd = PageSet::Odd;
    const auto even = PageSet::Even;
    QTest::newRow("defaults: every page once")
        << 3 << "" << all << false << 1 << true << QList<int>{1, 2, 3};
    QTest::newRow("blank range is every page")
        << 3 << "   " << all << false << 1 << true << QList<int>{1, 2, 3};
    QTest::newRow("single pages and a span")
        << 6 << "1,3-5" << all << false << 1 << true << QList<int>{1, 3, 4, 5};
    QTest::newRow("blanks around numbers")
        << 6 << " 2 , 4 - 5 " << all << false << 1 << true << QList<int>{2, 4, 5};
    QTest::newRow("open end runs to the last page")
        << 5 << "3-" << all << false << 1 << true << QList<int>{3, 4, 5};
    // Page 2 is named twice but printed once: the range is a set of pages, not a list of print
    // commands.
    QTest::newRow("entries out of order print in page order")
        << 5 << "4,1-2,2" << all << false << 1 << true << QList<int>{1, 2, 4};
    QTest::newRow("span beyond the last page is cut")
        << 3 << "2-9" << all << false << 1 << true << QList<int>{2, 3};
    QTest::newRow("range wholly beyond the end selects nothing")
        << 2 << "5-9" << all << false << 1 << true << QList<int>{};
    // Twenty digits do not fit in a 64-bit integer. The entry still has to count as a number past
    // the end, neither wrapping round nor being refused as text.
    QTest::newRow("huge page number is beyond the end")
        << 2 << "1,99999999999999999999" << all << false << 1 << true << QList<int>{1};
    QTest::newRow("no pages") << 0 << "" << all << false << 3 << true << QList<int>{};
    QTest::newRow("odd pages") << 5 << "" << odd << false << 1 << true << QList<int>{1, 3, 5};
    QTest::newRow("even pages") << 5 << "" << even << false << 1 << true << QList<int>{2, 4};
    // The range leaves 2, 3, 4, 5 and the odd page numbers are 3 and 5. Counting positions within
    // the selection would give 2 and 4.
    QTest::newRow("odd counts document page numbers, not the selection")
        << 6 << "2-5" << odd << false << 1 << true << QList<int>{3, 5};
    QTest::newRow("even of a single odd page is nothing")
        << 1 << "" << even << false << 2 << true << QList<int>{};
    QTest::newRow("reverse") << 3 << "" << all << true << 1 << true << QList<int>{3, 2, 1};
    QTest::newRow("reverse of a range and even")
        << 8 << "2-7" << even << true << 1 << true << QList<int>{6, 4, 2};
    QTest::newRow("two copies collated")
        << 3 << "" << all << false << 2 << true << QList<int>{1, 2, 3, 1, 2, 3};
    QTest::newRow("two copies uncollated")
        << 3 << "" << all << false << 2 << false << QList<int>{1, 1, 2, 2, 3, 3};
    // Reversing comes before copying: 2, 1 is built first and then repeated three times.
    QTest::newRow("copies, reverse, collated")
        << 2 << "" << all << true << 3 << true << QList<int>{2, 1, 2, 1, 2, 1};
    QTest::newRow("copies, reverse, uncollated")
        << 2 << "" << all << true << 2 << false << QList<int>{2, 2, 1, 1};
    // Step by step: 2-8 filtered to odd gives 3, 5, 7, reversed 7, 5, 3, then each page doubled in
    // place.
    QTest::newRow("range x odd x reverse x copies uncollated")
        << 9 << "2-8" << odd << true << 2 << false << QList<int>{7, 7, 5, 5, 3, 3};
    QTest::newRow("collation of one page changes nothing")
        << 4 << "2" << all << false << 3 << false << QList<int>{2, 2, 2};
    QTest::newRow("zero copies print once")
        << 2 << "" << all << false << 0 << true << QList<int>{1, 2};
    // A count below 1 is raised to 1, so a bad setting still prints the job.
    QTest::newRow("negative copies print once")
        << 2 << "" << all << false << -4 << false << QList<int>{1, 2};
}

void TestPageSequence::sequence()
{
    QFETCH(int, pageCount);
    QFETCH(QString, range);
    QFETCH(PageSet, pageSet);
    QFETCH(bool, reverse);
    QFETCH(int, copies);
    QFETCH(bool, collate);
    QFETCH(QList<int>, expected);

    PrintOptions options;
    options.pageRange = range;
    options.pageSet = pageSet;
    options.reverse = reverse;
    options.copies = copies;
    options.collate = collate;

    QList<int> numbers;
    for (int index : pageSequence(options, pageCount)) {
        numbers.append(index + 1);
    }
    QCOMPARE(numbers, expected);
}

void TestPageSequence::badRange_data()
{
    QTest::addColumn<QString>("range");
    QTest::addColumn<QString>("message");

    QTest::newRow("letters") << "1,x"
                             << "Page range \"1,x\": \"x\" is not a page number.";
    // Zero is refused, while a number past the last page is merely cut off.
    QTest::newRow("page zero") << "0-2"
                               << "Page range \"0-2\": page numbers start at 1.";
    QTest::newRow("backwards") << "5-3"
                               << "Page range \"5-3\": \"5-3\" runs backwards.";
    QTest::newRow("empty entry") << "1,,3"
                                 << "Page range \"1,,3\": an entry between commas is empty.";
    // A blank entry is an error as soon as there is a comma, although a wholly blank range means
    // every page.
    QTest::newRow("trailing comma") << "1,"
                                    << "Page range \"1,\": an entry between commas is empty.";
    // A span may be open at its end but not at its start, so this does not mean "up to page 3".
    QTest::newRow("missing start") << "-3"
                                   << "Page range \"-3\": a page number is missing.";
    QTest::newRow("two dashes") << "1-2-3"
                                << "Page range \"1-2-3\": \"1-2-3\" is not a range of pages.";
    // A dash is read as the mark of a span, so -1 is a span without a start rather than a negative
    // number.
    QTest::newRow("negative number") << "2,-1"
                                     << "Page range \"2,-1\": a page number is missing.";
    QTest::newRow("decimal") << "1.5"
                             << "Page range \"1.5\": \"1.5\" is not a page number.";
    QTest::newRow("semicolon list") << "1;2"
                                    << "Page range \"1;2\": \"1;2\" is not a page number.";
}

void TestPageSequence::badRange()
{
    QFETCH(QString, range);
    QFETCH(QString, message);
    PrintOptions options;
    options.pageRange = range;
    try {
        // No number in the rows exceeds 10, so the page count plays no part in the refusal.
        pageSequence(options, 10);
        QFAIL("a bad range was accepted");
    } catch (const PageRangeError& e) {
        QCOMPARE(e.message(), message);
    }
}

// A short ticket must not hide a broken template setting.
void TestPageSequence::badRangeEvenWithoutPages()
{
    PrintOptions options;
    options.pageRange = QStringLiteral("3-1");
    // Returning early for zero pages, before the range is parsed, would break this.
    QVERIFY_THROWS_EXCEPTION(PageRangeError, pageSequence(options, 0));
}

// Runs without an application object. The moc include that follows is needed because the Q_OBJECT
// class is declared in a .cpp file.
QTEST_APPLESS_MAIN(TestPageSequence)
#include "tst_pagesequence.moc"
