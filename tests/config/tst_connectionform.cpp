// The Database Setup dialog on a real config.db: what typing, OK, Cancel and the keyboard do
// to the configuration row.

#include "config/ConfigDatabase.h"
#include "config/ui/ConnectionForm.h"
#include "support/BoxRecorder.h"
#include "support/ModalDriver.h"
#include "support/ProgramFolder.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

using namespace kalvo;
using namespace kalvo::config;
using namespace kalvo::test;

namespace {

QString value(const ProgramFolderFixture& folder, const QString& sql)
{
    return sqliteValue(folder.configDb(), sql);
}

// The first row as "server|port|username|password|database|check_order_interval".
QString firstRow(const ProgramFolderFixture& folder)
{
    // In SQLite, joining a null with || makes the whole result null, so every column goes through
    // coalesce first. This also keeps null apart from empty text: a row with only a server gives
    // "db.local|<null>|...", while an emptied database name leaves nothing between its two bars.
    return value(folder, QStringLiteral(
                             "select coalesce(server, '<null>') || '|' || coalesce(port, '<null>') "
                             "|| '|' || coalesce(username, '<null>') || '|' || "
                             "coalesce(password, '<null>') || '|' || coalesce(database, '<null>') "
                             "|| '|' || coalesce(check_order_interval, '<null>') from config "
                             "order by rowid limit 1"));
}

} // namespace

// Drives TfrmConnection with simulated typing and clicks against a temporary config.db, then
// compares the stored row with the expected one. Most tests follow the same path: prepare the
// folder, build the dialog on open(folder), register a whenModal callback, call exec() and read
// the file. The callback has to be registered before exec(), because exec() does not return until
// the dialog has ended. QCOMPARE on the exec() result tells whether the dialog was accepted or
// rejected.
class TestConnectionForm : public QObject
{
    Q_OBJECT

    std::unique_ptr<ConfigDatabase> m_db;

    // The returned reference points into m_db, so it stays valid until the next open() or
    // cleanup(). A test must not call this again while a dialog built on the earlier reference is
    // alive.
    ConfigDatabase& open(const ProgramFolderFixture& folder)
    {
        m_db = std::make_unique<ConfigDatabase>();
        m_db->setDatabaseFile(folder.configDb());
        m_db->open();
        return *m_db;
    }

    // A folder whose config table holds no row.
    static void writeEmptyConfig(ProgramFolderFixture& folder)
    {
        // Only the schema is run, so the table exists with no rows. That differs from
        // unreadableConfiguration(), where the table itself is absent.
        sqliteExec(folder.configDb(), configSchema());
    }

private slots:
    // Qt Test calls this after every test function and every data row. The dialog is a local of
    // the test function and is destroyed by then, so it never outlives the database it refers to.
    void cleanup() { m_db.reset(); }

    void layout()
    {
        ProgramFolderFixture folder;
        // The arguments run server, port, database, user, password, while firstRow() lists the
        // database after the password. Keep the two orders apart when changing expectations.
        folder.writeConfig(QStringLiteral("10.0.0.5"), 5433, QStringLiteral("sales"),
                           QStringLiteral("kasir"), QStringLiteral("rahasia"));
        TfrmConnection dialog(open(folder), nullptr);
        dialog.show();
        keepPicture(&dialog, QStringLiteral("connection"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Device Setting"));
        QCOMPARE(dialog.size(), QSize(298, 195));
        // Equal minimum and maximum sizes mean the user cannot resize the dialog, which the fixed
        // geometries checked below depend on.
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
        QCOMPARE(dialog.cxGroupBox1->title(), QStringLiteral(" Konfigurasi Koneksi Database "));
        QCOMPARE(dialog.cxGroupBox1->geometry(), QRect(48, 4, 237, 145));
        QCOMPARE(dialog.cxLabel2->text(), QStringLiteral("Nama Database:"));
        QCOMPARE(dialog.editPort->geometry(), QRect(104, 44, 57, 21));
        QCOMPARE(dialog.btnOK->geometry(), QRect(84, 160, 75, 25));
        QCOMPARE(dialog.btnCancel->geometry(), QRect(164, 160, 75, 25));
        QCOMPARE(dialog.editPassword->echoMode(), QLineEdit::Password);
        // The full int range lets a stored port of any int value show unchanged instead of being
        // clamped by the spin box.
        QCOMPARE(dialog.editPort->minimum(), std::numeric_limits<int>::min());
        QCOMPARE(dialog.editPort->maximum(), std::numeric_limits<int>::max());
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then
        // press one. Both flags have to be off for enterAndEscapeDoNotClose() to hold.
        QVERIFY(!dialog.btnOK->autoDefault() && !dialog.btnOK->isDefault());
        QVERIFY(!dialog.btnCancel->autoDefault() && !dialog.btnCancel->isDefault());
        // The row as stored.
        QCOMPARE(dialog.editServer->text(), QStringLiteral("10.0.0.5"));
        QCOMPARE(dialog.editPort->text(), QStringLiteral("5433"));
        QCOMPARE(dialog.editUser->text(), QStringLiteral("kasir"));
        QCOMPARE(dialog.editPassword->text(), QStringLiteral("rahasia"));
        QCOMPARE(dialog.editDatabase->text(), QStringLiteral("sales"));
        // Focus order.
        const QList<QWidget*> order{dialog.editServer,   dialog.editPort,     dialog.editUser,
                                    dialog.editPassword, dialog.editDatabase, dialog.btnOK,
                                    dialog.btnCancel};
        // Seven widgets give six neighbouring pairs; the condition i + 1 < size keeps order[i + 1]
        // in range on the last pass.
        for (qsizetype i = 0; i + 1 < order.size(); ++i) {
            // The chain also holds widgets that are not in the list, so those are skipped until a
            // listed one turns up. The focus chain is circular, so the walk ends at order[i]
            // itself at the latest, and the comparison then fails.
            QWidget* next = order[i]->nextInFocusChain();
            // A spin box's line edit sits inside it in the chain.
            while (next && !order.contains(next))
                next = next->nextInFocusChain();
            QCOMPARE(next, order[i + 1]);
        }
    }

    // With no configuration row, typing starts a new row: OK inserts it with only what was
    // typed. OK without typing inserts nothing.
    void emptyConfigTable_data()
    {
        // An empty typed text means that editor is left alone. The rows column is the expected row
        // count, and it also decides which state the dialog should be in before OK.
        QTest::addColumn<QString>("typedServer");
        QTest::addColumn<QString>("typedPort");
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QString>("stored");
        QTest::newRow("typing a server")
            << QStringLiteral("db.local") << QString() << QStringLiteral("1")
            << QStringLiteral("db.local|<null>|<null>|<null>|<null>|<null>");
        QTest::newRow("typing a port into the empty editor")
            << QString() << QStringLiteral("5432") << QStringLiteral("1")
            << QStringLiteral("<null>|5432|<null>|<null>|<null>|<null>");
        QTest::newRow("no typing")
            << QString() << QString() << QStringLiteral("0") << QStringLiteral("<none>");
    }

    void emptyConfigTable()
    {
        QFETCH(QString, typedServer);
        QFETCH(QString, typedPort);
        QFETCH(QString, rows);
        QFETCH(QString, stored);
        ProgramFolderFixture folder;
        writeEmptyConfig(folder);
        BoxRecorder boxes;
        TfrmConnection dialog(open(folder), nullptr);
        // Runs while exec() is blocking, so the checks see the dialog as the user would.
        whenModal<TfrmConnection>([&](TfrmConnection* d) {
            // Shown, and after the focus has passed through every editor, they are empty.
            for (QWidget* editor :
                 {static_cast<QWidget*>(d->editServer), static_cast<QWidget*>(d->editPort),
                  static_cast<QWidget*>(d->editUser)})
                editor->setFocus();
            // The port is checked on its own below because it is a spin box and not a QLineEdit.
            for (QLineEdit* editor : {d->editServer, d->editUser, d->editPassword, d->editDatabase})
                QCOMPARE(editor->text(), QString());
            // A spin box normally displays a number, so the empty text is what separates "no port
            // stored" from a port of 0.
            QCOMPARE(d->editPort->text(), QString());
            if (!typedServer.isEmpty())
                QTest::keyClicks(d->editServer, typedServer);
            if (!typedPort.isEmpty()) {
                d->editPort->setFocus();
                QTest::keyClicks(d->editPort, typedPort);
            }
            // Checked before OK is clicked: typing alone must already have moved the dialog to
            // Insert, and merely passing the focus through the editors must have left it in
            // Browse.
            QCOMPARE(d->state(),
                     rows == u"0" ? TfrmConnection::State::Browse : TfrmConnection::State::Insert);
            click(d->btnOK);
        });
        // OK accepts the dialog in all three cases, even when there is nothing to insert.
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QVERIFY(boxes.requests.empty());
        QCOMPARE(value(folder, QStringLiteral("select count(*) from config")), rows);
        QCOMPARE(firstRow(folder), stored);
    }

    // Cancel and the title-bar close button end with Cancel and write nothing.
    void cancelWritesNothing_data()
    {
        QTest::addColumn<bool>("titleBar");
        QTest::newRow("Cancel button") << false;
        QTest::newRow("title-bar close") << true;
    }

    void cancelWritesNothing()
    {
        QFETCH(bool, titleBar);
        ProgramFolderFixture folder;
        folder.writeConfig();
        // Taken before the dialog exists, so the later comparison covers loading and typing as
        // well as closing.
        const QString before = firstRow(folder);
        TfrmConnection dialog(open(folder), nullptr);
        whenModal<TfrmConnection>([&](TfrmConnection* d) {
            QTest::keyClicks(d->editServer, QStringLiteral("other"));
            d->editPort->selectAll();
            QTest::keyClicks(d->editPort, QStringLiteral("6000"));
            // Proves that there are pending changes to throw away; without it the test would also
            // pass if the typing had never reached the dialog.
            QCOMPARE(d->state(), TfrmConnection::State::Edit);
            if (titleBar)
                d->close();
            else
                click(d->btnCancel);
        });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QCOMPARE(firstRow(folder), before);
    }

    // OK while the focus is still in the editor just typed into: the text is written.
    void okWithFocusStillInTheEditor()
    {
        ProgramFolderFixture folder;
        folder.writeConfig();
        TfrmConnection dialog(open(folder), nullptr);
        whenModal<TfrmConnection>([&](TfrmConnection* d) {
            d->editServer->setFocus();
            d->editServer->selectAll();
            QTest::keyClicks(d->editServer, QStringLiteral("pos-server"));
            d->editPort->setFocus();
            d->editPort->selectAll();
            QTest::keyClicks(d->editPort, QStringLiteral("5999"));
            // hasFocus() is true only in an active window, which a test run may not have.
            // focusWidget() still reports the child that last asked for focus, so any one of the
            // three is enough.
            QVERIFY(d->editPort->hasFocus() || d->editPort->findChild<QLineEdit*>()->hasFocus() ||
                    d->focusWidget() == d->editPort);
            // A button clicked from the keyboard's shortcut takes no focus.
            d->btnOK->click();
        });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QCOMPARE(firstRow(folder), QStringLiteral("pos-server|5999|kalvo|secret|sales|5"));
    }

    // Only the changed columns are written, the password as typed, and an emptied text is
    // stored empty.
    void editsEveryKindOfColumn()
    {
        ProgramFolderFixture folder;
        folder.writeConfig();
        TfrmConnection dialog(open(folder), nullptr);
        whenModal<TfrmConnection>([&](TfrmConnection* d) {
            d->editUser->selectAll();
            QTest::keyClicks(d->editUser, QStringLiteral("kasir"));
            // There is no selectAll() here, so the text is added to the stored password: "secret"
            // becomes "secret 'x\", the doubled backslash being one character. The quote and
            // backslash show that such characters reach the row unaltered.
            QTest::keyClicks(d->editPassword, QStringLiteral(" 'x\\"));
            d->editDatabase->selectAll();
            // Deleting the selection must store empty text and not null, or the expected string
            // would hold "<null>" before the last bar.
            QTest::keyClick(d->editDatabase, Qt::Key_Delete);
            // Letters do not go into the port; the arrow key steps it.
            QTest::keyClicks(d->editPort, QStringLiteral("ab"));
            // The fixture's port is 1 and the letters are refused, so one step up gives the 2
            // expected below.
            QTest::keyClick(d->editPort, Qt::Key_Up);
            click(d->btnOK);
        });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QCOMPARE(firstRow(folder), QStringLiteral("127.0.0.1|2|kasir|secret 'x\\||5"));
    }

    // Two configuration rows: the first is shown and changed, the second never.
    void twoConfigRows()
    {
        ProgramFolderFixture folder;
        folder.writeConfig(QStringLiteral("first"));
        sqliteExec(folder.configDb(),
                   QStringLiteral("insert into config (server, port) values ('second', 9)"));
        TfrmConnection dialog(open(folder), nullptr);
        // Checked before exec(), so the constructor must already have loaded the row.
        QCOMPARE(dialog.editServer->text(), QStringLiteral("first"));
        whenModal<TfrmConnection>([&](TfrmConnection* d) {
            d->editServer->selectAll();
            QTest::keyClicks(d->editServer, QStringLiteral("changed"));
            click(d->btnOK);
        });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        // Joins both rows into one string, so a change to the wrong row or an extra row shows up.
        // The first keeps its port 1 because only its server was edited.
        QCOMPARE(value(folder, QStringLiteral("select group_concat(server || ':' || port, ',') "
                                              "from (select * from config order by rowid)")),
                 QStringLiteral("changed:1,second:9"));
    }

    // A failed post keeps the dialog open with the row still being edited; OK again writes.
    void failedPostKeepsTheDialogOpen()
    {
        ProgramFolderFixture folder;
        folder.writeConfig();
        BoxRecorder boxes;
        TfrmConnection dialog(open(folder), nullptr);
        whenModal<TfrmConnection>([&](TfrmConnection* d) {
            d->editServer->selectAll();
            // One character over what the post accepts: 101 fails, and after one Backspace the
            // remaining 100 are stored in full.
            QTest::keyClicks(d->editServer, QString(101, u's'));
            click(d->btnOK);
            // The failed post has already been reported by the time click() returns, so the same
            // callback can check the dialog, correct the text and press OK again.
            QVERIFY(d->isVisible());
            QCOMPARE(d->state(), TfrmConnection::State::Edit);
            QTest::keyClick(d->editServer, Qt::Key_Backspace);
            click(d->btnOK);
        });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        // One box for two clicks on OK: the first post fails and the second succeeds silently.
        QCOMPARE(boxes.requests.size(), size_t(1));
        QVERIFY2(boxes.requests[0].text.contains(u"server"), qPrintable(boxes.requests[0].text));
        QCOMPARE(value(folder, QStringLiteral("select server from config")), QString(100, u's'));
    }

    // A config.db without its table: the error is shown, the dialog opens with nothing to
    // edit, and OK writes nothing.
    void unreadableConfiguration()
    {
        ProgramFolderFixture folder;
        // Creating another table makes a valid database file, so the failure comes from the
        // missing config table and not from a missing file.
        sqliteExec(folder.configDb(), QStringLiteral("create table other (x integer)"));
        BoxRecorder boxes;
        TfrmConnection dialog(open(folder), nullptr);
        // The error is recorded during construction, before exec() is called.
        QCOMPARE(boxes.requests.size(), size_t(1));
        QVERIFY2(boxes.requests[0].text.contains(u"\"config\""),
                 qPrintable(boxes.requests[0].text));
        QVERIFY(!dialog.cxGroupBox1->isEnabled());
        whenModal<TfrmConnection>([&](TfrmConnection* d) { click(d->btnOK); });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        // Still one box, so OK neither tried a write that failed nor repeated the load error.
        QCOMPARE(boxes.requests.size(), size_t(1));
    }

    // Enter and Escape end nothing, in an editor or on a button.
    void enterAndEscapeDoNotClose()
    {
        ProgramFolderFixture folder;
        folder.writeConfig();
        TfrmConnection dialog(open(folder), nullptr);
        whenModal<TfrmConnection>([&](TfrmConnection* d) {
            // The dialog itself is the last target, covering keys that arrive at no particular
            // editor or button. A plain QDialog would close on Escape.
            for (QWidget* target :
                 {static_cast<QWidget*>(d->editServer), static_cast<QWidget*>(d->editPort),
                  static_cast<QWidget*>(d->btnOK), static_cast<QWidget*>(d)}) {
                // Return is the main key and Enter the one on the keypad; Qt reports them as
                // different keys, so both are tried.
                for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
                    // Repeated for every key, so that a key which moved the focus cannot affect
                    // the next check.
                    target->setFocus();
                    QTest::keyClick(target, key);
                    QVERIFY2(d->isVisible(),
                             qPrintable(
                                 QStringLiteral("%1 on %2")
                                     .arg(key)
                                     .arg(QString::fromLatin1(target->metaObject()->className()))));
                }
            }
            // The dialog is still open after all twelve combinations, so the Rejected result below
            // comes from this click.
            click(d->btnCancel);
        });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QCOMPARE(firstRow(folder), QStringLiteral("127.0.0.1|1|kalvo|secret|sales|5"));
    }
};

// Supplies main() with an application object and runs the private slots. The class is declared in
// a .cpp file, so its moc output has to be included after it.
QTEST_MAIN(TestConnectionForm)
#include "tst_connectionform.moc"
