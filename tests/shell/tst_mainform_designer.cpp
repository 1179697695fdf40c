#include "config/ui/ConnectionForm.h"
#include "report/Report.h"
#include "report/designer/DesignScene.h"
#include "report/designer/PropertyEditor.h"
#include "report/designer/ReportDesigner.h"
#include "report/print/PrinterRegistry.h"
#include "report/worker/RenderWorkerClient.h"
#include "shell/MainForm.h"
#include "support/BoxRecorder.h"
#include "support/ModalDriver.h"
#include "support/ProgramFolder.h"

#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QFile>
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
    InstalledPrinters read() override
    {
        return {{u"Kitchen"_s, u"EPSON TM-T82 ReceiptSA4"_s}, u"Kitchen"_s};
    }
};

TfrmMain::Options optionsFor(const ProgramFolderFixture& folder)
{
    return {folder.path(), [] { return QSize(1024, 768); },
            [] { return std::make_unique<Printers>(); }};
}

void addLine(TfrmMain& window)
{
    window.tblOrderItem.open();
    window.tblOrderItem.clear();
    server::OrderLine line;
    line.arinvoice_id = 7;
    line.invoice_no = u"INV-7"_s;
    line.item_name = u"Fish soup"_s;
    line.quantity = 2;
    line.room_no = u"1207"_s;
    window.tblOrderItem.append(line);
}

void ticket(TfrmMain& window)
{
    window.tickets().prepareTicket(window.tblOrderItem, u"Kitchen"_s,
                                   QDateTime(QDate(2026, 12, 16), QTime(10, 15)));
}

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
    const auto ran = whenModal<designer::ReportDesigner>([&](designer::ReportDesigner* d) {
        act(d);
        if (d->isVisible()) {
            d->document().setUnmodified();
            d->close();
        }
    });
    window.ReportDesigner1->trigger();
    QVERIFY(*ran);
    QVERIFY(window.designer() == nullptr);
}

} // namespace

class MainFormDesignerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(u"KalvoTest"_s);
    }

    // Before any ticket: an empty report with one blank page and 10 mm margins, no file
    // name, the report's initial printer made current; a second open does nothing.
    void beforeAnyTicket()
    {
        ProgramFolderFixture folder;
        TfrmMain window(optionsFor(folder));
        QVERIFY(window.ReportDesigner1->isEnabled());
        inDesigner(window, [&](designer::ReportDesigner* d) {
            QCOMPARE(window.designer(), d);
            QCOMPARE(d->definition().pages.size(), 1);
            const Page& page = d->definition().pages[0];
            QVERIFY(page.bands.isEmpty());
            QCOMPARE(page.margins, (Margins{10, 10, 10, 10}));
            QVERIFY(d->fileName().isEmpty());
            QVERIFY(!d->isModified());
            QCOMPARE(window.printers().currentPrinter(), u"EPSON TM-T82 ReceiptSA4"_s);
            // Chosen again while it is open: nothing happens.
            window.ReportDesigner1->trigger();
            QCOMPARE(window.designer(), d);
            const QWidgetList windows = QApplication::topLevelWidgets();
            QCOMPARE(std::count_if(windows.begin(), windows.end(),
                                   [](QWidget* w) {
                                       return qobject_cast<designer::ReportDesigner*>(w) !=
                                              nullptr;
                                   }),
                     1);
        });
        QCOMPARE(window.frxReport1.definition().pages.size(), 1);
    }

    // After a ticket: the template with "PrintTime"; Save overwrites KitchenOrder.fr3 without
    // asking and the next ticket prints the saved layout.
    void afterATicketSaveIsUsedByTheNextTicket()
    {
        ProgramFolderFixture folder;
        folder.writeTemplate();
        TfrmMain window(optionsFor(folder));
        addLine(window);
        ticket(window);
        const PreparedItem* before = printed(window.frxReport1, u"ItemNameText"_s);
        QVERIFY(before);
        QCOMPARE(before->font.pointSize, 13.0);
        QVERIFY(!before->font.italic);
        const QRectF was = before->rect;

        inDesigner(window, [&](designer::ReportDesigner* d) {
            QCOMPARE(d->fileName(), folder.file(u"KitchenOrder.fr3"_s));
            QVERIFY(findVariable(d->definition().variables, u"PrintTime"_s) >= 0);
            ReportDocument& doc = d->document();
            ItemId item = 0;
            for (int b = 0; b < int(d->definition().pages[0].bands.size()); ++b)
                for (int o = 0; o < int(d->definition().pages[0].bands[b].objects.size()); ++o)
                    if (d->definition().pages[0].bands[b].objects[o].name == u"ItemNameText"_s)
                        item = doc.objectId(0, b, o);
            QVERIFY(item);
            ReportObject changed = *doc.object(item);
            changed.geometry.translate(0, 1);
            auto& font = std::get<TextObject>(changed.content).font;
            font.pointSize = 14;
            font.italic = true;
            doc.setObject(item, changed);
            d->scene().selectIds({item});
            d->resize(1180, 820);
            d->setZoom(1.5);
            QCoreApplication::processEvents();
            keepPicture(d, u"designer"_s);
            const auto asked = whenModal<QDialog>([](QDialog* dialog) { dialog->reject(); }, 500);
            QVERIFY(d->save());
            QTest::qWait(600);
            QVERIFY2(!*asked, "Save asked for a file name");
            d->close();
        });
        ticket(window);
        const PreparedItem* after = printed(window.frxReport1, u"ItemNameText"_s);
        QVERIFY(after);
        QVERIFY(after->font.italic);
        QCOMPARE(after->font.pointSize, 14.0);
        QCOMPARE(after->rect.top(), was.top() + 1);
    }

    // Chosen from the menu while something waits and lets events through, a command runs
    // once the wait is over. Opened on top of the wait, its window would hold the ticket (or
    // the connect) until the operator closed it. After a ticket the designer shows the
    // template that ticket read.
    void chosenWhileTheServiceWaits_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("connect");
        QTest::newRow("designer, a ticket waits for the worker") << u"Report Designer..."_s << false;
        QTest::newRow("designer, a connect waits for the server") << u"Report Designer..."_s << true;
        QTest::newRow("preferences, a ticket waits for the worker") << u"Preferences..."_s << false;
        QTest::newRow("preferences, a connect waits for the server") << u"Preferences..."_s << true;
    }
    void chosenWhileTheServiceWaits()
    {
        QFETCH(QString, command);
        QFETCH(bool, connect);
        ProgramFolderFixture folder;
        folder.writeTemplate();
        QTcpServer deaf;
        QVERIFY(deaf.listen(QHostAddress::LocalHost));
        folder.writeLogo();
        // Without a connect to wait for, the configured port is one where nothing listens.
        folder.writeConfig(u"127.0.0.1"_s, connect ? deaf.serverPort() : 1);
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        window.conMain.setConnectTimeout(std::chrono::milliseconds(1500));
        addLine(window);
        if (!connect) {
            window.FormCreate();
            QVERIFY(!window.conMain.connected());
            ticket(window);
            // The next ticket's template takes a second in its script.
            folder.writeTemplate(1000);
        }
        QAction* action = nullptr;
        for (QAction* a : window.File1->actions())
            if (a->text() == command)
                action = a;
        QVERIFY(action);

        bool waitOver = false;
        bool openedAfterTheWait = false;
        QString script;
        const auto ran = whenModal<QWidget>([&](QWidget* w) {
            openedAfterTheWait = waitOver;
            if (auto* d = qobject_cast<designer::ReportDesigner*>(w))
                script = d->definition().script;
            w->close();
        });
        bool pending = false;
        QTimer::singleShot(300, &window, [&] {
            action->trigger();
            pending = window.commandPending();
        });
        if (connect)
            window.FormCreate();
        else
            ticket(window);
        waitOver = true;
        QVERIFY(pending);
        QTRY_VERIFY(*ran);
        QVERIFY(openedAfterTheWait);
        QVERIFY(!window.commandPending());
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
        QVERIFY(window.designer() == nullptr);
        if (!connect && command == u"Report Designer..."_s)
            QVERIFY(script.contains(u"Date.now()"_s));
        QVERIFY(boxes.requests.empty());
    }

    // The command chosen last is the one that runs, also when it runs at once: Database
    // Setup opens while a connect waits, and the Preferences held back before it is dropped
    // rather than popping up once the connect is over.
    void aCommandThatRunsReplacesAHeldOne()
    {
        ProgramFolderFixture folder;
        QTcpServer deaf;
        QVERIFY(deaf.listen(QHostAddress::LocalHost));
        folder.writeLogo();
        folder.writeConfig(u"127.0.0.1"_s, deaf.serverPort());
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        window.conMain.setConnectTimeout(std::chrono::milliseconds(1500));
        const auto setup = whenModal<config::TfrmConnection>(
            [](config::TfrmConnection* d) { d->reject(); });
        bool heldFirst = false;
        bool heldAfter = true;
        QTimer::singleShot(300, &window, [&] {
            window.Preferences1->trigger();
            heldFirst = window.commandPending();
            window.DatabaseSetup1->trigger();
            heldAfter = window.commandPending();
        });
        window.FormCreate();
        QVERIFY(heldFirst);
        QVERIFY(*setup);
        QVERIFY(!heldAfter);
        QVERIFY(!window.commandPending());
        QVERIFY(boxes.requests.empty());
    }

    // The designer lets events through while a ticket waits under it (a tick's cycle runs
    // inside the designer's loop). A window it opens meanwhile (a preview, a box, a dialog,
    // the question on closing with changes) opens once the ticket's wait is over: on top of
    // the wait it would hold that ticket, and every one after it, until closed.
    void designerWindowsWhileATicketWaits_data()
    {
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
        TfrmMain window(optionsFor(folder));
        addLine(window);
        ticket(window);
        // The next ticket's template takes a second in its script.
        folder.writeTemplate(1000);

        bool ticketWaitedUnderIt = true;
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
                QVERIFY(d->scene().insertAt(
                    d->scene().bandRect(d->document().bandId(0, 0)).topLeft(), picture));
                for (QPushButton* b : d->properties().findChildren<QPushButton*>())
                    if (b->text() == command)
                        button = b;
                QVERIFY(button);
            }
            QVERIFY(command.isEmpty() || action || button);
            if (command.isEmpty())
                d->document().setGeometries(
                    {{d->document().objectId(0, 0, 0), QRectF(1, 1, 20, 5)}});
            const auto shown = whenModal<QDialog>([&](QDialog* dialog) {
                ticketWaitedUnderIt = window.tickets().worker().waiting();
                auto* box = qobject_cast<QMessageBox*>(dialog);
                if (box && box->button(QMessageBox::No))
                    box->button(QMessageBox::No)->click();
                else
                    dialog->reject();
            });
            bool chosenDuringTheWait = false;
            QTimer::singleShot(300, d, [&] {
                chosenDuringTheWait = window.tickets().worker().waiting();
                if (action)
                    action->trigger();
                else if (button)
                    button->click();
                else
                    d->close();
            });
            ticket(window);
            QVERIFY(chosenDuringTheWait);
            QTRY_VERIFY(*shown);
            if (command.isEmpty())
                QTRY_VERIFY(!d->isVisible());
        });
        QVERIFY(!ticketWaitedUnderIt);
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    // Closed with changes and "No": the report keeps them, the next ticket prints the file.
    void unsavedChangesNeverPrint()
    {
        ProgramFolderFixture folder;
        folder.writeTemplate();
        TfrmMain window(optionsFor(folder));
        addLine(window);
        ticket(window);
        const QRectF was = printed(window.frxReport1, u"TitleText"_s)->rect;
        inDesigner(window, [&](designer::ReportDesigner* d) {
            ReportDocument& doc = d->document();
            const ItemId title = doc.objectId(0, 0, 0);
            QCOMPARE(doc.object(title)->name, u"TitleText"_s);
            doc.setGeometries({{title, doc.object(title)->geometry.translated(5, 0)}});
            const auto asked = whenModal<QMessageBox>(
                [](QMessageBox* box) { box->button(QMessageBox::No)->click(); });
            d->close();
            QVERIFY(*asked);
        });
        QCOMPARE(window.frxReport1.definition().pages[0].bands[0].objects[0].geometry.left(),
                 5.0);
        ticket(window);
        QCOMPARE(printed(window.frxReport1, u"TitleText"_s)->rect, was);
    }
};

QTEST_MAIN(MainFormDesignerTest)
#include "tst_mainform_designer.moc"
