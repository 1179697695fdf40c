#include "ReportTestSupport.h"
#include "report/Report.h"
#include "report/ReportError.h"
#include "report/TemplateFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace kalvo::report;
using namespace kalvo::report::test;

Q_DECLARE_METATYPE(kalvo::report::ReportError::Kind)

namespace {

// Every kind of value the format holds, none of them at its default.
ReportDefinition everything()
{
    ReportDefinition r;
    r.name = QStringLiteral("Kitchen \"Order\" <test> & more");
    r.printOptions.copies = 3;
    r.printOptions.collate = false;
    r.printOptions.pageRange = QStringLiteral("1,3-5");
    r.printOptions.pageSet = PrintOptions::PageSet::Even;
    r.printOptions.reverse = true;
    r.printOptions.showDialog = false;
    r.printOptions.printerName = QStringLiteral("EPSON TM-T82 ReceiptSA4");
    r.datasets = {QStringLiteral("OrderItem"), QStringLiteral("Other")};
    r.variables = {{QStringLiteral("PrintTime"), QStringLiteral("'05-Sep-2019 14:07'")},
                   {QStringLiteral("Multi"), QStringLiteral("line one\r\nline two\n\ttabbed")}};
    r.script = QStringLiteral("function twice(x) {\n  return x * 2; // < & >\n}\n");

    Page a4 = newDefaultPage(QStringLiteral("A4Page"));
    a4.orientation = Orientation::Landscape;
    a4.width = 297;
    a4.height = 210;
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
    to.frame = {true, false, true, true, 0.35, QColor(0xff, 0, 0, 0x80)};
    title.objects.append(t);
    title.objects.append(ReportObject{QStringLiteral("Line1"), QRectF(0, 10, 50, 0),
                                      LineObject{0.5, QColor(Qt::blue)}});
    title.objects.append(ReportObject{QStringLiteral("Rect1"), QRectF(3, 4, 5, 6),
                                      RectObject{0, QColor(Qt::green), QColor(Qt::yellow)}});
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
    roll.height = 0;
    roll.continuous = true;
    roll.margins = {0, 0, 0, 0};
    r.pages = {a4, roll};
    return r;
}

QString sourceFile(const QString& relative)
{
    return qEnvironmentVariable("KALVO_SOURCE_DIR") + u'/' + relative;
}

void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

} // namespace

class TemplateTest : public QObject
{
    Q_OBJECT

private slots:
    void roundTripKeepsEveryValue()
    {
        const ReportDefinition original = everything();
        const QByteArray xml = writeTemplate(original);
        const ReportDefinition back = readTemplate(xml);
        QCOMPARE(back.printOptions, original.printOptions);
        QCOMPARE(back.variables, original.variables);
        QCOMPARE(back.script, original.script);
        QCOMPARE(back.pages.size(), original.pages.size());
        QCOMPARE(back.pages[0].bands[0].objects, original.pages[0].bands[0].objects);
        QVERIFY(back == original);
        QCOMPARE(writeTemplate(back), xml);
    }

    // Colour spellings finer or shorter than the file's own #rrggbb read as what saving writes,
    // so a template read and saved by the designer is the template that was read.
    void colourSpellingsReadAsTheyAreSaved_data()
    {
        QTest::addColumn<QString>("spelling");
        QTest::addColumn<QString>("saved");
        QTest::newRow("12 bits a channel")
            << QStringLiteral("#007770000") << QStringLiteral("#007700");
        QTest::newRow("short") << QStringLiteral("#abc") << QStringLiteral("#aabbcc");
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
        QVERIFY(readTemplate(written) == first);
    }

    void saveThenLoadThroughFiles()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("KitchenOrder.fr3"));
        Report report;
        report.setDefinition(everything());
        report.saveToFile(path);
        QCOMPARE(report.fileName(), QFileInfo(path).absoluteFilePath());

        Report other;
        QCOMPARE(other.loadFromFile(path), Report::LoadResult::Loaded);
        QVERIFY(other.definition() == everything());
        QCOMPARE(other.fileName(), QFileInfo(path).absoluteFilePath());
    }

    void defaultTicketRoundTrips()
    {
        Report report;
        QCOMPARE(report.loadFromFile(sourceFile(QStringLiteral("resources/KitchenOrder.fr3"))),
                 Report::LoadResult::Loaded);
        QCOMPARE(report.definition().datasets, QStringList{QStringLiteral("OrderItem")});
        QCOMPARE(report.definition().variables.size(), 1);
        QCOMPARE(report.definition().variables[0].name, QStringLiteral("PrintTime"));
        QVERIFY(report.definition().pages[0].continuous);
        QCOMPARE(report.definition().pages[0].width, 80.0);

        QTemporaryDir dir;
        const QString copy = dir.filePath(QStringLiteral("copy.fr3"));
        report.saveToFile(copy);
        Report again;
        again.loadFromFile(copy);
        QVERIFY(again.definition() == report.definition());
    }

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
        QTest::newRow("bad number") << head + "  <page width=\"80\">\n"
                                              "    <band kind=\"masterData\" height=\"12,5\"/>\n"
                                              "  </page>\n</kalvoReport>\n"
                                    << 4 << QStringLiteral("not a number");
        QTest::newRow("number out of range")
            << head + "  <page width=\"80\">\n    <band kind=\"masterData\" height=\"-3\"/>\n"
                      "  </page>\n</kalvoReport>\n"
            << 4 << QStringLiteral("out of range");
        QTest::newRow("infinite number") << head + "  <page width=\"inf\"/>\n</kalvoReport>\n"
                                         << 3 << QStringLiteral("not a number");
        QTest::newRow("bad flag") << head + "  <page width=\"80\">\n"
                                            "    <band kind=\"masterData\" canGrow=\"yes\"/>\n"
                                            "  </page>\n</kalvoReport>\n"
                                  << 4 << QStringLiteral("true or false");
        QTest::newRow("unknown band kind")
            << head + "  <page>\n    <band kind=\"sideBar\"/>\n  </page>\n</kalvoReport>\n"
            << 4 << QStringLiteral("unknown band kind");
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
        QTest::newRow("margins leave no room")
            << head +
                   "  <page width=\"80\" marginLeft=\"40\" marginRight=\"40\"/>\n</kalvoReport>\n"
            << 3 << QStringLiteral("no room");
        QTest::newRow("bad colour") << head + "  <page>\n    <band kind=\"reportTitle\">\n"
                                              "      <line color=\"blue\"/>\n"
                                              "    </band>\n  </page>\n</kalvoReport>\n"
                                    << 5 << QStringLiteral("not a colour");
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
            const QByteArray lineText = xml.split('\n').value(line - 1);
            QVERIFY2(e.column() >= 0 && e.column() <= lineText.size() + 1,
                     qPrintable(QString::number(e.column())));
            QVERIFY2(e.message().contains(words, Qt::CaseInsensitive), qPrintable(e.message()));
            QVERIFY2(e.message().contains(
                         QStringLiteral("line %1, column %2").arg(line).arg(e.column())),
                     qPrintable(e.message()));
        }
    }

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
        QCOMPARE(report.printOptions().printerName, QStringLiteral("Default"));
        QVERIFY(report.printOptions().showDialog);

        // Asked to, the load says so with an error.
        report.setDefinition(everything());
        try {
            report.loadFromFile(dir.filePath(QStringLiteral("Missing.fr3")), true);
            QFAIL("a missing file raised nothing");
        } catch (const ReportError& e) {
            QCOMPARE(e.kind(), ReportError::Kind::TemplateNotFound);
            QVERIFY(e.message().contains(QStringLiteral("Missing.fr3")));
        }
        QVERIFY(report.definition() == ReportDefinition());
    }

    void loadResetsPrintOptionsBeforeReadingTheFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("t.fr3"));
        writeFile(path, "<kalvoReport version=\"1\" name=\"T\">\n"
                        "  <printOptions copies=\"2\"/>\n</kalvoReport>\n");
        Report report;
        report.printOptions().showDialog = false;
        report.printOptions().printerName = QStringLiteral("Bar");
        report.printOptions().reverse = true;
        report.setVariable(QStringLiteral("Old"), QStringLiteral("1"));
        QCOMPARE(report.loadFromFile(path), Report::LoadResult::Loaded);
        PrintOptions expected;
        expected.copies = 2;
        QCOMPARE(report.printOptions(), expected);
        QVERIFY(report.definition().variables.isEmpty());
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
        QVERIFY(report.definition() == ReportDefinition());

#ifdef Q_OS_UNIX
        if (geteuid() != 0) { // root reads any file; the folder case above still ran
            const QString path = dir.filePath(QStringLiteral("locked.fr3"));
            writeFile(path, writeTemplate(everything()));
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
        QVERIFY(report.preparedPages().isEmpty());
    }

    void saveRefusesTextATemplateCannotHoldAndKeepsTheOldFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("t.fr3"));
        Report report;
        report.setDefinition(everything());
        report.saveToFile(path);
        const QByteArray before = [&] {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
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
        QCOMPARE(report.definition().variables.size(), 1);
        QCOMPARE(report.definition().variables[0].name, QStringLiteral("PrintTime"));
        QCOMPARE(report.variable(QStringLiteral("PRINTTIME")), QStringLiteral("'b'"));
        report.setVariable(QStringLiteral("Other"), QStringLiteral("1"));
        QCOMPARE(report.definition().variables.size(), 2);
    }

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

QTEST_GUILESS_MAIN(TemplateTest)
#include "tst_template.moc"
