/*
 * Prepares one kitchen ticket from three staged rows and follows it through page layout, PDF
 * export, image rendering and the document handed to printing. QtTest runs initTestCase first; it
 * fills m_data and prepares m_report, whose pages most later slots read without changing them.
 * Slots that need other input build their own pages or report. PDFs are judged from outside by
 * running pdftotext and pdfinfo, so both tools must be installed, and KALVO_SOURCE_DIR must point
 * at the source tree that holds the template.
 */
#include "ReportTestSupport.h"
#include "report/Render.h"
#include "report/Report.h"
#include "report/ReportPrinting.h"
#include "report/print/PrintErrors.h"

#include <QBuffer>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace kalvo::report;
using namespace kalvo::report::test;
using namespace Qt::StringLiterals;

namespace {

// A failure comes back as text in angle brackets instead of an exception, so the caller's
// comparison fails and shows the tool's error output. A program that cannot be started, or that is
// still running after 30 seconds, takes the same path.
QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return u"<%1 failed: %2>"_s.arg(program, QString::fromUtf8(p.readAllStandardError()));
    return QString::fromUtf8(p.readAllStandardOutput());
}

// An unreadable file gives the same empty array as an empty one, so a caller must first establish
// that the file has content.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList nonEmptyLines(const QString& text)
{
    QStringList lines;
    for (const QString& l : text.split(u'\n')) {
        // Collapses the column padding of pdftotext, so a quantity and a name set far apart become
        // "1.5 Nasi Goreng". The form feed that ends a page counts as white space too and leaves
        // no line of its own.
        const QString s = l.simplified();
        if (!s.isEmpty())
            lines.append(s);
    }
    return lines;
}

} // namespace

// The default kitchen ticket from resources/, prepared from staged lines and written as the
// PDF the print job sends.
class TicketTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_data.setFieldNames(stagingFields());
        // The first two rows share invoice 501 and the third opens 502, so the expected text has
        // two invoice headers over three items.
        m_data.appendRow(stagingRow(u"Nasi Goreng"_s, 1.5, 501, u"INV-0501"_s,
                                    u"no chili, extra egg"_s, u"Budi Santoso"_s, u"12"_s,
                                    u"Rina"_s));
        // The null note must leave no line under the item.
        m_data.appendRow(stagingRow(u"Es Teh Manis"_s, 2, 501, u"INV-0501"_s, QString(),
                                    u"Budi Santoso"_s, u"12"_s, u"Rina"_s));
        m_data.appendRow(stagingRow(u"Sate Ayam"_s, 3, 502, u"INV-0502"_s, u"well done"_s,
                                    u"Ani O'Neil"_s, u"Garden 3"_s, u"Joko"_s));

        const QString path =
            qEnvironmentVariable("KALVO_SOURCE_DIR") + u"/resources/KitchenOrder.fr3"_s;
        QCOMPARE(m_report.loadFromFile(path), Report::LoadResult::Loaded);
        m_report.printOptions().printerName = u"Kitchen"_s;
        m_report.printOptions().showDialog = false;
        // The inner quotes belong to the value's syntax; the ticket shows the time without them.
        m_report.setVariable(u"PrintTime"_s, u"'05-Sep-2019 14:07'"_s);
        m_report.setVariable(u"PrinterName"_s, u"'Kitchen'"_s);
        // The report gets a pointer to m_data, and preparing comes last because it needs the
        // variables and the rows in place.
        m_report.registerDataset(u"OrderItem"_s, &m_data);
        m_report.prepare();
    }

    void oneContinuousPageOn80mm()
    {
        const auto& pages = m_report.preparedPages();
        QCOMPARE(pages.size(), 1);
        QCOMPARE(pages[0].sizeMm.width(), 80.0);
        const PreparedBand& last = pages[0].bands.last();
        // The roll page ends 10 mm, the bottom margin, below its last band.
        QCOMPARE(pages[0].sizeMm.height(), last.top + last.height + 10.0);
        QCOMPARE(m_report.jobTitle(), u"Kitchen Order"_s);
    }

    void pdfShowsTheLinesInOrder()
    {
        const QString pdf = m_dir.filePath(u"ticket.pdf"_s);
        exportPdf(m_report.preparedPages(), pdf, m_report.jobTitle());
        if (const QString keep = qEnvironmentVariable("KALVO_KEEP_TICKET"); !keep.isEmpty()) {
            // QFile::copy does not overwrite, so a ticket kept from an earlier run has to go
            // first.
            QFile::remove(keep);
            QFile::copy(pdf, keep);
        }

        // With -layout, text standing side by side stays on one line, which keeps each quantity
        // with its item; "-" sends the result to standard output.
        const QStringList lines = nonEmptyLines(run(u"pdftotext"_s, {u"-layout"_s, pdf, u"-"_s}));
        const QStringList expected{
            u"KITCHEN ORDER"_s,     u"05-Sep-2019 14:07"_s,   u"Invoice: INV-0501"_s,
            u"Room: 12"_s,          u"Guest: Budi Santoso"_s, u"Salesman: Rina"_s,
            u"1.5 Nasi Goreng"_s,   u"no chili, extra egg"_s, u"2 Es Teh Manis"_s,
            u"Invoice: INV-0502"_s, u"Room: Garden 3"_s,      u"Guest: Ani O'Neil"_s,
            u"Salesman: Joko"_s,    u"3 Sate Ayam"_s,         u"well done"_s};
        QCOMPARE(lines, expected);

        const QString info = run(u"pdfinfo"_s, {pdf});
        QVERIFY2(info.contains(u"Pages:           1"_s), qPrintable(info));
        QVERIFY2(info.contains(u"Title:           Kitchen Order"_s), qPrintable(info));
        // 80 mm = 226.77 pt; the height is the content's.
        const QRegularExpression size(u"Page size:\\s+([0-9.]+) x ([0-9.]+) pts"_s);
        const auto m = size.match(info);
        QVERIFY2(m.hasMatch(), qPrintable(info));
        QVERIFY(qAbs(m.captured(1).toDouble() - 80 / 25.4 * 72) < 0.5);
        const double heightMm = m.captured(2).toDouble() / 72 * 25.4;
        QVERIFY2(qAbs(heightMm - m_report.preparedPages()[0].sizeMm.height()) < 0.5,
                 qPrintable(QString::number(heightMm)));
    }

    void pagesOfDifferentSizesKeepTheirOwnSize()
    {
        PreparedPage a4;
        a4.sizeMm = QSizeF(210, 297);
        PreparedPage roll;
        roll.sizeMm = QSizeF(80, 123.4);
        const QString pdf = m_dir.filePath(u"mixed.pdf"_s);
        exportPdf({a4, roll}, pdf, u"mixed"_s);
        // Given a page range, pdfinfo prints a numbered size line for each page instead of a
        // single "Page size" line.
        const QString info = run(u"pdfinfo"_s, {u"-f"_s, u"1"_s, u"-l"_s, u"2"_s, pdf});
        // Qt's PDF writer gives page boxes in whole points: within half a point of the size.
        const QRegularExpression size(u"Page +(\\d) size: +([0-9.]+) x ([0-9.]+) pts"_s);
        QList<QSizeF> sizes;
        for (auto it = size.globalMatch(info); it.hasNext();) {
            const auto m = it.next();
            sizes.append(QSizeF(m.captured(2).toDouble(), m.captured(3).toDouble()));
        }
        // Guards the indexing below if pdfinfo failed or its lines did not match.
        QCOMPARE(sizes.size(), 2);
        const QList<QSizeF> expected{a4.sizeMm, roll.sizeMm};
        for (int i = 0; i < 2; ++i) {
            QVERIFY2(qAbs(sizes[i].width() - expected[i].width() / 25.4 * 72) <= 0.5,
                     qPrintable(info));
            QVERIFY2(qAbs(sizes[i].height() - expected[i].height() / 25.4 * 72) <= 0.5,
                     qPrintable(info));
        }
    }

    // An item name longer than its column breaks inside the word and stays on the paper: the
    // kitchen must read all of it.
    void longWordStaysOnThePaper()
    {
        // Forty letters with no space, so there is no ordinary place to break the line.
        const QString word = u"NASIGORENGSPECIALEXTRAPEDASTELURMATASAPI"_s;
        MemoryDataset data(stagingFields());
        data.appendRow(stagingRow(word, 1, 1, u"INV-1"_s));
        Report report;
        QCOMPARE(report.loadFromFile(qEnvironmentVariable("KALVO_SOURCE_DIR") +
                                     u"/resources/KitchenOrder.fr3"_s),
                 Report::LoadResult::Loaded);
        report.setVariable(u"PrintTime"_s, u"'05-Sep-2019 14:07'"_s);
        report.registerDataset(u"OrderItem"_s, &data);
        report.prepare();
        const PreparedPage& page = report.preparedPages()[0];
        for (const PreparedItem& item : page.items) {
            // The small tolerance absorbs floating-point rounding for text that ends exactly at
            // the paper's edge.
            if (item.kind == PreparedItem::Kind::Text)
                QVERIFY(item.rect.right() <= page.sizeMm.width() + 1e-9);
        }
        const QString pdf = m_dir.filePath(u"long.pdf"_s);
        exportPdf(report.preparedPages(), pdf, report.jobTitle());
        QString text = run(u"pdftotext"_s, {pdf, u"-"_s});
        // The breaks inside the word come out as line ends; with all white space removed, the word
        // must be found whole.
        text.remove(QRegularExpression(u"\\s"_s));
        QVERIFY2(text.contains(word), qPrintable(text));
    }

    void previewImageHasThePageSizeAndInk()
    {
        const PreparedPage& page = m_report.preparedPages()[0];
        const QImage image = renderPageToImage(page, 96);
        // 80 mm at 96 dpi is 302.4, so 302 pixels.
        QCOMPARE(image.width(), qRound(80 / 25.4 * 96));
        QCOMPARE(image.height(), qRound(page.sizeMm.height() / 25.4 * 96));
        // The title's band holds dark pixels, the bottom margin none.
        auto darkIn = [&](int top, int bottom) {
            // Counts pixels darker than mid-grey in the rows from top up to, but not including,
            // bottom.
            int dark = 0;
            for (int y = top; y < bottom; ++y)
                for (int x = 0; x < image.width(); ++x)
                    dark += qGray(image.pixel(x, y)) < 128;
            return dark;
        };
        QVERIFY(darkIn(0, qRound(15 / 25.4 * 96)) > 50);
        // Looks at the last 9 mm (34 rows) of the 10 mm margin, so rounding at the last band's
        // edge cannot bring ink into the count.
        QCOMPARE(darkIn(image.height() - qRound(9 / 25.4 * 96), image.height()), 0);
    }

    // Nothing to export is an error, not an empty file, and a refused export leaves no file
    // behind and an old one as it was; the checks are the print job's.
    void refusedExportWritesNothing()
    {
        // A directory of its own, because the listing below must show nothing but old.pdf.
        QTemporaryDir dir;
        const QString fresh = dir.filePath(u"none.pdf"_s);
        QVERIFY_THROWS_EXCEPTION(PrintError, exportPdf({}, fresh, u"Empty"_s));
        QVERIFY(!QFileInfo::exists(fresh));

        const QString old = dir.filePath(u"old.pdf"_s);
        exportPdf(m_report.preparedPages(), old, m_report.jobTitle());
        const QByteArray before = readAll(old);
        // Proves there is real content to preserve; two failed reads would also compare equal.
        QVERIFY(before.startsWith("%PDF-"));
        QVERIFY_THROWS_EXCEPTION(PrintError, exportPdf({}, old, u"Empty"_s));
        QCOMPARE(readAll(old), before);
        // A page longer than a PDF page can be, refused as printing refuses it.
        PreparedPage tooLong;
        // 6000 mm is over the 5080 mm (14400 pt) a side that a PDF page can have.
        tooLong.sizeMm = QSizeF(80, 6000);
        QVERIFY_THROWS_EXCEPTION(PrintError, exportPdf({tooLong}, old, u"Long"_s));
        QCOMPARE(readAll(old), before);
        // Hidden entries are listed too, so a leftover temporary file with a dotted name would
        // show.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{u"old.pdf"_s});

        // The overload that writes to a device must refuse before its first byte, since what is
        // written there cannot be taken back.
        QBuffer buffer;
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        QVERIFY_THROWS_EXCEPTION(PrintError, exportPdf({}, buffer, u"Empty"_s));
        QVERIFY(buffer.data().isEmpty());
    }

    void printDocumentPaintsTheSamePage()
    {
        const PrintDocument doc = printDocumentFor(m_report);
        QCOMPARE(doc.title, u"Kitchen Order"_s);
        QCOMPARE(doc.pageCount, 1);
        const QSizeF size = doc.pageSizeMm(0);
        QCOMPARE(size, m_report.preparedPages()[0].sizeMm);

        // A receipt printer's resolution: the page comes out the same as the preview.
        const double dpi = 203;
        // 80 mm at 203 dpi is 639 dots. QImage's comparison includes size and format, so both have
        // to match what renderPageToImage returns.
        QImage printed(qRound(size.width() / 25.4 * dpi), qRound(size.height() / 25.4 * dpi),
                       QImage::Format_ARGB32_Premultiplied);
        // QPainter takes the resolution for fonts sized in points from the image, so it is set
        // before painting: 203 dpi is 7992 dots per metre.
        printed.setDotsPerMeterX(qRound(dpi / 0.0254));
        printed.setDotsPerMeterY(qRound(dpi / 0.0254));
        // A new QImage holds uninitialised memory; without the fill the comparison would read
        // random pixels.
        printed.fill(Qt::white);
        {
            // The block ends the painter before the image is compared.
            QPainter painter(&printed);
            doc.paintPage(painter, 0);
        }
        QCOMPARE(printed, renderPageToImage(m_report.preparedPages()[0], dpi));
    }

private:
    QTemporaryDir m_dir;
    // Declared before m_report and so destroyed after it, which keeps the registered pointer valid
    // for the report's whole life.
    MemoryDataset m_data;
    Report m_report;
};

QTEST_MAIN(TicketTest)
#include "tst_ticket.moc"
