// File -> Recent Tickets: the tickets kept, newest first; Preview shows a ticket's pages;
// Reprint sends them again, headed, to the printer chosen, through the fixture's CUPS.

#include "dispatch/ProblemList.h"
#include "dispatch/TicketArchive.h"
#include "dispatch/TicketFollower.h"
#include "dispatch/ui/RecentTicketsForm.h"
#include "report/designer/PreviewWindow.h"
#include "report/print/JobWatcher.h"
#include "report/print/PrinterRegistry.h"
#include "support/CupsJobs.h"
#include "support/TemporaryQueue.h"
#include "support/TicketPages.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

using namespace kalvo;
using namespace kalvo::test;
using dispatch::ArchivedPages;
using dispatch::ArchivedTicket;

namespace {

// Builds the record the tests archive: a ticket already printed, on the printer it was meant for.
// The id is left alone because archive.add hands it out. The state matters to the checks, since
// the list's column 6 is expected to read "printed" for these tickets.
ArchivedTicket ticket(const QString& printer, const QString& invoices, int job)
{
    ArchivedTicket t;
    t.sentAt = QDateTime::currentDateTime();
    t.printer = printer;
    t.printerUsed = printer;
    t.invoices = invoices;
    t.lines = 2;
    t.jobId = job;
    t.state = ArchivedTicket::State::Printed;
    return t;
}

} // namespace

// Each test builds its own archive, follower and dialog, then checks the dialog through its table,
// printer box and result label. Only the first sends a job to CUPS; the second changes the archive
// behind an open dialog.
class TestRecentTickets : public QObject
{
    Q_OBJECT

private slots:
    // A QSKIP here skips every test in the class, including the one that prints nothing.
    void initTestCase()
    {
        if (!cupsFixtureRunning())
            QSKIP("needs the CUPS fixture (scripts/fixtures/cups.sh)");
    }

    void listPreviewAndReprint()
    {
        // Declared first so that it is destroyed last, after the dialog and the follower that
        // print to it.
        TemporaryQueue spare(QStringLiteral("Spare"), true);
        QVERIFY(spare.created());
        dispatch::TicketArchive archive;
        archive.open(QString());
        const qint64 soup = archive.add(ticket(QStringLiteral("Kitchen"), QStringLiteral("INV-1"), 11),
                                        ticketPagesWith(QStringLiteral("Soup")));
        // Added second, so Tea takes row 0 and Soup row 1 in the checks below.
        archive.add(ticket(QStringLiteral("Bar"), QStringLiteral("INV-2"), 12),
                    ticketPagesWith(QStringLiteral("Tea")));
        dispatch::ProblemList problems;
        report::JobWatcher watcher;
        report::PrinterRegistry registry(report::systemPrinterSource());
        dispatch::TicketFollower follower(watcher, registry, problems, archive);
        follower.setTiming({std::chrono::seconds(30), std::chrono::milliseconds(200)});

        dispatch::TfrmRecentTickets dialog(archive, follower,
                                           {QStringLiteral("Bar"), QStringLiteral("Kitchen"),
                                            QStringLiteral("Spare")});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Newest first, the newest selected, its own printer offered.
        QCOMPARE(dialog.grdTickets->rowCount(), 2);
        QCOMPARE(dialog.grdTickets->item(0, 3)->text(), QStringLiteral("INV-2"));
        QCOMPARE(dialog.grdTickets->item(1, 6)->text(), QStringLiteral("printed"));
        QCOMPARE(dialog.cbPrinter->currentText(), QStringLiteral("Bar"));
        // Picks the older ticket, so preview and reprint have to follow the selection and not just
        // take the top row.
        dialog.selectId(soup);
        QCOMPARE(dialog.cbPrinter->currentText(), QStringLiteral("Kitchen"));

        dialog.previewSelected();
        // Finds the window only because the dialog is among its ancestors in the object tree.
        auto* preview = dialog.findChild<report::designer::PreviewWindow*>();
        QVERIFY(preview);
        QCOMPARE(preview->pageCount(), 1);
        preview->close();

        // Reprint on Spare, chosen at the keyboard.
        dialog.cbPrinter->setFocus();
        // End goes to the last entry of the box, so this relies on Spare being last in the list
        // given to the dialog.
        QTest::keyClick(dialog.cbPrinter, Qt::Key_End);
        QCOMPARE(dialog.cbPrinter->currentText(), QStringLiteral("Spare"));
        // Read before the click, so that jobIdsSince returns the reprint's job and no earlier one.
        const int since = lastJobId();
        QTest::mouseClick(dialog.btnReprint, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.lblResult->text().startsWith(QStringLiteral("The reprint went")), 20000);
        // The reprint is a ticket of its own at the top; the original counts it.
        QTRY_COMPARE_WITH_TIMEOUT(dialog.grdTickets->rowCount(), 3, 5000);
        // The new ticket pushes the others down: reprint in row 0, Tea in row 1, Soup from row 1
        // to row 2.
        QCOMPARE(dialog.grdTickets->item(0, 1)->text(), QStringLiteral("Spare (reprint)"));
        QCOMPARE(dialog.grdTickets->item(2, 6)->text(), QStringLiteral("printed, reprinted"));
        // The selection has to follow the ticket's id: Soup has changed rows, and keeping row 1
        // would now select Tea.
        QCOMPARE(dialog.selectedId(), soup);
        const QList<int> jobs = jobIdsSince(since);
        // A failed QCOMPARE leaves the test, so jobs[0] below is never read from an empty list.
        QCOMPARE(jobs.size(), 1);
        // The final "-" sends the text to standard output. simplified() turns line breaks and runs
        // of spaces into single spaces, so the heading and the page's text compare as one line.
        const QString text = run(QStringLiteral("pdftotext"),
                                 {QStringLiteral("-layout"),
                                  capturedJob(jobs[0]) + QStringLiteral("/document"),
                                  QStringLiteral("-")})
                                 .simplified();
        QCOMPARE(text, QStringLiteral("REPRINT Soup"));
        // The reprint's state may arrive after the result label, so this waits with the event loop
        // running.
        QTRY_COMPARE_WITH_TIMEOUT(dialog.grdTickets->item(0, 6)->text(), QStringLiteral("printed"),
                                  20000);
    }

    // A printer chosen for the reprint stays chosen while tickets come and go in the list: a
    // ticket printed meanwhile must not turn the reprint to another printer.
    void printerChosenStaysWhileTheListChanges()
    {
        // No queue is created here: the printer names only fill the box, and nothing is sent.
        dispatch::TicketArchive archive;
        archive.open(QString());
        const qint64 soup = archive.add(ticket(QStringLiteral("Kitchen"), QStringLiteral("INV-1"), 11),
                                        ticketPagesWith(QStringLiteral("Soup")));
        dispatch::ProblemList problems;
        report::JobWatcher watcher;
        report::PrinterRegistry registry(report::systemPrinterSource());
        dispatch::TicketFollower follower(watcher, registry, problems, archive);
        dispatch::TfrmRecentTickets dialog(archive, follower,
                                           {QStringLiteral("Bar"), QStringLiteral("Kitchen"),
                                            QStringLiteral("Spare")});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.cbPrinter->currentText(), QStringLiteral("Kitchen"));
        dialog.cbPrinter->setFocus();
        QTest::keyClick(dialog.cbPrinter, Qt::Key_End);
        QCOMPARE(dialog.cbPrinter->currentText(), QStringLiteral("Spare"));

        ArchivedTicket printedMeanwhile = ticket(QStringLiteral("Bar"), QStringLiteral("INV-2"), 12);
        const qint64 tea = archive.add(printedMeanwhile, ticketPagesWith(QStringLiteral("Tea")));
        // The local record has no id of its own; with the one from add, update changes the ticket
        // just stored. The list thus changes twice, once for each call.
        printedMeanwhile.id = tea;
        printedMeanwhile.reprints = 1;
        archive.update(printedMeanwhile);
        // Checked without waiting: the dialog must have taken in both changes by the time update
        // returns.
        QCOMPARE(dialog.grdTickets->rowCount(), 2);
        QCOMPARE(dialog.selectedId(), soup);
        QCOMPARE(dialog.cbPrinter->currentText(), QStringLiteral("Spare"));

        // Another ticket chosen offers its own printer again.
        dialog.selectId(tea);
        // The choice of Spare lasts only as long as Soup stays selected.
        QCOMPARE(dialog.cbPrinter->currentText(), QStringLiteral("Bar"));
    }
};

// The dialog is a widget and needs a QApplication, which QTEST_GUILESS_MAIN would not create.
QTEST_MAIN(TestRecentTickets)
#include "tst_recent_tickets.moc"
