// File -> Preferences on the main window: what is stored in config.db and how the poll timer
// is re-timed. The server is never reached (port 1); the timer runs from start-up all the
// same, as the service keeps trying to connect.

#include "config/ui/PreferencesForm.h"
#include "shell/MainForm.h"
#include "support/BoxRecorder.h"
#include "support/MainFormOptions.h"
#include "support/MainWindowParts.h"
#include "support/ModalDriver.h"
#include "support/ProgramFolder.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <limits>
#include <sqlite3.h>

using namespace kalvo;
using namespace kalvo::test;
using config::TfrmPreferences;

// Drives the Preferences dialog first by itself and then through the main window's menu action,
// and checks three places that must agree afterwards: the row in config.db, the window's own copy
// of that row, and the poll timer's interval. The dialog is modal, so a test queues its operator
// steps with whenModal before the dialog opens, and the call that opens it returns only after
// those steps have closed it. Tests with a main window first prepare a program folder and a box
// recorder. Ticks are given by emitting the timer's own signal once no connect is running.
class TestPreferences : public QObject
{
    Q_OBJECT

private slots:
    // Needs neither a main window nor config.db: the dialog gets its value from setInterval alone,
    // so a failure here lies in the dialog's own layout, texts or tab order.
    void layout()
    {
        TfrmPreferences dialog(nullptr);
        dialog.setInterval(5);
        dialog.show();
        keepPicture(&dialog, QStringLiteral("preferences"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Preferences"));
        QCOMPARE(dialog.size(), QSize(296, 117));
        // Equal limits would mean a window of fixed size; this one must stay resizable.
        QVERIFY(dialog.minimumSize() != dialog.maximumSize());
        QCOMPARE(dialog.cxLabel1->text(), QStringLiteral("Check Order Every:"));
        QCOMPARE(dialog.cxLabel2->text(), QStringLiteral("seconds"));
        QCOMPARE(dialog.editCheckOrderInterval->geometry(), QRect(124, 28, 61, 21));
        QCOMPARE(dialog.cxButton1->geometry(), QRect(76, 76, 75, 25));
        QCOMPARE(dialog.cxButton2->geometry(), QRect(160, 76, 75, 25));
        // The editor takes the whole int range, so that a negative or very large number reaches
        // the code that stores it and times the poll, instead of being clipped while typing.
        QCOMPARE(dialog.editCheckOrderInterval->minimum(), std::numeric_limits<int>::min());
        QCOMPARE(dialog.editCheckOrderInterval->maximum(), std::numeric_limits<int>::max());
        const QList<QWidget*> order{dialog.editCheckOrderInterval, dialog.cxButton1,
                                    dialog.cxButton2};
        // Checks the tab order editor, OK, Cancel. The focus chain may also hold other widgets,
        // such as the spin box's inner line edit, so the walk skips what is not in the list. The
        // chain is a ring and the starting widget is itself in the list, so the walk ends even
        // when the order is wrong.
        for (qsizetype i = 0; i + 1 < order.size(); ++i) {
            QWidget* next = order[i]->nextInFocusChain();
            while (next && !order.contains(next))
                next = next->nextInFocusChain();
            QCOMPARE(next, order[i + 1]);
        }
    }

    // Without a mouse: Alt+F opens the File menu and its letter E opens Preferences, whose
    // Escape closes it again.
    void openedFromTheKeyboard()
    {
        ProgramFolderFixture folder;
        folder.writeLogo();
        folder.writeConfig();
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        window.FormCreate();
        window.show();
        // Qt delivers a menu's Alt shortcut only in the active window, so being shown is not
        // enough.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Queued before the keys are sent, because the dialog's modal loop holds up the code that
        // opened it.
        const auto ran = whenModal<TfrmPreferences>([](TfrmPreferences* d) {
            QTest::keyClick(d, Qt::Key_Escape);
        });
        QTest::keyClick(&window, Qt::Key_F, Qt::AltModifier);
        QTRY_VERIFY(QApplication::activePopupWidget());
        // An open menu is a popup window of its own, so the letter goes to the popup and not to
        // the main window.
        QTest::keyClick(QApplication::activePopupWidget(), 'e');
        QTRY_VERIFY(*ran);
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QVERIFY(boxes.requests.empty());
    }

    // Each row: the stored value (empty: no configuration row), what the operator does in
    // the editor, OK or Cancel; then what config.db holds and the timer's interval.
    void preferences_data()
    {
        // "stored" and "expected" are the column's value in config.db before and after, "shown" is
        // the editor's text on opening, and "interval" is the timer's in milliseconds. An empty
        // "typed" leaves the editor alone.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("interval");

        const int most = std::numeric_limits<int>::max();
        QTest::newRow("10, OK without change") << "10"
                                               << "10" << QString() << true << "10" << 10000;
        QTest::newRow("typed 3") << "10"
                                 << "10"
                                 << "3" << true << "3" << 3000;
        // Stored as typed, but a service that never polls prints nothing: 0 or below keeps
        // the 5 seconds it starts with, as at start-up.
        QTest::newRow("cleared is 0, polls every 5") << "10"
                                                     << "10"
                                                     << "<clear>" << true << "0" << 5000;
        QTest::newRow("typed -5, polls every 5") << "10"
                                                 << "10"
                                                 << "-5" << true << "-5" << 5000;
        // The interval in force is shown, not what the row says.
        QTest::newRow("no row: shows 5, OK adds one") << QString() << "5"
                                                      << "7" << true << "7" << 7000;
        // The unusable 0 makes the timer start at 5 seconds, the dialog shows that 5, and OK
        // without typing writes it, so the stored 0 becomes 5.
        QTest::newRow("0 stored: shows 5") << "0"
                                           << "5" << QString() << true << "5" << 5000;
        // 3000000 seconds are 3000000000 ms, above the int limit of 2147483647, so the timer gets
        // the limit while config.db keeps the typed number.
        QTest::newRow("product beyond 32 bits: stored, timer clamped")
            << "10"
            << "10"
            << "3000000" << true << "3000000" << most;
        QTest::newRow("Cancel") << "10"
                                << "10"
                                << "3" << false << "10" << 10000;
        QTest::newRow("title-bar close") << "10"
                                         << "10"
                                         << "3" << false << "10" << 10000;
    }

    void preferences()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QFETCH(QString, typed);
        QFETCH(bool, ok);
        QFETCH(QString, expected);
        QFETCH(int, interval);

        ProgramFolderFixture folder;
        folder.writeLogo();
        folder.writeConfig();
        // Done before the window exists, since the window takes its interval from this row at
        // start-up.
        if (stored.isEmpty())
            sqliteExec(folder.configDb(), QStringLiteral("delete from config"));
        else
            sqliteExec(folder.configDb(),
                       QStringLiteral("update config set check_order_interval = %1").arg(stored));
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        window.FormCreate();
        QVERIFY(partsOf(window).Timer1()->isActive());
        // Tied to the row's name: if the row is renamed, the test clicks Cancel instead and still
        // passes, as both rows expect the same result.
        const bool titleBar = QByteArray(QTest::currentDataTag()) == "title-bar close";

        auto ran = whenModal<TfrmPreferences>([&](TfrmPreferences* d) {
            QCOMPARE(d->editCheckOrderInterval->text(), shown);
            // hasFocus() is true only in an active window; focusWidget() also names the dialog's
            // focus child when the desktop has not activated it.
            QVERIFY(d->editCheckOrderInterval->hasFocus() ||
                    d->focusWidget() == d->editCheckOrderInterval);
            if (typed == u"<clear>") {
                d->editCheckOrderInterval->selectAll();
                QTest::keyClick(d->editCheckOrderInterval, Qt::Key_Delete);
            } else if (!typed.isEmpty()) {
                // Typing replaces the selection. Without it the 3 would join the 10 already there
                // and give 103 or 310.
                d->editCheckOrderInterval->selectAll();
                QTest::keyClicks(d->editCheckOrderInterval, typed);
            }
            if (ok)
                click(d->cxButton1);
            else if (titleBar)
                d->close();
            else
                click(d->cxButton2);
        });
        // Returns once the dialog has closed, so the checks below need no waiting.
        partsOf(window).Preferences1()->trigger();
        QVERIFY(*ran);
        QVERIFY(boxes.requests.empty());
        const bool noRowLeft = stored.isEmpty() && !ok;
        QCOMPARE(sqliteValue(folder.configDb(), QStringLiteral("select count(*) from config")),
                 noRowLeft ? QStringLiteral("0") : QStringLiteral("1"));
        QCOMPARE(sqliteValue(folder.configDb(),
                             QStringLiteral("select check_order_interval from config")),
                 noRowLeft ? QStringLiteral("<none>") : expected);
        if (stored.isEmpty()) {
            // Of the new row's columns only the interval is set.
            QCOMPARE(sqliteValue(folder.configDb(), QStringLiteral("select server from config")),
                     QStringLiteral("<null>"));
        }
        // The window's own copy must match the file even for 0 or -5, where the timer runs at 5
        // seconds instead.
        QCOMPARE(partsOf(window).qryConfig().row().check_order_interval, expected.toInt());
        QCOMPARE(partsOf(window).Timer1()->interval(), interval);
        QVERIFY(partsOf(window).Timer1()->isActive());
    }

    // A post that fails (another program holds config.db locked) shows the error; nothing is
    // stored and the timer keeps its settings. Locked while the dialog is open, a tick's
    // reconnect meanwhile cannot read the configuration again (the Problems list says so, no
    // box): the box of OK still names the lock, and once the lock is gone a tick clears the
    // entry.
    void lockedConfigDatabase_data()
    {
        QTest::addColumn<bool>("whileOpen");
        QTest::newRow("locked before") << false;
        QTest::newRow("locked while open, read again meanwhile") << true;
    }
    void lockedConfigDatabase()
    {
        QFETCH(bool, whileOpen);
        ProgramFolderFixture folder;
        folder.writeLogo();
        folder.writeConfig();
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        window.FormCreate();
        const int before = partsOf(window).Timer1()->interval();
        QTRY_VERIFY_WITH_TIMEOUT(!partsOf(window).conMain().connecting(), 30000);

        // A second connection plays the other program. Opening it locks nothing; the exclusive
        // transaction does, and it lasts until the rollback below.
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(folder.configDb()).constData(), &other), SQLITE_OK);
        if (!whileOpen)
            QCOMPARE(sqlite3_exec(other, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK);
        whenModal<TfrmPreferences>([&](TfrmPreferences* d) {
            if (whileOpen) {
                QCOMPARE(sqlite3_exec(other, "begin exclusive", nullptr, nullptr, nullptr),
                         SQLITE_OK);
                // The timer has kept running and may have started another connect. The tick must
                // find none under way, so that it begins a reconnect and reads the settings again.
                QTRY_VERIFY_WITH_TIMEOUT(!partsOf(window).conMain().connecting(), 30000);
                emit partsOf(window).Timer1()->timeout();
                QVERIFY(!partsOf(window).qryConfig().isOpen());
                QVERIFY(partsOf(window).problems().has(dispatch::ProblemList::Subject::Settings));
                // No box so far, so the single one counted after the dialog comes from OK.
                QVERIFY(boxes.requests.empty());
            }
            d->editCheckOrderInterval->selectAll();
            QTest::keyClicks(d->editCheckOrderInterval, QStringLiteral("9"));
            click(d->cxButton1);
        });
        partsOf(window).Preferences1()->trigger();
        // The lock must go before config.db is read below, and before the tick that is to clear
        // the Settings entry.
        sqlite3_exec(other, "rollback", nullptr, nullptr, nullptr);
        sqlite3_close(other);

        QCOMPARE(boxes.requests.size(), size_t(1));
        QVERIFY2(boxes.requests[0].text.contains(u"locked"), qPrintable(boxes.requests[0].text));
        // The 9 typed differs from the stored 5, so a write that slipped through would show here.
        QCOMPARE(sqliteValue(folder.configDb(),
                             QStringLiteral("select check_order_interval from config")),
                 QStringLiteral("5"));
        QCOMPARE(partsOf(window).Timer1()->interval(), before);
        QVERIFY(partsOf(window).Timer1()->isActive());

        QTRY_VERIFY_WITH_TIMEOUT(!partsOf(window).conMain().connecting(), 30000);
        emit partsOf(window).Timer1()->timeout();
        // The tick reads the settings before it returns, so this is checked at once; only the
        // connect to the server goes on in the event loop.
        QVERIFY(partsOf(window).qryConfig().isOpen());
        QVERIFY(!partsOf(window).problems().has(dispatch::ProblemList::Subject::Settings));
    }

    // Enter and Escape end nothing.
    void enterAndEscapeDoNotClose()
    {
        // A plain QDialog rejects on Escape and clicks its default button on Enter. Nine presses,
        // three keys on each of the editor, the OK button and the dialog itself, must leave it
        // open. Key_Return is the main key and Key_Enter the keypad's.
        TfrmPreferences dialog(nullptr);
        whenModal<TfrmPreferences>([&](TfrmPreferences* d) {
            for (QWidget* target :
                 {static_cast<QWidget*>(d->editCheckOrderInterval),
                  static_cast<QWidget*>(d->cxButton1), static_cast<QWidget*>(d)}) {
                for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
                    target->setFocus();
                    QTest::keyClick(target, key);
                    QVERIFY(d->isVisible());
                }
            }
            click(d->cxButton2);
        });
        // Cancel is clicked last and gives Rejected; an Accepted here would mean that OK had ended
        // the dialog.
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    }
};

QTEST_MAIN(TestPreferences)
#include "tst_preferences.moc"
