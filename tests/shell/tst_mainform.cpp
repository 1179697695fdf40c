/*
 * Drives the main window through its start-up, status panel, menu and two ways of closing, and
 * checks what the user would see. Each test builds its own temporary program folder and window, so
 * no state passes between tests. Constructing the window does not start it: FormCreate is called
 * separately, after the folder holds its logo and config.db, and tests of the bare layout leave it
 * out. The inner widgets are reached through partsOf, and message boxes are collected by a
 * BoxRecorder that must exist before the step that raises them.
 */
#include "common/ui/MessageBox.h"
#include "shell/MainForm.h"
#include "support/BoxRecorder.h"
#include "support/MainFormOptions.h"
#include "support/MainWindowParts.h"
#include "support/ProgramFolder.h"

#include <QAction>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace kalvo;
using kalvo::test::BoxRecorder;
using kalvo::test::optionsFor;
using kalvo::test::partsOf;
using kalvo::test::ProgramFolderFixture;

// Qt Test runs the private slots as tests; a slot named with the suffix _data runs first and
// supplies the rows that QFETCH reads in its namesake.
class TestMainForm : public QObject
{
    Q_OBJECT

private slots:
    // Both rows keep the same distance from the bottom right corner: 1024 - 685 = 1920 - 1581 =
    // 339 across, and 768 - 284 = 1080 - 596 = 484 down.
    void placement_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QPoint>("place");
        QTest::newRow("1024x768") << QSize(1024, 768) << QPoint(685, 284);
        QTest::newRow("1920x1080") << QSize(1920, 1080) << QPoint(1581, 596);
    }

    void placement()
    {
        QFETCH(QSize, screen);
        QFETCH(QPoint, place);
        QCOMPARE(TfrmMain::placementFor(screen), place);

        // The sum alone is checked above; from here a real start-up must move the window to the
        // same place, with the screen size supplied by a lambda instead of the machine's display.
        ProgramFolderFixture folder;
        folder.writeLogo();
        folder.writeConfig();
        BoxRecorder boxes;
        TfrmMain window({folder.path(), [screen] { return screen; }, {}, QStringLiteral("-")});
        window.FormCreate();
        QCOMPARE(window.pos(), place);
        QVERIFY(boxes.requests.empty());
    }

    void windowLayout()
    {
        ProgramFolderFixture folder;
        TfrmMain window(optionsFor(folder));
        QCOMPARE(window.windowTitle(), QStringLiteral("Kalvo Print Service  190905"));
        QVERIFY(!(window.windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(partsOf(window).cxGroupBox1()->title(), QStringLiteral("Connection Information"));
        QCOMPARE(partsOf(window).cxGroupBox1()->geometry(), QRect(8, 4, 309, 125));
        QCOMPARE(partsOf(window).btnConnect()->text(), QStringLiteral("Connect"));
        // The window is not shown here, so isVisible() would be false for every child; isHidden()
        // tells whether the button itself was hidden.
        QVERIFY(partsOf(window).btnConnect()->isHidden());
        QVERIFY(partsOf(window).lblDBStatus()->font().bold());
        QVERIFY(partsOf(window).lblPrintingStatus()->font().bold());
        // The timer is idle because FormCreate has not run; a successful start-up is what switches
        // it on.
        QVERIFY(!partsOf(window).Timer1()->isActive());
        QCOMPARE(partsOf(window).Timer1()->interval(), 5000);

        // Separators have no text of their own to compare, so they become "-" and their positions
        // are checked along with the entries.
        QStringList entries;
        for (QAction* action : partsOf(window).File1()->actions())
            entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
        // The words the window is known by, each with a mnemonic of its own.
        QCOMPARE(partsOf(window).File1()->title(), QStringLiteral("&File"));
        // The extra parentheses keep the commas inside the braces from being read as further macro
        // arguments.
        QCOMPARE(
            entries,
            (QStringList{QStringLiteral("&Database Setup..."), QStringLiteral("&Print Setting..."),
                         QStringLiteral("Pr&eferences..."), QStringLiteral("&Report Designer..."),
                         QStringLiteral("Recent &Tickets..."),
                         QStringLiteral("-"), QStringLiteral("&About..."), QStringLiteral("-"),
                         QStringLiteral("E&xit")}));
    }

    void statusPanel()
    {
        ProgramFolderFixture folder;
        TfrmMain window(optionsFor(folder));
        StatusView& status = partsOf(window).status();
        // Reads the palette anew at each call, so each comparison sees the colour set by the
        // latest state change.
        const auto colour = [&] {
            return partsOf(window).lblDBStatus()->palette().color(QPalette::WindowText);
        };
        status.showConnectionState(true);
        QCOMPARE(partsOf(window).lblDBStatus()->text(), QStringLiteral("Connected"));
        QCOMPARE(colour(), QColor(0, 128, 0));
        status.showConnectionState(false);
        QCOMPARE(partsOf(window).lblDBStatus()->text(), QStringLiteral("Disconnected"));
        QCOMPARE(colour(), QColor(128, 0, 0));
        status.showPrinterCount(0);
        QCOMPARE(partsOf(window).lblNumOfPrinters()->text(), QStringLiteral("0"));
        // A five-digit count must appear without a thousands separator.
        status.showPrinterCount(12345);
        QCOMPARE(partsOf(window).lblNumOfPrinters()->text(), QStringLiteral("12345"));
        status.showPrintingStatus(status::checkingOrders);
        QCOMPARE(partsOf(window).lblPrintingStatus()->text(),
                 QStringLiteral("Checking orders...."));
        status.showConnectButton(true);
        QVERIFY(!partsOf(window).btnConnect()->isHidden());
        status.showConnectButton(false);
        QVERIFY(partsOf(window).btnConnect()->isHidden());
    }

    void startShowsTheConfiguration()
    {
        ProgramFolderFixture folder;
        folder.writeLogo();
        // Nothing listens on port 1: the connect fails at once, which is not this test's
        // concern.
        folder.writeConfig(QStringLiteral("127.0.0.1"), 1, QStringLiteral("hotel"));
        // With a second row in the table, the fields checked below must still show the first one.
        // The insert comes after writeConfig because it needs the table to exist.
        kalvo::test::sqliteExec(folder.configDb(),
                                QStringLiteral("insert into config (server, port, database) "
                                               "values ('other', 1, 'other')"));
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        partsOf(window).lblPrintingStatus()->setText(QStringLiteral("before"));
        window.FormCreate();
        QVERIFY(partsOf(window).conSQLite().isOpen());
        QCOMPARE(partsOf(window).editServer()->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(partsOf(window).editPort()->text(), QStringLiteral("1"));
        QCOMPARE(partsOf(window).editDatabase()->text(), QStringLiteral("hotel"));
        QCOMPARE(partsOf(window).Image1()->size(), QSize(40, 30));
    }

    // The bad logo rows have a good config.db and still expect it unopened: the logo is checked
    // first, and its failure ends start-up before the database step.
    void badStart_data()
    {
        QTest::addColumn<QString>("logo");
        QTest::addColumn<bool>("config");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("databaseOpened");
        // The null name matches no branch in the test, so no logo file is written at all.
        QTest::newRow("no logo") << QString() << true << QStringLiteral("Logo.jpg") << false;
        QTest::newRow("logo not a jpeg")
            << QStringLiteral("png") << true << QStringLiteral("JPEG") << false;
        QTest::newRow("logo damaged")
            << QStringLiteral("garbage") << true << QStringLiteral("JPEG") << false;
        QTest::newRow("no config.db") << QStringLiteral("jpg") << false
                                      << QStringLiteral("config.db\" does not exist") << false;
    }

    void badStart()
    {
        QFETCH(QString, logo);
        QFETCH(bool, config);
        QFETCH(QString, expected);
        QFETCH(bool, databaseOpened);
        ProgramFolderFixture folder;
        const QString logoPath = folder.file(QStringLiteral("Logo.jpg"));
        if (logo == u"jpg") {
            folder.writeLogo();
        } else if (logo == u"png") {
            QImage image(10, 10, QImage::Format_RGB32);
            image.fill(Qt::red);
            // The format is given explicitly because save() would otherwise choose it from the
            // .jpg suffix; the point is a file whose contents contradict its name.
            QVERIFY(image.save(logoPath, "PNG"));
        } else if (logo == u"garbage") {
            // The file object's scope ends before the window starts, so its destructor has flushed
            // and closed the file by the time start-up reads it.
            QFile file(logoPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("\xFF\xD8\xFF\xE0 not really a picture");
        }
        if (config)
            folder.writeConfig();

        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        // A marker text: a later start-up step that wrote a status would replace it, which the
        // check below would catch.
        partsOf(window).lblPrintingStatus()->setText(QStringLiteral("untouched"));
        window.FormCreate();
        // A failed QCOMPARE returns from the test, so requests[0] is read only when there is
        // exactly one box.
        QCOMPARE(boxes.requests.size(), size_t(1));
        QCOMPARE(boxes.requests[0].kind, MessageBox::Kind::Error);
        QVERIFY2(boxes.requests[0].text.contains(expected), qPrintable(boxes.requests[0].text));
        QCOMPARE(partsOf(window).conSQLite().isOpen(), databaseOpened);
        // The remaining steps were skipped, and nothing was created.
        QCOMPARE(partsOf(window).lblPrintingStatus()->text(), QStringLiteral("untouched"));
        // SQLite creates a missing file on opening it, so start-up has to notice the absence
        // beforehand; in the "no config.db" row the file must still be absent.
        QCOMPARE(QFileInfo::exists(folder.configDb()), config);
        QVERIFY(!partsOf(window).Timer1()->isActive());
        // The window still opens.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

    void badConfigTableShowsItsName()
    {
        ProgramFolderFixture folder;
        folder.writeLogo();
        // This makes config.db exist but without the config table, so start-up gets past the file
        // check and fails on reading; the message must name the missing table.
        kalvo::test::sqliteExec(folder.configDb(),
                                QStringLiteral("create table printer (printer_id integer)"));
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        window.FormCreate();
        QCOMPARE(boxes.requests.size(), size_t(1));
        QVERIFY2(boxes.requests[0].text.contains(u"\"config\""),
                 qPrintable(boxes.requests[0].text));
    }

    void titleBarCloseMinimises_data()
    {
        QTest::addColumn<bool>("timerOn");
        QTest::newRow("timer on") << true;
        QTest::newRow("timer off") << false;
    }

    void titleBarCloseMinimises()
    {
        QFETCH(bool, timerOn);
        ProgramFolderFixture folder;
        folder.writeLogo();
        folder.writeConfig();
        // The answer is Yes so that a confirmation asked by mistake would let the window close and
        // fail the checks below.
        BoxRecorder boxes(MessageBox::Answer::Yes);
        TfrmMain window(optionsFor(folder));
        window.FormCreate();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Start-up switched it on.
        if (!timerOn)
            partsOf(window).Timer1()->stop();
        // close() returns false when the window refuses the close event. A minimised window still
        // counts as visible in Qt, so both checks that follow hold together.
        QVERIFY(!window.close());
        QVERIFY(window.isMinimized());
        QVERIFY(window.isVisible());
        QCOMPARE(partsOf(window).Timer1()->isActive(), timerOn);
        QVERIFY(partsOf(window).conSQLite().isOpen());
        // No confirmation is asked: closing from the title bar is not Exit.
        QVERIFY(boxes.requests.empty());
    }

    void exitAsks_data()
    {
        QTest::addColumn<MessageBox::Answer>("answer");
        QTest::newRow("no") << MessageBox::Answer::No;
        QTest::newRow("yes") << MessageBox::Answer::Yes;
    }

    void exitAsks()
    {
        QFETCH(MessageBox::Answer, answer);
        ProgramFolderFixture folder;
        folder.writeLogo();
        folder.writeConfig();
        BoxRecorder boxes(answer);
        TfrmMain window(optionsFor(folder));
        window.FormCreate();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(partsOf(window).Timer1()->isActive());

        // trigger() runs the handler before returning and the recorder answers the box at once, so
        // the results can be checked without waiting.
        partsOf(window).mniExit()->trigger();
        QCOMPARE(boxes.requests.size(), size_t(1));
        QCOMPARE(boxes.requests[0].kind, MessageBox::Kind::Confirmation);
        QCOMPARE(boxes.requests[0].text, QStringLiteral("Are you sure?"));
        // Yes hides the window, stops the timer and closes the database; No must leave all three
        // as they were. Neither answer may minimise, which is the title bar's behaviour.
        const bool yes = answer == MessageBox::Answer::Yes;
        QCOMPARE(window.isVisible(), !yes);
        QCOMPARE(partsOf(window).Timer1()->isActive(), !yes);
        QCOMPARE(partsOf(window).conSQLite().isOpen(), !yes);
        QVERIFY(!window.isMinimized());
    }

    // Works without FormCreate and with no logo or config.db written, so the box does not depend
    // on a successful start-up.
    void about()
    {
        ProgramFolderFixture folder;
        BoxRecorder boxes;
        TfrmMain window(optionsFor(folder));
        partsOf(window).About1()->trigger();
        QCOMPARE(boxes.requests.size(), size_t(1));
        QCOMPARE(boxes.requests[0].kind, MessageBox::Kind::Information);
        // The text must have exactly two lines, but only the first is compared word for word.
        const QStringList lines = boxes.requests[0].text.split(u'\n');
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("Kalvo Print Service"));
    }
};

// Supplies main() with the application object that widgets need. The .moc include follows because
// a Q_OBJECT class defined in a .cpp file needs its generated code compiled in the same unit.
QTEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
