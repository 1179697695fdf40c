// The PDF a job is made of, without a spooler: page order, each page's own exact size, the
// paper a page is put on, title, the largest page a PDF can hold.

#include "report/print/PrintErrors.h"
#include "report/print/PrintJob.h"

#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace kalvo::report;

namespace {

// Runs a command-line tool and returns what it wrote to standard output. A tool that cannot start,
// runs past 60 seconds or exits with an error only logs a warning with its error output; the text
// is returned anyway, often empty, so the caller's own check on that text is what fails the test.
QString pdfTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        qWarning().noquote() << program << QString::fromUtf8(process.readAllStandardError());
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

// The slots share no state: each builds its own document, renders it with renderPdf and reads the
// PDF back through pdfinfo or pdftotext, so the checks rest on what an outside reader sees.
class TestPrintPdf : public QObject
{
    Q_OBJECT

private slots:
    // QtTest pairs a slot with the one of the same name plus _data and runs it once per row, so
    // the two must be renamed together.
    void pagesKeepTheirSizeAndOrder_data();
    void pagesKeepTheirSizeAndOrder();
    void noPagesNoPdf();
    void pageOutsideTheDocument();
    void millimetresMapThroughTheDeviceResolution();
    void largestPage_data();
    void largestPage();
    void pageSitsOnItsPaper();

private:
    // Not slots, so QtTest does not run these helpers as tests.
    static QString writeFile(const QTemporaryDir& dir, const QByteArray& pdf);
    static QRectF wordBoxMm(const QString& file, const QString& word);
};

// Returns an empty path when the file cannot be opened or written in full. The file is closed on
// return, which flushes it before a tool reads it. The caller must keep dir alive meanwhile, as
// its destruction deletes the folder.
QString TestPrintPdf::writeFile(const QTemporaryDir& dir, const QByteArray& pdf)
{
    const QString file = dir.filePath(u"out.pdf"_s);
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(pdf) != pdf.size())
        return {};
    return file;
}

// pdftotext -bbox gives a word's box in points from the top-left corner.
QRectF TestPrintPdf::wordBoxMm(const QString& file, const QString& word)
{
    const QString html = pdfTool(u"pdftotext"_s, {u"-bbox"_s, file, u"-"_s});
    // The word goes into the pattern unescaped and without the closing tag, so it must hold no
    // regex characters, and a longer word starting with it would match too. The first match wins.
    const QRegularExpression box(u"<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" "
                                 "yMax=\"([\\d.]+)\">"_s +
                                 word);
    const auto match = box.match(html);
    // The null rectangle has its left edge at 0, which fails the callers' position checks.
    if (!match.hasMatch())
        return {};
    // A point is 1/72 inch: 28.35 pt comes out as 10 mm.
    const double mmPerPt = 25.4 / 72.0;
    return QRectF(QPointF(match.captured(1).toDouble(), match.captured(2).toDouble()) * mmPerPt,
                  QPointF(match.captured(3).toDouble(), match.captured(4).toDouble()) * mmPerPt);
}

void TestPrintPdf::pagesKeepTheirSizeAndOrder_data()
{
    QTest::addColumn<QList<QSizeF>>("sizesMm");
    QTest::addColumn<QList<int>>("pages");

    QTest::newRow("roll then A4") << QList<QSizeF>{{80, 123.5}, {210, 297}} << QList<int>{0, 1};
    QTest::newRow("A4 landscape stays landscape")
        << QList<QSizeF>{{297, 210}, {80, 40}} << QList<int>{0, 1};
    // A7 is 74 × 105 mm. Snapping to it would shift each side by 0.5 mm, about 1.4 pt, far beyond
    // the 0.001 pt the test allows.
    QTest::newRow("a roll close to A7 is not snapped to it")
        << QList<QSizeF>{{74.5, 105.5}} << QList<int>{0};
    // The list of pages decides the output, not the document's order: four PDF pages, 90, 30, 90
    // and 30 mm high.
    QTest::newRow("repeated and reversed pages")
        << QList<QSizeF>{{80, 30}, {80, 90}} << QList<int>{1, 0, 1, 0};
}

void TestPrintPdf::pagesKeepTheirSizeAndOrder()
{
    QFETCH(QList<QSizeF>, sizesMm);
    QFETCH(QList<int>, pages);

    PrintDocument document;
    // Quotes, a dash and an umlaut check that the title survives the PDF's string encoding.
    document.title = u"Ticket \"12\" – Küche"_s;
    document.pageCount = static_cast<int>(sizesMm.size());
    document.pageSizeMm = [sizesMm](int index) { return sizesMm.at(index); };
    document.paintPage = [](QPainter& painter, int index) {
        // The painter works in device dots, so millimetres are converted with the device's own
        // resolution.
        const double dotsPerMm = painter.device()->logicalDpiX() / 25.4;
        painter.setFont(QFont(u"DejaVu Sans"_s, 9));
        painter.drawText(QPointF(3 * dotsPerMm, 8 * dotsPerMm), u"page %1"_s.arg(index + 1));
    };
    const QByteArray pdf = renderPdf(document, pages);
    QVERIFY(pdf.startsWith("%PDF-"));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(u"out.pdf"_s);
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(pdf);
    // Closing flushes the data; the tools below open the file by its path.
    out.close();

    // With a page range pdfinfo prints one "Page n size" line per page instead of a single "Page
    // size" line.
    const QString info =
        pdfTool(u"pdfinfo"_s, {u"-f"_s, u"1"_s, u"-l"_s, QString::number(pages.size()), file});
    QVERIFY2(info.contains(u"Title:           Ticket \"12\" – Küche\n"_s), qPrintable(info));
    QVERIFY2(info.contains(u"Pages:           %1\n"_s.arg(pages.size())), qPrintable(info));
    static const QRegularExpression line(u"^Page\\s+(\\d+) size:\\s+([\\d.]+) x ([\\d.]+) pts"_s,
                                         QRegularExpression::MultilineOption);
    // Counts the lines checked: had the pattern matched nothing, the loop would pass without
    // testing a page.
    int seen = 0;
    const double ptPerMm = 72.0 / 25.4;
    for (auto it = line.globalMatch(info); it.hasNext();) {
        const auto match = it.next();
        const int page = match.captured(1).toInt();
        // The PDF counts from 1, the lists from 0. In the reversed row PDF page 1 is pages[0] = 1,
        // so 80 × 90 mm, or 226.772 × 255.118 pt.
        const QSizeF expected = sizesMm.at(pages.at(page - 1)) * ptPerMm;
        // Exact, not Qt's whole points: pdfinfo shows three decimals.
        QVERIFY2(qAbs(match.captured(2).toDouble() - expected.width()) <= 0.001 &&
                     qAbs(match.captured(3).toDouble() - expected.height()) <= 0.001,
                 qPrintable(match.captured(0)));
        const QString text = pdfTool(u"pdftotext"_s, {u"-f"_s, QString::number(page), u"-l"_s,
                                                      QString::number(page), file, u"-"_s});
        // The painted number names the document's page, not its place in the PDF. Trimming drops
        // the line and form feeds pdftotext adds.
        QCOMPARE(text.trimmed(), u"page %1"_s.arg(pages.at(page - 1) + 1));
        ++seen;
    }
    QCOMPARE(seen, pages.size());
}

// No page is no PDF: an empty file would pass for one.
void TestPrintPdf::noPagesNoPdf()
{
    PrintDocument document;
    document.title = u"Nothing"_s;
    // The document does have pages; only the list of those asked for is empty.
    document.pageCount = 3;
    document.paintPage = [](QPainter&, int) {};
    document.pageSizeMm = [](int) { return QSizeF(80, 100); };
    QVERIFY_THROWS_EXCEPTION(PrintError, renderPdf(document, {}));
}

void TestPrintPdf::pageOutsideTheDocument()
{
    PrintDocument document;
    document.title = u"Two"_s;
    document.pageCount = 2;
    document.pageSizeMm = [](int) { return QSizeF(80, 40); };
    document.paintPage = [](QPainter&, int) {};
    try {
        // Index 0 is valid and 2 is one past the end; the message counts from 1 and so says page
        // 3.
        renderPdf(document, {0, 2});
        QFAIL("a page beyond the document was rendered");
    } catch (const PrintError& e) {
        QCOMPARE(e.message(), u"Page 3 of \"Two\" does not exist (the document has 2)."_s);
    }
}

// A 20 mm wide bar drawn from 10 mm ends up 10..30 mm from the left edge in the PDF.
void TestPrintPdf::millimetresMapThroughTheDeviceResolution()
{
    PrintDocument document;
    document.pageCount = 1;
    document.pageSizeMm = [](int) { return QSizeF(80, 50); };
    document.paintPage = [](QPainter& painter, int) {
        const double dotsPerMm = painter.device()->logicalDpiX() / 25.4;
        painter.setFont(QFont(u"DejaVu Sans Mono"_s, 10));
        // The point given to drawText is the left end of the baseline, not the top of the text.
        painter.drawText(QPointF(10 * dotsPerMm, 20 * dotsPerMm), u"MARK"_s);
    };
    QTemporaryDir dir;
    const QRectF mark = wordBoxMm(writeFile(dir, renderPdf(document, {0})), u"MARK"_s);
    QVERIFY2(qAbs(mark.left() - 10) < 0.5, qPrintable(QString::number(mark.left())));
    // The baseline sits at 20 mm: the word's box ends just below it.
    QVERIFY2(mark.bottom() > 19 && mark.bottom() < 22, qPrintable(QString::number(mark.bottom())));
}

void TestPrintPdf::largestPage_data()
{
    QTest::addColumn<QSizeF>("sizeMm");
    // An empty error means the page must render.
    QTest::addColumn<QString>("error");

    // 5080 mm is 200 inches, or 14400 pt.
    QTest::newRow("a roll page as long as a PDF page can be") << QSizeF(80, 5080) << QString();
    QTest::newRow("a roll page longer than that")
        << QSizeF(80, 204012.5)
        << u"Page 1 of \"Long\" is 80 × 204012.5 mm; a page can be at most 5080 mm a side, so "
           "it cannot be printed."_s;
    QTest::newRow("a banner wider than that")
        << QSizeF(5080.5, 100)
        << u"Page 1 of \"Long\" is 5080.5 × 100 mm; a page can be at most 5080 mm a side, so "
           "it cannot be printed."_s;
}

// Beyond 5080 mm a side Qt writes a page of no size at all, without a word.
void TestPrintPdf::largestPage()
{
    QFETCH(QSizeF, sizeMm);
    QFETCH(QString, error);
    PrintDocument document;
    document.title = u"Long"_s;
    document.pageCount = 1;
    document.pageSizeMm = [sizeMm](int) { return sizeMm; };
    document.paintPage = [](QPainter& painter, int) { painter.drawLine(0, 0, 100, 100); };
    try {
        const QByteArray pdf = renderPdf(document, {0});
        // Reached only when nothing was thrown, so a row that expects an error fails here.
        QVERIFY2(error.isEmpty(), "a page no PDF can hold was rendered");
        QTemporaryDir dir;
        const QString info = pdfTool(u"pdfinfo"_s, {writeFile(dir, pdf)});
        QVERIFY2(info.contains(u"Page size:       226.772 x 14400 pts"_s), qPrintable(info));
    } catch (const PrintError& e) {
        // Also catches an unwanted refusal: the message then differs from the empty string.
        QCOMPARE(e.message(), error);
    }
}

// On a paper larger than the page the page sits at the paper's top-left corner, inside the
// printer's unprintable edge, and the PDF page is the paper.
void TestPrintPdf::pageSitsOnItsPaper()
{
    PaperChoice paper;
    paper.kind = PaperChoice::Kind::Listed;
    // The four 4.23 values are the unprintable edges in millimetres.
    paper.listed = {u"iso_a4_210x297mm"_s, {210, 297}, {4.23, 4.23, 4.23, 4.23}};
    paper.sizeMm = {210, 297};
    PrintDocument document;
    document.pageCount = 1;
    document.pageSizeMm = [](int) { return QSizeF(80, 50); };
    document.paintPage = [](QPainter& painter, int) {
        const double dotsPerMm = painter.device()->logicalDpiX() / 25.4;
        painter.setFont(QFont(u"DejaVu Sans Mono"_s, 10));
        painter.drawText(QPointF(10 * dotsPerMm, 20 * dotsPerMm), u"MARK"_s);
    };
    QTemporaryDir dir;
    const QString file = writeFile(dir, renderPdf(document, {0}, paper));
    const QString info = pdfTool(u"pdfinfo"_s, {file});
    QVERIFY2(info.contains(u"Page size:       595.276 x 841.89 pts (A4)"_s), qPrintable(info));
    const QRectF mark = wordBoxMm(file, u"MARK"_s);
    // 10 mm within the page plus the 4.23 mm edge; a page put at the sheet's physical corner would
    // give 10. The vertical bounds below are shifted likewise.
    QVERIFY2(qAbs(mark.left() - 14.23) < 0.5, qPrintable(QString::number(mark.left())));
    QVERIFY2(mark.bottom() > 23.2 && mark.bottom() < 26.2,
             qPrintable(QString::number(mark.bottom())));
}

// The generated main creates the application object that fonts need before any slot runs.
QTEST_MAIN(TestPrintPdf)
#include "tst_printpdf.moc"
