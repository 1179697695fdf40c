// The Print Setting dialog, Add Printer and the item type picker on a real config.db, with the
// item types of the fixture's PostgreSQL and the printers of the fixture's CUPS.

#include "PgTestServer.h"
#include "common/Errors.h"
#include "config/ConfigDatabase.h"
#include "config/PrinterOptions.h"
#include "report/print/PrinterRegistry.h"
#include "report/print/QueueModel.h"
#include "routing/ui/AddPrinterForm.h"
#include "routing/ui/PrintSettingForm.h"
#include "routing/ui/PrinterOutputBox.h"
#include "routing/ui/SelectItemTypeForm.h"
#include "routing/ui/TableModels.h"
#include "server/ServerError.h"
#include "support/BoxRecorder.h"
#include "support/ModalDriver.h"
#include "support/ProgramFolder.h"
#include "support/StoppedSpooler.h"
#include "support/TemporaryQueue.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <functional>
#include <memory>

using namespace kalvo;
using namespace kalvo::test;
using routing::PrinterOutputBox;
using routing::TfrmAddPrinter;
using routing::TfrmPrintSetting;
using routing::TfrmSelectItemType;

namespace {

// The texts a grid shows, top to bottom.
QStringList column(const QTableView* grid, int col = 0)
{
    // Reads the model, not the painted view, so it also works on a dialog that was not shown; a
    // grid without rows gives an empty list. Column 0 holds the text in both grids of Print
    // Setting. The picker has its tick box there, so calls on the picker pass 1.
    QStringList texts;
    for (int row = 0; row < grid->model()->rowCount(); ++row)
        texts << grid->model()->index(row, col).data().toString();
    return texts;
}

// The names of the picker's ticked rows, top to bottom.
QStringList ticked(const TfrmSelectItemType* picker)
{
    // Column 0 of the picker carries the tick as Qt::CheckStateRole and column 1 the name. Two
    // ticked rows of one name give that name twice.
    QStringList names;
    const QAbstractItemModel* model = picker->cxGrid1->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        // A cell without a check state gives an invalid variant, which toInt() turns into 0, the
        // value of Qt::Unchecked, so such a row is left out.
        if (model->index(row, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked)
            names << model->index(row, 1).data().toString();
    }
    return names;
}

// Toggles the tick of the row whose name is given, from the keyboard.
void toggle(TfrmSelectItemType* picker, const QString& name)
{
    // The search stops at the first row with the name. With two item types of one name the second
    // cannot be reached this way, which is why pickerOffersWhatTheServerHas goes by row number.
    const QAbstractItemModel* model = picker->cxGrid1->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, 1).data().toString() == name) {
            // The space bar acts on the current row, so that is moved first; without this the key
            // would change the row where the picker happens to stand, row 0 right after it opens.
            picker->cxGrid1->setCurrentIndex(model->index(row, 0));
            QTest::keyClick(picker->cxGrid1, Qt::Key_Space);
            return;
        }
    }
    // QFAIL records the failure and leaves this helper alone. The calling callback runs on to its
    // own click on OK or Cancel, so the picker still closes.
    QFAIL(qPrintable(QStringLiteral("no item type ") + name));
}

// Picks a printer in the Add Printer dialog and confirms.
void pickAndConfirm(TfrmAddPrinter* dialog, const QString& name)
{
    // findText matches the whole name and its letter case and gives -1 for a name not offered. The
    // check then prints the printers that were offered and returns before OK is clicked.
    const int index = dialog->cboPrinter->findText(name);
    QVERIFY2(index >= 0, qPrintable(dialog->installed().join(u", ")));
    dialog->cboPrinter->setCurrentIndex(index);
    click(dialog->btnOK);
}

// Goes through the view's selection as program code does, without a mouse event or any geometry,
// so it also serves on dialogs that are not shown. clickRow is for tests in which the click itself
// matters.
void selectRow(QTableView* grid, int row)
{
    grid->setCurrentIndex(grid->model()->index(row, 0));
}

// Clicks a row of a grid as the mouse would.
void clickRow(QTableView* grid, int row)
{
    // visualRect answers in the coordinates of the viewport, so the click is sent to the viewport
    // and not to the grid, whose origin differs by the header. The row has to be scrolled into
    // view.
    const QRect cell = grid->visualRect(grid->model()->index(row, 0));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
}

// Presses Tab (Shift+Tab with back) on the control that has the focus in window until target
// has it; each press must take the focus to another control.
void tabTo(QWidget* window, QWidget* target, bool back = false)
{
    // Focus moves in a ring, so a target outside the ring would keep the loop going without end;
    // after 30 presses the walk gives up and the comparison below fails. When target already has
    // the focus no key is sent.
    for (int press = 0; press < 30 && window->focusWidget() != target; ++press) {
        // The window's own focusWidget() is asked, not the application's, so the answer does not
        // depend on the window being the active one on the test screen.
        QWidget* from = window->focusWidget();
        QVERIFY(from);
        QTest::keyClick(from, Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
        // A table view can use Tab to walk its cells and then keeps the focus. This check stops at
        // the first such press and names the class of the control that held on.
        QVERIFY2(window->focusWidget() != from,
                 qPrintable(QStringLiteral("Tab stayed on a ") +
                            QLatin1String(from->metaObject()->className())));
    }
    QCOMPARE(window->focusWidget(), target);
}

// tabTo, leaving the calling function when it failed.
#define TAB_TO(...)                                                                            \
    do {                                                                                       \
        tabTo(__VA_ARGS__);                                                                    \
        if (QTest::currentTestFailed())                                                        \
            return;                                                                            \
    } while (false)

// The rows a grid shows selected.
QList<int> selectedRows(const QTableView* grid)
{
    // QItemSelectionModel::selectedRows() lists a row only when it is selected in each of its
    // columns. A picker row with just one cell selected is therefore missing here, and an expected
    // {1} also proves that the highlight covers the whole row.
    QList<int> rows;
    for (const QModelIndex& index : grid->selectionModel()->selectedRows())
        rows << index.row();
    return rows;
}

// A server slow to take a connection: each connection is passed on to the real server only
// after a delay, so that a connect waits and then succeeds. It runs in a thread of its own:
// the dialog's reads block the test's thread while they wait.
class SlowServer : public QThread
{
public:
    // The delay counts for each connection from the moment it is taken. When the constructor
    // returns the server is listening, so port() can be used at once.
    SlowServer(const QString& host, int port, int delayMs)
        : m_host(host), m_port(port), m_delayMs(delayMs)
    {
        // The members are built before this body runs, so the new thread finds the host, the port
        // and the semaphore ready.
        start();
        // Waits until run() has stored the port. Without it port() could still give 0; the
        // semaphore also makes the value written by the other thread visible to this one.
        m_ready.acquire();
    }
    // The thread has to end here and not in the base class: run() and its lambdas use members of
    // this class, which are already destroyed when ~QThread starts. quit() ends exec(), and wait()
    // returns once the listener and its sockets are gone.
    ~SlowServer() override
    {
        quit();
        wait();
    }
    int port() const { return m_listening; }

protected:
    void run() override
    {
        // Created inside run() so that it belongs to the new thread and its signals are handled
        // there. As a member it would belong to the test's thread, which is blocked just when the
        // connection has to be served.
        QTcpServer listener;
        // No port is given, so the system picks a free one, and two test runs on one machine do
        // not collide. serverPort() tells which one it was.
        listener.listen(QHostAddress::LocalHost);
        m_listening = listener.serverPort();
        // The listener is also the context object, so the lambda runs in this thread. Capturing it
        // by reference holds because exec() returns before the listener goes out of scope.
        QObject::connect(&listener, &QTcpServer::newConnection, &listener, [&] {
            // One newConnection signal can stand for several waiting connections, so they are
            // taken until none is left.
            while (QTcpSocket* client = listener.nextPendingConnection()) {
                // The upstream socket is a child of the client socket, and the client socket is a
                // child of the listener, so the end of run() frees them together.
                auto* upstream = new QTcpSocket(client);
                // Bytes for a side that is not connected yet are left in the sender's read buffer
                // and not thrown away; a later call with the same pair picks them up.
                auto pass = [](QTcpSocket* from, QTcpSocket* to) {
                    if (to->state() == QAbstractSocket::ConnectedState)
                        to->write(from->readAll());
                };
                QObject::connect(client, &QTcpSocket::readyRead, upstream,
                                 [=] { pass(client, upstream); });
                // The client speaks first, and its bytes arrive during the delay, when pass()
                // leaves them unread. readyRead does not come again for bytes already buffered, so
                // they are sent on here. Without this both sides would wait for each other.
                QObject::connect(upstream, &QTcpSocket::connected, client,
                                 [=] { pass(client, upstream); });
                QObject::connect(upstream, &QTcpSocket::readyRead, client,
                                 [=] { pass(upstream, client); });
                // The end of either side ends the other, in both directions. disconnectFromHost()
                // still writes what is waiting to be sent before it closes.
                QObject::connect(client, &QTcpSocket::disconnected, upstream,
                                 &QTcpSocket::disconnectFromHost);
                QObject::connect(upstream, &QTcpSocket::disconnected, client,
                                 &QTcpSocket::disconnectFromHost);
                // The client's own TCP connect has succeeded by now; it is the real server's
                // answer that comes late. So the client waits instead of failing. The timer has
                // upstream as its context and would lapse with it.
                QTimer::singleShot(m_delayMs, upstream,
                                   [=, this] { upstream->connectToHost(m_host, quint16(m_port)); });
            }
        });
        // Given only after the port is stored and the handler is connected. A client that connects
        // before exec() runs waits in the listen queue and is served when the loop starts.
        m_ready.release();
        exec();
    }

private:
    QString m_host;
    int m_port;
    int m_delayMs;
    // Written once by run() before the semaphore is released and not changed afterwards, so port()
    // can read it without a lock.
    int m_listening = 0;
    QSemaphore m_ready;
};

} // namespace

// Qt Test runs the private slots in order; a slot named like another with _data added supplies its
// rows. The PostgreSQL server, its routing database and the printer registry are shared by the
// whole run, while init() and cleanup() give each test and each data row a fresh config.db and
// fresh connections. The SQL helpers open config.db by its path and not through m_conSQLite, so
// they check what was stored and not what a dialog holds in memory.
class TestPrintSetting : public QObject
{
    Q_OBJECT

    std::unique_ptr<PgTestServer> m_server;
    // The shared database with the item types Soup 3, Coffee 7, Juice 12 and Bread 4. Tests only
    // read it; those that need other item types create a database of their own, so the order of
    // the tests does not matter.
    QString m_db;
    // The parts of the main window the dialogs work over.
    std::unique_ptr<config::ConfigDatabase> m_conSQLite;
    std::unique_ptr<server::ServerConnection> m_conMain;
    // Built once in initTestCase() and kept across tests, so a test that made it switch printers
    // would affect those after it; printerInstalledMeanwhileAppears compares its current printer
    // before and after.
    std::unique_ptr<report::PrinterRegistry> m_printers;
    std::unique_ptr<ProgramFolderFixture> m_folder;
    // Counted by the handler that init() installs and set back to 0 there, so a count belongs to
    // one test or one data row.
    int m_serverErrors = 0;

    // Gives one value as text, with a null as "<null>", which options() relies on to recognise a
    // result without rows.
    QString stored(const QString& sql) const { return sqliteValue(m_folder->configDb(), sql); }
    // The output options in config.db, "printer:output:dots:cut:beep" by printer name, or
    // "<no table>".
    QString options() const
    {
        // Asked first because a select on a table that does not exist would be an error. It also
        // lets a test tell "the dialog created no table" from "the table is empty".
        if (stored(QStringLiteral("select count(*) from sqlite_master where name = "
                                  "'printer_option'")) == u"0")
            return QStringLiteral("<no table>");
        // The inner select sorts before group_concat joins, so the text has a fixed order. A null
        // in a || chain makes the whole text null, hence the coalesce to '-'. Options of 576 dots,
        // cut and no beep read "Ghost:escpos:576:1:0"; a driver row without values reads
        // "Ghost:driver:-:-:-".
        const QString rows = stored(QStringLiteral(
            "select group_concat(r, ' ') from (select p.printer_name || ':' || o.output || ':' "
            "|| coalesce(o.dots_per_line, '-') || ':' || coalesce(o.cut, '-') || ':' || "
            "coalesce(o.beep, '-') as r from printer_option o left join printer p using "
            "(printer_id) order by p.printer_name)"));
        // group_concat over no rows gives null, so an existing but empty table comes back as an
        // empty text, distinct from "<no table>".
        return rows == u"<null>" ? QString() : rows;
    }
    void storeOption(const QString& printer, const QString& values)
    {
        // The values go into the SQL as they stand, so callers write the quotes: "'escpos', 384,
        // 0, 1" fills output, dots_per_line, cut and beep, and the null after them is the backup.
        // The printer row has to exist before, since the insert takes its key from there and adds
        // nothing for an unknown name.
        sqliteExec(m_folder->configDb(),
                   QStringLiteral("create table if not exists printer_option (printer_id "
                                  "INTEGER PRIMARY KEY, output VARCHAR(20) NOT NULL, "
                                  "dots_per_line INTEGER, cut INTEGER, beep INTEGER, "
                                  "backup_printer_id INTEGER);"
                                  "insert into printer_option select printer_id, %1, null from "
                                  "printer where printer_name = '%2'")
                       .arg(values, printer));
    }
    QString listOf(const QString& printer) const
    {
        // Keeps a null list ("<null>", item types not chosen yet) apart from an empty one (all
        // taken away). Comparing with QString() accepts the empty list, because Qt treats a null
        // and an empty string as equal.
        return stored(QStringLiteral("select coalesce(item_type_ids, '<null>') from printer "
                                     "where printer_name = '%1'")
                          .arg(printer));
    }

    // The printers "name:list" in config.db, by name.
    QString printersStored() const
    {
        // For Bar with 3,7 and a Kitchen without a list this gives "Bar:3,7 Kitchen:<null>".
        return stored(QStringLiteral("select group_concat(r, ' ') from (select printer_name || "
                                     "':' || coalesce(item_type_ids, '<null>') as r from "
                                     "printer order by printer_name)"));
    }

    // The dialog is built but not shown; its constructor has already filled the grids when this
    // returns. It works on references to the three members, so it must be gone before cleanup()
    // resets them, which holds as long as tests keep it in a local variable.
    std::unique_ptr<TfrmPrintSetting> openDialog()
    {
        return std::make_unique<TfrmPrintSetting>(*m_conSQLite, *m_conMain, *m_printers, nullptr);
    }

private slots:
    void initTestCase()
    {
        // A failure in initTestCase makes Qt Test skip the test functions, so a missing fixture
        // gives one clear message instead of a failure per test.
        if (!cupsFixtureRunning())
            QFAIL("The CUPS fixture is not running: run the tests through scripts/test.sh.");
        m_server = std::make_unique<PgTestServer>();
        m_db = m_server->createDatabase(QStringLiteral("routing"));
        // The ids are chosen so that their order differs from that of the names: by name the rows
        // are Bread 4, Coffee 7, Juice 12, Soup 3. A stored "7,12,3" thus proves name order, where
        // id order would be "3,7,12".
        m_server->exec(m_db, QStringLiteral("insert into item_type values (3, 'Soup'), "
                                            "(7, 'Coffee'), (12, 'Juice'), (4, 'Bread')"));
        m_printers = std::make_unique<report::PrinterRegistry>();
    }

    void init()
    {
        // Runs before each data row too, so changes of one row are not seen by the next.
        m_folder = std::make_unique<ProgramFolderFixture>();
        // The schema is in the file before ConfigDatabase opens it. It has no printer_option
        // table: backupIsChosenFromTheOtherPrinters still finds "<no table>" after opening the
        // dialog.
        sqliteExec(m_folder->configDb(), configSchema());
        m_conSQLite = std::make_unique<config::ConfigDatabase>();
        m_conSQLite->setDatabaseFile(m_folder->configDb());
        m_conSQLite->open();
        m_conMain = std::make_unique<server::ServerConnection>();
        // Nothing here opens the connection, so a test can put other settings in place before the
        // dialog's first read.
        m_conMain->setSettings(m_server->settingsFor(m_db));
        // As the main window has it: server errors end the operation silently.
        m_serverErrors = 0;
        m_conMain->setErrorHandler(
            [this](server::ServerConnection&, const server::ServerError&, bool& fail) {
                // With no box shown for a server error, this count is how a test learns that a
                // read failed.
                ++m_serverErrors;
                fail = false;
            });
    }

    void cleanup()
    {
        // Both connections go before the folder, because config.db lies in it and should not be
        // open when the folder is removed. The server and the registry stay for the next test.
        m_conMain.reset();
        m_conSQLite.reset();
        m_folder.reset();
    }

    // Checks captions, positions, mnemonics and focus order on a dialog that is not shown, so the
    // numbers are those the form sets itself, before a window manager can move it.
    void layout()
    {
        auto dialog = openDialog();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Print Setting"));
        QCOMPARE(dialog->size(), QSize(581, 520));
        QCOMPARE(dialog->pos(), QPoint(329, 193));
        // Equal minimum and maximum sizes would mean a window of fixed size; this one has to stay
        // resizable.
        QVERIFY(dialog->minimumSize() != dialog->maximumSize());
        QCOMPARE(dialog->cxLabel1->text(), QStringLiteral("Used Printers:"));
        QCOMPARE(dialog->cxLabel2->text(),
                 QStringLiteral("Item Types to print by selected printer"));
        QCOMPARE(dialog->cxGrid1->geometry(), QRect(8, 28, 341, 289));
        QCOMPARE(dialog->cxGrid2->geometry(), QRect(356, 28, 217, 289));
        QCOMPARE(dialog->cxGrid1->model()->headerData(0, Qt::Horizontal).toString(),
                 QStringLiteral("Printer"));
        QCOMPARE(dialog->cxGrid2->model()->headerData(0, Qt::Horizontal).toString(),
                 QStringLiteral("Jenis Item"));
        QCOMPARE(dialog->cxGrid1->columnWidth(0), 318);
        QCOMPARE(dialog->cxGrid1->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(dialog->cxGrid2->editTriggers(), QAbstractItemView::NoEditTriggers);
        const QList<std::pair<QPushButton*, QRect>> buttons{
            {dialog->btnAdd, {8, 320, 75, 25}},      {dialog->btnEdit, {88, 320, 75, 25}},
            {dialog->btnRemove, {164, 320, 75, 25}}, {dialog->cxButton1, {356, 320, 75, 25}},
            {dialog->cxButton2, {436, 320, 75, 25}}, {dialog->btnOK, {216, 484, 75, 25}},
            {dialog->btnCancel, {296, 484, 75, 25}}};
        for (const auto& [button, place] : buttons) {
            QCOMPARE(button->geometry(), place);
            // In a QDialog push buttons are autoDefault unless told otherwise, and Enter would
            // then press one of them. enterAndEscapeDoNotClose depends on this being off.
            QVERIFY(!button->autoDefault());
        }
        // The output group under the grids' buttons, the whole dialog on a 1280x768 screen.
        const PrinterOutputBox* box = dialog->outputBox;
        QCOMPARE(box->geometry(), QRect(8, 354, 565, 122));
        QCOMPARE(box->grpOutput->title(), QStringLiteral("Output"));
        // Where it is drawn, with room for a title bar.
        QVERIFY(dialog->pos().y() + dialog->height() + 30 <= 768);
        // QRect::bottom() is the last row inside the rectangle: 354 + 122 - 1 = 475, above the OK
        // button at 484.
        QVERIFY(box->geometry().bottom() < dialog->btnOK->y());
        // Each control has its own mnemonic, on a letter no other caption of the dialog uses.
        const QList<std::pair<QString, QWidget*>> mnemonics{
            {box->lblOutput->text(), box->lblOutput->buddy()},
            {box->lblPaper->text(), box->lblPaper->buddy()},
            {box->chkCut->text(), box->chkCut},
            {box->chkBeep->text(), box->chkBeep},
            {box->lblBackup->text(), box->lblBackup->buddy()}};
        // The letter after & is the shortcut, here O, W, C, B and K. A label cannot take the
        // focus, so its shortcut goes to its buddy; a wrong or absent buddy shows up as a
        // different pointer in the pair. Check boxes take their shortcut themselves.
        const QList<std::pair<QString, QWidget*>> expected{
            {QStringLiteral("&Output:"), box->cboOutput},
            {QStringLiteral("Paper &width:"), box->cboPaper},
            {QStringLiteral("&Cut after each ticket"), box->chkCut},
            {QStringLiteral("Sound the &buzzer"), box->chkBeep},
            {QStringLiteral("Bac&kup:"), box->cboBackup}};
        QCOMPARE(mnemonics, expected);
        QCOMPARE(box->cboOutput->itemText(0), QStringLiteral("Printer driver"));
        QCOMPARE(box->cboOutput->itemText(1), QStringLiteral("ESC/POS receipt printer"));
        QCOMPARE(box->cboPaper->itemText(0), QStringLiteral("58 mm (384 dots)"));
        QCOMPARE(box->cboPaper->itemText(1), QStringLiteral("80 mm (576 dots)"));
        // The expected Tab order. Edit comes last, after Cancel, although it stands between Add
        // and Remove on the form. A new control that can take the focus should be added here in
        // its place.
        const QList<QWidget*> order{dialog->cxGrid1,   dialog->cxGrid2,   dialog->btnAdd,
                                    dialog->btnRemove, dialog->cxButton1, dialog->cxButton2,
                                    box->cboOutput,    box->cboPaper,     box->chkCut,
                                    box->chkBeep,      box->cboBackup,    dialog->btnOK,
                                    dialog->btnCancel, dialog->btnEdit};
        // Compares each neighbouring pair, 13 for the 14 controls; the step from Edit back to the
        // first grid is not compared.
        for (qsizetype i = 0; i + 1 < order.size(); ++i) {
            // The chain also runs through widgets outside the list, such as labels and the inner
            // parts of grids and combo boxes, so those are passed over. It is a ring, and order[i]
            // is itself in the list, so the search ends after one turn at the latest.
            QWidget* next = order[i]->nextInFocusChain();
            while (next && !order.contains(next))
                next = next->nextInFocusChain();
            QCOMPARE(next, order[i + 1]);
        }
    }

    // An empty printer table: both grids empty, Edit disabled, and nothing else does anything.
    void emptyPrinterTable()
    {
        // Set up before the dialog is built, so that a box raised during construction is recorded
        // as well.
        BoxRecorder boxes;
        auto dialog = openDialog();
        QCOMPARE(dialog->cxGrid1->model()->rowCount(), 0);
        QCOMPARE(dialog->cxGrid2->model()->rowCount(), 0);
        QVERIFY(!dialog->btnEdit->isEnabled());
        QVERIFY(!dialog->outputBox->grpOutput->isEnabled());
        // The buttons are disabled (buttonsEnableWhenTheyCanAct); their commands do nothing
        // either. A picker would be modal inside the call, answered before it returns.
        auto picker =
            whenModal<TfrmSelectItemType>([](TfrmSelectItemType* d) { d->reject(); }, 500);
        // The command methods are called directly, because a click on a disabled button would not
        // reach them. Each has to cope by itself with there being no current printer.
        dialog->btnRemoveClick();
        dialog->cxButton2Click();
        dialog->cxButton1Click();
        // The value behind the pointer tells whether the callback ran, so false means that no
        // picker came up.
        QVERIFY2(!*picker, "the picker opened without a printer");
        // No picker used up the wait registered above, so it is dropped here and cannot meet a
        // later dialog.
        forgetModalWaits();
        QVERIFY(boxes.requests.empty());
        QCOMPARE(stored(QStringLiteral("select count(*) from printer")), QStringLiteral("0"));
    }

    // Add: Add Printer offers the installed printers with nothing picked, refuses OK until one
    // is picked, and the new row is in config.db at once, selected, with a null list.
    void addPrinter()
    {
        BoxRecorder boxes;
        auto dialog = openDialog();
        // Registered before the click because click(btnAdd) does not return until Add Printer has
        // closed: the dialog runs its own event loop inside the call, and the callback works in
        // there. The other modal tests follow the same order.
        whenModal<TfrmAddPrinter>([&](TfrmAddPrinter* d) {
            keepPicture(d, QStringLiteral("addprinter"));
            QCOMPARE(d->windowTitle(), QStringLiteral("Add Printer"));
            QCOMPARE(d->size(), QSize(410, 127));
            QCOMPARE(d->cboPrinter->geometry(), QRect(96, 28, 293, 21));
            QVERIFY(!d->cboPrinter->isEditable());
            QCOMPARE(d->cboPrinter->currentIndex(), -1);
            QCOMPARE(d->cboPrinter->currentText(), QString());
            QVERIFY(d->installed().contains(QStringLiteral("Kitchen")));
            QVERIFY(d->installed().contains(QStringLiteral("Bar")));
            click(d->btnOK);
            // Still being visible is the proof that OK was refused, since an accepted dialog hides
            // itself.
            QVERIFY(d->isVisible());
            QCOMPARE(boxes.requests.size(), size_t(1));
            QCOMPARE(boxes.requests[0].text, QStringLiteral("Silakan pilih printer."));
            pickAndConfirm(d, QStringLiteral("Kitchen"));
        });
        click(dialog->btnAdd);
        // Read right after Add Printer closed, while Print Setting is still open, so the row
        // cannot have waited for the OK of the outer dialog.
        QCOMPARE(stored(QStringLiteral("select printer_name || ':' || coalesce(item_type_ids, "
                                       "'<null>') from printer")),
                 QStringLiteral("Kitchen:<null>"));
        QCOMPARE(column(dialog->cxGrid1), QStringList{QStringLiteral("Kitchen")});
        QCOMPARE(dialog->cxGrid1->currentIndex().row(), 0);
        QCOMPARE(dialog->cxGrid2->model()->rowCount(), 0);
        QVERIFY(dialog->btnEdit->isEnabled());

        // Cancel in Add Printer adds nothing; a second row is added at the end, unsorted.
        whenModal<TfrmAddPrinter>([](TfrmAddPrinter* d) { click(d->btnCancel); });
        click(dialog->btnAdd);
        QCOMPARE(stored(QStringLiteral("select count(*) from printer")), QStringLiteral("1"));
        whenModal<TfrmAddPrinter>(
            [](TfrmAddPrinter* d) { pickAndConfirm(d, QStringLiteral("Bar")); });
        click(dialog->btnAdd);
        QCOMPARE(column(dialog->cxGrid1),
                 (QStringList{QStringLiteral("Kitchen"), QStringLiteral("Bar")}));
        QCOMPARE(dialog->cxGrid1->currentIndex().row(), 1);
    }

    // Edit: the same "Add Printer" with nothing picked; the row keeps its key and list.
    void editPrinter()
    {
        m_folder->addPrinter(QStringLiteral("Bar"), QStringLiteral("3,7"));
        // The key is read beforehand so that one text can compare the whole row afterwards: the
        // same id, the new name and the old list "3,7".
        const QString id = stored(QStringLiteral("select printer_id from printer"));
        auto dialog = openDialog();
        // The list is stored as 3,7 (Soup, Coffee) but shown by name, so Coffee comes first.
        QCOMPARE(column(dialog->cxGrid2),
                 (QStringList{QStringLiteral("Coffee"), QStringLiteral("Soup")}));
        whenModal<TfrmAddPrinter>([&](TfrmAddPrinter* d) {
            QCOMPARE(d->windowTitle(), QStringLiteral("Add Printer"));
            QCOMPARE(d->cboPrinter->currentIndex(), -1);
            pickAndConfirm(d, QStringLiteral("Kitchen"));
        });
        click(dialog->btnEdit);
        QCOMPARE(stored(QStringLiteral("select printer_id || ':' || printer_name || ':' || "
                                       "item_type_ids from printer")),
                 id + QStringLiteral(":Kitchen:3,7"));
        QCOMPARE(column(dialog->cxGrid1), QStringList{QStringLiteral("Kitchen")});
        QCOMPARE(column(dialog->cxGrid2),
                 (QStringList{QStringLiteral("Coffee"), QStringLiteral("Soup")}));
    }

    // Remove: the row goes from config.db at once, and the neighbouring row's item types
    // appear; Cancel afterwards takes nothing back.
    void removePrinter()
    {
        // Each printer gets a different item type, Soup, Coffee and Bread, so the text in the
        // second grid tells whose list is shown.
        m_folder->addPrinter(QStringLiteral("A"), QStringLiteral("3"));
        m_folder->addPrinter(QStringLiteral("B"), QStringLiteral("7"));
        m_folder->addPrinter(QStringLiteral("C"), QStringLiteral("4"));
        auto dialog = openDialog();
        selectRow(dialog->cxGrid1, 1);
        QCOMPARE(column(dialog->cxGrid2), QStringList{QStringLiteral("Coffee")});

        click(dialog->btnRemove);
        QCOMPARE(column(dialog->cxGrid1), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
        // The row number stays 1, but it is now C: the row after the removed one moves up into its
        // place.
        QCOMPARE(dialog->cxGrid1->currentIndex().row(), 1);
        QCOMPARE(column(dialog->cxGrid2), QStringList{QStringLiteral("Bread")});
        // The last row removed: the one before it takes its place.
        click(dialog->btnRemove);
        // C was the last row, so there is none to move up and the selection goes back to row 0,
        // printer A.
        QCOMPARE(dialog->cxGrid1->currentIndex().row(), 0);
        QCOMPARE(column(dialog->cxGrid2), QStringList{QStringLiteral("Soup")});
        click(dialog->btnRemove);
        QCOMPARE(dialog->cxGrid2->model()->rowCount(), 0);
        QVERIFY(!dialog->btnEdit->isEnabled());

        // exec() shows the dialog only now, after the removals, and blocks until the callback
        // clicks Cancel; the callback therefore has to be registered first.
        whenModal<TfrmPrintSetting>([](TfrmPrintSetting* d) { click(d->btnCancel); });
        QCOMPARE(dialog->exec(), int(QDialog::Rejected));
        QCOMPARE(stored(QStringLiteral("select count(*) from printer")), QStringLiteral("0"));
    }

    // The picker for a printer with 3,7 (Soup, Coffee): both ticked; what OK stores.
    void picker_data()
    {
        // The columns are the names toggled in the picker, whether OK or Cancel ends it, the list
        // in config.db afterwards and the names then shown in the second grid.
        QTest::addColumn<QStringList>("toggled");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("list");
        QTest::addColumn<QStringList>("shown");
        // OK writes the ids in the order of the picker's rows: Coffee 7, Juice 12, Soup 3 give
        // "7,12,3".
        QTest::newRow("tick a third")
            << QStringList{QStringLiteral("Juice")} << true << QStringLiteral("7,12,3")
            << QStringList{QStringLiteral("Coffee"), QStringLiteral("Juice"),
                           QStringLiteral("Soup")};
        // With no tick left the list becomes an empty text and not null; a null would come back
        // from listOf() as "<null>" and fail.
        QTest::newRow("untick all") << QStringList{QStringLiteral("Soup"), QStringLiteral("Coffee")}
                                    << true << QString() << QStringList();
        // Even without a change OK writes the list anew, so "3,7" turns into "7,3".
        QTest::newRow("OK without change")
            << QStringList() << true << QStringLiteral("7,3")
            << QStringList{QStringLiteral("Coffee"), QStringLiteral("Soup")};
        // After Cancel the list is still "3,7" in its old order, which shows that it was not
        // rewritten.
        QTest::newRow("Cancel") << QStringList{QStringLiteral("Juice"), QStringLiteral("Soup")}
                                << false << QStringLiteral("3,7")
                                << QStringList{QStringLiteral("Coffee"), QStringLiteral("Soup")};
    }

    void picker()
    {
        QFETCH(QStringList, toggled);
        QFETCH(bool, ok);
        QFETCH(QString, list);
        QFETCH(QStringList, shown);
        m_folder->addPrinter(QStringLiteral("Bar"), QStringLiteral("3,7"));
        auto dialog = openDialog();
        // The callback captures local variables by reference. That holds because it runs inside
        // the click on cxButton1 below, before the test function ends.
        auto ran = whenModal<TfrmSelectItemType>([&](TfrmSelectItemType* d) {
            if (QByteArray(QTest::currentDataTag()) == "tick a third")
                keepPicture(d, QStringLiteral("picker"));
            QCOMPARE(d->windowTitle(), QStringLiteral("Pilih Jenis Item"));
            QCOMPARE(d->size(), QSize(311, 275));
            QCOMPARE(d->cxGrid1->geometry(), QRect(0, 0, 311, 240));
            QCOMPARE(d->Panel1->geometry(), QRect(0, 240, 311, 35));
            QCOMPARE(d->btnOK->geometry(), QRect(78, 4, 75, 25));
            QCOMPARE(d->btnCancel->geometry(), QRect(158, 4, 75, 25));
            QCOMPARE(d->cxGrid1->model()->headerData(1, Qt::Horizontal).toString(),
                     QStringLiteral("Jenis Item"));
            QCOMPARE(d->cxGrid1->model()->headerData(0, Qt::Horizontal).toString(), QString());
            QCOMPARE(column(d->cxGrid1, 1),
                     (QStringList{QStringLiteral("Bread"), QStringLiteral("Coffee"),
                                  QStringLiteral("Juice"), QStringLiteral("Soup")}));
            // The ticks come from the stored ids: 3 and 7 tick Soup and Coffee, while Bread and
            // Juice stay clear.
            QCOMPARE(ticked(d), (QStringList{QStringLiteral("Coffee"), QStringLiteral("Soup")}));
            // The picker opens on its first row, Bread, ticked or not. The keyboard tests count
            // their arrow presses from there.
            QCOMPARE(d->cxGrid1->currentIndex().row(), 0);
            for (const QString& name : toggled)
                toggle(d, name);
            click(ok ? d->btnOK : d->btnCancel);
        });
        click(dialog->cxButton1);
        // The Cancel row expects nothing to change, which would also be so if no picker had
        // opened; this check rules that out.
        QVERIFY(*ran);
        QCOMPARE(listOf(QStringLiteral("Bar")), list);
        QCOMPARE(column(dialog->cxGrid2), shown);
        QCOMPARE(m_serverErrors, 0);
    }

    // Removing one item type stores the rest in grid order; the server keeps the row, and a
    // new dialog shows the printer without it.
    void removeItemType()
    {
        // The list is in neither id nor name order. Shown by name it is Coffee, Juice, Soup, so
        // row 1 is Juice; without 12 the remaining rows store "7,3".
        m_folder->addPrinter(QStringLiteral("Bar"), QStringLiteral("3,12,7"));
        {
            // The inner scope destroys this dialog before the second one is built, which then has
            // only config.db and the server to read from.
            auto dialog = openDialog();
            QCOMPARE(column(dialog->cxGrid2),
                     (QStringList{QStringLiteral("Coffee"), QStringLiteral("Juice"),
                                  QStringLiteral("Soup")}));
            selectRow(dialog->cxGrid2, 1);
            click(dialog->cxButton2);
            QCOMPARE(listOf(QStringLiteral("Bar")), QStringLiteral("7,3"));
            QCOMPARE(column(dialog->cxGrid2),
                     (QStringList{QStringLiteral("Coffee"), QStringLiteral("Soup")}));
            // As after walking the rows: the selection is on the last one.
            QCOMPARE(dialog->cxGrid2->currentIndex().row(), 1);
        }
        // Only the printer's list lost Juice; the row in the server's item_type table is still
        // there.
        QCOMPARE(m_server->rows(m_db, QStringLiteral("select type_name from item_type where "
                                                     "item_type_id = 12")),
                 QStringList{QStringLiteral("Juice")});
        auto again = openDialog();
        QCOMPARE(column(again->cxGrid2),
                 (QStringList{QStringLiteral("Coffee"), QStringLiteral("Soup")}));
        // The second click comes without selecting a row, so it works only because the first
        // removal left one selected. After both the list is empty, not null.
        click(again->cxButton2);
        click(again->cxButton2);
        QCOMPARE(listOf(QStringLiteral("Bar")), QString());
        QCOMPARE(again->cxGrid2->model()->rowCount(), 0);
    }

    // Ids the server no longer knows: no rows, no ticks, nothing to remove; the picker's OK
    // drops them.
    void idsTheServerNoLongerKnows()
    {
        // The server has no item type 98 or 99. Bar names only such ids, while Kitchen mixes 98
        // with Soup, 3, so both a wholly and a partly unknown list are covered.
        m_folder->addPrinter(QStringLiteral("Bar"), QStringLiteral("98,99"));
        m_folder->addPrinter(QStringLiteral("Kitchen"), QStringLiteral("98,3"));
        auto dialog = openDialog();
        QCOMPARE(dialog->cxGrid2->model()->rowCount(), 0);
        QVERIFY(!dialog->cxButton2->isEnabled());
        whenModal<TfrmSelectItemType>([](TfrmSelectItemType* d) {
            // An unknown id has no row in the picker and so no tick; as OK stores the ticked rows,
            // 98 and 99 are dropped and the list becomes empty.
            QCOMPARE(ticked(d), QStringList());
            click(d->btnOK);
        });
        click(dialog->cxButton1);
        QCOMPARE(listOf(QStringLiteral("Bar")), QString());

        selectRow(dialog->cxGrid1, 1);
        QCOMPARE(column(dialog->cxGrid2), QStringList{QStringLiteral("Soup")});
        whenModal<TfrmSelectItemType>([](TfrmSelectItemType* d) {
            QCOMPARE(ticked(d), QStringList{QStringLiteral("Soup")});
            click(d->btnOK);
        });
        click(dialog->cxButton1);
        // The known id survives where the unknown one goes: "98,3" becomes "3".
        QCOMPARE(listOf(QStringLiteral("Kitchen")), QStringLiteral("3"));
    }

    // The server cannot be reached: the item-type grid stays empty without a box, and the
    // picker command stores nothing and says so.
    void serverUnreachable()
    {
        m_folder->addPrinter(QStringLiteral("Bar"), QStringLiteral("3,7"));
        // A copy of the working settings with only the port changed, to one where nothing is
        // expected to listen, so that connecting fails.
        server::ConnectionSettings deaf = m_server->settingsFor(m_db);
        deaf.port = 1;
        // Has to come before openDialog(), which reads the item types of the first printer while
        // it is being built.
        m_conMain->setSettings(deaf);
        BoxRecorder boxes;
        auto dialog = openDialog();
        QVERIFY(boxes.requests.empty());
        QCOMPARE(dialog->cxGrid2->model()->rowCount(), 0);
        // Checked as more than 0 and not as an exact count, because how often the dialog tries to
        // read is not the point here.
        QVERIFY(m_serverErrors > 0);

        // A picker would be modal inside the click, answered before it returns.
        auto picker =
            whenModal<TfrmSelectItemType>([](TfrmSelectItemType* d) { d->reject(); }, 500);
        click(dialog->cxButton1);
        QVERIFY2(!*picker, "a picker without item types was shown");
        forgetModalWaits();
        // There was no box after opening, so this single one comes from the click on the picker
        // button.
        QCOMPARE(boxes.requests.size(), size_t(1));
        QVERIFY2(boxes.requests[0].text.contains(u"cannot be read from the server"),
                 qPrintable(boxes.requests[0].text));
        // Item types that cannot be read are not taken for an empty set; the stored list stays as
        // it was.
        QCOMPARE(listOf(QStringLiteral("Bar")), QStringLiteral("3,7"));
        // Remove under the item types has nothing shown to remove.
        QVERIFY(!dialog->cxButton2->isEnabled());
        // Called directly because the button is disabled. The command stores what the grid still
        // shows, so with an empty grid it must stop early or it would wipe out "3,7".
        dialog->cxButton2Click();
        QCOMPARE(listOf(QStringLiteral("Bar")), QStringLiteral("3,7"));
        // Printers can still be added.
        whenModal<TfrmAddPrinter>(
            [](TfrmAddPrinter* d) { pickAndConfirm(d, QStringLiteral("Kitchen")); });
        // Adding a printer needs config.db and the installed printers but not the server, so it
        // works while the connection is down.
        click(dialog->btnAdd);
        QCOMPARE(stored(QStringLiteral("select count(*) from printer")), QStringLiteral("2"));
    }

    // Reading item types may have to connect first, and a slow server keeps the read
    // waiting. The read blocks without an event loop, so nothing the operator does meanwhile
    // can act under it: a click comes after it, on the dialog as the read left it, and does
    // what it says there.
    void clicksWaitForASlowServer_data()
    {
        QTest::addColumn<bool>("removeMeanwhile");
        QTest::newRow("another printer clicked") << false;
        QTest::newRow("Remove clicked") << true;
    }

    void clicksWaitForASlowServer()
    {
        QFETCH(bool, removeMeanwhile);
        // Bar and Kitchen have no item type in common, so the names in the second grid show whose
        // list was read last.
        m_folder->addPrinter(QStringLiteral("Bar"), QStringLiteral("3,7"));
        m_folder->addPrinter(QStringLiteral("Kitchen"), QStringLiteral("12"));
        BoxRecorder boxes;
        auto dialog = openDialog();
        dialog->show();
        // The clicks below go to real positions in the grid, so the window has to be on the screen
        // and laid out first.
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        QCOMPARE(dialog->data.current(), 0);
        // The link goes down, and the server answers a new connection only after a while.
        const server::ConnectionSettings direct = m_server->settingsFor(m_db);
        // The click is due after 300 ms and the server's answer after 1500 ms at the earliest, so
        // the click falls into the time when the read is waiting. A delay shorter than the timer
        // would leave nothing to test.
        SlowServer slow(direct.server, direct.port, 1500);
        server::ConnectionSettings settings = direct;
        settings.port = slow.port();
        // With the old connection closed, the next read has to connect anew and takes the slow
        // port from the settings.
        m_conMain->close();
        m_conMain->setSettings(settings);

        bool clicked = false;
        int selectedAtTheClick = -1;
        QStringList shownAtTheClick;
        // Only records what it finds and clicks; the checks follow outside, where a failure ends
        // the test function. The captured variables are still alive because the test waits for
        // clicked before it goes on.
        QTimer::singleShot(300, dialog.get(), [&] {
            clicked = true;
            selectedAtTheClick = dialog->data.current();
            shownAtTheClick = column(dialog->cxGrid2);
            if (removeMeanwhile)
                click(dialog->btnRemove);
            else
                clickRow(dialog->cxGrid1, 0);
        });
        // Kitchen's item types are to be read, over the slow server.
        clickRow(dialog->cxGrid1, 1);
        // The read got through to the real server after its delay. A connect that failed would
        // also leave the grid quiet and prove nothing about waiting.
        QVERIFY(m_conMain->connected());
        // The timer was due long ago, but its callback runs only when the event loop turns again,
        // which can be here. Had the read run an event loop of its own, the callback would have
        // come in the middle and recorded a grid without Juice.
        QTRY_VERIFY_WITH_TIMEOUT(clicked, 30000);
        // The read was over when the click came.
        QCOMPARE(selectedAtTheClick, 1);
        QCOMPARE(shownAtTheClick, QStringList{QStringLiteral("Juice")});

        QVERIFY(boxes.requests.empty());
        QCOMPARE(m_serverErrors, 0);
        // Remove acted on Kitchen, the printer selected when the click arrived, and not on Bar,
        // which was selected when the read began.
        QCOMPARE(stored(QStringLiteral("select group_concat(printer_name) from printer")),
                 removeMeanwhile ? QStringLiteral("Bar") : QStringLiteral("Bar,Kitchen"));
        QCOMPARE(listOf(QStringLiteral("Bar")), QStringLiteral("3,7"));
        // Both cases end on row 0: in one Bar was clicked, in the other Kitchen was the last row
        // and its removal moved the selection to Bar.
        QCOMPARE(dialog->cxGrid1->currentIndex().row(), 0);
        QCOMPARE(dialog->data.current(), 0);
        QCOMPARE(column(dialog->cxGrid2),
                 (QStringList{QStringLiteral("Coffee"), QStringLiteral("Soup")}));
    }

    // The server's item types as they come: none at all (OK stores the empty list), or two
    // of the same name (both offered, each with its own tick).
    void pickerOffersWhatTheServerHas_data()
    {
        // The columns are the rows for item_type as SQL text, the names the picker then offers and
        // the list that OK stores.
        QTest::addColumn<QString>("itemTypes");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QString>("list");
        QTest::newRow("no item types") << QString() << QStringList() << QString();
        // Ids 5 and 6 share the name Dessert and the printer's list is "5". If ticks were kept by
        // name, the result would hold both ids or neither.
        QTest::newRow("two of one name")
            << QStringLiteral("(5, 'Dessert'), (6, 'Dessert'), (2, 'Beer')")
            << QStringList{QStringLiteral("Beer"), QStringLiteral("Dessert"),
                           QStringLiteral("Dessert")}
            << QStringLiteral("5");
    }

    void pickerOffersWhatTheServerHas()
    {
        QFETCH(QString, itemTypes);
        QFETCH(QStringList, offered);
        QFETCH(QString, list);
        // A separate database keeps the shared item types untouched. The connection is pointed at
        // it before the dialog is built.
        const QString db = m_server->createDatabase(QStringLiteral("routing_picker"));
        // An insert with nothing after "values" is a syntax error, so the case without item types
        // leaves the table as it was created.
        if (!itemTypes.isEmpty())
            m_server->exec(db, QStringLiteral("insert into item_type values ") + itemTypes);
        m_conMain->setSettings(m_server->settingsFor(db));
        m_folder->addPrinter(QStringLiteral("Bar"), QStringLiteral("5"));
        auto dialog = openDialog();
        whenModal<TfrmSelectItemType>([&](TfrmSelectItemType* d) {
            QCOMPARE(column(d->cxGrid1, 1), offered);
            if (offered.size() == 3) {
                // Only the Dessert whose id is in the list is ticked; ticking the other and
                // unticking it again leaves both as they were.
                const QAbstractItemModel* model = d->cxGrid1->model();
                // Qt::Unchecked is 0 and Qt::Checked is 2, so one tick among the two rows gives 2,
                // none gives 0 and both give 4. The sum is used because either of the two Desserts
                // may come first.
                QCOMPARE(model->index(1, 0).data(Qt::CheckStateRole).toInt() +
                             model->index(2, 0).data(Qt::CheckStateRole).toInt(),
                         int(Qt::Checked));
                // Picks the Dessert that is not ticked, the one with id 6, wherever it was sorted.
                const int other =
                    model->index(1, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked ? 2 : 1;
                // The first round ticks it and the second unticks it, so the stored "5" shows that
                // neither press reached the other Dessert. The row is set by number because
                // toggle() would stop at the first Dessert both times.
                for (int i = 0; i < 2; ++i) {
                    d->cxGrid1->setCurrentIndex(model->index(other, 0));
                    QTest::keyClick(d->cxGrid1, Qt::Key_Space);
                }
            }
            click(d->btnOK);
        });
        click(dialog->cxButton1);
        // Without item types the picker has no rows, so OK replaces the stored "5" with an empty
        // list.
        QCOMPARE(listOf(QStringLiteral("Bar")), list);
    }

    // A list that would not fit its column is refused whole: an error box, nothing stored.
    void listTooLongIsRefused()
    {
        const QString db = m_server->createDatabase(QStringLiteral("routing_many"));
        // The ids 1000 to 1129 are 130 item types of four digits. Ticking them all needs 130 * 4
        // digits and 129 commas, 649 characters, which is above the 500 named in the box.
        m_server->exec(db, QStringLiteral("insert into item_type select i, 'Type ' || i from "
                                          "generate_series(1000, 1129) i"));
        m_conMain->setSettings(m_server->settingsFor(db));
        m_folder->addPrinter(QStringLiteral("Bar"), QStringLiteral("1000"));
        BoxRecorder boxes;
        auto dialog = openDialog();
        whenModal<TfrmSelectItemType>([](TfrmSelectItemType* d) {
            QAbstractItemModel* model = d->cxGrid1->model();
            QCOMPARE(model->rowCount(), 130);
            // The ticks are set through the model, as a view does when a box is clicked, instead
            // of 130 key presses.
            for (int row = 0; row < model->rowCount(); ++row)
                model->setData(model->index(row, 0), Qt::Checked, Qt::CheckStateRole);
            click(d->btnOK);
        });
        click(dialog->cxButton1);
        QCOMPARE(boxes.requests.size(), size_t(1));
        QVERIFY2(boxes.requests[0].text.contains(u"500"), qPrintable(boxes.requests[0].text));
        // Neither the file nor the grid took a shortened list; both still show the one item type
        // from before.
        QCOMPARE(listOf(QStringLiteral("Bar")), QStringLiteral("1000"));
        QCOMPARE(column(dialog->cxGrid2), QStringList{QStringLiteral("Type 1000")});
    }

    // A printer row whose printer is not installed is marked; letter case does not count.
    void notInstalledPrinterIsMarked()
    {
        m_folder->addPrinter(QStringLiteral("Ghost"));
        m_folder->addPrinter(QStringLiteral("Kitchen"));
        m_folder->addPrinter(QStringLiteral("bar"));
        sqliteExec(m_folder->configDb(),
                   QStringLiteral("update printer set item_type_ids = '3,7,4'"));
        auto dialog = openDialog();
        dialog->show();
        keepPicture(dialog.get(), QStringLiteral("printsetting"));
        QCOMPARE(column(dialog->cxGrid1),
                 (QStringList{QStringLiteral("Ghost"), QStringLiteral("Kitchen"),
                              QStringLiteral("bar")}));
        const QAbstractItemModel* model = dialog->cxGrid1->model();
        for (int row = 0; row < 3; ++row) {
            // Only Ghost, in row 0, has no printer behind it. The row "bar" differs from the
            // installed "Bar" in letter case alone and must not be marked.
            const bool marked = row == 0;
            const QModelIndex index = model->index(row, 0);
            // The icon and the tooltip are checked together, so one cannot appear without the
            // other.
            QCOMPARE(!index.data(Qt::DecorationRole).isNull(), marked);
            QCOMPARE(index.data(Qt::ToolTipRole).toString().contains(u"not installed"), marked);
        }
    }

    // A printer installed while the program runs is offered the next time Add Printer opens;
    // listing does not move tickets to another printer.
    void printerInstalledMeanwhileAppears()
    {
        const QString current = m_printers->currentPrinter();
        auto dialog = openDialog();
        // Add Printer is opened once before the queue exists. A list of printers kept from this
        // first opening would lack DessertBar in the second one and fail there.
        whenModal<TfrmAddPrinter>([](TfrmAddPrinter* d) {
            QVERIFY(!d->installed().contains(QStringLiteral("DessertBar")));
            click(d->btnCancel);
        });
        click(dialog->btnAdd);

        TemporaryQueue dessertBar(QStringLiteral("DessertBar"), true);
        QVERIFY(dessertBar.created());
        whenModal<TfrmAddPrinter>(
            [](TfrmAddPrinter* d) { pickAndConfirm(d, QStringLiteral("DessertBar")); });
        click(dialog->btnAdd);
        QCOMPARE(stored(QStringLiteral("select printer_name from printer")),
                 QStringLiteral("DessertBar"));
        // The grid, too, knows the new printer as installed: its row has no warning icon.
        QVERIFY(dialog->cxGrid1->model()->index(0, 0).data(Qt::DecorationRole).isNull());
        QCOMPARE(m_printers->currentPrinter(), current);
    }

    // What the output group shows for a printer's stored row: the values as stored, the
    // ESC/POS controls only for ESC/POS, and a row that is not valid with what is wrong.
    void outputShowsTheStoredRow_data()
    {
        QTest::addColumn<QString>("values"); // output, dots_per_line, cut, beep; empty: no row
        // The row of cboOutput: 0 is the printer driver, 1 ESC/POS, and -1, no selection, stands
        // for a stored output that the dialog does not know.
        QTest::addColumn<int>("output");
        QTest::addColumn<QString>("paper");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<bool>("beep");
        // Text that the note must contain; when empty, the note itself must be empty.
        QTest::addColumn<QString>("note");
        const QString w80 = QStringLiteral("80 mm (576 dots)");
        const QString w58 = QStringLiteral("58 mm (384 dots)");
        // A printer without a row shows the defaults: driver, 80 mm, cut on, buzzer off. The rows
        // below with null values expect the same ones, so a null means the default.
        QTest::newRow("no row") << QString() << 0 << w80 << true << false << QString();
        QTest::newRow("driver") << QStringLiteral("'driver', null, null, null") << 0 << w80 << true
                                << false << QString();
        QTest::newRow("escpos, defaults") << QStringLiteral("'escpos', null, null, null") << 1
                                          << w80 << true << false << QString();
        QTest::newRow("escpos, 58 mm, no cut, beep")
            << QStringLiteral("'escpos', 384, 0, 1") << 1 << w58 << false << true << QString();
        // 700 dots match neither of the two offered widths, so the box shows the bare number
        // instead of a caption.
        QTest::newRow("escpos, typed width") << QStringLiteral("'escpos', 700, 1, 0") << 1
                                             << QStringLiteral("700") << true << false << QString();
        // Not in use: the values that are right, the defaults for the others; nothing said.
        QTest::newRow("driver, escpos values wrong")
            << QStringLiteral("'driver', 9999, 5, 1") << 0 << w80 << true << true << QString();
        // A width out of range is shown as stored and not replaced by a default, since the output
        // in use is ESC/POS and the operator has to see what is wrong.
        QTest::newRow("escpos, too wide")
            << QStringLiteral("'escpos', 9999, 1, 0") << 1 << QStringLiteral("9999") << true
            << false
            << QStringLiteral("The output options of printer \"Ghost\" in config.db are not "
                              "valid: dots_per_line is 9999, but must be between 64 and 2048.");
        // SQLite keeps a text that is not a number in an INTEGER column as text, so such a value
        // really can stand in config.db.
        QTest::newRow("escpos, width as text")
            << QStringLiteral("'escpos', 'wide', 1, 0") << 1 << QStringLiteral("wide") << true
            << false << QStringLiteral("dots_per_line is \"wide\"");
        QTest::newRow("unknown output") << QStringLiteral("'laser', null, null, null") << -1 << w80
                                        << true << false << QStringLiteral("output is \"laser\"");
    }

    void outputShowsTheStoredRow()
    {
        QFETCH(QString, values);
        QFETCH(int, output);
        QFETCH(QString, paper);
        QFETCH(bool, cut);
        QFETCH(bool, beep);
        QFETCH(QString, note);
        // A printer CUPS does not know: no hint about its queue either.
        m_folder->addPrinter(QStringLiteral("Ghost"));
        if (!values.isEmpty())
            storeOption(QStringLiteral("Ghost"), values);
        // Taken before the dialog is opened. For the case without a row it is "<no table>", so the
        // comparison at the end also shows that looking does not create the table.
        const QString before = options();
        BoxRecorder boxes;
        auto dialog = openDialog();
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        PrinterOutputBox* box = dialog->outputBox;
        QVERIFY(box->grpOutput->isEnabled());
        QCOMPARE(box->cboOutput->currentIndex(), output);
        QCOMPARE(box->cboPaper->currentText(), paper);
        QCOMPARE(box->chkCut->isChecked(), cut);
        QCOMPARE(box->chkBeep->isChecked(), beep);
        // The three controls belong to ESC/POS alone, so they are disabled for the driver and for
        // an unknown output (-1) as well.
        for (QWidget* control : QList<QWidget*>{box->cboPaper, box->chkCut, box->chkBeep})
            QCOMPARE(control->isEnabled(), output == 1);
        if (note.isEmpty())
            QCOMPARE(box->lblNote->text(), QString());
        else
            QVERIFY2(box->lblNote->text().contains(note), qPrintable(box->lblNote->text()));

        // Looking, and moving the focus through the controls, writes nothing.
        for (QWidget* control : QList<QWidget*>{box->cboOutput, box->cboPaper, box->chkCut,
                                                box->chkBeep, dialog->cxGrid1}) {
            // Leaving an editable box can count as finishing the input. Passing through with a
            // stored 9999 or "wide" must neither write nor bring up an error box.
            if (control->isEnabled())
                control->setFocus(Qt::TabFocusReason);
        }
        dialog->close();
        QCOMPARE(options(), before);
        QVERIFY(boxes.requests.empty());
    }

    // Each change is stored at once as the controls show it; another printer is not touched
    // and a printer looked at keeps having no row; a new dialog shows what was stored.
    void outputChangesAreStoredAtOnce()
    {
        m_folder->addPrinter(QStringLiteral("Bar"));
        m_folder->addPrinter(QStringLiteral("Ghost"));
        BoxRecorder boxes;
        {
            auto dialog = openDialog();
            dialog->show();
            QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
            PrinterOutputBox* box = dialog->outputBox;
            // Ghost is the second row on purpose: Bar stays the printer that is only looked at,
            // and writing to the first row by mistake would show.
            selectRow(dialog->cxGrid1, 1);
            QCOMPARE(dialog->data.currentRow()->printer_name, QStringLiteral("Ghost"));
            QVERIFY(!box->cboPaper->isEnabled());

            // One operator action and the text options() must give right after it. The steps build
            // on each other, so their order matters and each expected text carries the values of
            // the earlier steps.
            struct Step
            {
                const char* what;
                std::function<void()> act;
                QString stored;
            };
            // The first change writes the whole row: choosing ESC/POS stores the shown defaults
            // 576, 1 and 0 with it. The arrow keys move by one entry, so Up in the paper box goes
            // from 80 mm to 58 mm, which is 384.
            const QList<Step> steps{
                {"ESC/POS chosen", [&] { QTest::keyClick(box->cboOutput, Qt::Key_Down); },
                 QStringLiteral("Ghost:escpos:576:1:0")},
                {"58 mm chosen", [&] { QTest::keyClick(box->cboPaper, Qt::Key_Up); },
                 QStringLiteral("Ghost:escpos:384:1:0")},
                {"no cut", [&] { QTest::keyClick(box->chkCut, Qt::Key_Space); },
                 QStringLiteral("Ghost:escpos:384:0:0")},
                {"buzzer", [&] { QTest::keyClick(box->chkBeep, Qt::Key_Space); },
                 QStringLiteral("Ghost:escpos:384:0:1")},
                {"width typed",
                 [&] {
                     box->cboPaper->setFocus();
                     // The typed digits have to replace the caption "58 mm (384 dots)"; without
                     // selecting it first they would be added to it. Return then finishes the
                     // input.
                     box->cboPaper->lineEdit()->selectAll();
                     QTest::keyClicks(box->cboPaper->lineEdit(), QStringLiteral("512"));
                     QTest::keyClick(box->cboPaper->lineEdit(), Qt::Key_Return);
                 },
                 QStringLiteral("Ghost:escpos:512:0:1")},
                // The ESC/POS values stay for when it is chosen again.
                {"driver again", [&] { QTest::keyClick(box->cboOutput, Qt::Key_Up); },
                 QStringLiteral("Ghost:driver:512:0:1")},
            };
            for (const Step& step : steps) {
                step.act();
                // Compared after each step while the dialog is open, so a save put off until
                // closing would be noticed. The message names the step that failed.
                QVERIFY2(options() == step.stored, qPrintable(QStringLiteral("%1: %2").arg(
                                                       QLatin1String(step.what), options())));
                // Field 1 of "Ghost:escpos:576:1:0" is "escpos". The option held in memory has to
                // follow the file, since the dialog goes on working from it.
                QCOMPARE(dialog->data.currentOption()->output, step.stored.section(u':', 1, 1));
            }
            QVERIFY(!box->cboPaper->isEnabled() && !box->chkCut->isEnabled() &&
                    !box->chkBeep->isEnabled());
            // Chooses ESC/POS again without touching the other controls; the 512, 0 and 1 typed
            // before must return, as the comparison after the dialog closes confirms.
            QTest::keyClick(box->cboOutput, Qt::Key_Down);
            QVERIFY(box->cboPaper->isEnabled() && box->chkCut->isEnabled() &&
                    box->chkBeep->isEnabled());

            // Bar was only looked at.
            selectRow(dialog->cxGrid1, 0);
            QCOMPARE(box->cboOutput->currentIndex(), 0);
            QVERIFY(!box->cboPaper->isEnabled());
            // Cancel closes the dialog but takes nothing back, as the changes are already in
            // config.db.
            click(dialog->btnCancel);
        }
        // Ghost is the only printer here: selecting Bar gave it no row.
        QCOMPARE(options(), QStringLiteral("Ghost:escpos:512:0:1"));
        QVERIFY(boxes.requests.empty());

        auto again = openDialog();
        selectRow(again->cxGrid1, 1);
        QCOMPARE(again->outputBox->cboOutput->currentIndex(), 1);
        QCOMPARE(again->outputBox->cboPaper->currentText(), QStringLiteral("512"));
        QVERIFY(!again->outputBox->chkCut->isChecked());
        QVERIFY(again->outputBox->chkBeep->isChecked());

        // Removing the printer removes its options.
        click(again->btnRemove);
        QCOMPARE(options(), QString());
    }

    // The backup printer is chosen from the other printer rows, for any output, and stored at
    // once; "None" takes it back. A row naming a printer that is gone shows as such.
    void backupIsChosenFromTheOtherPrinters()
    {
        m_folder->addPrinter(QStringLiteral("Bar"));
        m_folder->addPrinter(QStringLiteral("Kitchen"));
        m_folder->addPrinter(QStringLiteral("Pass"));
        // Writes "printer>backup:output" for each option row. The backup appears by name if its
        // printer exists, by its bare key if not, and as '-' if there is none, for example
        // "Kitchen>Pass:driver".
        const auto backups = [this] {
            return stored(QStringLiteral(
                "select group_concat(r, ' ') from (select p.printer_name || '>' || "
                "coalesce(b.printer_name, coalesce(o.backup_printer_id, '-')) || ':' || o.output "
                "as r from printer_option o join printer p using (printer_id) left join printer "
                "b on b.printer_id = o.backup_printer_id order by p.printer_name)"));
        };
        BoxRecorder boxes;
        auto dialog = openDialog();
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        PrinterOutputBox* box = dialog->outputBox;
        // Kitchen lies between the other two, so the offered list shows that a printer leaves
        // itself out and the rest keep their order.
        selectRow(dialog->cxGrid1, 1);
        QCOMPARE(dialog->data.currentRow()->printer_name, QStringLiteral("Kitchen"));
        QStringList offered;
        for (int i = 0; i < box->cboBackup->count(); ++i)
            offered << box->cboBackup->itemText(i);
        QCOMPARE(offered, (QStringList{QStringLiteral("None"), QStringLiteral("Bar"), QStringLiteral("Pass")}));
        QVERIFY(box->cboBackup->isEnabled());
        // Selecting a printer and filling the backup box has stored nothing yet.
        QCOMPARE(options(), QStringLiteral("<no table>"));

        // Two presses go from None over Bar to Pass. Bar is stored on the way and then replaced,
        // so the one row left names Pass. With no options before, the row is created with the
        // output shown, the driver.
        box->cboBackup->setFocus();
        QTest::keyClick(box->cboBackup, Qt::Key_Down);
        QTest::keyClick(box->cboBackup, Qt::Key_Down);
        QCOMPARE(backups(), QStringLiteral("Kitchen>Pass:driver"));
        // The output's own controls leave the backup as it is.
        QTest::keyClick(box->cboOutput, Qt::Key_Down);
        QCOMPARE(backups(), QStringLiteral("Kitchen>Pass:escpos"));
        // Home goes to the first entry, None, which is stored as null and shows as '-'; the output
        // stays ESC/POS.
        QTest::keyClick(box->cboBackup, Qt::Key_Home);
        QCOMPARE(backups(), QStringLiteral("Kitchen>-:escpos"));
        QVERIFY(boxes.requests.empty());

        // A backup removed meanwhile (by another tool) is shown for what it is.
        sqliteExec(m_folder->configDb(),
                   QStringLiteral("update printer_option set backup_printer_id = 99"));
        // The file was changed behind the dialog's back. Leaving the row and coming back makes the
        // box show the stored options anew, and as no printer has the key 99, the number itself is
        // shown.
        selectRow(dialog->cxGrid1, 0);
        selectRow(dialog->cxGrid1, 1);
        QVERIFY2(box->cboBackup->currentText().contains(QStringLiteral("99")),
                 qPrintable(box->cboBackup->currentText()));
    }

    // A width that cannot be stored, or a table that cannot take the row, is said in an error
    // box; nothing is stored and the control shows what config.db holds again.
    void refusedChangesAreShown_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("tableWithoutBeep");
        QTest::addColumn<QString>("message");
        QTest::newRow("too wide") << QStringLiteral("9999") << false
                                  << QStringLiteral("between 64 and 2048");
        // One below the lowest width allowed, 64, so it tests the limit itself.
        QTest::newRow("too narrow")
            << QStringLiteral("63") << false << QStringLiteral("between 64 and 2048");
        QTest::newRow("not a number") << QStringLiteral("wide") << false
                                      << QStringLiteral("\"wide\" is not a number of dots");
        // 512 is a valid width, so here the refusal comes from the table and not from the check of
        // the number; the box names the column that is absent.
        QTest::newRow("table without a column")
            << QStringLiteral("512") << true << QStringLiteral("\"beep\"");
    }

    void refusedChangesAreShown()
    {
        QFETCH(QString, typed);
        QFETCH(bool, tableWithoutBeep);
        QFETCH(QString, message);
        m_folder->addPrinter(QStringLiteral("Ghost"));
        storeOption(QStringLiteral("Ghost"), QStringLiteral("'escpos', 384, 1, 0"));
        auto dialog = openDialog();
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        // The column is dropped after the dialog has read its row, so opening succeeds and only
        // storing can fail.
        if (tableWithoutBeep)
            sqliteExec(m_folder->configDb(),
                       QStringLiteral("alter table printer_option drop column beep"));
        // Asks for the width alone, because options() also selects beep and would fail on the
        // changed table.
        const QString before = stored(QStringLiteral("select dots_per_line from printer_option"));
        // Set up after the dialog is open, so the count below covers just the boxes caused by the
        // typed width.
        BoxRecorder boxes;
        QComboBox* paper = dialog->outputBox->cboPaper;
        paper->setFocus();
        paper->lineEdit()->selectAll();
        QTest::keyClicks(paper->lineEdit(), typed);
        QTest::keyClick(paper->lineEdit(), Qt::Key_Return);
        QCOMPARE(boxes.requests.size(), size_t(1));
        QCOMPARE(boxes.requests[0].kind, MessageBox::Kind::Error);
        QVERIFY2(boxes.requests[0].text.contains(message), qPrintable(boxes.requests[0].text));
        QCOMPARE(stored(QStringLiteral("select dots_per_line from printer_option")), before);
        // The stored 384 is shown again under its caption, so the refused text does not stay in
        // the box.
        QCOMPARE(paper->currentText(), QStringLiteral("58 mm (384 dots)"));
        // The focus moving on does not try again.
        dialog->cxGrid1->setFocus();
        // Losing the focus finishes the input a second time after Return. As the box already shows
        // the stored width, there is nothing to refuse again.
        QCOMPARE(boxes.requests.size(), size_t(1));
    }

    // A printer without options whose queue is a raw one gets the hint to choose ESC/POS; a
    // queue with a driver, or a printer with options, does not.
    void rawQueueHint_data()
    {
        // The columns are the queue, whether the printer has an option row before the dialog opens
        // and whether the hint is expected.
        QTest::addColumn<QString>("printer");
        QTest::addColumn<bool>("withRow");
        QTest::addColumn<bool>("hint");
        QTest::newRow("raw queue") << QStringLiteral("Kitchen") << false << true;
        // The same raw queue, but the operator has already chosen the driver; that stored choice
        // silences the hint.
        QTest::newRow("raw queue with options") << QStringLiteral("Kitchen") << true << false;
        QTest::newRow("driverless queue") << QStringLiteral("Roll80") << false << false;
    }

    void rawQueueHint()
    {
        QFETCH(QString, printer);
        QFETCH(bool, withRow);
        QFETCH(bool, hint);
        // Roll80 is served by an emulated printer; where the emulators do not run its row is
        // skipped and not failed.
        if (printer == u"Roll80" && qEnvironmentVariableIsSet("KALVO_CUPS_EMULATOR_MISSING"))
            QSKIP("The emulated printers do not run here.");
        // What the spooler says of the queue, so that the hint's absence means something.
        const auto makeAndModel = report::queueMakeAndModel(printer, std::chrono::seconds(5));
        // An empty result would mean that the spooler did not answer in time, and then the hint
        // would be absent for the wrong reason.
        QVERIFY(makeAndModel);
        QCOMPARE(report::isRawQueue(*makeAndModel), printer == u"Kitchen");

        m_folder->addPrinter(printer);
        if (withRow)
            storeOption(printer, QStringLiteral("'driver', null, null, null"));
        auto dialog = openDialog();
        const QString expected =
            QStringLiteral("The queue \"%1\" is a raw queue: it passes tickets to the printer "
                           "unchanged. If this is a receipt printer, choose ESC/POS receipt "
                           "printer.")
                .arg(printer);
        QCOMPARE(dialog->outputBox->lblNote->text(), hint ? expected : QString());
        if (hint) {
            dialog->show();
            keepPicture(dialog.get(), QStringLiteral("printsetting-rawqueue"));
        }
        // Once the operator chooses an output, the printer has options and the hint goes.
        if (hint) {
            // Down moves from the driver to ESC/POS, which stores a row with the default values;
            // with a row in place the note is empty at once, without reopening the dialog.
            QTest::keyClick(dialog->outputBox->cboOutput, Qt::Key_Down);
            QCOMPARE(dialog->outputBox->lblNote->text(), QString());
            QCOMPARE(options(), printer + QStringLiteral(":escpos:576:1:0"));
        }
    }

    // A scheduler that does not answer costs the dialog the deadline, and no hint.
    void queueModelGivesUpAtItsDeadline()
    {
        StoppedSpooler spooler;
        QVERIFY2(spooler.stop(), "the fixture's scheduler was not found");
        QElapsedTimer clock;
        clock.start();
        const auto makeAndModel =
            report::queueMakeAndModel(QStringLiteral("Kitchen"), std::chrono::milliseconds(300));
        // Taken before the scheduler is resumed, so that only the query is timed.
        const qint64 took = clock.elapsed();
        // Comes before the checks because a failed check returns at once and would skip it,
        // leaving the scheduler stopped for longer than the query needs.
        spooler.resume();
        // No answer is std::nullopt, distinct from an answer with an empty make and model.
        QCOMPARE(makeAndModel, std::nullopt);
        // At least 250 ms shows that the query really waited and did not fail at once, with some
        // room for timers below the 300 ms deadline. Less than 2000 ms shows that the deadline
        // ended it.
        QVERIFY2(took >= 250 && took < 2000, qPrintable(QString::number(took)));
    }

    // Raw is told by the make and model, in any letter case.
    void rawMakeAndModel_data()
    {
        QTest::addColumn<QString>("makeAndModel");
        QTest::addColumn<bool>("raw");
        // The word may stand inside a longer text, as here, or alone and in capitals as in the
        // next row; an empty text is not raw.
        QTest::newRow("CUPS raw queue") << QStringLiteral("Local Raw Printer") << true;
        QTest::newRow("capitals") << QStringLiteral("RAW") << true;
        QTest::newRow("driverless") << QStringLiteral("Printer - IPP Everywhere") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void rawMakeAndModel()
    {
        QFETCH(QString, makeAndModel);
        QFETCH(bool, raw);
        QCOMPARE(report::isRawQueue(makeAndModel), raw);
    }

    // Enter and Escape close none of the three dialogs.
    void enterAndEscapeDoNotClose()
    {
        m_folder->addPrinter(QStringLiteral("Bar"), QStringLiteral("3"));
        auto dialog = openDialog();
        // Sends each key to each control and checks after each press that the dialog is still
        // open. The dialog itself is the last target, for keys that no child handles.
        const auto keys = [](QDialog* d, const QList<QWidget*>& targets) {
            for (QWidget* target : targets) {
                // Return and the keypad's Enter are separate keys in Qt. A plain QDialog rejects
                // on Escape and presses its default button on the other two, so the dialogs have
                // to hold back all three.
                for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
                    // Set anew for each key, since the one before may have moved the focus.
                    target->setFocus();
                    QTest::keyClick(target, key);
                    QVERIFY(d->isVisible());
                }
            }
        };
        // The checks on the inner dialogs run in callbacks; these flags show at the end that both
        // really came up.
        bool pickerSeen = false;
        bool addSeen = false;
        whenModal<TfrmPrintSetting>([&](TfrmPrintSetting* d) {
            keys(d, {d->cxGrid1, d->cxGrid2, d->btnOK, d});
            // Registered inside the outer callback, right before the click that opens the picker.
            // The picker then runs its own event loop on top of Print Setting's, and the click
            // returns when it is closed.
            whenModal<TfrmSelectItemType>([&](TfrmSelectItemType* p) {
                keys(p, {p->cxGrid1, p->btnOK, p});
                pickerSeen = true;
                click(p->btnCancel);
            });
            click(d->cxButton1);
            whenModal<TfrmAddPrinter>([&](TfrmAddPrinter* a) {
                keys(a, {a->cboPrinter, a->btnOK, a});
                addSeen = true;
                click(a->btnCancel);
            });
            click(d->btnAdd);
            // As no key may close the dialog, this click is what ends exec() below; without it the
            // test would hang there.
            click(d->btnOK);
        });
        QCOMPARE(dialog->exec(), int(QDialog::Accepted));
        QVERIFY(pickerSeen);
        QVERIFY(addSeen);
        QCOMPARE(listOf(QStringLiteral("Bar")), QStringLiteral("3"));
        QCOMPARE(stored(QStringLiteral("select count(*) from printer")), QStringLiteral("1"));
    }
    // Every dialog is worked from the keyboard alone: Tab and Shift+Tab move from the grids to
    // the next and previous control (the arrow keys move within them), and OK or Cancel is
    // reached and pressed with the space bar.
    void keyboardOnly_data()
    {
        // The columns are the dialog to work in, the button that ends it and the text
        // printersStored() must give afterwards.
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("after");
        const QString before = QStringLiteral("Bar:3,7 Dessert:12");
        QTest::newRow("Print Setting, OK") << QStringLiteral("Print Setting") << true << before;
        QTest::newRow("Print Setting, Cancel")
            << QStringLiteral("Print Setting") << false << before;
        // The space bar unticks Coffee, the second row.
        QTest::newRow("item types, OK")
            << QStringLiteral("item types") << true << QStringLiteral("Bar:3 Dessert:12");
        QTest::newRow("item types, Cancel") << QStringLiteral("item types") << false << before;
        // Kitchen sorts after Bar and Dessert, so its entry goes at the end, with a null list
        // because item types have not been chosen.
        QTest::newRow("Add Printer, OK") << QStringLiteral("Add Printer") << true
                                         << before + QStringLiteral(" Kitchen:<null>");
        QTest::newRow("Add Printer, Cancel") << QStringLiteral("Add Printer") << false << before;
    }

    void keyboardOnly()
    {
        QFETCH(QString, dialog);
        QFETCH(bool, ok);
        QFETCH(QString, after);
        m_folder->addPrinter(QStringLiteral("Bar"), QStringLiteral("3,7"));
        m_folder->addPrinter(QStringLiteral("Dessert"), QStringLiteral("12"));
        BoxRecorder boxes;
        // The name dialog is taken by the data column, so the Print Setting object is called
        // setting here.
        auto setting = openDialog();
        bool answered = false;
        whenModal<TfrmPrintSetting>([&](TfrmPrintSetting* d) {
            d->cxGrid1->setFocus();
            QCOMPARE(d->focusWidget(), d->cxGrid1);
            // A table view by default uses Tab to go to the next cell; here it has to leave the
            // grid, or the operator could not get out without a mouse.
            QTest::keyClick(d->cxGrid1, Qt::Key_Tab);
            QCOMPARE(d->focusWidget(), d->cxGrid2);
            QTest::keyClick(d->cxGrid2, Qt::Key_Tab, Qt::ShiftModifier);
            QCOMPARE(d->focusWidget(), d->cxGrid1);
            // Neither grid walked its rows.
            QCOMPARE(d->data.current(), 0);
            QCOMPARE(d->cxGrid2->currentIndex().row(), 0);
            // The arrow keys change the current printer and not merely the highlight:
            // data.current() follows to 1 and back to 0.
            QTest::keyClick(d->cxGrid1, Qt::Key_Down);
            QCOMPARE(d->data.current(), 1);
            QTest::keyClick(d->cxGrid1, Qt::Key_Up);
            QCOMPARE(d->data.current(), 0);
            if (dialog == u"Print Setting") {
                // When TAB_TO fails it returns from this callback with answered still false, so
                // the flag tells whether the walk reached the button.
                TAB_TO(d, ok ? d->btnOK : d->btnCancel);
                answered = true;
                QTest::keyClick(d->focusWidget(), Qt::Key_Space);
                // Leaves the callback only. The space bar has answered the dialog, and exec()
                // returns after this.
                return;
            }
            QPushButton* opener = d->btnAdd;
            if (dialog == u"item types") {
                opener = d->cxButton1;
                // Registered before the opener is pressed further down, since that key press does
                // not return until the inner dialog has closed.
                whenModal<TfrmSelectItemType>([&](TfrmSelectItemType* p) {
                    QCOMPARE(p->focusWidget(), p->cxGrid1);
                    // Down goes from Bread to Coffee, row 1. The list 3,7 ticks Coffee and Soup,
                    // so the space bar leaves Soup, and OK stores "3".
                    QTest::keyClick(p->cxGrid1, Qt::Key_Down);
                    QCOMPARE(p->cxGrid1->currentIndex().row(), 1);
                    QCOMPARE(selectedRows(p->cxGrid1), QList<int>{1});
                    QTest::keyClick(p->cxGrid1, Qt::Key_Space);
                    QCOMPARE(ticked(p), QStringList{QStringLiteral("Soup")});
                    QTest::keyClick(p->cxGrid1, Qt::Key_Tab);
                    QCOMPARE(p->focusWidget(), p->btnOK);
                    // Shift+Tab goes back into the grid; coming back must leave row 1 current and
                    // not jump to the first row.
                    TAB_TO(p, p->cxGrid1, true);
                    QCOMPARE(p->cxGrid1->currentIndex().row(), 1);
                    TAB_TO(p, ok ? p->btnOK : p->btnCancel);
                    answered = true;
                    QTest::keyClick(p->focusWidget(), Qt::Key_Space);
                });
            } else {
                whenModal<TfrmAddPrinter>([&](TfrmAddPrinter* a) {
                    QCOMPARE(a->focusWidget(), a->cboPrinter);
                    // The combo box is not editable, so the typed letters search its entries and
                    // select the one that begins with them.
                    QTest::keyClicks(a->cboPrinter, QStringLiteral("Kitchen"));
                    QCOMPARE(a->cboPrinter->currentText(), QStringLiteral("Kitchen"));
                    TAB_TO(a, ok ? a->btnOK : a->btnCancel);
                    answered = true;
                    QTest::keyClick(a->focusWidget(), Qt::Key_Space);
                });
            }
            TAB_TO(d, opener);
            // Returns after the inner dialog has been answered, which is why answered can be
            // checked on the next line.
            QTest::keyClick(opener, Qt::Key_Space);
            QVERIFY(answered);
            // For the two inner dialogs Print Setting is left with Cancel, so their changes have
            // to be in config.db already to show up in the final check.
            TAB_TO(d, d->btnCancel);
            QTest::keyClick(d->btnCancel, Qt::Key_Space);
        });
        const int result = setting->exec();
        QVERIFY(answered);
        // && binds more tightly than ?:, so Accepted is expected just for Print Setting ended with
        // OK; the other five rows expect Rejected.
        QCOMPARE(result, dialog == u"Print Setting" && ok ? int(QDialog::Accepted)
                                                          : int(QDialog::Rejected));
        QCOMPARE(printersStored(), after);
        QVERIFY(boxes.requests.empty());
    }

    // The picker's space bar ticks the current row, and that row is always the one shown
    // selected, however the operator got there.
    void pickerSpaceTicksTheRowShownSelected_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("arrow down") << QStringLiteral("arrow down");
        QTest::newRow("Ctrl+click on the selected row") << QStringLiteral("ctrl+click");
        QTest::newRow("click below the rows") << QStringLiteral("click below");
    }

    void pickerSpaceTicksTheRowShownSelected()
    {
        QFETCH(QString, how);
        m_folder->addPrinter(QStringLiteral("Bar"), QStringLiteral("3,7"));
        auto dialog = openDialog();
        auto ran = whenModal<TfrmSelectItemType>([&](TfrmSelectItemType* p) {
            QTableView* grid = p->cxGrid1;
            // The picker opens with its first row selected, so the row reached by Down below
            // differs from the starting one.
            QCOMPARE(selectedRows(grid), QList<int>{0});
            QTest::keyClick(grid, Qt::Key_Down);
            // A point in the name column: a click on the tick box in column 0 could change the
            // tick itself and spoil the comparison.
            const QPoint nameOfRow1 = grid->visualRect(grid->model()->index(1, 1)).center();
            // In a plain table view Ctrl+click can unselect a row and a click on empty space can
            // clear the selection, while the current row stays. The space bar would then tick a
            // row that is not highlighted. "arrow down" takes neither branch and serves as the
            // plain case.
            if (how == u"ctrl+click")
                QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier,
                                  nameOfRow1);
            else if (how == u"click below")
                QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                                  QPoint(nameOfRow1.x(), grid->viewport()->height() - 4));
            // The current row is the one the space bar acts on and the selected row the one the
            // operator sees; both have to be 1 before the key is sent.
            QCOMPARE(grid->currentIndex().row(), 1);
            QCOMPARE(selectedRows(grid), QList<int>{1});
            QTest::keyClick(grid, Qt::Key_Space);
            // Coffee, the row shown selected, and only it, lost its tick.
            QCOMPARE(ticked(p), QStringList{QStringLiteral("Soup")});
            click(p->btnCancel);
        });
        click(dialog->cxButton1);
        QVERIFY(*ran);
        QCOMPARE(listOf(QStringLiteral("Bar")), QStringLiteral("3,7"));
    }

    // Each button is enabled only while it can act, and follows the selection.
    void buttonsEnableWhenTheyCanAct_data()
    {
        QTest::addColumn<QStringList>("printers"); // name=list, in config.db before
        // Names the action done after opening; when empty, the buttons are checked as the dialog
        // opens.
        QTest::addColumn<QString>("act");
        // Enabled after act: Add Edit Remove | item types Add Remove, as 1 and 0.
        QTest::addColumn<QString>("enabled");
        const QString bar37 = QStringLiteral("Bar=3,7");
        // "100|00" means that Add alone is enabled. "111|10" below is a printer without shown item
        // types: the picker can open, but there is nothing to remove.
        QTest::newRow("no printer") << QStringList() << QString() << QStringLiteral("100|00");
        QTest::newRow("printer with item types")
            << QStringList{bar37} << QString() << QStringLiteral("111|11");
        QTest::newRow("printer without item types")
            << QStringList{QStringLiteral("Bar")} << QString() << QStringLiteral("111|10");
        // The list is not empty, but neither id has a row in the grid, so the button goes by what
        // is shown and not by what is stored.
        QTest::newRow("item types the server lacks")
            << QStringList{QStringLiteral("Bar=98,99")} << QString() << QStringLiteral("111|10");
        QTest::newRow("item type unselected")
            << QStringList{bar37} << QStringLiteral("unselect item type")
            << QStringLiteral("111|10");
        // Two item types were shown, so after the removal a row is still there and selected, and
        // Remove stays enabled; the next case starts with one and ends with none.
        QTest::newRow("one item type removed")
            << QStringList{bar37} << QStringLiteral("remove item type")
            << QStringLiteral("111|11");
        QTest::newRow("last item type removed")
            << QStringList{QStringLiteral("Bar=3")} << QStringLiteral("remove item type")
            << QStringLiteral("111|10");
        // The first printer has no item types and the second has Juice, so Remove has to become
        // enabled when the selection moves.
        QTest::newRow("printer with item types selected")
            << QStringList{QStringLiteral("Bar"), QStringLiteral("Kitchen=12")}
            << QStringLiteral("select second printer") << QStringLiteral("111|11");
        QTest::newRow("last printer removed")
            << QStringList{bar37} << QStringLiteral("remove printer") << QStringLiteral("100|00");
        QTest::newRow("printer added")
            << QStringList() << QStringLiteral("add printer") << QStringLiteral("111|10");
    }

    void buttonsEnableWhenTheyCanAct()
    {
        QFETCH(QStringList, printers);
        QFETCH(QString, act);
        QFETCH(QString, enabled);
        for (const QString& printer : printers) {
            // "Bar=3,7" gives the name and its list; a plain "Bar" has one part and is added with
            // a null string as its list.
            const QStringList parts = printer.split(u'=');
            m_folder->addPrinter(parts[0], parts.size() > 1 ? parts[1] : QString());
        }
        BoxRecorder boxes;
        auto dialog = openDialog();
        if (act == u"unselect item type") {
            // Ctrl+click on the selected row takes the selection away, which this grid allows,
            // unlike the picker's. The button has to follow the selection, as the current index
            // can remain on the row.
            const QRect cell = dialog->cxGrid2->visualRect(dialog->cxGrid2->currentIndex());
            QTest::mouseClick(dialog->cxGrid2->viewport(), Qt::LeftButton, Qt::ControlModifier,
                              cell.center());
        } else if (act == u"remove item type") {
            click(dialog->cxButton2);
        } else if (act == u"select second printer") {
            clickRow(dialog->cxGrid1, 1);
        } else if (act == u"remove printer") {
            click(dialog->btnRemove);
        } else if (act == u"add printer") {
            whenModal<TfrmAddPrinter>(
                [](TfrmAddPrinter* d) { pickAndConfirm(d, QStringLiteral("Kitchen")); });
            click(dialog->btnAdd);
        }
        const auto on = [](const QPushButton* button) { return button->isEnabled() ? u'1' : u'0'; };
        // Starting from an empty QString makes + append characters; two char16_t values by
        // themselves would be added as numbers. The result reads like the expected text, for
        // example "111|10".
        const QString shown = QString() + on(dialog->btnAdd) + on(dialog->btnEdit) +
                              on(dialog->btnRemove) + u'|' + on(dialog->cxButton1) +
                              on(dialog->cxButton2);
        QCOMPARE(shown, enabled);
        QVERIFY(boxes.requests.empty());
    }

    // A printer is in the list once: adding it again, or giving another row its name, in
    // whatever letter case, is refused with a box naming it, and nothing is stored.
    void printerListedOnce_data()
    {
        QTest::addColumn<QStringList>("listed"); // in config.db before, the first one selected
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("message"); // empty: not refused
        QTest::addColumn<QString>("after"); // the names in config.db after, by key
        // %1 takes the name as it stands in the list, not as it was picked: picking Kitchen while
        // KITCHEN is listed names KITCHEN.
        const QString refused = QStringLiteral("The printer \"%1\" is already in the list.");
        QTest::newRow("add, same case") << QStringList{QStringLiteral("Kitchen")}
                                        << QStringLiteral("Add") << refused.arg(u"Kitchen")
                                        << QStringLiteral("Kitchen");
        QTest::newRow("add, other case")
            << QStringList{QStringLiteral("Bar"), QStringLiteral("KITCHEN")}
            << QStringLiteral("Add") << refused.arg(u"KITCHEN") << QStringLiteral("Bar,KITCHEN");
        QTest::newRow("rename to another row, other case")
            << QStringList{QStringLiteral("Bar"), QStringLiteral("kitchen")}
            << QStringLiteral("Edit") << refused.arg(u"kitchen") << QStringLiteral("Bar,kitchen");
        // The row being renamed is not compared with itself, so changing only the letter case of
        // its own name is allowed and stored.
        QTest::newRow("rename a row in another case")
            << QStringList{QStringLiteral("kitchen")} << QStringLiteral("Edit") << QString()
            << QStringLiteral("Kitchen");
    }

    void printerListedOnce()
    {
        QFETCH(QStringList, listed);
        QFETCH(QString, button);
        QFETCH(QString, message);
        QFETCH(QString, after);
        // Each printer gets Soup, so the item types shown at the end are the same whichever case
        // ran.
        for (const QString& name : listed)
            m_folder->addPrinter(name, QStringLiteral("3"));
        BoxRecorder boxes;
        auto dialog = openDialog();
        QCOMPARE(dialog->data.current(), 0);
        // Kitchen is picked in each case; the data vary what is already listed and whether Add or
        // Edit opened the dialog.
        whenModal<TfrmAddPrinter>(
            [](TfrmAddPrinter* d) { pickAndConfirm(d, QStringLiteral("Kitchen")); });
        click(button == u"Add" ? dialog->btnAdd : dialog->btnEdit);
        // The texts are gathered and compared as a whole, so a second box, or one where none is
        // expected, fails with its text shown.
        QStringList texts;
        for (const MessageBox::Request& box : boxes.requests)
            texts << box.text;
        QCOMPARE(texts, message.isEmpty() ? QStringList() : QStringList{message});
        // Sorted by key, the order in which the rows were added. The grid is compared with the
        // same text, so it has to show the printers in that order too.
        QCOMPARE(stored(QStringLiteral("select group_concat(printer_name) from (select "
                                       "printer_name from printer order by printer_id)")),
                 after);
        QCOMPARE(column(dialog->cxGrid1).join(u','), after);
        // The selection and its item types stay where they were.
        QCOMPARE(dialog->data.current(), 0);
        QCOMPARE(column(dialog->cxGrid2), QStringList{QStringLiteral("Soup")});
    }
};

// Supplies main() with the application object that widgets need and runs the slots of the class.
// The .moc file is included below because a class with Q_OBJECT that is defined in a .cpp file
// needs its generated code in the same file.
QTEST_MAIN(TestPrintSetting)
#include "tst_printsetting.moc"
