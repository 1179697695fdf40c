// Which paper a job asks for, from what a printer offers, and the job name's limit: the rules
// on their own, without a spooler.

#include "report/print/Paper.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace kalvo::report;

namespace {

// Spooler name, size in millimetres, then the margins a smaller page has to keep clear of;
// pageOnItsSheet() expects these 4.23 mm back as the offset.
const OfferedPaper kA4{u"iso_a4_210x297mm"_s, {210, 297}, {4.23, 4.23, 4.23, 4.23}};
// Wider than A4 but smaller in area, about 60,322 against 62,370 square millimetres, which makes
// it the smallest sheet of office().
const OfferedPaper kLetter{u"na_letter_8.5x11in"_s, {215.9, 279.4}, {4.23, 4.23, 4.23, 4.23}};
const OfferedPaper kRoll200{u"custom_80x200mm"_s, {80, 200}, {}};
// Shortest and longest cut. The width is the same in both, so only the length can vary, from 25 to
// 3000 mm.
const PaperRange kRoll80Cut{{80, 25}, {80, 3000}};

// Lists A4 before Letter, so a choice of Letter cannot come from merely taking the first sheet. An
// empty default name means that the printer states none.
PaperOffer office(const QString& defaultName = {})
{
    return PaperOffer{{kA4, kLetter}, std::nullopt, defaultName};
}

// The listed 200 mm length is offered either way; the flag decides whether lengths in between can
// be cut as well.
PaperOffer roll(bool cut)
{
    return PaperOffer{{kRoll200}, cut ? std::optional(kRoll80Cut) : std::nullopt, {}};
}

} // namespace

// Each test feeds a made-up PaperOffer or a title straight to the rule it checks, so no printer is
// needed and the tests share no state.
class TestPaper : public QObject
{
    Q_OBJECT

private slots:
    void choice_data();
    void choice();
    void nothingHoldsThePage_data();
    void nothingHoldsThePage();
    void pageOnItsSheet_data();
    void pageOnItsSheet();
    void jobName_data();
    void jobName();
    void lengthLimit_data();
    void lengthLimit();
};

void TestPaper::choice_data()
{
    QTest::addColumn<PaperOffer>("offer");
    QTest::addColumn<QList<QSizeF>>("pages");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QSizeF>("paper");
    QTest::addColumn<QString>("spoolerName");

    const int unstated = int(PaperChoice::Kind::Unstated);
    const int listed = int(PaperChoice::Kind::Listed);
    const int cut = int(PaperChoice::Kind::Cut);
    // With nothing offered, the size stays an invalid QSizeF and the spooler name stays empty,
    // leaving the paper open instead of guessing it from the page.
    QTest::newRow("raw queue: nothing offered, nothing stated")
        << PaperOffer{} << QList<QSizeF>{{80, 123}} << unstated << QSizeF() << QString();
    QTest::newRow("A4 page on A4") << office() << QList<QSizeF>{{210, 297}, {210, 297}} << listed
                                   << QSizeF(210, 297) << u"iso_a4_210x297mm"_s;
    // The page is 0.3 mm narrower and 0.1 mm longer than the sheet. It still counts as Letter, and
    // the result carries the sheet's size, not the page's.
    QTest::newRow("Letter within the tolerance of its inches")
        << office() << QList<QSizeF>{{215.6, 279.5}} << listed << QSizeF(215.9, 279.4)
        << u"na_letter_8.5x11in"_s;
    QTest::newRow("ticket cut to its own length")
        << roll(true) << QList<QSizeF>{{80, 123.46}} << cut << QSizeF(80, 123.46)
        << u"Custom.80x123.46mm"_s;
    // 200 mm also lies within the cut range, so this row settles which of the two ways comes
    // first.
    QTest::newRow("listed roll length of the page's own size wins over cutting")
        << roll(true) << QList<QSizeF>{{80, 200}} << listed << QSizeF(80, 200)
        << u"custom_80x200mm"_s;
    QTest::newRow("short ticket cut to the shortest length the printer cuts")
        << roll(true) << QList<QSizeF>{{80, 12}} << cut << QSizeF(80, 25) << u"Custom.80x25mm"_s;
    // The extra 0.3 mm falls within the tolerance, and the width is brought back to the 80 mm that
    // the printer can cut.
    QTest::newRow("ticket a hair wider than the roll is cut to the roll's width")
        << roll(true) << QList<QSizeF>{{80.3, 100}} << cut << QSizeF(80, 100)
        << u"Custom.80x100mm"_s;
    QTest::newRow("narrow ticket on the roll's width")
        << roll(true) << QList<QSizeF>{{58, 100}} << cut << QSizeF(80, 100) << u"Custom.80x100mm"_s;
    // One paper serves the whole job, so the longest page decides, wherever it stands in the list.
    QTest::newRow("the longest page sets the length")
        << roll(true) << QList<QSizeF>{{80, 90}, {80, 140}, {80, 60}} << cut << QSizeF(80, 140)
        << u"Custom.80x140mm"_s;
    QTest::newRow("without a cutter: the roll's listed length")
        << roll(false) << QList<QSizeF>{{80, 123}} << listed << QSizeF(80, 200)
        << u"custom_80x200mm"_s;
    QTest::newRow("ticket on an office printer: the smallest sheet")
        << office() << QList<QSizeF>{{80, 123}} << listed << QSizeF(215.9, 279.4)
        << u"na_letter_8.5x11in"_s;
    // The default takes precedence over the smallest sheet: the same ticket got Letter in the row
    // before.
    QTest::newRow("ticket on an office printer: its default sheet when that holds it")
        << office(u"iso_a4_210x297mm"_s) << QList<QSizeF>{{80, 123}} << listed << QSizeF(210, 297)
        << u"iso_a4_210x297mm"_s;
}

void TestPaper::choice()
{
    QFETCH(PaperOffer, offer);
    QFETCH(QList<QSizeF>, pages);
    QFETCH(int, kind);
    QFETCH(QSizeF, paper);
    QFETCH(QString, spoolerName);

    // The printer's name is there for the text of NoPaperError; these rows all find a paper, so
    // any name will do.
    const PaperChoice choice = choosePaper(offer, pages, u"Printer"_s);
    QCOMPARE(int(choice.kind), kind);
    QCOMPARE(choice.sizeMm, paper);
    QCOMPARE(choice.spoolerName(), spoolerName);
    // With no paper stated, each page is its own sheet. Otherwise all pages share the chosen
    // paper, even those shorter than it.
    for (QSizeF page : pages)
        QCOMPARE(choice.sheetFor(page), choice.kind == PaperChoice::Kind::Unstated ? page : paper);
}

void TestPaper::nothingHoldsThePage_data()
{
    QTest::addColumn<PaperOffer>("offer");
    QTest::addColumn<QSizeF>("page");
    QTest::addColumn<QString>("message");

    // The page is too wide for both the listed length and the cut range, and the message names
    // both so that the reader sees what would fit.
    QTest::newRow("A4 template on an 80 mm roll")
        << roll(true) << QSizeF(210, 297)
        << u"The printer \"Kitchen\" has no paper for a page of 210 × 297 mm without shrinking it; "
           "it offers 80 × 200 mm; cut 80 mm wide, 25 to 3000 mm long."_s;
    QTest::newRow("ticket longer than the roll is cut")
        << roll(true) << QSizeF(80, 3200)
        << u"The printer \"Kitchen\" has no paper for a page of 80 × 3200 mm without shrinking it; "
           "it offers 80 × 200 mm; cut 80 mm wide, 25 to 3000 mm long."_s;
    QTest::newRow("A3 on an office printer")
        << office() << QSizeF(297, 420)
        << u"The printer \"Kitchen\" has no paper for a page of 297 × 420 mm without shrinking it; "
           "it offers 210 × 297 mm, 215.9 × 279.4 mm."_s;
}

void TestPaper::nothingHoldsThePage()
{
    QFETCH(PaperOffer, offer);
    QFETCH(QSizeF, page);
    QFETCH(QString, message);
    try {
        // The first page fits every offer in the rows, so the error has to come from the second
        // page and name that one's size.
        choosePaper(offer, {QSizeF(80, 50), page}, u"Kitchen"_s);
        QFAIL("a page that no paper holds got a paper");
    } catch (const NoPaperError& e) {
        QCOMPARE(e.message(), message);
        QCOMPARE(e.printerName(), u"Kitchen"_s);
    }
}

void TestPaper::pageOnItsSheet_data()
{
    QTest::addColumn<PaperOffer>("offer");
    QTest::addColumn<QSizeF>("page");
    QTest::addColumn<QPointF>("offset");

    // The offset is the left and top margin of the sheet, so the ticket's corner does not land
    // where the printer cannot print.
    QTest::newRow("ticket on a sheet keeps clear of its edge")
        << office() << QSizeF(80, 123) << QPointF(4.23, 4.23);
    // Shifting a full-size page by 4.23 mm would push its far edges off the sheet, so it starts at
    // the corner.
    QTest::newRow("a page of the sheet's size brings its own margins")
        << office() << QSizeF(210, 297) << QPointF(0, 0);
    QTest::newRow("a ticket on the roll's listed length starts at its top")
        << roll(false) << QSizeF(80, 123) << QPointF(0, 0);
    QTest::newRow("cut paper is the page") << roll(true) << QSizeF(80, 123) << QPointF(0, 0);
}

void TestPaper::pageOnItsSheet()
{
    QFETCH(PaperOffer, offer);
    QFETCH(QSizeF, page);
    QFETCH(QPointF, offset);
    const PaperChoice choice = choosePaper(offer, {page}, u"Printer"_s);
    QCOMPARE(choice.offsetFor(page), offset);
}

void TestPaper::jobName_data()
{
    QTest::addColumn<QString>("title");
    // Counted in UTF-8 bytes, not characters; the limit is 255 bytes.
    QTest::addColumn<int>("bytes");

    QTest::newRow("short title whole") << u"Kitchen Order"_s << 13;
    QTest::newRow("exactly the limit") << QString(255, u'x') << 255;
    QTest::newRow("one byte over") << QString(256, u'x') << 255;
    // "ü" is two bytes: 127 of them fill 254 bytes and the next would straddle the limit.
    QTest::newRow("never half a character") << QString(200, u'ü') << 254;
    QTest::newRow("a template path of 33,000 characters")
        << (u"/opt/kalvo/"_s + QString(33000, u'k') + u".fr3"_s) << 255;
}

void TestPaper::jobName()
{
    QFETCH(QString, title);
    QFETCH(int, bytes);
    const QByteArray name = jobNameFor(title);
    QCOMPARE(name.size(), bytes);
    // What is kept is the title's own beginning, whole characters only.
    const QString back = QString::fromUtf8(name);
    // A character cut in half would decode to a replacement character, which the title does not
    // begin with.
    QVERIFY(title.startsWith(back));
    QCOMPARE(back.toUtf8(), name);
}

// When pages are too long for the printer (a backlog's receipt) and what they are cut to.
void TestPaper::lengthLimit_data()
{
    QTest::addColumn<PaperOffer>("offer");
    QTest::addColumn<QList<QSizeF>>("pages");
    QTest::addColumn<double>("limit"); // 0: no cutting

    QTest::newRow("a ticket the roll cuts") << roll(true) << QList<QSizeF>{{80, 2999}} << 0.0;
    // The limit applies only beyond the tolerance. This row and the one with 3000.6 mm place that
    // tolerance between 0.4 and 0.6 mm.
    QTest::newRow("within the tolerance of the longest cut")
        << roll(true) << QList<QSizeF>{{80, 3000.4}} << 0.0;
    // One page that is too long is enough to set the limit for the job, and the value is the
    // printer's longest cut, not the page's length.
    QTest::newRow("longer than the roll cuts: cut to its longest")
        << roll(true) << QList<QSizeF>{{80, 120}, {80, 17000}} << 3000.0;
    QTest::newRow("just beyond the tolerance") << roll(true) << QList<QSizeF>{{80, 3000.6}}
                                               << 3000.0;
    QTest::newRow("raw queue: only a PDF page's limit")
        << PaperOffer{} << QList<QSizeF>{{80, 4000}} << 0.0;
    QTest::newRow("raw queue, longer than a PDF page")
        << PaperOffer{} << QList<QSizeF>{{80, 17000}} << kMaxPdfPageMm;
    // The listed 200 mm does not act as a limit; without a cut range, only the PDF page's limit is
    // left.
    QTest::newRow("fixed roll without a cut range: a PDF page's limit")
        << roll(false) << QList<QSizeF>{{80, 4000}} << 0.0;
    // Cutting a page's length does not make it narrower: the paper choice refuses it.
    QTest::newRow("too wide for the roll, no matter how long")
        << roll(true) << QList<QSizeF>{{210, 4000}} << 0.0;
    // The roll's 3000 mm does not apply to a page it cannot take anyway, so the PDF limit steps
    // in.
    QTest::newRow("too wide for the roll and longer than a PDF page")
        << roll(true) << QList<QSizeF>{{210, 6000}} << kMaxPdfPageMm;
    // The width alone is already too much for a PDF page, and shortening the page would not change
    // that, so no limit is given.
    QTest::newRow("wider than any PDF page") << PaperOffer{} << QList<QSizeF>{{6000, 6000}}
                                             << 0.0;
}

void TestPaper::lengthLimit()
{
    QFETCH(PaperOffer, offer);
    QFETCH(QList<QSizeF>, pages);
    QFETCH(double, limit);
    const std::optional<double> found = lengthLimitFor(offer, pages);
    if (limit == 0) {
        QVERIFY2(!found, qPrintable(QString::number(found.value_or(0))));
    } else {
        // QVERIFY leaves the function when it fails, so an empty optional is never dereferenced on
        // the next line.
        QVERIFY(found);
        QCOMPARE(*found, limit);
    }
}

QTEST_MAIN(TestPaper)
#include "tst_paper.moc"
