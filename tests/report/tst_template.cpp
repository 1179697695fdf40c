/*
 * Exercises a report template format by pushing definitions through writeTemplate and
 * readTemplate, and through the load and save calls of Report. Two builders feed the tests:
 * everything() has values away from their defaults for round trips, and boundedReport() is a small
 * valid report in which setBounded() moves one value to or past a limit. Hand-written XML covers
 * input the writer would not produce. Failures are expected as ReportError with a given kind, and
 * the tests then look at what is left behind: an emptied report after a failed load, an unchanged
 * file after a refused save. File tests work in temporary folders of their own.
 */
#include "ReportTestSupport.h"
#include "report/Report.h"
#include "report/ReportError.h"
#include "report/TemplateFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <limits>
#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace kalvo::report;
using namespace kalvo::report::test;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(kalvo::report::ReportError::Kind)

namespace {

// Every kind of value the format holds, none of them at its default.
ReportDefinition everything()
{
    ReportDefinition r;
    // Quotes, angle brackets and the ampersand have to be escaped in XML, so a missing escape
    // shows up as soon as this name is read back.
    r.name = QStringLiteral("Kitchen \"Order\" <test> & more");
    r.printOptions.copies = 3;
    r.printOptions.collate = false;
    r.printOptions.pageRange = QStringLiteral("1,3-5");
    r.printOptions.pageSet = PrintOptions::PageSet::Even;
    r.printOptions.reverse = true;
    r.printOptions.showDialog = false;
    r.printOptions.printerName = QStringLiteral("EPSON TM-T82 ReceiptSA4");
    r.datasets = {QStringLiteral("OrderItem"), QStringLiteral("Other")};
    // The second value holds CRLF, a lone LF and a tab. An XML parser turns a raw CRLF into LF,
    // and in attributes turns line ends and tabs into blanks, so these characters survive only
    // when written as character references.
    r.variables = {{QStringLiteral("PrintTime"), QStringLiteral("'05-Sep-2019 14:07'")},
                   {QStringLiteral("Multi"), QStringLiteral("line one\r\nline two\n\ttabbed")}};
    r.script = QStringLiteral("function twice(x) {\n  return x * 2; // < & >\n}\n");

    Page a4 = newDefaultPage(QStringLiteral("A4Page"));
    // Width and height are given as they stand after turning the page, 297 by 210. Orientation is
    // a value stored beside them, and reading must not swap the two sizes again.
    a4.orientation = Orientation::Landscape;
    a4.width = 297;
    a4.height = 210;
    // Four different margins, so that two sides mixed up by the reader or the writer cannot cancel
    // out. The fractions are exact in binary.
    a4.margins = {5.5, 6.25, 7, 8.125};
    Band title = band(BandKind::ReportTitle, QStringLiteral("Title"), 12.5);
    title.canGrow = true;
    ReportObject t =
        text(QStringLiteral("Memo1"), QStringLiteral("Ünïcødé [OrderItem.item_name] ✓"),
             QRectF(1.5, 2.25, 100.125, 6));
    auto& to = std::get<TextObject>(t.content);
    to.font = {QStringLiteral("DejaVu Sans"), 12.5, true, true, true};
    to.hAlign = HAlign::Right;
    to.vAlign = VAlign::Bottom;
    to.wordWrap = false;
    to.canGrow = true;
    to.color = QColor(0x12, 0x34, 0x56);
    // One frame side differs from the other three, and the colour is half transparent, so the side
    // flags and the alpha channel both have to survive the file.
    to.frame = {true, false, true, true, 0.35, QColor(0xff, 0, 0, 0x80)};
    title.objects.append(t);
    // A horizontal line has a height of 0. Geometry without an area is valid and must not be
    // dropped or refused.
    title.objects.append(ReportObject{QStringLiteral("Line1"), QRectF(0, 10, 50, 0),
                                      LineObject{0.5, QColor(Qt::blue)}});
    title.objects.append(ReportObject{QStringLiteral("Rect1"), QRectF(3, 4, 5, 6),
                                      RectObject{0, QColor(Qt::green), QColor(Qt::yellow)}});
    // The length 11 is passed because the data contains a zero byte. Without it the array would
    // end there and the last three bytes would be missing from the test.
    title.objects.append(
        ReportObject{QStringLiteral("Logo"), QRectF(60, 0, 20, 10),
                     PictureObject{QByteArray("\x89PNG\r\n\x1a\n\0\1\2", 11), false}});
    a4.bands = {title,
                band(BandKind::PageHeader, QStringLiteral("Header"), 7),
                groupHeader(QStringLiteral("Group"), 8, QStringLiteral("OrderItem.arinvoice_id")),
                masterData(QStringLiteral("Data"), 9, QStringLiteral("OrderItem")),
                band(BandKind::GroupFooter, QStringLiteral("GroupEnd"), 1),
                band(BandKind::ReportSummary, QStringLiteral("Summary"), 2),
                band(BandKind::PageFooter, QStringLiteral("Footer"), 3)};
    Page roll;
    roll.name = QStringLiteral("Roll");
    roll.paper = QStringLiteral("Custom");
    roll.width = 80;
    // A height of 0 is allowed only because the page is continuous. For other pages the smallest
    // height is 1, as the edge table further down shows.
    roll.height = 0;
    roll.continuous = true;
    roll.margins = {0, 0, 0, 0};
    r.pages = {a4, roll};
    return r;
}

// Builds a path in the source tree from the environment variable KALVO_SOURCE_DIR. When it is not
// set the result starts at the root folder, so a test that loads such a file needs the variable
// from whoever starts it.
QString sourceFile(const QString& relative)
{
    return qEnvironmentVariable("KALVO_SOURCE_DIR") + u'/' + relative;
}

// Gives an empty array when the file cannot be opened, just as for an empty file. A caller that
// compares two readings should first make sure that the earlier one is not empty.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// One page without margins, one band holding one object of each kind: every bounded value
// has a place here.
ReportDefinition boundedReport()
{
    ReportDefinition r;
    r.name = QStringLiteral("Bounds");
    Page page = newDefaultPage(QStringLiteral("Page1"));
    // Without margins a page can shrink to its minimum of 1 mm and break no other rule. With the
    // default margins of 10 mm, that row would also fail for lack of room.
    page.margins = {0, 0, 0, 0};
    ReportObject memo = text(QStringLiteral("Qty"), QStringLiteral("[1]"), QRectF(1, 1, 20, 5));
    Band line = band(BandKind::MasterData, QStringLiteral("Line"), 10);
    // setBounded() reaches these objects by position: 0 is the text, 1 the line and 2 the
    // rectangle. New objects belong at the end, as picturesAreBounded() adds its picture at
    // position 3.
    line.objects = {memo, ReportObject{QStringLiteral("Rule"), QRectF(0, 9, 50, 0), LineObject{}},
                    ReportObject{QStringLiteral("Box"), QRectF(0, 0, 5, 5), RectObject{}}};
    page.bands = {line};
    r.pages = {page};
    return r;
}

// Sets one bounded value of boundedReport(), by the name the table rows use.
void setBounded(ReportDefinition& r, const QString& what, double v)
{
    Page& page = r.pages[0];
    Band& band = page.bands[0];
    ReportObject& memo = band.objects[0];
    auto& text = std::get<TextObject>(memo.content);
    if (what == u"font size")
        text.font.pointSize = v;
    else if (what == u"frame width")
        text.frame.width = v;
    else if (what == u"line width")
        std::get<LineObject>(band.objects[1].content).lineWidth = v;
    else if (what == u"rectangle line width")
        std::get<RectObject>(band.objects[2].content).lineWidth = v;
    else if (what == u"object x")
        memo.geometry.moveLeft(v);
    else if (what == u"object y")
        memo.geometry.moveTop(v);
    else if (what == u"object width")
        memo.geometry.setWidth(v);
    else if (what == u"object height")
        memo.geometry.setHeight(v);
    else if (what == u"band height")
        band.height = v;
    else if (what == u"page width")
        page.width = v;
    else if (what == u"page height")
        page.height = v;
    else if (what == u"continuous page height") {
        // The page has to become continuous as well, since that is what lowers the minimum height
        // from 1 to 0.
        page.continuous = true;
        page.height = v;
    } else if (what == u"left margin")
        page.margins.left = v;
    else if (what == u"top margin")
        page.margins.top = v;
    else if (what == u"right margin")
        page.margins.right = v;
    else if (what == u"bottom margin")
        page.margins.bottom = v;
    else if (what == u"right margin beside 40 mm on 80 mm") {
        // Fixes the rest of the sum so that v alone decides whether room is left: 80 - 40 leaves
        // 40 mm, so 39.999 still fits and 40 does not.
        page.width = 80;
        page.margins.left = 40;
        page.margins.right = v;
    } else if (what == u"bottom margin below 40 mm on 80 mm") {
        // The same sum for the height: 80 mm less a top margin of 40 mm leaves 40 mm for the
        // bottom margin and the content.
        page.height = 80;
        page.margins.top = 40;
        page.margins.bottom = v;
    } else if (what == u"copies")
        r.printOptions.copies = int(v);
    else
        qFatal("no such bounded value");
}

// Gives the fewest digits that read back as the same double, for example 7.123456. The marker
// search in writerRefusesExactlyWhatReaderRefuses() needs this text to match the writer's own
// spelling of a number.
QString shortest(double v)
{
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

// The file is flushed and closed when f goes out of scope, so the data is complete on disk as soon
// as the call returns and a test can load it at once.
void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

} // namespace

// Qt Test calls the private slots one by one. A slot whose name ends in _data is no test itself:
// it fills the table for the slot of the same name, which then runs once per row and gets its
// values through QFETCH.
class TemplateTest : public QObject
{
    Q_OBJECT

private slots:
    void roundTripKeepsEveryValue()
    {
        const ReportDefinition original = everything();
        const QByteArray xml = writeTemplate(original);
        const ReportDefinition back = readTemplate(xml);
        // The parts are compared before the whole, because a failed comparison of the complete
        // definitions would say only that they differ and not where.
        QCOMPARE(back.printOptions, original.printOptions);
        QCOMPARE(back.variables, original.variables);
        QCOMPARE(back.script, original.script);
        QCOMPARE(back.pages.size(), original.pages.size());
        QCOMPARE(back.pages[0].bands[0].objects, original.pages[0].bands[0].objects);
        QVERIFY(back == original);
        // Writing what was read must give the same bytes. This also catches differences that the
        // comparison of definitions does not look at, and keeps saved files stable.
        QCOMPARE(writeTemplate(back), xml);
    }

    // Colour spellings finer or shorter than the file's own #rrggbb read as what saving writes,
    // so a template read and saved by the designer is the template that was read.
    void colourSpellingsReadAsTheyAreSaved_data()
    {
        QTest::addColumn<QString>("spelling");
        QTest::addColumn<QString>("saved");
        // Nine digits are three per channel: 007, 770 and 000. Keeping the upper two digits of
        // each gives 00, 77 and 00.
        QTest::newRow("12 bits a channel")
            << QStringLiteral("#007770000") << QStringLiteral("#007700");
        // Three digits are one per channel, and each is doubled: a becomes aa, b becomes bb, c
        // becomes cc.
        QTest::newRow("short") << QStringLiteral("#abc") << QStringLiteral("#aabbcc");
        // With eight digits the first pair is the alpha value, here 80, followed by red, green and
        // blue. As the colour is not opaque, the longer spelling is also the one saved.
        QTest::newRow("with alpha") << QStringLiteral("#80102030") << QStringLiteral("#80102030");
    }

    void colourSpellingsReadAsTheyAreSaved()
    {
        QFETCH(QString, spelling);
        QFETCH(QString, saved);
        const QByteArray xml = "<?xml version=\"1.0\"?>\n<kalvoReport version=\"1\">\n"
                               "  <page>\n    <band kind=\"reportTitle\">\n"
                               "      <line name=\"Rule\" color=\"" +
                               spelling.toLatin1() +
                               "\"/>\n    </band>\n  </page>\n</kalvoReport>\n";
        const ReportDefinition first = readTemplate(xml);
        const QByteArray written = writeTemplate(first);
        QVERIFY2(written.contains("color=\"" + saved.toLatin1() + "\""), written.constData());
        // Equality holds only if the first reading already reduced the colour to 8 bits a channel.
        // A finer value kept in memory would differ from the one read back from the saved text.
        QVERIFY(readTemplate(written) == first);
    }

    void saveThenLoadThroughFiles()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("KitchenOrder.fr3"));
        Report report;
        report.setDefinition(everything());
        report.saveToFile(path);
        // Saving also makes the path the report's file name, in absolute form.
        QCOMPARE(report.fileName(), QFileInfo(path).absoluteFilePath());

        // A second, fresh report does the loading, so nothing can match merely because it was
        // still in memory.
        Report other;
        QCOMPARE(other.loadFromFile(path), Report::LoadResult::Loaded);
        QVERIFY(other.definition() == everything());
        QCOMPARE(other.fileName(), QFileInfo(path).absoluteFilePath());
    }

    // Loads the ticket template from the source tree and pins the parts listed here: its dataset,
    // the names and order of its three variables, and the 80 mm continuous page. An edit to that
    // template which changes one of them has to be followed here.
    void defaultTicketRoundTrips()
    {
        Report report;
        QCOMPARE(report.loadFromFile(sourceFile(QStringLiteral("resources/KitchenOrder.fr3"))),
                 Report::LoadResult::Loaded);
        QCOMPARE(report.definition().datasets, QStringList{QStringLiteral("OrderItem")});
        QCOMPARE(report.definition().variables.size(), 3);
        QCOMPARE(report.definition().variables[0].name, QStringLiteral("PrintTime"));
        QCOMPARE(report.definition().variables[1].name, QStringLiteral("PrinterName"));
        QCOMPARE(report.definition().variables[2].name, QStringLiteral("PrinterUsed"));
        QVERIFY(report.definition().pages[0].continuous);
        QCOMPARE(report.definition().pages[0].width, 80.0);

        // The copy goes to a temporary folder, so the template in the source tree is only read.
        QTemporaryDir dir;
        const QString copy = dir.filePath(QStringLiteral("copy.fr3"));
        report.saveToFile(copy);
        Report again;
        again.loadFromFile(copy);
        QVERIFY(again.definition() == report.definition());
    }

    // The rows give the damaged text, the line the error must name, counted from 1, and words the
    // message must contain. The column is not in the table, since the test only limits it to the
    // length of that line.
    void damagedFilesNameLineAndColumn_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("words");

        const QByteArray head = "<?xml version=\"1.0\"?>\n<kalvoReport version=\"1\">\n";
        QTest::newRow("truncated") << head + "  <page width=\"80\" continuous=\"true\">\n"
                                             "    <band kind=\"masterData\" height=\"5\">\n"
                                             "      <text name=\"Memo1\" x=\"0\""
                                   << 5 << QStringLiteral("premature");
        QTest::newRow("wrong root")
            << QByteArray("<?xml version=\"1.0\"?>\n\n<html><body/></html>\n") << 3
            << QStringLiteral("not a report template");
        // A decimal comma is not accepted: 12,5 is an error and is neither read as 12.5 nor cut to
        // 12.
        QTest::newRow("bad number") << head + "  <page width=\"80\">\n"
                                              "    <band kind=\"masterData\" height=\"12,5\"/>\n"
                                              "  </page>\n</kalvoReport>\n"
                                    << 4 << QStringLiteral("not a number");
        QTest::newRow("number out of range")
            << head + "  <page width=\"80\">\n    <band kind=\"masterData\" height=\"-3\"/>\n"
                      "  </page>\n</kalvoReport>\n"
            << 4 << QStringLiteral("out of range");
        // Qt's conversion from text to double accepts inf, so a conversion that succeeds is not
        // enough to take the value as a number.
        QTest::newRow("infinite number") << head + "  <page width=\"inf\"/>\n</kalvoReport>\n"
                                         << 3 << QStringLiteral("not a number");
        QTest::newRow("bad flag") << head + "  <page width=\"80\">\n"
                                            "    <band kind=\"masterData\" canGrow=\"yes\"/>\n"
                                            "  </page>\n</kalvoReport>\n"
                                  << 4 << QStringLiteral("true or false");
        QTest::newRow("unknown band kind")
            << head + "  <page>\n    <band kind=\"sideBar\"/>\n  </page>\n</kalvoReport>\n"
            << 4 << QStringLiteral("unknown band kind");
        // A file of a later format version is refused at its root element, before its content
        // could be misread by the rules of version 1.
        QTest::newRow("newer version")
            << QByteArray("<?xml version=\"1.0\"?>\n<kalvoReport version=\"2\">\n</kalvoReport>\n")
            << 2 << QStringLiteral("version 2");
        QTest::newRow("no version") << QByteArray("<kalvoReport>\n</kalvoReport>\n") << 1
                                    << QStringLiteral("no format version");
        QTest::newRow("mismatched tags") << head + "  <page>\n  </band>\n</kalvoReport>\n"
                                         << 4 << QStringLiteral("mismatch");
        QTest::newRow("not xml") << QByteArray("KitchenOrder\nbinary\x01junk") << 1
                                 << QStringLiteral("");
        QTest::newRow("empty") << QByteArray() << 1 << QStringLiteral("");
        QTest::newRow("bad picture")
            << head + "  <page>\n    <band kind=\"reportTitle\">\n"
                      "      <picture name=\"Logo\">not*base64!</picture>\n"
                      "    </band>\n  </page>\n</kalvoReport>\n"
            << 5 << QStringLiteral("base64");
        // 80 - 40 - 40 leaves exactly 0 mm. Each value is fine by itself, so the error concerns
        // the page element as a whole.
        QTest::newRow("margins leave no room")
            << head +
                   "  <page width=\"80\" marginLeft=\"40\" marginRight=\"40\"/>\n</kalvoReport>\n"
            << 3 << QStringLiteral("no room");
        // QColor itself knows the name blue. The file format is stricter and does not take it.
        QTest::newRow("bad colour") << head + "  <page>\n    <band kind=\"reportTitle\">\n"
                                              "      <line color=\"blue\"/>\n"
                                              "    </band>\n  </page>\n</kalvoReport>\n"
                                    << 5 << QStringLiteral("not a colour");
        // The first root is complete and valid, so the error is found only if the reader goes on
        // to the end of the input.
        QTest::newRow("junk after root")
            << QByteArray("<kalvoReport version=\"1\"/>\n<second/>\n") << 2 << QStringLiteral("");
    }

    void damagedFilesNameLineAndColumn()
    {
        QFETCH(QByteArray, xml);
        QFETCH(int, line);
        QFETCH(QString, words);
        try {
            readTemplate(xml);
            QFAIL("a damaged template was read without an error");
        } catch (const ReportError& e) {
            QCOMPARE(e.kind(), ReportError::Kind::TemplateDamaged);
            QCOMPARE(e.line(), qint64(line));
            // Lines are counted from 1 and the list from 0, hence the subtraction. value() gives
            // an empty array instead of failing when the line does not exist.
            const QByteArray lineText = xml.split('\n').value(line - 1);
            // The column may lie one past the last character, because that is where reading stops
            // when a line ends too early. For empty input this leaves 0 and 1.
            QVERIFY2(e.column() >= 0 && e.column() <= lineText.size() + 1,
                     qPrintable(QString::number(e.column())));
            QVERIFY2(e.message().contains(words, Qt::CaseInsensitive), qPrintable(e.message()));
            // The numbers in the message have to be the same as those of line() and column(), so
            // that a person and a program are sent to the same place.
            QVERIFY2(e.message().contains(
                         QStringLiteral("line %1, column %2").arg(line).arg(e.column())),
                     qPrintable(e.message()));
        }
    }

    // A file that does not exist is an ordinary result by default, told by the return value. The
    // report is filled and given a file name first, so that the checks afterwards show it was
    // emptied and did not just start out empty.
    void missingFileEmptiesTheReportWithoutError()
    {
        Report report;
        report.setDefinition(everything());
        report.setFileName(QStringLiteral("/somewhere/old.fr3"));
        QTemporaryDir dir;
        QCOMPARE(report.loadFromFile(dir.filePath(QStringLiteral("KitchenOrder.fr3"))),
                 Report::LoadResult::NotFound);
        QVERIFY(report.definition() == ReportDefinition());
        QVERIFY(report.fileName().isEmpty());
        // The print options go back to their defaults together with the rest: everything() had set
        // another printer and turned the dialog off.
        QCOMPARE(report.printOptions().printerName, QStringLiteral("Default"));
        QVERIFY(report.printOptions().showDialog);

        // Asked to, the load says so with an error.
        report.setDefinition(everything());
        try {
            // The second argument turns a missing file into an exception.
            report.loadFromFile(dir.filePath(QStringLiteral("Missing.fr3")), true);
            QFAIL("a missing file raised nothing");
        } catch (const ReportError& e) {
            QCOMPARE(e.kind(), ReportError::Kind::TemplateNotFound);
            QVERIFY(e.message().contains(QStringLiteral("Missing.fr3")));
        }
        // The report is emptied in this case too, so the old content does not survive the
        // exception.
        QVERIFY(report.definition() == ReportDefinition());
    }

    void loadResetsPrintOptionsBeforeReadingTheFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("t.fr3"));
        // The file names only the number of copies. Whatever else the options hold after loading
        // must therefore come from the defaults.
        writeFile(path, "<kalvoReport version=\"1\" name=\"T\">\n"
                        "  <printOptions copies=\"2\"/>\n</kalvoReport>\n");
        Report report;
        // These three options and the variable below are set to values the file does not mention.
        // Any of them still present after loading would be left over from the report before.
        report.printOptions().showDialog = false;
        report.printOptions().printerName = QStringLiteral("Bar");
        report.printOptions().reverse = true;
        report.setVariable(QStringLiteral("Old"), QStringLiteral("1"));
        QCOMPARE(report.loadFromFile(path), Report::LoadResult::Loaded);
        PrintOptions expected;
        expected.copies = 2;
        QCOMPARE(report.printOptions(), expected);
        QVERIFY(report.definition().variables.isEmpty());
        // The job title comes from the report name in the file.
        QCOMPARE(report.jobTitle(), QStringLiteral("T"));
    }

    void unreadableFileRaises()
    {
        QTemporaryDir dir;
        Report report;
        report.setDefinition(everything());
        try {
            report.loadFromFile(dir.path()); // a folder where the file should be
            QFAIL("a folder was loaded as a template");
        } catch (const ReportError& e) {
            QCOMPARE(e.kind(), ReportError::Kind::TemplateUnreadable);
        }
        // Unlike a refused save, a failed load does not keep the old state: the definition is
        // empty even though the folder could not be read at all.
        QVERIFY(report.definition() == ReportDefinition());

#ifdef Q_OS_UNIX
        if (geteuid() != 0) { // root reads any file; the folder case above still ran
            const QString path = dir.filePath(QStringLiteral("locked.fr3"));
            writeFile(path, writeTemplate(everything()));
            // Only the right to write is left, so the file exists and holds a valid template but
            // cannot be opened for reading. That must be told apart from a missing file.
            QFile::setPermissions(path, QFileDevice::WriteOwner);
            try {
                report.loadFromFile(path);
                QFAIL("a file without read permission was loaded");
            } catch (const ReportError& e) {
                QCOMPARE(e.kind(), ReportError::Kind::TemplateUnreadable);
                QVERIFY(e.message().contains(QStringLiteral("locked.fr3")));
            }
        }
#endif
    }

    void damagedFileLeavesNothingHalfLoaded()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("t.fr3"));
        QByteArray xml = writeTemplate(everything());
        // The missing 40 bytes are at the very end and include the end tag of the root. Nearly all
        // content comes before the damage, which gives a reader that fills the report as it goes
        // the chance to leave parts behind.
        xml.chop(40);
        writeFile(path, xml);
        Report report;
        try {
            report.loadFromFile(path);
            QFAIL("a truncated template was loaded");
        } catch (const ReportError& e) {
            QCOMPARE(e.kind(), ReportError::Kind::TemplateDamaged);
            QVERIFY(e.line() > 1);
            QVERIFY(e.message().contains(QStringLiteral("t.fr3")));
        }
        QVERIFY(report.definition() == ReportDefinition());
        // Prepared pages are derived from a definition, so none may exist once the load has
        // failed.
        QVERIFY(report.preparedPages().isEmpty());
    }

    void saveRefusesTextATemplateCannotHoldAndKeepsTheOldFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("t.fr3"));
        Report report;
        report.setDefinition(everything());
        report.saveToFile(path);
        // Takes the bytes of the good file before the report is changed. The comparison at the end
        // is against these bytes, not against a definition, so even a rewrite with equal content
        // but other bytes would be noticed.
        const QByteArray before = [&] {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        // XML 1.0 cannot hold this control character, not even as a character reference, so
        // escaping is no way out and the save has to fail.
        report.definition().name = QStringLiteral("bell\x07");
        try {
            report.saveToFile(path);
            QFAIL("a control character was saved");
        } catch (const ReportError& e) {
            QCOMPARE(e.kind(), ReportError::Kind::TemplateWriteFailed);
        }
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }

    void variablesCompareNamesWithoutCase()
    {
        Report report;
        report.setVariable(QStringLiteral("PrintTime"), QStringLiteral("'a'"));
        report.setVariable(QStringLiteral("printtime"), QStringLiteral("'b'"));
        // The second call changes the existing variable: its value becomes the new one, while the
        // name keeps the spelling it was first given.
        QCOMPARE(report.definition().variables.size(), 1);
        QCOMPARE(report.definition().variables[0].name, QStringLiteral("PrintTime"));
        QCOMPARE(report.variable(QStringLiteral("PRINTTIME")), QStringLiteral("'b'"));
        report.setVariable(QStringLiteral("Other"), QStringLiteral("1"));
        QCOMPARE(report.definition().variables.size(), 2);
    }

    // Each bounded value at its edges and just beyond them. The writer (through the model's
    // list of violations) refuses exactly the values the reader refuses in a file, so that
    // whatever is saved loads again.
    void writerRefusesExactlyWhatReaderRefuses_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("property");

        // Not a number compares false with both limits, so a check written as below the minimum or
        // above the maximum would let it through. It needs rows of its own.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // One bounded value: its name for setBounded(), the smallest and largest allowed values,
        // both inclusive, and the property a violation must name.
        struct Edge
        {
            const char* what;
            double min;
            double max;
            const char* property;
        };
        const Edge edges[] = {
            {"font size", 1, 500, "font.pointSize"},
            {"frame width", 0, 100, "frame.width"},
            {"line width", 0, 100, "lineWidth"},
            {"rectangle line width", 0, 100, "lineWidth"},
            {"object x", -10000, 10000, "geometry.x"},
            {"object y", -10000, 10000, "geometry.y"},
            {"object width", 0, 10000, "geometry.width"},
            {"object height", 0, 10000, "geometry.height"},
            {"band height", 0, 10000, "height"},
            {"page width", 1, 10000, "width"},
            {"page height", 1, 10000, "height"},
            {"continuous page height", 0, 10000, "height"},
            {"copies", 1, 999, "printOptions.copies"},
        };
        // Four rows for each entry. A font size of 1 to 500 gives 1 and 500 as allowed, and 0.999
        // and 500.001 as refused.
        for (const Edge& e : edges) {
            const QString what = QString::fromLatin1(e.what);
            const QString property = QString::fromLatin1(e.property);
            // Copies are whole numbers, and setBounded() cuts off fractions. With a step of 0.001
            // the row above the maximum would turn 999.001 back into 999 and test an allowed
            // value, so the step is 1.
            const double step = what == u"copies" ? 1 : 0.001;
            QTest::addRow("%s at min", e.what) << what << e.min << true << property;
            QTest::addRow("%s at max", e.what) << what << e.max << true << property;
            QTest::addRow("%s below min", e.what) << what << e.min - step << false << property;
            QTest::addRow("%s above max", e.what) << what << e.max + step << false << property;
        }
        QTest::newRow("0.5 pt font") << u"font size"_s << 0.5 << false << u"font.pointSize"_s;
        QTest::newRow("font size not a number")
            << u"font size"_s << nan << false << u"font.pointSize"_s;
        QTest::newRow("page width not a number") << u"page width"_s << nan << false << u"width"_s;
        for (const char* margin : {"left margin", "top margin", "right margin", "bottom margin"}) {
            const QString what = QString::fromLatin1(margin);
            // Takes the first word of the name, so left margin gives margins.left.
            const QString property = u"margins."_s + what.section(u' ', 0, 0);
            QTest::addRow("%s at 0", margin) << what << 0.0 << true << property;
            QTest::addRow("%s below 0", margin) << what << -0.001 << false << property;
            // Such a margin also leaves no room on the page, yet the test expects exactly one
            // violation, for the side itself. The rule about the sum must stay silent when a
            // single side is already out of range. For the same reason there is no allowed row at
            // 10000.
            QTest::addRow("%s above max", margin) << what << 10000.001 << false << property;
        }
        QTest::newRow("margins leave 0.001 mm")
            << u"right margin beside 40 mm on 80 mm"_s << 39.999 << true << u"margins"_s;
        // 40 + 40 uses up the whole 80 mm. What remains must be more than 0, and the row before
        // shows that 0.001 mm is enough.
        QTest::newRow("margins leave no room")
            << u"right margin beside 40 mm on 80 mm"_s << 40.0 << false << u"margins"_s;
        QTest::newRow("top and bottom leave 0.001 mm")
            << u"bottom margin below 40 mm on 80 mm"_s << 39.999 << true << u"margins"_s;
        QTest::newRow("top and bottom leave no room")
            << u"bottom margin below 40 mm on 80 mm"_s << 40.0 << false << u"margins"_s;
    }

    void writerRefusesExactlyWhatReaderRefuses()
    {
        QFETCH(QString, what);
        QFETCH(double, value);
        QFETCH(bool, allowed);
        QFETCH(QString, property);

        // The writer's answer.
        ReportDefinition model = boundedReport();
        setBounded(model, what, value);
        // The list is taken from the model alone, without writing. The steps below then hold the
        // writer to it: it fails exactly when the list is not empty, and its message contains the
        // text of the violations.
        const QList<Violation> violations = templateViolations(model);
        bool written = true;
        QByteArray xml;
        try {
            xml = writeTemplate(model);
        } catch (const ReportError& e) {
            QCOMPARE(e.kind(), ReportError::Kind::TemplateWriteFailed);
            written = false;
            for (const Violation& v : violations)
                QVERIFY2(e.message().contains(v.message()), qPrintable(e.message()));
        }
        QCOMPARE(written, allowed);
        QCOMPARE(violations.isEmpty(), allowed);
        if (!allowed) {
            // One changed value must give one violation. A second one would mean that two rules
            // report the same mistake.
            QCOMPARE(violations.size(), 1);
            QCOMPARE(violations[0].property, property);
        } else {
            QVERIFY(readTemplate(xml) == model);
        }

        // The reader's answer to a file holding the same value: written with a value no
        // other attribute has, which is then replaced by the one under test.
        const double marker = what == u"copies" ? 777 : 7.123456;
        // The writer refuses a forbidden value, so it cannot be used to make a file that holds
        // one. The marker gets round this: 7.123456 lies within the range of all values in the
        // table except copies, which are whole and use 777, so this model can be written.
        ReportDefinition marked = boundedReport();
        setBounded(marked, what, marker);
        QByteArray file = writeTemplate(marked);
        const QByteArray markerText = "=\"" + shortest(marker).toLatin1() + '"';
        // The marker must occur exactly once, with the equals sign and quotes around it. Otherwise
        // the replacement would miss the attribute or change another one too.
        QCOMPARE(file.count(markerText), 1);
        // Only the text of the one attribute changes. For a font size of 0.5, ="7.123456" becomes
        // ="0.5", and the reader has to refuse it just as the writer refused the model.
        file.replace(markerText, "=\"" + shortest(value).toLatin1() + '"');
        bool read = true;
        try {
            readTemplate(file);
        } catch (const ReportError& e) {
            QCOMPARE(e.kind(), ReportError::Kind::TemplateDamaged);
            read = false;
        }
        QCOMPARE(read, allowed);
    }

    // The designer shows each violation beside its property: it names the object, its band and
    // page, the property, the value and what is allowed.
    void violationsNameThePropertyAndTheAllowedRange()
    {
        ReportDefinition model = boundedReport();
        setBounded(model, u"font size"_s, 0.5);
        // Without a name, the subject must fall back on the kind and the position, counted from 1:
        // the object at index 2 is called Rectangle 3.
        model.pages[0].bands[0].objects[2].name.clear(); // known by its place only
        std::get<RectObject>(model.pages[0].bands[0].objects[2].content).lineWidth = 150;
        model.pages[0].bands[0].name.clear();
        model.printOptions.copies = 0;
        // The names differ only in case, and variable names are compared without case, so the
        // second one counts as a duplicate.
        model.variables = {{u"Total"_s, u"1"_s}, {u"total"_s, u"2"_s}};

        const QList<Violation> found = templateViolations(model);
        // The four are expected in a fixed order: print options, variables, then the objects on
        // the page from first to last. The checks below rely on these positions.
        QCOMPARE(found.size(), 4);

        QCOMPARE(found[0].property, u"printOptions.copies"_s);
        // A page of -1 says that the violation belongs to no page.
        QCOMPARE(found[0].page, -1);
        QCOMPARE(found[0].message(), u"The print options: copies 0; allowed: 1 to 999."_s);

        QCOMPARE(found[1].property, u"variables"_s);
        // Of two clashing variables the later one is named, in its own spelling.
        QCOMPARE(found[1].subject, u"Variable \"total\""_s);

        QCOMPARE(found[2].property, u"font.pointSize"_s);
        // These indexes count from 0 and are for finding the object in the model. The texts count
        // from 1 and are for people, so index 0 goes with band 1.
        QCOMPARE((QList<int>{found[2].page, found[2].band, found[2].object}),
                 (QList<int>{0, 0, 0}));
        QCOMPARE(found[2].message(), u"Text \"Qty\" in master data band 1 on page \"Page1\": "
                                     u"font size 0.5 pt; allowed: 1 to 500 pt."_s);

        QCOMPARE(found[3].property, u"lineWidth"_s);
        QCOMPARE(found[3].object, 2);
        QCOMPARE(found[3].subject, u"Rectangle 3 in master data band 1 on page \"Page1\""_s);
        // Problem and allowed range are available separately, each with its unit, in addition to
        // the full sentence from message().
        QCOMPARE(found[3].problem, u"line width 150 mm"_s);
        QCOMPARE(found[3].allowed, u"0 to 100 mm"_s);

        // Both the full report and a default constructed one have to be free of violations, so a
        // new report can be saved before anything is set in it.
        QVERIFY(templateViolations(everything()).isEmpty());
        QVERIFY(templateViolations(ReportDefinition()).isEmpty());
    }

    // A save the reader would refuse is refused, and the good file it would have replaced stays
    // as it was and still loads; no temporary file is left beside it.
    void refusedSaveKeepsTheOldFile_data()
    {
        // The words are a part of the expected message with value and unit, so the rows also pin
        // how numbers are written.
        QTest::addColumn<QString>("what");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("words");
        QTest::newRow("0.5 pt font") << u"font size"_s << 0.5 << u"font size 0.5 pt"_s;
        QTest::newRow("900 pt font") << u"font size"_s << 900.0 << u"1 to 500 pt"_s;
        QTest::newRow("negative band height")
            << u"band height"_s << -1.0 << u"height -1 mm; allowed: 0 to 10000 mm"_s;
        // 2e7 mm has to appear with all its digits and not in exponent form.
        QTest::newRow("page of 20 km") << u"page width"_s << 2e7 << u"width 20000000 mm"_s;
        QTest::newRow("no copies") << u"copies"_s << 0.0 << u"copies 0"_s;
        // 40 + 50 is 90 mm on a page of 80 mm. The message must show both margins, since neither
        // is wrong by itself.
        QTest::newRow("margins leave no room")
            << u"right margin beside 40 mm on 80 mm"_s << 50.0 << u"margins of 40 + 50 mm"_s;
    }

    void refusedSaveKeepsTheOldFile()
    {
        QFETCH(QString, what);
        QFETCH(double, value);
        QFETCH(QString, words);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"KitchenOrder.fr3"_s);
        Report report;
        report.setDefinition(boundedReport());
        report.saveToFile(path);
        const QByteArray before = readAll(path);
        // readAll() gives an empty array on failure. Without this line, two failed readings would
        // count as an unchanged file.
        QVERIFY(!before.isEmpty());

        // The value is changed in the report that has just been saved, so the next save goes to
        // the same path and would replace the good file.
        setBounded(report.definition(), what, value);
        try {
            report.saveToFile(path);
            QFAIL("a template the reader refuses was saved");
        } catch (const ReportError& e) {
            QCOMPARE(e.kind(), ReportError::Kind::TemplateWriteFailed);
            QVERIFY2(e.message().contains(words), qPrintable(e.message()));
        }
        QCOMPARE(readAll(path), before);
        Report again;
        QCOMPARE(again.loadFromFile(path), Report::LoadResult::Loaded);
        QVERIFY(again.definition() == boundedReport());
        // Hidden entries are listed too, because a temporary file may have a name that starts with
        // a dot.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{u"KitchenOrder.fr3"_s});
    }

    // What a save writes is read back before it takes the old file's place; text that only
    // an escaped form carries through XML (line ends and tabs in attributes) survives.
    void saveReplacesTheFileWithWhatReadsBack()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"t.fr3"_s);
        Report report;
        report.setDefinition(boundedReport());
        report.saveToFile(path);
        // The group may read and others may not. A file created with common default rights would
        // give either both or neither, so this mix shows whether the rights were carried over.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ReadGroup);
        ReportDefinition changed = boundedReport();
        // CRLF, a tab and, in the next line, a lone CR: written raw into an attribute they would
        // be read back as blanks.
        changed.pages[0].name = u"two\r\nlines\tand a tab"_s;
        changed.pages[0].bands[0].condition = u"a\rb"_s;
        report.setDefinition(changed);
        report.saveToFile(path);
        Report again;
        QCOMPARE(again.loadFromFile(path), Report::LoadResult::Loaded);
        QVERIFY(again.definition() == changed);
        // The old file's permissions carry over to the new one.
        QCOMPARE(QFileInfo(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions(QFileDevice::ReadGroup));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{u"t.fr3"_s});

#ifdef Q_OS_UNIX
        // Saved through a link, the link stays and the file it names is replaced.
        const QString link = dir.filePath(u"link.fr3"_s);
        // A save that puts a new file in the place of the given path would turn the link into a
        // regular file and leave its target as it was. The link has to be followed first.
        QVERIFY(QFile::link(path, link));
        report.setDefinition(boundedReport());
        report.saveToFile(link);
        QVERIFY(QFileInfo(link).isSymLink());
        Report viaFile;
        // Loading goes through the target and not the link, which proves that the new content
        // arrived there. Before this save the target held the changed report, so the two cannot be
        // confused.
        QCOMPARE(viaFile.loadFromFile(path), Report::LoadResult::Loaded);
        QVERIFY(viaFile.definition() == boundedReport());
#endif
    }

    // Picture data as the base64 tool writes it (76 columns and a line feed), or with CRLF line
    // ends, indentation and blanks, reads as the same bytes.
    void wrappedBase64PicturesAreRead_data()
    {
        // 300 bytes that run through all 256 byte values, since the step 37 is odd. They start
        // with 11, 48 and 85. In base64 they make 400 characters without padding.
        QByteArray image;
        for (int i = 0; i < 300; ++i)
            image.append(char((i * 37 + 11) & 0xff));
        const QByteArray base64 = image.toBase64();
        // Cuts the base64 text into pieces of the given width, with the indent before and the line
        // end after each. At 76 columns the 400 characters give five full lines and one of 20,
        // since mid() stops at the end of the data.
        auto wrapped = [&](qsizetype width, const QByteArray& lineEnd, const QByteArray& indent) {
            QByteArray out;
            for (qsizetype at = 0; at < base64.size(); at += width)
                out += indent + base64.mid(at, width) + lineEnd;
            return out;
        };
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("image");
        QTest::newRow("one line") << base64 << image;
        QTest::newRow("76 columns, LF") << wrapped(76, "\n", "") << image;
        QTest::newRow("76 columns, CRLF") << wrapped(76, "\r\n", "") << image;
        QTest::newRow("64 columns, CRLF, indented")
            << "\r\n" + wrapped(64, "\r\n", "        ") + "      " << image;
        // A blank and a tab after every four characters, and a blank before them: white space may
        // stand anywhere between the groups, not only at line ends.
        QTest::newRow("blanks and tabs") << wrapped(4, " \t", " ") << image;
        // Content of nothing but white space is a picture without data and not an error.
        QTest::newRow("empty") << QByteArray("\n  \n") << QByteArray();
    }

    void wrappedBase64PicturesAreRead()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, image);
        // The document around the picture uses CRLF as well. An XML parser hands line ends on as
        // LF, so this is how a file with CRLF throughout arrives.
        const QByteArray xml = "<?xml version=\"1.0\"?>\r\n<kalvoReport version=\"1\">\r\n"
                               "  <page>\r\n    <band kind=\"reportTitle\">\r\n"
                               "      <picture name=\"Logo\">" +
                               content +
                               "</picture>\r\n    </band>\r\n  </page>\r\n</kalvoReport>\r\n";
        const ReportDefinition r = readTemplate(xml);
        const auto& picture = std::get<PictureObject>(r.pages[0].bands[0].objects[0].content);
        QCOMPARE(picture.data, image);
    }

    void picturesAreBounded()
    {
        const QByteArray head = "<kalvoReport version=\"1\"><page><band kind=\"reportTitle\">"
                                "<picture name=\"Logo\">";
        const QByteArray tail = "</picture></band></page></kalvoReport>";
        // White space is skipped, but other characters outside the base64 alphabet are not: a
        // letter beyond ASCII in the first text and an asterisk in the second. Skipping them too
        // would give a picture with wrong bytes and no message.
        for (const QByteArray& bad : {QByteArray("QUJD\nRA=\xc3\xa9"), QByteArray("QU JD\n*A==")}) {
            try {
                readTemplate(head + bad + tail);
                QFAIL(bad.constData());
            } catch (const ReportError& e) {
                QVERIFY2(e.message().contains(u"base64"_s), qPrintable(e.message()));
            }
        }

        // Exactly at the limit the picture must pass both ways. As base64, 4 MiB take about 5.6
        // million characters, well below the 16 MiB allowed for a file, so the file limit does not
        // get in the way.
        const QByteArray largest(bounds::kMaxPictureBytes, 'x');
        ReportDefinition model = boundedReport();
        model.pages[0].bands[0].objects.append(
            ReportObject{u"Logo"_s, QRectF(0, 0, 10, 10), PictureObject{largest, true}});
        const QByteArray xml = writeTemplate(model);
        QVERIFY(readTemplate(xml) == model);

        auto& picture = std::get<PictureObject>(model.pages[0].bands[0].objects[3].content);
        // One byte more than allowed, and the object is otherwise unchanged.
        picture.data.append('x');
        const QList<Violation> found = templateViolations(model);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].property, u"data"_s);
        QCOMPARE(found[0].allowed, u"at most 4 MiB"_s);
        QVERIFY_THROWS_EXCEPTION(ReportError, writeTemplate(model));
        // The writer has just refused this picture, so the file for the reader is made from the
        // valid one by exchanging the base64 text. This needs the writer to put that text out in
        // one unbroken run, or there would be nothing to find.
        QByteArray tooLarge = xml;
        tooLarge.replace(largest.toBase64(), picture.data.toBase64());
        try {
            readTemplate(tooLarge);
            QFAIL("a picture over the limit was read");
        } catch (const ReportError& e) {
            QVERIFY2(e.message().contains(u"larger than 4 MiB"_s), qPrintable(e.message()));
        }
    }

#ifdef Q_OS_UNIX
    // Anything but a regular file of a template's size is refused at once: a FIFO without a
    // writer, a device, a link to one, a folder, a file beyond the limit. None is waited on
    // or read whole.
    void onlyRegularFilesOfATemplatesSizeAreRead_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("words");
        // The kind is kept as an int in the table, and the test converts the kind of the caught
        // error in the same way before comparing.
        const int unreadable = int(ReportError::Kind::TemplateUnreadable);
        QTest::newRow("directory") << u"directory"_s << unreadable << u"is a directory"_s;
        QTest::newRow("fifo") << u"fifo"_s << unreadable << u"is not a regular file"_s;
        QTest::newRow("link to a fifo")
            << u"link to fifo"_s << unreadable << u"is not a regular file"_s;
        // This device never reports an end, so reading until the end would not finish. The type of
        // the file has to be settled first, after following the link.
        QTest::newRow("link to /dev/zero")
            << u"link to /dev/zero"_s << unreadable << u"is not a regular file"_s;
        QTest::newRow("/dev/zero") << u"/dev/zero"_s << unreadable << u"is not a regular file"_s;
        QTest::newRow("one byte over 16 MiB")
            << u"over the limit"_s << unreadable << u"is larger than 16 MiB"_s;
        // At the limit the file is read; sixteen mebibytes of zeros are no template.
        QTest::newRow("16 MiB exactly")
            << u"at the limit"_s << int(ReportError::Kind::TemplateDamaged) << u"damaged"_s;
    }

    void onlyRegularFilesOfATemplatesSizeAreRead()
    {
        QFETCH(QString, kind);
        QFETCH(int, error);
        QFETCH(QString, words);
        QTemporaryDir dir;
        // Most kinds create their entry under this path. Only the device itself replaces the path,
        // as it exists already.
        QString path = dir.filePath(u"KitchenOrder.fr3"_s);
        const QString fifo = dir.filePath(u"fifo"_s);
        if (kind == u"directory") {
            QVERIFY(QDir(dir.path()).mkdir(u"KitchenOrder.fr3"_s));
        } else if (kind == u"fifo") {
            // The system call takes bytes, so the name is converted to the encoding of the file
            // system.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        } else if (kind == u"link to fifo") {
            // The FIFO gets a name of its own, and the template path becomes a link to it.
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
            QVERIFY(QFile::link(fifo, path));
        } else if (kind == u"link to /dev/zero") {
            QVERIFY(QFile::link(u"/dev/zero"_s, path));
        } else if (kind == u"/dev/zero") {
            path = u"/dev/zero"_s;
        } else {
            // Serves both sizes. The comparison in the resize counts as 1 when it is true, so the
            // file is either exactly at the limit or one byte over.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Sparse: no 16 MiB are written to the disk.
            QVERIFY(file.resize(bounds::kMaxTemplateFileBytes + (kind == u"over the limit")));
        }

        Report report;
        report.setDefinition(everything());
        try {
            report.loadFromFile(path);
            QFAIL("something that is no template file was loaded");
        } catch (const ReportError& e) {
            QCOMPARE(int(e.kind()), error);
            QVERIFY2(e.message().contains(words), qPrintable(e.message()));
            // The message has to name the path that was asked for. absoluteFilePath() does not
            // resolve links, so for a link this is the link and not its target.
            QVERIFY2(e.message().contains(QFileInfo(path).absoluteFilePath()),
                     qPrintable(e.message()));
        }
        QVERIFY(report.definition() == ReportDefinition());
    }
#endif

    // Pins the values a new page and a new text start with: A4 upright, 210 by 297 mm, with 10 mm
    // margins, and Arial at 10 pt. boundedReport() builds on the same page, so a change here can
    // also affect the rows of the limit tests.
    void newReportDefaults()
    {
        const Page page = newDefaultPage();
        QCOMPARE(page.paper, QStringLiteral("A4"));
        QCOMPARE(page.width, 210.0);
        QCOMPARE(page.height, 297.0);
        QCOMPARE(page.orientation, Orientation::Portrait);
        QCOMPARE(page.margins, (Margins{10, 10, 10, 10}));
        const TextObject t = newDefaultText();
        QCOMPARE(t.font.family, QStringLiteral("Arial"));
        QCOMPARE(t.font.pointSize, 10.0);
    }
};

// Starts the tests with a core application only, so they run without a display. The moc output is
// included after it because a class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TemplateTest)
#include "tst_template.moc"
