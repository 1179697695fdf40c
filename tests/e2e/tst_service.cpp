// The whole program as an operator runs it: the real executable in a program folder of its
// own, against the PostgreSQL and CUPS of the test fixtures. Orders arrive while it runs; what
// it did is read back from the server's marks, the tickets CUPS received and its activity log.

#include "PgTestServer.h"
#include "dispatch/SalesFixture.h"
#include "support/CupsJobs.h"
#include "support/EndProcess.h"
#include "support/TemporaryQueue.h"
#include "support/EscPosDecoder.h"
#include "support/ProgramFolder.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace kalvo::test;

namespace {

// The service's process, stopped when the test ends however it ends: one left running would
// go on printing into the queues of the tests after it.
class ServiceProcess
{
public:
    ~ServiceProcess()
    {
        stop();
        if (QTest::currentTestFailed())
            qInfo().noquote() << "the service's output:\n" << output();
    }

    bool running() const { return process.state() == QProcess::Running; }

    // Starts the program offscreen, its data folder (activity log, journal) under dataHome.
    void start(const QString& exe, const QString& dataHome)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(exe, {});
    }

    void stop() { endProcess(process); }

    QString output()
    {
        m_output += QString::fromLocal8Bit(process.readAll());
        return m_output;
    }

    QProcess process;

private:
    QString m_output;
};

// Every activity.log below folder (the program picks its own folder inside it).
QStringList activityLogsIn(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, {QStringLiteral("activity.log")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

// The service, its render worker, the ticket template and the logo in the program folder, as
// an installation has them; returns the service's path, empty when a copy failed.
QString installProgram(ProgramFolderFixture& folder)
{
    folder.writeLogo();
    const QString exe = folder.file(QStringLiteral("kalvo-print-service"));
    const QString worker = folder.file(QStringLiteral("kalvo-render-worker"));
    const auto executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const bool copied =
        QFile::copy(QStringLiteral(KALVO_SERVICE_EXE), exe) &&
        QFile::setPermissions(exe, executable) &&
        QFile::copy(QStringLiteral(KALVO_RENDER_WORKER_EXE), worker) &&
        QFile::setPermissions(worker, executable) &&
        QFile::copy(sourceFile(QStringLiteral("resources/KitchenOrder.fr3")),
                    folder.file(QStringLiteral("KitchenOrder.fr3")));
    return copied ? exe : QString();
}

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestService : public QObject
{
    Q_OBJECT

    std::unique_ptr<PgTestServer> m_server;
    QString m_db;
    std::unique_ptr<SalesFixture> m_sales;

    bool m_polled = false;

    // True once the service's session has read the unprinted lines at least once: lines
    // written after that are found by a later poll, not by the one at start. The session's
    // current statement moves on with the next poll, and QTRY asks again after its loop, so
    // the answer is kept once seen.
    bool hasPolled()
    {
        if (m_polled)
            return true;
        try {
            m_polled =
                m_server->lastServiceStatement(m_db).contains(QStringLiteral("from arinv_item"));
        } catch (const std::exception&) {
            // No session yet (or, briefly, two while it reconnects).
        }
        return m_polled;
    }

    // Installs the program in folder and starts it; returns once its session has read the
    // unprinted lines (a failed check ends the test).
    void startAndAwaitFirstPoll(ServiceProcess& service, ProgramFolderFixture& folder,
                                const QString& dataHome)
    {
        m_polled = false;
        const QString exe = installProgram(folder);
        QVERIFY(!exe.isEmpty());
        service.start(exe, dataHome);
        QVERIFY2(service.process.waitForStarted(), qPrintable(service.process.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(hasPolled() || !service.running(), 30000);
        QVERIFY2(service.running(), "the service ended before its first poll");
    }

    // config.db for the running service: polling every second, the printer rows, and the
    // printer_option table (as a dialog or another tool leaves it) filled by `fill`.
    void writeServiceConfig(ProgramFolderFixture& folder, const QStringList& printers,
                            const QString& fill)
    {
        folder.writeConfig(m_server->host, m_server->port, m_db, m_server->user,
                           m_server->password);
        sqliteExec(folder.configDb(), QStringLiteral("update config set check_order_interval = 1"));
        for (const QString& printer : printers)
            folder.addPrinter(printer.section(u'=', 0, 0), printer.section(u'=', 1));
        sqliteExec(folder.configDb(),
                   QStringLiteral("create table printer_option (printer_id INTEGER PRIMARY KEY, "
                                  "output VARCHAR(20) NOT NULL, dots_per_line INTEGER, cut "
                                  "INTEGER, beep INTEGER, backup_printer_id INTEGER); ") +
                       fill);
    }

private slots:
    void initTestCase()
    {
        if (!cupsFixtureRunning())
            QFAIL("The CUPS fixture is not running: run the tests through scripts/test.sh.");
        m_server = std::make_unique<PgTestServer>();
        m_db = m_server->createDatabase(QStringLiteral("e2e"));
        m_sales = std::make_unique<SalesFixture>(*m_server, m_db);
    }

    void printsOrdersArrivingWhileItRuns()
    {
        ProgramFolderFixture folder;
        folder.writeConfig(m_server->host, m_server->port, m_db, m_server->user,
                           m_server->password);
        sqliteExec(folder.configDb(), QStringLiteral("update config set check_order_interval = 1"));
        folder.addPrinter(QStringLiteral("Kitchen"), QStringLiteral("1,2"));
        folder.addPrinter(QStringLiteral("Bar"), QStringLiteral("3"));
        QTemporaryDir dataHome;
        QVERIFY(dataHome.isValid());
        const int since = lastJobId();
        ServiceProcess service;
        startAndAwaitFirstPoll(service, folder, dataHome.path());
        if (QTest::currentTestFailed())
            return;

        m_sales->invoice(501, QStringLiteral("INV-501"), QStringLiteral("214"),
                         QStringLiteral("G-0042"), QStringLiteral("Ms. Putri Lestari"));
        // One transaction, as the sales program saves an order: no poll sees half of it. No
        // printer takes item type 4, so the wine stays unprinted.
        m_server->exec(m_db, QStringLiteral(R"(
            begin;
            insert into item values (1, 'Nasi Goreng Special', 1), (2, 'Es Campur', 2),
                (3, 'Kopi Tubruk', 3), (4, 'House Red Wine', 4);
            insert into arinv_item (arinvoice_id, seq, item_id, quantity, description) values
                (501, 1, 1, 2, 'extra spicy'), (501, 2, 2, 1, 'no ice'),
                (501, 3, 3, 1, 'less sugar'), (501, 4, 4, 1, 'decanted');
            commit;
        )"));

        QTRY_VERIFY_WITH_TIMEOUT(m_sales->marked().size() >= 3 || !service.running(), 30000);
        QVERIFY2(service.running(), "the service ended while printing");
        QCOMPARE(m_sales->marked(),
                 QStringList({QStringLiteral("Nasi Goreng Special"), QStringLiteral("Es Campur"),
                              QStringLiteral("Kopi Tubruk")}));

        // Printers go in printer_name order: Bar, then Kitchen.
        const QList<CapturedTicket> tickets = ticketsSince(since);
        QCOMPARE(tickets.size(), qsizetype(2));
        const CapturedTicket& bar = tickets[0];
        const CapturedTicket& kitchen = tickets[1];
        QCOMPARE(bar.printer, QStringLiteral("Bar"));
        QCOMPARE(kitchen.printer, QStringLiteral("Kitchen"));
        // Each ticket says which station it is for.
        QVERIFY2(kitchen.text.contains(u"KITCHEN ORDER"), qPrintable(kitchen.text));
        QVERIFY2(bar.text.contains(u"BAR ORDER"), qPrintable(bar.text));
        for (const QString& text : {kitchen.text, bar.text}) {
            QVERIFY2(text.contains(u"INV-501"), qPrintable(text));
            QVERIFY2(!text.contains(u"House Red Wine"), qPrintable(text));
        }
        for (const char* item : {"Nasi Goreng Special", "extra spicy", "Es Campur", "no ice"}) {
            QVERIFY2(kitchen.text.contains(QLatin1String(item)), qPrintable(kitchen.text));
            QVERIFY2(!bar.text.contains(QLatin1String(item)), qPrintable(bar.text));
        }
        for (const char* item : {"Kopi Tubruk", "less sugar"}) {
            QVERIFY2(bar.text.contains(QLatin1String(item)), qPrintable(bar.text));
            QVERIFY2(!kitchen.text.contains(QLatin1String(item)), qPrintable(kitchen.text));
        }

        // The log line follows the commit that the marks above were waited for.
        const auto ticketLines = [&] {
            const QStringList logs = activityLogsIn(dataHome.path());
            if (logs.size() != 1)
                return QStringList();
            return readText(logs.first()).split(u'\n').filter(QStringLiteral("ticket printed"));
        };
        QTRY_COMPARE_WITH_TIMEOUT(ticketLines().size(), tickets.size(), 10000);
        for (const CapturedTicket& ticket : tickets) {
            const QRegularExpression names(QStringLiteral("printer \"%1\".*\\bjob %2\\b")
                                               .arg(QRegularExpression::escape(ticket.printer))
                                               .arg(ticket.jobId));
            QVERIFY2(ticketLines().filter(names).size() == 1,
                     qPrintable(ticket.printer + QStringLiteral(": ") + ticketLines().join(u'\n')));
        }
        const QString log = readText(activityLogsIn(dataHome.path()).value(0));
        QVERIFY2(!log.contains(m_server->password), "the password is in the activity log");

        // Still running: nothing ends the service but File -> Exit, which needs a person.
        QVERIFY2(service.running(), "the service ended on its own");
        service.stop();
        QVERIFY(!service.running());
        QVERIFY2(!service.output().contains(m_server->password),
                 "the service printed the password");
    }

    // A receipt printer set to ESC/POS in config.db gets, from the running service, the
    // template's ticket as ESC/POS raster through its raw queue, cut once at its end.
    void receiptPrinterGetsEscPos()
    {
        ProgramFolderFixture folder;
        writeServiceConfig(folder, {QStringLiteral("Kitchen=11")},
                           QStringLiteral("insert into printer_option (printer_id, output, "
                                          "dots_per_line) select printer_id, 'escpos', 576 from "
                                          "printer"));
        QTemporaryDir dataHome;
        QVERIFY(dataHome.isValid());
        const int since = lastJobId();
        ServiceProcess service;
        startAndAwaitFirstPoll(service, folder, dataHome.path());
        if (QTest::currentTestFailed())
            return;

        m_sales->invoice(601, QStringLiteral("INV-601"), QStringLiteral("7"));
        m_server->exec(m_db, QStringLiteral(R"(
            begin;
            insert into item values (11, 'Soto Ayam', 11);
            insert into arinv_item (arinvoice_id, seq, item_id, quantity, description) values
                (601, 1, 11, 2, 'no celery');
            commit;
        )"));
        QTRY_VERIFY_WITH_TIMEOUT(m_sales->marked().contains(u"Soto Ayam") || !service.running(),
                                 30000);
        QVERIFY2(service.running(), "the service ended while printing");

        const QList<CapturedTicket> tickets = ticketsSince(since);
        QCOMPARE(tickets.size(), qsizetype(1));
        QCOMPARE(tickets[0].printer, QStringLiteral("Kitchen"));
        QFile document(capturedJob(tickets[0].jobId) + QStringLiteral("/document"));
        QVERIFY(document.open(QIODevice::ReadOnly));
        const EscPosPaper paper = decodeEscPos(document.readAll());
        QVERIFY2(paper.error.isEmpty(), qPrintable(paper.error));
        QCOMPARE(paper.commands.value(0), QStringLiteral("init"));
        QCOMPARE(paper.width(), 576);
        QCOMPARE(paper.commandCount(QStringLiteral("cut partial")), 1);
        QCOMPARE(paper.cutsAt, QList<int>{paper.length()});
        // The header, the invoice's block and its line: several centimetres of ink from the
        // top of the paper.
        const QRect ink = paper.ink();
        QVERIFY2(ink.top() < 8 * 7 && ink.height() > 40 * 7,
                 qPrintable(QStringLiteral("ink rows %1 to %2").arg(ink.top()).arg(ink.bottom())));
        service.stop();
    }

    // A kitchen printer that holds its jobs (stopped), with a backup set: with nobody
    // touching the service, the ticket comes out on the backup within a minute, once, headed
    // for its printer; the held job is withdrawn, so it cannot print later as well.
    void heldKitchenTicketComesOutOnTheBackup()
    {
        TemporaryQueue hold(QStringLiteral("Hold"), true), spare(QStringLiteral("Spare"), true);
        QVERIFY(hold.created() && spare.created());
        bool ok = false;
        run(QStringLiteral("cupsdisable"), {QStringLiteral("Hold")}, &ok);
        QVERIFY(ok);
        ProgramFolderFixture folder;
        writeServiceConfig(folder, {QStringLiteral("Hold=11"), QStringLiteral("Spare=")},
                           QStringLiteral("insert into printer_option (printer_id, output, "
                                          "backup_printer_id) select printer_id, 'driver', "
                                          "(select printer_id from printer where printer_name = "
                                          "'Spare') from printer where printer_name = 'Hold'"));
        QTemporaryDir dataHome;
        QVERIFY(dataHome.isValid());
        const int since = lastJobId();
        ServiceProcess service;
        startAndAwaitFirstPoll(service, folder, dataHome.path());
        if (QTest::currentTestFailed())
            return;

        m_sales->invoice(701, QStringLiteral("INV-701"), QStringLiteral("3"));
        m_server->exec(m_db, QStringLiteral(R"(
            begin;
            insert into item values (11, 'Soto Ayam', 11) on conflict do nothing;
            insert into arinv_item (arinvoice_id, seq, item_id, quantity, description) values
                (701, 1, 11, 1, '');
            commit;
        )"));
        QTRY_VERIFY_WITH_TIMEOUT(m_sales->marked().contains(u"Soto Ayam") || !service.running(),
                                 30000);
        const auto printedOn = [&](const QString& queue) {
            QStringList texts;
            for (int id : jobIdsSince(since))
                if (jobInfo(id).state == IPP_JSTATE_COMPLETED &&
                    captured(capturedJob(id), QStringLiteral("printer")) == queue)
                    texts << run(QStringLiteral("pdftotext"),
                                 {QStringLiteral("-layout"),
                                  capturedJob(id) + QStringLiteral("/document"), QStringLiteral("-")})
                                 .simplified();
            return texts;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!printedOn(QStringLiteral("Spare")).isEmpty() ||
                                     !service.running(),
                                 60000);
        QVERIFY2(service.running(), "the service ended while printing");
        const QStringList onSpare = printedOn(QStringLiteral("Spare"));
        QCOMPARE(onSpare.size(), 1);
        QVERIFY2(onSpare[0].startsWith(QStringLiteral("for Hold (backup)")) &&
                     onSpare[0].contains(QStringLiteral("Soto Ayam")),
                 qPrintable(onSpare[0]));
        // The held job was withdrawn: nothing of this ticket is left to print on Hold.
        const QList<int> jobs = jobIdsSince(since);
        QCOMPARE(jobs.size(), 2);
        QCOMPARE(jobInfo(jobs[0]).state, int(IPP_JSTATE_CANCELED));
        const QStringList logs = activityLogsIn(dataHome.path());
        QCOMPARE(logs.size(), qsizetype(1));
        const QString log = readText(logs.first());
        QVERIFY2(log.contains(QStringLiteral("withdrawn from its queue")) &&
                     log.contains(QStringLiteral("accepted on backup printer \"Spare\"")),
                 qPrintable(log));
        service.stop();
    }
};

QTEST_GUILESS_MAIN(TestService)
#include "tst_service.moc"
