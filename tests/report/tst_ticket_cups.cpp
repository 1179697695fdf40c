// The default kitchen ticket printed through the real CUPS of the test fixture: what the
// kitchen printer receives is one job holding an 80 mm page with the ticket's lines.

#include "ReportTestSupport.h"
#include "report/Report.h"
#include "report/ReportPrinting.h"
#include "report/print/PrinterRegistry.h"
#include "support/CupsCapture.h"

#include <QtTest>

using namespace kalvo::report;
using namespace kalvo::report::test;
using namespace kalvo::test;
using namespace Qt::StringLiterals;

class TicketCupsTest : public QObject
{
    Q_OBJECT

    QString templatePath() const
    {
        return qEnvironmentVariable("KALVO_SOURCE_DIR") + u"/resources/KitchenOrder.fr3"_s;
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
