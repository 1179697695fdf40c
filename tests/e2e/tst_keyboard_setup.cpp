// A fresh installation set up from the keyboard alone, as an operator without a mouse would:
// the real executable runs in a program folder whose config.db holds only the schema, on an
// X server with a window manager, and every key reaches it from outside through xdotool
// (XTEST), as key presses of a real keyboard do. File -> Database Setup and File -> Print
// Setting (Add Printer, the item type picker) are opened by their mnemonics and filled in with
// Tab, typing and the space bar; then an order line arrives on the server and must come out of
// the printer's CUPS queue, and be marked printed.
//
// The window manager (openbox, with no key bindings of its own) does what a desktop's does:
// it gives the keyboard focus to each window as it opens and back to the main window when a
// dialog closes. A bare X server does neither: it leaves the focus on the root window, where
// no key reaches the program.

#include "PgTestServer.h"
#include "dispatch/SalesFixture.h"
#include "support/CupsJobs.h"
#include "support/EmulatedPrinter.h"
#include "support/EndProcess.h"
#include "support/ProgramFolder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <functional>

using namespace kalvo::test;

namespace {

// Ends the test function when a step failed (the helpers report through QTest).
#define STEP(expression)                                                                           \
    do {                                                                                           \
        expression;                                                                                \
        if (QTest::currentTestFailed())                                                            \
            return;                                                                                \
    } while (false)

// The name of the window that has the X keyboard focus; empty when none of the program's
// windows has it (the root window, say).
QString focusedWindowName()
{
    QProcess process;
    process.start(QStringLiteral("xdotool"),
                  {QStringLiteral("getwindowfocus"), QStringLiteral("getwindowname")});
    if (!process.waitForFinished(20000) || process.exitCode() != 0) {
        process.kill();
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Polls condition until it holds or timeoutMs have passed.
bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(100);
    }
    return true;
}

// Every activity.log below folder (the program picks its own folder inside it).
QString activityLogIn(const QString& folder)
{
    QDirIterator it(folder, {QStringLiteral("activity.log")}, QDir::Files,
                    QDirIterator::Subdirectories);
    if (!it.hasNext())
        return {};
    QFile file(it.next());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The document a job was sent, as the spooler keeps it (CUPS-Get-Document): for a queue in
// front of a driverless printer, the PDF the service handed over before the filters made
// raster of it. Empty when the spooler gives none.
QString spooledDocumentText(int jobId)
{
    QTemporaryFile pdf;
    if (!pdf.open())
        return {};
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_DOCUMENT);
    const QByteArray uri = "ipp://localhost/jobs/" + QByteArray::number(jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "document-number", 1);
    ipp_t* response = cupsDoIORequest(CUPS_HTTP_DEFAULT, request, "/", -1, pdf.handle());
    const bool got = response && ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE;
    ippDelete(response);
    if (!got)
        return {};
    return run(QStringLiteral("pdftotext"),
               {QStringLiteral("-layout"), pdf.fileName(), QStringLiteral("-")});
}

} // namespace

class TestKeyboardSetup : public QObject
{
    Q_OBJECT

    QTemporaryDir m_windowManagerHome;
    QProcess m_windowManager;
    QProcess m_service;
    QString m_serviceOutput;
    int m_shots = 0;

    // Keeps a picture of the whole screen beside the test (ctest runs it in its build
    // folder) and says where; the failure it goes with says what was expected.
    void screenshot(const QString& step)
    {
        const QString file = QDir::current().absoluteFilePath(
            QStringLiteral("tst_e2e_keyboard_setup-%1-%2.png").arg(++m_shots).arg(step));
        bool ok = false;
        run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), file},
            &ok);
        qInfo().noquote() << (ok ? QStringLiteral("screenshot: ") + file
                                 : QStringLiteral("no screenshot (imagemagick's import failed)"));
    }

    void fail(const QString& step, const QString& what)
    {
        screenshot(step);
        QFAIL(qPrintable(step + QStringLiteral(": ") + what));
    }

    // Sends keys as a keyboard would: "alt+f", "Tab", "space"...
    void keys(const QString& step, const QStringList& names)
    {
        bool ok = false;
        run(QStringLiteral("xdotool"),
            QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50")} +
                names,
            &ok);
        if (!ok)
            fail(step, QStringLiteral("xdotool could not send the keys ") + names.join(u' '));
    }

    // Types text key by key into the control with the focus.
    void type(const QString& step, const QString& text)
    {
        bool ok = false;
        run(QStringLiteral("xdotool"),
            {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
             QStringLiteral("--"), text},
            &ok);
        if (!ok)
            fail(step, QStringLiteral("xdotool could not type"));
    }

    // Waits for the window whose title starts with title to have the keyboard focus, so that
    // what is typed next goes there.
    void awaitFocus(const QString& step, const QString& title)
    {
        if (!waitFor([&] { return focusedWindowName().startsWith(title); }, 30000))
            fail(step, QStringLiteral("the window \"%1\" never had the keyboard focus; \"%2\" "
                                      "has it")
                           .arg(title, focusedWindowName()));
    }

    // Waits for condition; on time-out fails with what, after a screenshot.
    void expect(const QString& step, const std::function<bool()>& condition, int timeoutMs,
                const std::function<QString()>& what)
    {
        if (!waitFor(condition, timeoutMs))
            fail(step, what());
    }

private slots:
    void initTestCase()
    {
        // An X server and a way to press its keys: without them this test cannot do what it
        // is for, and says so rather than pass unseen.
        if (qEnvironmentVariable("QT_QPA_PLATFORM") != u"xcb" ||
            qEnvironmentVariableIsEmpty("DISPLAY"))
            QFAIL("This test types into the program's windows on an X server: it runs under "
                  "xvfb-run with QT_QPA_PLATFORM=xcb (is xvfb-run installed? "
                  "scripts/install-deps.sh installs it; then run cmake again).");
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QFAIL("xdotool is not installed (scripts/install-deps.sh installs it): the test "
                  "presses the keys with it.");
        if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
            QFAIL("openbox is not installed (scripts/install-deps.sh installs it): the test "
                  "runs the program under a window manager, as a desktop does.");
        if (!cupsFixtureRunning())
            QFAIL("The CUPS fixture is not running: run the tests through scripts/test.sh.");

        // The window manager, its settings and files in a folder of its own; it runs the
        // startup command once it manages the screen.
        QVERIFY(m_windowManagerHome.isValid());
        const QString rc = m_windowManagerHome.filePath(QStringLiteral("rc.xml"));
        const QString ready = m_windowManagerHome.filePath(QStringLiteral("ready"));
        QFile config(rc);
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
                     "  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>\n"
                     "  <keyboard></keyboard>\n"
                     "  <mouse></mouse>\n"
                     "</openbox_config>\n");
        config.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_windowManagerHome.path());
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_windowManagerHome.path());
        m_windowManager.setProcessEnvironment(environment);
        m_windowManager.setProcessChannelMode(QProcess::MergedChannels);
        m_windowManager.start(QStringLiteral("openbox"),
                              {QStringLiteral("--sm-disable"), QStringLiteral("--config-file"), rc,
                               QStringLiteral("--startup"), QStringLiteral("touch ") + ready});
        QVERIFY2(m_windowManager.waitForStarted(), qPrintable(m_windowManager.errorString()));
        QVERIFY2(waitFor(
                     [&] {
                         return QFile::exists(ready) ||
                                m_windowManager.state() == QProcess::NotRunning;
                     },
                     30000) &&
                     QFile::exists(ready),
                 qPrintable(QStringLiteral("openbox did not start: ") +
                            QString::fromLocal8Bit(m_windowManager.readAll())));
    }

    void cleanupTestCase() { endProcess(m_windowManager); }

    void cleanup()
    {
        endProcess(m_service);
        m_serviceOutput += QString::fromLocal8Bit(m_service.readAll());
        if (QTest::currentTestFailed())
            qInfo().noquote() << "the service's output:\n" << m_serviceOutput;
    }

    void operatorSetsUpFromTheKeyboard()
    {
        PgTestServer server;
        const QString db = server.createDatabase(QStringLiteral("e2e_keyboard"));
        SalesFixture sales(server, db);
        server.exec(db, QStringLiteral("insert into item_type values (1, 'Makanan'), "
                                       "(2, 'Minuman')"));

        // The printer: the fixture's driverless roll printer, through CUPS's filters to the
        // emulated printer, where the fixture runs it; otherwise a capture queue.
        const bool emulated = emulatedPrintersMissing().isEmpty();
        const QString queue = emulated ? QStringLiteral("Roll80") : QStringLiteral("Kitchen");
        if (!emulated)
            qInfo().noquote() << QStringLiteral("No emulated printers (%1): the ticket goes to "
                                                "the capture queue Kitchen.")
                                     .arg(emulatedPrintersMissing());

        // The installation: the program, its render worker, the template and the logo, and a
        // config.db with empty tables.
        ProgramFolderFixture folder;
        STEP(sqliteExec(folder.configDb(), configSchema()));
        STEP(folder.writeLogo());
        const QString exe = folder.file(QStringLiteral("kalvo-print-service"));
        const QString worker = folder.file(QStringLiteral("kalvo-render-worker"));
        const auto executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        QVERIFY(QFile::copy(QStringLiteral(KALVO_SERVICE_EXE), exe));
        QVERIFY(QFile::setPermissions(exe, executable));
        QVERIFY(QFile::copy(QStringLiteral(KALVO_RENDER_WORKER_EXE), worker));
        QVERIFY(QFile::setPermissions(worker, executable));
        QVERIFY(QFile::copy(sourceFile(QStringLiteral("resources/KitchenOrder.fr3")),
                            folder.file(QStringLiteral("KitchenOrder.fr3"))));
        QTemporaryDir dataHome;
        QVERIFY(dataHome.isValid());

        // The program on the X server, as an operator starts it.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome.path());
        m_service.setProcessEnvironment(environment);
        m_service.setProcessChannelMode(QProcess::MergedChannels);
        m_service.start(exe, {});
        QVERIFY2(m_service.waitForStarted(), qPrintable(m_service.errorString()));
        const QString mainTitle = QStringLiteral("Kalvo Print Service");
        STEP(awaitFocus(QStringLiteral("start"), mainTitle));

        // File -> Database Setup: the focus starts in the server's editor; Tab goes down the
        // editors to OK, which the space bar presses.
        STEP(keys(QStringLiteral("database-setup-menu"),
                  {QStringLiteral("alt+f"), QStringLiteral("d")}));
        STEP(awaitFocus(QStringLiteral("database-setup"), QStringLiteral("Device Setting")));
        const QStringList connection = {server.host, QString::number(server.port), server.user,
                                        server.password, db};
        for (const QString& value : connection) {
            STEP(type(QStringLiteral("database-setup"), value));
            STEP(keys(QStringLiteral("database-setup"), {QStringLiteral("Tab")}));
        }
        STEP(keys(QStringLiteral("database-setup-ok"), {QStringLiteral("space")}));
        STEP(awaitFocus(QStringLiteral("database-setup-closed"), mainTitle));
        const QString stored = sqliteValue(
            folder.configDb(), QStringLiteral("select server || '|' || port || '|' || username || "
                                              "'|' || password || '|' || database from config"));
        if (stored != connection.join(u'|'))
            STEP(fail(QStringLiteral("database-setup-stored"),
                      QStringLiteral("config.db holds another connection than the one typed")));
        // OK connected with them, as the activity log says.
        const auto connects = [&] {
            return activityLogIn(dataHome.path()).count(QStringLiteral("connected to the server"));
        };
        STEP(expect(
            QStringLiteral("connected"), [&] { return connects() == 1; }, 30000,
            [&] {
                return QStringLiteral("no connect in the log:\n") + activityLogIn(dataHome.path());
            }));

        // File -> Print Setting: the focus starts in the printers' grid; Tab passes the item
        // types' grid to Add.
        STEP(keys(QStringLiteral("print-setting-menu"),
                  {QStringLiteral("alt+f"), QStringLiteral("p")}));
        STEP(awaitFocus(QStringLiteral("print-setting"), QStringLiteral("Print Setting")));
        STEP(keys(QStringLiteral("print-setting"),
                  {QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("space")}));
        // Add Printer: the list has the focus; typing the queue's name picks it, Tab goes to OK.
        STEP(awaitFocus(QStringLiteral("add-printer"), QStringLiteral("Add Printer")));
        STEP(type(QStringLiteral("add-printer"), queue));
        STEP(keys(QStringLiteral("add-printer-ok"),
                  {QStringLiteral("Tab"), QStringLiteral("space")}));
        STEP(awaitFocus(QStringLiteral("add-printer-closed"), QStringLiteral("Print Setting")));
        STEP(expect(
            QStringLiteral("printer-added"),
            [&] {
                return sqliteValue(folder.configDb(),
                                   QStringLiteral("select group_concat(printer_name) from "
                                                  "printer")) == queue;
            },
            10000,
            [&] { return QStringLiteral("config.db has no printer row \"%1\"").arg(queue); }));
        // From Add, past the printer's Remove, to the item types' Add: the picker opens on
        // its first row, Makanan, which the space bar ticks; Tab goes to OK.
        STEP(keys(QStringLiteral("item-types"),
                  {QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("space")}));
        STEP(awaitFocus(QStringLiteral("item-type-picker"), QStringLiteral("Pilih Jenis Item")));
        STEP(keys(QStringLiteral("item-type-picker"),
                  {QStringLiteral("space"), QStringLiteral("Tab"), QStringLiteral("space")}));
        STEP(
            awaitFocus(QStringLiteral("item-type-picker-closed"), QStringLiteral("Print Setting")));
        STEP(expect(
            QStringLiteral("item-type-stored"),
            [&] {
                return sqliteValue(folder.configDb(),
                                   QStringLiteral("select printer_name || ':' || item_type_ids "
                                                  "from printer")) == queue + QStringLiteral(":1");
            },
            10000,
            [&] {
                return QStringLiteral("config.db holds ") +
                       sqliteValue(folder.configDb(),
                                   QStringLiteral("select printer_name || ':' || "
                                                  "ifnull(item_type_ids, '<null>') from printer"));
            }));
        // OK: Alt+K goes to the Output box's Backup, whose next control is OK. OK (and not
        // Cancel) reconnects with the settings.
        STEP(keys(QStringLiteral("print-setting-ok"),
                  {QStringLiteral("alt+k"), QStringLiteral("Tab"), QStringLiteral("space")}));
        STEP(awaitFocus(QStringLiteral("print-setting-closed"), mainTitle));
        STEP(expect(
            QStringLiteral("print-setting-reconnected"), [&] { return connects() == 2; }, 30000,
            [&] {
                return QStringLiteral("Print Setting's OK did not reconnect:\n") +
                       activityLogIn(dataHome.path());
            }));

        // An order arrives: the food goes to the printer, the drink to nobody.
        const int since = lastJobId();
        const QStringList before = emulated ? emulatedDocuments(queue) : QStringList();
        sales.invoice(801, QStringLiteral("INV-801"), QStringLiteral("21"));
        sales.line(801, 1, QStringLiteral("Nasi Campur"), 1, 2, QStringLiteral("no peanuts"));
        sales.line(801, 2, QStringLiteral("Teh Manis"), 2);
        STEP(expect(
            QStringLiteral("marked"),
            [&] { return sales.marked() == QStringList{QStringLiteral("Nasi Campur")}; }, 30000,
            [&] {
                return QStringLiteral("marked printed: [%1]; the log:\n%2")
                    .arg(sales.marked().join(u','), activityLogIn(dataHome.path()));
            }));
        QCOMPARE(sales.markLog(), QStringList{QStringLiteral("Nasi Campur")});

        const QList<int> jobs = jobIdsSince(since);
        QCOMPARE(jobs.size(), qsizetype(1));
        const int job = jobs.first();
        QString text;
        if (emulated) {
            // Through the filters to the printer: a completed job, one document of one page
            // with ink on it.
            const Received received = receivedBy(queue, job, before);
            QCOMPARE(received.state, IPP_JSTATE_COMPLETED);
            QCOMPARE(received.documents.size(), qsizetype(1));
            QVERIFY2(received.error.isEmpty(), qPrintable(received.error));
            QCOMPARE(received.pages.size(), qsizetype(1));
            QVERIFY2(!received.pages.first().ink.isNull(), "the printer got a blank page");
            text = spooledDocumentText(job);
        } else {
            const QList<CapturedTicket> tickets = ticketsSince(since);
            QCOMPARE(tickets.size(), qsizetype(1));
            QCOMPARE(tickets.first().printer, queue);
            text = tickets.first().text;
        }
        QVERIFY2(text.contains(u"Nasi Campur"), qPrintable(text));
        QVERIFY2(text.contains(u"no peanuts"), qPrintable(text));
        QVERIFY2(text.contains(u"INV-801"), qPrintable(text));
        QVERIFY2(!text.contains(u"Teh Manis"), qPrintable(text));

        // The service followed the job to its end.
        const QString printed =
            QStringLiteral("ticket printed: printer \"%1\", job %2,").arg(queue).arg(job);
        STEP(expect(
            QStringLiteral("ticket-printed"),
            [&] { return activityLogIn(dataHome.path()).contains(printed); }, 30000,
            [&] {
                return QStringLiteral("no \"ticket printed\" in the log:\n") +
                       activityLogIn(dataHome.path());
            }));
        QVERIFY2(m_service.state() == QProcess::Running, "the service ended on its own");
    }
};

QTEST_GUILESS_MAIN(TestKeyboardSetup)
#include "tst_keyboard_setup.moc"
