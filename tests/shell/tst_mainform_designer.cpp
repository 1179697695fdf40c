/*
 * Opens the main window's modal windows from its menu and checks what they show, what they save
 * and that work under way goes on beneath them. Tickets are made from one hand-written order line;
 * their result comes back through a callback into a shared TicketRun, and the printed items are
 * then read from frxReport1. A menu command returns only when its window has closed, so the
 * whenModal handler is set up before the command is triggered and the work is done inside it. To
 * hold a wait open, a test stops the render worker's process or connects to a socket that never
 * replies, then ends the wait from within the open window.
 */
#include "config/ui/ConnectionForm.h"
#include "report/Report.h"
#include "report/designer/DesignScene.h"
#include "report/designer/PropertyEditor.h"
#include "report/designer/ReportDesigner.h"
#include "report/print/PrinterRegistry.h"
#include "report/worker/RenderWorkerClient.h"
#include "shell/MainForm.h"
#include "support/BoxRecorder.h"
#include "support/MainFormOptions.h"
#include "support/MainWindowParts.h"
#include "support/ModalDriver.h"
#include "support/ProgramFolder.h"
#include "support/StoppedProcess.h"

#include <QAbstractButton>
#include <QAction>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

using namespace kalvo;
using namespace kalvo::report;
using namespace kalvo::test;
using namespace Qt::StringLiterals;

namespace {

// The printers of this test: the report's initial printer among them, not the default.
struct Printers final : PrinterSource
{
    // Kitchen is the default and the EPSON is merely listed, so when beforeAnyTicket finds the
    // EPSON current, it was chosen for the report and not taken as the default.
    InstalledPrinters read() override
    {
        return {{u"Kitchen"_s, u"EPSON TM-T82 ReceiptSA4"_s}, u"Kitchen"_s};
    }
};

std::unique_ptr<PrinterSource> printers()
{
    return std::make_unique<Printers>();
}

// Fills the order table by hand, so no server is needed. The table is cleared first, which leaves
// exactly one line however often this is called.
void addLine(TfrmMain& window)
{
    partsOf(window).tblOrderItem().open();
    partsOf(window).tblOrderItem().clear();
    server::OrderLine line;
    line.arinvoice_id = 7;
    line.invoice_no = u"INV-7"_s;
    line.item_name = u"Fish soup"_s;
    line.quantity = 2;
    line.room_no = u"1207"_s;
    partsOf(window).tblOrderItem().append(line);
}

// A ticket for Kitchen on its way: done once the render worker has answered.
struct TicketRun
{
    bool done = false;
    // Empty means success, but only once done is true; before that it says nothing.
    std::optional<QString> failure;
};

// Returns without waiting. The callback holds its own shared_ptr, so the TicketRun is still there
// if the worker answers after a failed check has ended the caller.
std::shared_ptr<TicketRun> startTicket(TfrmMain& window)
{
    auto run = std::make_shared<TicketRun>();
    partsOf(window).tickets().prepareTicket(partsOf(window).tblOrderItem(), u"Kitchen"_s,
                                            QDateTime(QDate(2026, 12, 16), QTime(10, 15)),
                                            [run](std::optional<QString> failure) {
                                                // Stored before done is set, so whoever waits for
                                                // done finds the result complete.
                                                run->failure = std::move(failure);
                                                run->done = true;
                                            });
    return run;
}

// Prepares a ticket for Kitchen and waits for it.
void ticket(TfrmMain& window)
{
    const auto run = startTicket(window);
    // The QTRY macro keeps the event loop running while it polls, which lets the worker's answer
    // arrive. A failure here returns from this helper only, so callers must look at
    // QTest::currentTestFailed() before they go on.
    QTRY_VERIFY_WITH_TIMEOUT(run->done, 30000);
    // value_or supplies a text for a successful ticket too, where failure is empty and must not be
    // dereferenced.
    QVERIFY2(!run->failure, qPrintable(run->failure.value_or(QString())));
}

// Stops the render worker once it holds the ticket: the ticket waits until it goes on.
void holdOnTheWorker(TfrmMain& window, StoppedProcess& worker)
{
    // busy() alone is not enough: stop() needs the id of a running process, so the wait goes on
    // until there is one.
    QTRY_VERIFY_WITH_TIMEOUT(partsOf(window).tickets().worker().busy() &&
                                 partsOf(window).tickets().worker().workerProcessId() > 0,
                             30000);
    QVERIFY(worker.stop(partsOf(window).tickets().worker().workerProcessId()));
}

// However long a test holds the worker, the ticket does not run out of time.
void patientWorker(TfrmMain& window)
{
    report::worker::RenderLimits limits;
    // 120 seconds is twice the longest single wait in these tests (60 seconds), so the test's own
    // wait gives up before one of these limits does.
    limits.time = std::chrono::seconds(120);
    limits.startTime = std::chrono::seconds(120);
    limits.scriptTime = std::chrono::seconds(120);
    partsOf(window).tickets().worker().setLimits(limits);
}

// Returns the first item of that name in page order, or nullptr. The pointer leads into the
// report's own pages, so copy what is to be compared later, as the callers do with rect, before
// another ticket is prepared.
const PreparedItem* printed(const Report& report, const QString& object)
{
    for (const PreparedPage& page : report.preparedPages())
        for (const PreparedItem& item : page.items)
            if (item.objectName == object)
                return &item;
    return nullptr;
}

// Opens the designer from the menu and runs act in it; act closes it.
void inDesigner(TfrmMain& window, const std::function<void(designer::ReportDesigner*)>& act)
{
    // Set up before trigger(), which does not return until the designer has closed. That is why
    // ran can be checked directly afterwards, without polling.
    const auto ran = whenModal<designer::ReportDesigner>([&](designer::ReportDesigner* d) {
        act(d);
        // A failed check inside act returns from act early and leaves the designer open. Marking
        // the document unmodified lets it close without a question, so trigger() returns and the
        // failure is reported instead of a hang.
        if (d->isVisible()) {
            d->document().setUnmodified();
            d->close();
        }
    });
    partsOf(window).ReportDesigner1()->trigger();
    QVERIFY(*ran);
    QVERIFY(partsOf(window).designer() == nullptr);
}

} // namespace

// The class has no fields: each test makes its own program folder and main window, so the tests
// don't depend on their order.
class MainFormDesignerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Test mode moves the QStandardPaths locations to separate folders, which keeps the user's
        // own files out of the test.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(u"KalvoTest"_s);
    }

    // Before any ticket: an empty report with one blank page and 10 mm margins, no file
    // name, the report's initial printer made current; a second open does nothing.
    void beforeAnyTicket()
    {
        ProgramFolderFixture folder;
        TfrmMain window(optionsFor(folder, printers));
        QVERIFY(partsOf(window).ReportDesigner1()->isEnabled());
        inDesigner(window, [&](designer::ReportDesigner* d) {
            QCOMPARE(partsOf(window).designer(), d);
            QCOMPARE(d->definition().pages.size(), 1);
            const Page& page = d->definition().pages[0];
            QVERIFY(page.bands.isEmpty());
            // The outer parentheses keep the commas within the braces from splitting the macro's
            // arguments.
            QCOMPARE(page.margins, (Margins{10, 10, 10, 10}));
            QVERIFY(d->fileName().isEmpty());
            QVERIFY(!d->isModified());
            QCOMPARE(partsOf(window).printers().currentPrinter(), u"EPSON TM-T82 ReceiptSA4"_s);
            // Chosen again while it is open: nothing happens.
            partsOf(window).ReportDesigner1()->trigger();
            QCOMPARE(partsOf(window).designer(), d);
            const QWidgetList windows = QApplication::topLevelWidgets();
            // designer() could still return d with a second window open beside it, so the
            // designers among the top-level windows are counted as well.
            QCOMPARE(std::count_if(windows.begin(), windows.end(),
                                   [](QWidget* w) {
                                       return qobject_cast<designer::ReportDesigner*>(w) !=
                                              nullptr;
                                   }),
                     1);
        });
        // The blank page is in the main window's report itself and not just in the designer, so it
        // is still there after closing.
        QCOMPARE(partsOf(window).frxReport1().definition().pages.size(), 1);
    }

    // After a ticket: the template with "PrintTime"; Save overwrites KitchenOrder.fr3 without
    // asking and the next ticket prints the saved layout.
    void afterATicketSaveIsUsedByTheNextTicket()
    {
        ProgramFolderFixture folder;
        folder.writeTemplate();
        TfrmMain window(optionsFor(folder, printers));
        addLine(window);
        ticket(window);
        if (QTest::currentTestFailed())
            return;
        const PreparedItem* before = printed(partsOf(window).frxReport1(), u"ItemNameText"_s);
        QVERIFY(before);
        // The starting point is 13 point and upright, so 14 point italic in the next ticket can
        // only come from the change saved below.
        QCOMPARE(before->font.pointSize, 13.0);
        QVERIFY(!before->font.italic);
        // A copy, because before points into pages that the second ticket prepares anew.
        const QRectF was = before->rect;

        inDesigner(window, [&](designer::ReportDesigner* d) {
            QCOMPARE(d->fileName(), folder.file(u"KitchenOrder.fr3"_s));
            // findVariable gives an index, and a negative one means that the variable is absent.
            QVERIFY(findVariable(d->definition().variables, u"PrintTime"_s) >= 0);
            ReportDocument& doc = d->document();
            // 0 stands for not found; the check after the loops relies on it.
            ItemId item = 0;
            for (int b = 0; b < int(d->definition().pages[0].bands.size()); ++b)
                for (int o = 0; o < int(d->definition().pages[0].bands[b].objects.size()); ++o)
                    if (d->definition().pages[0].bands[b].objects[o].name == u"ItemNameText"_s)
                        item = doc.objectId(0, b, o);
            QVERIFY(item);
            // The object is copied, changed and set back as a whole, so the edit goes through the
            // document. std::get would throw if the object were not a text.
            ReportObject changed = *doc.object(item);
            changed.geometry.translate(0, 1);
            auto& font = std::get<TextObject>(changed.content).font;
            font.pointSize = 14;
            font.italic = true;
            doc.setObject(item, changed);
            d->scene().selectIds({item});
            d->resize(1180, 820);
            d->setZoom(1.5);
            // Lets the selection, size and zoom take effect before the picture is taken. None of
            // the checks depends on them.
            QCoreApplication::processEvents();
            keepPicture(d, u"designer"_s);
            // A question would be a modal dialog inside save(), answered before it returns.
            const auto asked = whenModal<QDialog>([](QDialog* dialog) { dialog->reject(); }, 500);
            QVERIFY(d->save());
            QVERIFY2(!*asked, "Save asked for a file name");
            // The handler for a question should still be unused here. It is dropped so that it
            // can't answer some later window.
            forgetModalWaits();
            d->close();
        });
        ticket(window);
        if (QTest::currentTestFailed())
            return;
        const PreparedItem* after = printed(partsOf(window).frxReport1(), u"ItemNameText"_s);
        QVERIFY(after);
        QVERIFY(after->font.italic);
        QCOMPARE(after->font.pointSize, 14.0);
        // The object was moved by (0, 1) and nothing else was moved, so its top must be lower by
        // exactly 1.
        QCOMPARE(after->rect.top(), was.top() + 1);
    }

    // Nothing of the service waits in place, so a command chosen while a ticket is on the
    // render worker or a connect waits for a server that never answers opens at once, and
    // the ticket is prepared (or the connect ends) while its window is still open. Nothing is
    // kept for later: when the wait is over, no window opens by itself. The designer opened
    // under a ticket shows the report as the ticket before it left it.
    void commandsRunAtOnceWhileTheServiceWaits_data()
    {
        // Menu texts without their "&", opened one after the other under a single wait.
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<bool>("connect");
        QTest::newRow("designer, a ticket on the worker") << QStringList{u"Report Designer..."_s}
                                                          << false;
        QTest::newRow("designer, a connect waits") << QStringList{u"Report Designer..."_s}
                                                   << true;
        QTest::newRow("preferences, a ticket on the worker") << QStringList{u"Preferences..."_s}
                                                             << false;
        QTest::newRow("preferences, then database setup, a connect waits")
            << QStringList{u"Preferences..."_s, u"Database Setup..."_s} << true;
    }
    void commandsRunAtOnceWhileTheServiceWaits()
    {
        QFETCH(QStringList, commands);
        QFETCH(bool, connect);
        ProgramFolderFixture folder;
        folder.writeTemplate();
        // It listens but nothing ever replies, so a connect to it gets through and then waits. The
        // ticket rows don't use it.
        QTcpServer deaf;
        QVERIFY(deaf.listen(QHostAddress::LocalHost));
        folder.writeLogo();
        // Without a connect to wait for, the configured port is one where nothing listens.
        folder.writeConfig(u"127.0.0.1"_s, connect ? deaf.serverPort() : 1);
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder, printers));
        patientWorker(window);
        // Keeps the connect from running out of time by itself, so that it ends when the test
        // closes the server.
        partsOf(window).conMain().setConnectTimeout(std::chrono::seconds(120));
        addLine(window);
        window.FormCreate();
        StoppedProcess worker;
        std::shared_ptr<TicketRun> run;
        if (connect) {
            QVERIFY(partsOf(window).conMain().connecting());
        } else {
            // The failed connect is waited for first, so that the ticket is the only wait left.
            // The ticket that follows runs to its end and gives the report its template and
            // variables; only the second one is held.
            QTRY_VERIFY_WITH_TIMEOUT(
                partsOf(window).problems().has(dispatch::ProblemList::Subject::Server), 30000);
            ticket(window);
            if (QTest::currentTestFailed())
                return;
            run = startTicket(window);
            holdOnTheWorker(window, worker);
        }
        // Tells for both kinds of row whether the wait is still on. It is asked while a window is
        // open and again to see that the wait has ended.
        const auto waits = [&] {
            return connect ? partsOf(window).conMain().connecting()
                           : partsOf(window).tickets().worker().busy();
        };

        QStringList opened;
        // Starts true and can only turn false, so it proves something only together with the check
        // that opened equals commands.
        bool waitedUnderEach = true;
        QString shownFile;
        bool shownPrintTime = false;
        for (const QString& command : commands) {
            QAction* action = nullptr;
            for (QAction* a : partsOf(window).File1()->actions())
                if (QString(a->text()).remove(u'&') == command)
                    action = a;
            QVERIFY(action);
            // QWidget matches whichever window the command opens, since the commands lead to
            // different classes.
            const auto ran = whenModal<QWidget>([&](QWidget* w) {
                opened << command;
                waitedUnderEach = waitedUnderEach && waits();
                if (auto* d = qobject_cast<designer::ReportDesigner*>(w)) {
                    shownFile = d->fileName();
                    shownPrintTime = findVariable(d->definition().variables, u"PrintTime"_s) >= 0;
                }
                // Earlier windows close with the wait still on. With Preferences and then Database
                // Setup, the connect outlasts the first window and ends under the second.
                if (command == commands.last()) {
                    // The wait ends while the window is open.
                    if (connect)
                        deaf.close();
                    worker.resume();
                    // In the connect rows run is null, and connect being true keeps run->done from
                    // being evaluated. In the ticket rows the worker must be idle and the callback
                    // must have run.
                    QTRY_VERIFY_WITH_TIMEOUT(!waits() && (connect || run->done), 60000);
                    QVERIFY(w->isVisible());
                }
                w->close();
            });
            action->trigger();
            QVERIFY(*ran);
            QVERIFY(QApplication::activeModalWidget() == nullptr);
        }
        QCOMPARE(opened, commands);
        QVERIFY(waitedUnderEach);
        // In the connect rows no ticket was prepared before the designer opened, so there is no
        // file name or PrintTime to expect.
        if (!connect && commands.contains(u"Report Designer..."_s)) {
            QCOMPARE(shownFile, folder.file(u"KitchenOrder.fr3"_s));
            QVERIFY(shownPrintTime);
        }
        if (connect) {
            // Closing the server makes the waiting connect fail, which must show up as a server
            // problem.
            QTRY_VERIFY_WITH_TIMEOUT(
                partsOf(window).problems().has(dispatch::ProblemList::Subject::Server), 30000);
        } else {
            QVERIFY2(!run->failure, qPrintable(run->failure.value_or(QString())));
            QVERIFY(!partsOf(window).frxReport1().preparedPages().isEmpty());
        }
        // Gives a window that was put off until after the wait the chance to open, so that the
        // checks below would see it.
        QCoreApplication::processEvents();
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QVERIFY(partsOf(window).designer() == nullptr);
        QVERIFY(boxes.requests.empty());
    }

    // Each window the designer opens (a preview, a check's box, a dialog, the question on
    // closing with changes, a file dialog) opens at once while a ticket is on the render
    // worker, and the ticket is prepared while it is still open.
    void designerWindowsWhileATicketWaits_data()
    {
        // The text with its "&", compared as it stands, unlike in the test above. An empty command
        // stands for closing the designer.
        QTest::addColumn<QString>("command");
        QTest::newRow("preview") << u"Pre&view"_s;
        QTest::newRow("check") << u"&Check"_s;
        QTest::newRow("report options") << u"&Options..."_s;
        QTest::newRow("closed with changes") << QString();
        QTest::newRow("load picture") << u"Load picture..."_s;
    }
    void designerWindowsWhileATicketWaits()
    {
        QFETCH(QString, command);
        ProgramFolderFixture folder;
        folder.writeTemplate();
        TfrmMain window(optionsFor(folder, printers));
        patientWorker(window);
        addLine(window);
        ticket(window);
        if (QTest::currentTestFailed())
            return;

        // These flags are set in the handler and checked outside it, because a failed check within
        // a lambda leaves only that lambda.
        bool ticketWaitedUnderIt = false;
        bool preparedWithItOpen = false;
        StoppedProcess worker;
        std::shared_ptr<TicketRun> run;
        inDesigner(window, [&](designer::ReportDesigner* d) {
            QAction* action = nullptr;
            for (QAction* a : d->findChildren<QAction*>())
                if (!command.isEmpty() && a->text() == command)
                    action = a;
            // The property editor's button of a picture selected on the page.
            QPushButton* button = nullptr;
            if (command == u"Load picture..."_s) {
                ReportObject picture;
                picture.geometry = QRectF(0, 0, 20, 20);
                picture.content = PictureObject{};
                // Inserted at the top left of the first band. The button is looked up only
                // afterwards, as it belongs to the selected picture.
                QVERIFY(d->scene().insertAt(
                    d->scene().bandRect(d->document().bandId(0, 0)).topLeft(), picture));
                for (QPushButton* b : d->properties().findChildren<QPushButton*>())
                    if (b->text() == command)
                        button = b;
                QVERIFY(button);
            }
            QVERIFY(command.isEmpty() || action || button);
            // Moving the first object of the first band marks the document as changed, without
            // which closing would ask nothing.
            if (command.isEmpty())
                d->document().setGeometries(
                    {{d->document().objectId(0, 0, 0), QRectF(1, 1, 20, 5)}});

            // Started only now, with the designer open and everything else prepared, so the ticket
            // is sure to be waiting when the window opens.
            run = startTicket(window);
            holdOnTheWorker(window, worker);
            const auto shown = whenModal<QDialog>([&](QDialog* dialog) {
                // The order matters: busy() is read before the worker goes on, and the dialog's
                // visibility only after the ticket is done.
                ticketWaitedUnderIt = partsOf(window).tickets().worker().busy();
                worker.resume();
                QTRY_VERIFY_WITH_TIMEOUT(run->done, 60000);
                preparedWithItOpen = dialog->isVisible();
                auto* box = qobject_cast<QMessageBox*>(dialog);
                // The question on closing has a No button, and No lets the designer close. Boxes
                // without one, and other dialogs, are rejected.
                if (box && box->button(QMessageBox::No))
                    box->button(QMessageBox::No)->click();
                else
                    dialog->reject();
            });
            if (action)
                action->trigger();
            else if (button)
                button->click();
            else
                d->close();
            // Polled, not checked once, so the window may also open or end after the call above
            // has returned.
            QTRY_VERIFY_WITH_TIMEOUT(*shown, 30000);
            if (command.isEmpty())
                QTRY_VERIFY_WITH_TIMEOUT(!d->isVisible(), 30000);
        });
        QVERIFY(ticketWaitedUnderIt);
        QVERIFY(preparedWithItOpen);
        // run stays null if a check in the designer failed before the ticket was started, so it is
        // tested before it is used.
        QVERIFY2(run && !run->failure, qPrintable(run ? run->failure.value_or(QString())
                                                       : QStringLiteral("no ticket")));
        // No wait cursor may be left behind once the windows are closed.
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    // Closed with changes and "No": the report keeps them, the next ticket prints the file.
    void unsavedChangesNeverPrint()
    {
        ProgramFolderFixture folder;
        folder.writeTemplate();
        TfrmMain window(optionsFor(folder, printers));
        addLine(window);
        ticket(window);
        if (QTest::currentTestFailed())
            return;
        const QRectF was = printed(partsOf(window).frxReport1(), u"TitleText"_s)->rect;
        inDesigner(window, [&](designer::ReportDesigner* d) {
            ReportDocument& doc = d->document();
            const ItemId title = doc.objectId(0, 0, 0);
            // Makes sure that the first object really is the title, since the checks below look it
            // up by name in the pages and by position in the definition.
            QCOMPARE(doc.object(title)->name, u"TitleText"_s);
            doc.setGeometries({{title, doc.object(title)->geometry.translated(5, 0)}});
            const auto asked = whenModal<QMessageBox>(
                [](QMessageBox* box) { box->button(QMessageBox::No)->click(); });
            d->close();
            QVERIFY(*asked);
        });
        // The title starts at 0 in the template and was moved by 5, so 5 shows that the report
        // kept the change although it was not saved.
        QCOMPARE(
            partsOf(window).frxReport1().definition().pages[0].bands[0].objects[0].geometry.left(),
            5.0);
        ticket(window);
        if (QTest::currentTestFailed())
            return;
        // Back at the old place: the ticket took the layout from the file, not the moved title the
        // report still held.
        QCOMPARE(printed(partsOf(window).frxReport1(), u"TitleText"_s)->rect, was);
    }
};

// Supplies main() and the application object. The include after it is needed because a class with
// Q_OBJECT is defined in a source file here, not in a header.
QTEST_MAIN(MainFormDesignerTest)
#include "tst_mainform_designer.moc"
