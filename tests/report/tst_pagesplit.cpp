// Cutting a page longer than a printer takes (a backlog's receipt of many metres) into pages
// within the length, between its bands. Pages are made by hand: bands one below the other
// from the top margin, each with a one-line text 1 mm below its top.

#include "report/PageSplit.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace kalvo::report;

namespace {

struct BandSpec
{
    BandKind kind = BandKind::MasterData;
    double height = 0;
};

constexpr BandKind G = BandKind::GroupHeader;
constexpr BandKind M = BandKind::MasterData;

QList<BandSpec> repeated(int count, BandSpec band)
{
    return QList<BandSpec>(count, band);
}

// Band i is named "b<i>" and holds the text item "t<i>".
PreparedPage continuousPage(const QList<BandSpec>& bands, double top, double bottom)
{
    PreparedPage page;
    double y = top;
    for (qsizetype i = 0; i < bands.size(); ++i) {
        page.bands.append({u"b%1"_s.arg(i), bands[i].kind, y, bands[i].height});
        PreparedItem item;
        item.objectName = u"t%1"_s.arg(i);
        item.text = item.objectName;
        item.rect = QRectF(2, y + 1, 60, 4);
        page.items.append(item);
        y += bands[i].height;
    }
    page.sizeMm = QSizeF(80, y + bottom);
    return page;
}

// The piece each item landed on and where, by item name.
struct Landed
{
    int piece = -1;
    double y = 0;
};

QHash<QString, Landed> whereItemsAre(const QList<PreparedPage>& pieces)
{
    QHash<QString, Landed> landed;
    for (qsizetype p = 0; p < pieces.size(); ++p) {
        for (const PreparedItem& item : pieces[p].items)
            landed.insert(item.objectName, {int(p), item.rect.top()});
    }
    return landed;
}

} // namespace

class TestPageSplit : public QObject
{
    Q_OBJECT

private slots:
    void pieces_data();
    void pieces();
    void bandTallerThanAPieceIsCutAtTheLength();
    void shortPagesStayAsTheyAre();
};

void TestPageSplit::pieces_data()
{
    QTest::addColumn<QList<BandSpec>>("bands");
    QTest::addColumn<double>("maxLength");
    QTest::addColumn<QList<double>>("heights"); // of the pieces, in order
    QTest::addColumn<QList<int>>("pieceOfBand"); // the piece band i's item landed on
    QTest::addColumn<QList<double>>("firstTop"); // the top of each piece's first item

    // All with a 5 mm top and a 5 mm bottom margin.
    QTest::newRow("no cut needed") << QList<BandSpec>{{G, 20}, {M, 50}, {M, 50}} << 200.0
                                   << QList<double>{130} << QList<int>{0, 0, 0}
                                   << QList<double>{6};
    // Room on the first piece down to 195 mm; the second invoice starts at 125 mm, in the
    // last 40 % of it, so the cut goes there rather than after the band ending at 175 mm.
    QTest::newRow("cut before a new invoice")
        << QList<BandSpec>{{G, 20}, {M, 50}, {M, 50}, {G, 20}, {M, 50}, {M, 50}, {G, 20}, {M, 50}}
        << 200.0 << QList<double>{130, 200} << QList<int>{0, 0, 0, 1, 1, 1, 1, 1}
        << QList<double>{6, 6};
    QTest::newRow("no invoice starts near the end: the last band that fits")
        << repeated(8, {M, 50}) << 200.0 << QList<double>{160, 160, 110}
        << QList<int>{0, 0, 0, 1, 1, 1, 2, 2} << QList<double>{6, 6, 6};
    // An invoice that starts in the first 60 % of the room would leave most of it blank.
    QTest::newRow("an invoice early on the piece is no reason to cut")
        << QList<BandSpec>{{M, 50}, {G, 20}, {M, 50}, {M, 50}, {M, 50}, {M, 50}} << 200.0
        << QList<double>{180, 110} << QList<int>{0, 0, 0, 0, 1, 1} << QList<double>{6, 6};
    // 40 bands of 10 mm below a 3 mm top margin, 2 mm below: 405 mm in pieces of up to 100.
    QTest::newRow("many pieces") << repeated(40, {M, 10}) << 100.0
                                 << QList<double>{95, 95, 95, 95, 45}
                                 << [] {
                                        QList<int> pieces;
                                        for (int i = 0; i < 40; ++i)
                                            pieces << qMin(i / 9, 4);
                                        return pieces;
                                    }()
                                 << QList<double>{4, 4, 4, 4, 4};
}

void TestPageSplit::pieces()
{
    QFETCH(QList<BandSpec>, bands);
    QFETCH(double, maxLength);
    QFETCH(QList<double>, heights);
    QFETCH(QList<int>, pieceOfBand);
    QFETCH(QList<double>, firstTop);

    const bool manyPieces = QByteArray(QTest::currentDataTag()) == "many pieces";
    const double top = manyPieces ? 3 : 5;
    const double bottom = manyPieces ? 2 : 5;
    const PreparedPage page = continuousPage(bands, top, bottom);
    const QList<PreparedPage> pieces = splitLongPages({page}, maxLength);

    QCOMPARE(pieces.size(), heights.size());
    for (qsizetype p = 0; p < pieces.size(); ++p) {
        QVERIFY2(qAbs(pieces[p].sizeMm.height() - heights[p]) < 1e-6,
                 qPrintable(u"piece %1 is %2 mm"_s.arg(p).arg(pieces[p].sizeMm.height())));
        QVERIFY(pieces[p].sizeMm.height() <= maxLength + 1e-6);
        QCOMPARE(pieces[p].sizeMm.width(), 80.0);
        // Each piece starts below the top margin, as the page did.
        QVERIFY(!pieces[p].bands.isEmpty());
        QCOMPARE(pieces[p].bands.constFirst().top, top);
        QVERIFY2(qAbs(pieces[p].items.constFirst().rect.top() - firstTop[p]) < 1e-6,
                 qPrintable(QString::number(pieces[p].items.constFirst().rect.top())));
    }
    const QHash<QString, Landed> landed = whereItemsAre(pieces);
    QCOMPARE(landed.size(), bands.size()); // none lost, none doubled
    for (qsizetype i = 0; i < bands.size(); ++i) {
        const Landed item = landed.value(u"t%1"_s.arg(i));
        QCOMPARE(item.piece, pieceOfBand[i]);
        // An item keeps its place within its band: 1 mm below the band's top.
        const auto band = std::find_if(
            pieces[item.piece].bands.cbegin(), pieces[item.piece].bands.cend(),
            [&](const PreparedBand& b) { return b.name == u"b%1"_s.arg(i); });
        QVERIFY(band != pieces[item.piece].bands.cend());
        QVERIFY(qAbs(item.y - (band->top + 1)) < 1e-6);
        QCOMPARE(band->kind, bands[i].kind);
    }
}

// One band of 500 mm (a description of a thousand words) on pieces of up to 200 mm: it is
// cut where each piece ends, and an item straddling a cut goes whole with the piece it
// starts on.
void TestPageSplit::bandTallerThanAPieceIsCutAtTheLength()
{
    PreparedPage page = continuousPage({{M, 30}, {M, 500}, {M, 30}}, 5, 5);
    QCOMPARE(page.sizeMm.height(), 570.0);
    const auto add = [&](const QString& name, double y, double height) {
        PreparedItem item;
        item.objectName = name;
        item.rect = QRectF(2, y, 60, height);
        page.items.append(item);
    };
    // Band b1 runs from 35 to 535 mm.
    add(u"at 235"_s, 235, 4);
    add(u"straddling 225"_s, 220, 10);
    add(u"at 435"_s, 435, 4);
    // A line drawn upwards: its top is its end, not its start.
    PreparedItem line;
    line.kind = PreparedItem::Kind::Line;
    line.objectName = u"line up to 410"_s;
    line.rect = QRectF(QPointF(2, 430), QPointF(40, 410));
    page.items.append(line);

    const QList<PreparedPage> pieces = splitLongPages({page}, 200);
    // The band before the tall one fits whole on the first piece and the tall one starts a
    // piece of its own; then it is cut at 225 and 415 mm.
    QCOMPARE(pieces.size(), 4);
    const QList<double> heights{40, 200, 200, 160};
    for (int p = 0; p < 4; ++p)
        QVERIFY2(qAbs(pieces[p].sizeMm.height() - heights[p]) < 1e-6,
                 qPrintable(QString::number(pieces[p].sizeMm.height())));

    const QHash<QString, Landed> landed = whereItemsAre(pieces);
    QCOMPARE(landed.value(u"t0"_s).piece, 0);
    QCOMPARE(landed.value(u"t1"_s).piece, 1);
    QCOMPARE(landed.value(u"t1"_s).y, 6.0);
    QCOMPARE(landed.value(u"straddling 225"_s).piece, 1);
    QCOMPARE(landed.value(u"straddling 225"_s).y, 190.0);
    QCOMPARE(landed.value(u"at 235"_s).piece, 2);
    QCOMPARE(landed.value(u"at 235"_s).y, 15.0);
    QCOMPARE(landed.value(u"line up to 410"_s).piece, 2);
    QCOMPARE(landed.value(u"at 435"_s).piece, 3);
    QCOMPARE(landed.value(u"at 435"_s).y, 25.0);
    QCOMPARE(landed.value(u"t2"_s).piece, 3);
    QCOMPARE(landed.value(u"t2"_s).y, 5.0 + 120 + 1);

    // The tall band is listed on each piece it runs over, as much of it as lies there.
    QList<double> tallParts;
    for (const PreparedPage& piece : pieces) {
        for (const PreparedBand& band : piece.bands) {
            if (band.name == u"b1"_s)
                tallParts << band.height;
        }
    }
    QCOMPARE(tallParts, (QList<double>{190, 190, 120}));
}

void TestPageSplit::shortPagesStayAsTheyAre()
{
    const PreparedPage shortPage = continuousPage(repeated(3, {M, 20}), 5, 5);
    const PreparedPage longPage = continuousPage(repeated(30, {M, 20}), 5, 5);
    const PreparedPage exact = continuousPage(repeated(19, {M, 10}), 5, 5);
    QCOMPARE(exact.sizeMm.height(), 200.0);

    const QList<PreparedPage> out = splitLongPages({shortPage, longPage, exact}, 200);
    QCOMPARE(out.size(), 1 + 4 + 1);
    QCOMPARE(out.constFirst().sizeMm, shortPage.sizeMm);
    QCOMPARE(out.constFirst().items.size(), shortPage.items.size());
    QCOMPARE(out.constLast().sizeMm, exact.sizeMm);
    QCOMPARE(out.constLast().items.constLast().rect, exact.items.constLast().rect);
    // No length to cut to: nothing is cut.
    QCOMPARE(splitLongPages({longPage}, 0).size(), 1);
}

QTEST_APPLESS_MAIN(TestPageSplit)
#include "tst_pagesplit.moc"
