// The dispatch cycle against the real PostgreSQL and CUPS of the test fixtures: which lines
// are staged, marked and printed on which printer, and what survives each kind of fault.
// Tickets are read back from what CUPS received. The cycle runs on the test's event loop, as
// on the window's: each test waits for its finished signal.

#include "PgTestServer.h"
#include "common/StatusView.h"
#include "config/ConfigDatabase.h"
#include "config/ConfigQueries.h"
#include "config/PrinterOptions.h"
#include "dispatch/DeliveryJournal.h"
#include "dispatch/DispatchCycle.h"
#include "dispatch/OrderItemTable.h"
#include "dispatch/ProblemList.h"
#include "dispatch/SalesFixture.h"
#include "dispatch/TicketPrinting.h"
#include "report/ExpressionSyntax.h"
#include "report/Report.h"
#include "report/print/PrinterRegistry.h"
#include "server/ClockAndMarkQuery.h"
#include "server/OrderQuery.h"
#include "server/ServerConnection.h"
#include "support/CupsJobs.h"
#include "support/EscPosDecoder.h"
#include "support/ProgramFolder.h"
#include "support/TemporaryQueue.h"

#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

using namespace kalvo;
using namespace Qt::StringLiterals;
using namespace kalvo::test;
using dispatch::DispatchCycle;
using dispatch::OrderItemTable;
using dispatch::TicketOutcome;
using dispatch::TicketPrinter;

namespace {

struct RecordingStatus : StatusView
{
    QStringList printing;
    void showConnectionState(bool) override {}
    void showPrinterCount(int) override {}
    void showPrintingStatus(const QString& text) override { printing << text; }
    void showConnectButton(bool) override {}
};

// The real ticket printing, with room for a fault before or after it. A fault before the
// print that throws fails the ticket with its message.
struct TicketsWithFaults : dispatch::TicketPrinting
{
    explicit TicketsWithFaults(TicketPrinter& real) : real(real) {}
    void prepareTicket(const OrderItemTable& items, const QString& printerName,
                       const QDateTime& cycleTime, Prepared done) override
    {
        ++prepared;
        if (duringPrepare)
            duringPrepare(printerName);
        real.prepareTicket(items, printerName, cycleTime, std::move(done));
    }
    void printTicket(const QString& printerName, const report::PrinterOutput& output,
                     Printed done) override
    {
        if (beforePrint) {
            try {
                beforePrint(printerName);
            } catch (const std::exception& e) {
                QTimer::singleShot(0, [done, why = messageOf(e)] { done({std::nullopt, why}); });
                return;
            }
        }
        lastOutput = output;
        if (givenUpWithoutJob.contains(printerName)) {
            // As a spooler that did not answer in time: the job may still come, until the test
            // tells the late handler how it ended.
            const quint64 uncertain = 2000000 + quint64(++lateAnswers);
            unsettled << uncertain;
            QTimer::singleShot(0, [done, uncertain] {
                done({std::nullopt, u"The spooler did not answer in time."_s, uncertain});
            });
            return;
        }
        real.printTicket(printerName, output, [this, printerName, done](TicketOutcome outcome) {
            if (afterPrint)
                afterPrint(printerName);
            if (answerLate && outcome.printed && late) {
                // As a spooler that took the job just after its time limit: the cycle hears
                // "not in time", and of the job only afterwards, from the late handler.
                const quint64 uncertain = 1000000 + quint64(++lateAnswers);
                const dispatch::TicketResult job = *outcome.printed;
                done({std::nullopt, u"The spooler did not answer in time."_s, uncertain});
                QTimer::singleShot(0, [this, uncertain, job] { late(uncertain, job); });
                return;
            }
            done(std::move(outcome));
        });
    }
    void printOn(const QString& printerName, const report::PrinterOutput& output,
                 const QString& banner, Printed done) override
    {
        backups << printerName;
        real.printOn(printerName, output, banner, std::move(done));
    }
    void cancel() noexcept override { real.cancel(); }
    void setLateHandler(LateHandler handler) override
    {
        late = handler;
        real.setLateHandler(std::move(handler));
    }
    TicketPrinter& real;
    LateHandler late;
    // Set: every job the spooler accepts is answered as one accepted after its time limit.
    bool answerLate = false;
    int lateAnswers = 0;
    // Printers whose tickets the spooler does not answer for in time; their numbers for the
    // late handler, not told yet.
    QStringList givenUpWithoutJob;
    QList<quint64> unsettled;
    report::PrinterOutput lastOutput;
    QStringList backups;
    int prepared = 0;
    std::function<void(const QString&)> duringPrepare;
    std::function<void(const QString&)> beforePrint;
    std::function<void(const QString&)> afterPrint;
};

// Adds printers CUPS has never heard of to what CUPS lists.
struct ListWithGhosts : report::PrinterSource
{
    report::InstalledPrinters read() override
    {
        report::InstalledPrinters installed = cups->read();
        installed.names += ghosts;
        return installed;
    }
    std::unique_ptr<report::PrinterSource> cups = report::systemPrinterSource();
    QStringList ghosts;
};

QString templateText()
{
    QFile file(sourceFile(QStringLiteral("resources/KitchenOrder.fr3")));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read resources/KitchenOrder.fr3");
    return QString::fromUtf8(file.readAll());
}

// One cycle's world: a program folder with config.db and the ticket template, the service's
// connection to its own database, and the cycle wired as the main window wires it.
class Rig
{
public:
    Rig(const PgTestServer& server, const QString& database)
    {
        folder.writeConfig(server.host, server.port, database, server.user, server.password);
        writeTemplate(templateText());
        conSQLite.setDatabaseFile(folder.configDb());
        conSQLite.open();
        conMain.setSettings(server.settingsFor(database));
        conMain.setLockTimeout(std::chrono::milliseconds(300));
        conMain.setErrorHandler(
            [this](server::ServerConnection&, const server::ServerError& e, bool& fail) {
                serverErrors << e.message();
                fail = false;
            });
        auto source = std::make_unique<ListWithGhosts>();
        ghosts = source.get();
        printers = std::make_unique<report::PrinterRegistry>(std::move(source));
        ticketPrinter = std::make_unique<TicketPrinter>(
            report, *printers, folder.path(), QLocale(QLocale::English, QLocale::UnitedStates));
        tickets = std::make_unique<TicketsWithFaults>(*ticketPrinter);
        journal.open(QString()); // in memory: every rig starts with a journal of its own
        cycle = std::make_unique<DispatchCycle>(conMain, *tickets, table, journal, status,
                                                problems);
        QObject::connect(&problems, &dispatch::ProblemList::appeared, &problems,
                         [this](const dispatch::ProblemList::Entry& e) { failures << e.text; });
        if (!conMain.connected())
            conMain.open();
    }

    void addPrinter(const QString& name, const QString& itemTypes)
    {
        folder.addPrinter(name, itemTypes);
    }

    void writeTemplate(const QString& text)
    {
        QFile file(folder.file(dispatch::templateFileName));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }

    // Runs one cycle to its end; returns "" when it ended normally, "server" when a server
    // error ended it.
    QString run()
    {
        if (!conMain.connected())
            conMain.open();
        serverErrors.clear();
        qryPrinter.close();
        qryPrinter.open();
        QSignalSpy finished(cycle.get(), &DispatchCycle::finished);
        // The printers' output options are read with their rows, as the main window reads them.
        processing = cycle->start(
            qryPrinter.rows(), QStringLiteral("test"),
            dispatch::PrinterStations(qryPrinter.rows(), config::readPrinterOptions(conSQLite)));
        if (!processing)
            return QStringLiteral("not started");
        if (!finished.wait(60000))
            return QStringLiteral("did not finish");
        processing = cycle->running();
        if (!serverErrors.isEmpty()) {
            qInfo().noquote() << "server errors:" << serverErrors.join(u" | ");
            return QStringLiteral("server");
        }
        return {};
    }

    ProgramFolderFixture folder;
    config::ConfigDatabase conSQLite;
    config::PrinterQuery qryPrinter{conSQLite};
    server::ServerConnection conMain;
    server::OrderQuery qryOrder{conMain};
    server::ClockAndMarkQuery qryTemp{conMain};
    OrderItemTable table;
    dispatch::DeliveryJournal journal;
    dispatch::ProblemList problems;
    report::Report report;
    ListWithGhosts* ghosts = nullptr;
    std::unique_ptr<report::PrinterRegistry> printers;
    std::unique_ptr<TicketPrinter> ticketPrinter;
    std::unique_ptr<TicketsWithFaults> tickets;
    RecordingStatus status;
    bool processing = false;
    // Problems as they appeared.
    QStringList failures;
    QStringList serverErrors;
    std::unique_ptr<DispatchCycle> cycle;
};

// "Bar=1|Kitchen=2,3" → printer rows; "Bar=null" stores a null list.
void addPrinters(Rig& rig, const QString& rows)
{
    for (const QString& entry : rows.split(u'|', Qt::SkipEmptyParts)) {
        const qsizetype eq = entry.indexOf(u'=');
        const QString list = entry.mid(eq + 1);
        rig.addPrinter(entry.left(eq), list == u"null" ? QString() : list);
    }
}

// The printer and the item names of each ticket, as "Bar: B1 B2".
QStringList ticketSummaries(const QList<CapturedTicket>& tickets, const QStringList& names)
{
    QStringList summaries;
    for (const CapturedTicket& t : tickets) {
        QStringList found;
        // In the order they stand on the ticket.
        QList<std::pair<qsizetype, QString>> at;
        for (const QString& name : names) {
            const qsizetype i = t.text.indexOf(QRegularExpression(
                QStringLiteral("\\b%1\\b").arg(QRegularExpression::escape(name))));
            if (i >= 0)
                at.append({i, name});
        }
        std::sort(at.begin(), at.end());
        for (const auto& [i, name] : at)
            found << name;
        summaries << t.printer + QStringLiteral(": ") + found.join(u' ');
    }
    return summaries;
}

} // namespace

class TestCycle : public QObject
{
    Q_OBJECT

    std::unique_ptr<PgTestServer> m_server;
    QString m_db;
    std::unique_ptr<SalesFixture> m_sales;

    // No marked line may be missing from every ticket that came out.
    static void verifyNothingLost(const QStringList& marked, const QList<CapturedTicket>& tickets)
    {
        for (const QString& name : marked) {
            const bool printed =
                std::any_of(tickets.begin(), tickets.end(),
                            [&](const CapturedTicket& t) { return t.text.contains(name); });
            QVERIFY2(printed, qPrintable(name + QStringLiteral(" is marked but was not printed")));
        }
    }

private slots:
    void initTestCase()
    {
        if (!cupsFixtureRunning())
            QFAIL("The CUPS fixture is not running: run the tests through scripts/test.sh.");
        m_server = std::make_unique<PgTestServer>();
        m_db = m_server->createDatabase(QStringLiteral("cycle"));
        m_sales = std::make_unique<SalesFixture>(*m_server, m_db);
    }

    void init() { m_sales->clearOrders(); }

    // Routing: which printer gets which line, how often each line is marked, and the
    // printing-status texts of the cycle.
    void routing_data()
    {
        QTest::addColumn<QString>("printers");
        QTest::addColumn<QStringList>("lines"); // "name:type", type "null" for none
        QTest::addColumn<QStringList>("tickets");
        QTest::addColumn<QStringList>("markLog");
        QTest::addColumn<QStringList>("statuses");

        const QString check = status::checkingOrders;
        const QString print = status::printingOrders;
        const QString wait = status::waitingOrders;
        QTest::newRow("no printers") << QString() << QStringList{u"A1:1"_s} << QStringList()
                                     << QStringList() << QStringList{wait};
        QTest::newRow("no lines") << QStringLiteral("Kitchen=1") << QStringList() << QStringList()
                                  << QStringList() << QStringList{check, wait};
        QTest::newRow("list 1,2,3")
            << QStringLiteral("Kitchen=1,2,3")
            << QStringList{u"T1:1"_s, u"T2:2"_s, u"T3:3"_s, u"T12:12"_s, u"T23:23"_s, u"T0:0"_s}
            << QStringList{u"Kitchen: T1 T2 T3"_s} << QStringList{u"T1"_s, u"T2"_s, u"T3"_s}
            << QStringList{check, print, wait};
        QTest::newRow("blank after the comma")
            << QStringLiteral("Kitchen=1, 2") << QStringList{u"T1:1"_s, u"T2:2"_s}
            << QStringList{u"Kitchen: T1"_s} << QStringList{u"T1"_s}
            << QStringList{check, print, wait};
        QTest::newRow("empty and null lists")
            << QStringLiteral("Bar=|Kitchen=null") << QStringList{u"T1:1"_s, u"T0:0"_s}
            << QStringList() << QStringList() << QStringList{check, check, wait};
        QTest::newRow("null item type only where 0 is listed")
            << QStringLiteral("Bar=1|Kitchen=0") << QStringList{u"Loose:null"_s, u"T1:1"_s}
            << QStringList{u"Bar: T1"_s, u"Kitchen: Loose"_s} << QStringList{u"Loose"_s, u"T1"_s}
            << QStringList{check, print, check, print, wait};
        // The row's printer is not installed: the ticket goes to the current printer (the
        // system default, Kitchen, in a run where no ticket chose another).
        QTest::newRow("printer not installed")
            << QStringLiteral("Nowhere=1") << QStringList{u"T1:1"_s}
            << QStringList{u"Kitchen: T1"_s} << QStringList{u"T1"_s}
            << QStringList{check, print, wait};
        QTest::newRow("two printers share type 5")
            << QStringLiteral("Bar=5|Kitchen=5,6") << QStringList{u"Five:5"_s, u"Six:6"_s}
            << QStringList{u"Bar: Five"_s, u"Kitchen: Five Six"_s}
            << QStringList{u"Five"_s, u"Six"_s}
            << QStringList{check, print, check, print, wait};
    }

    void routing()
    {
        QFETCH(QString, printers);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, tickets);
        QFETCH(QStringList, markLog);
        QFETCH(QStringList, statuses);

        m_sales->invoice(1, QStringLiteral("INV-1"));
        QStringList names;
        int seq = 0;
        for (const QString& line : lines) {
            const QString name = line.section(u':', 0, 0);
            const QString type = line.section(u':', 1);
            m_sales->line(1, ++seq, name,
                          type == u"null" ? std::nullopt : std::optional<int>(type.toInt()));
            names << name;
        }
        Rig rig(*m_server, m_db);
        addPrinters(rig, printers);
        const int since = lastJobId();

        QCOMPARE(rig.run(), QString());
        const QList<CapturedTicket> printed = ticketsSince(since);
        QCOMPARE(ticketSummaries(printed, names), tickets);
        // Each line is marked once, whatever the number of its printers, in whatever order
        // one statement marks a ticket's lines.
        QStringList log = m_sales->markLog();
        log.sort();
        QCOMPARE(log, markLog);
        QCOMPARE(rig.status.printing, statuses);
        QVERIFY(!rig.processing);
        QVERIFY(rig.failures.isEmpty());
        QVERIFY(rig.serverErrors.isEmpty());
        verifyNothingLost(m_sales->marked(), printed);
        // A line that matched no printer is read again by the next cycle; nothing else is.
        rig.status.printing.clear();
        QCOMPARE(rig.run(), QString());
        QCOMPARE(ticketsSince(printed.isEmpty() ? since : printed.last().jobId).size(), 0);
    }

    // Bar comes before Kitchen; each ticket holds only its own lines, in the query's order
    // across invoices; both carry the cycle's PrintTime; the staging table keeps the last
    // printer's lines, cut to their field sizes.
    void ticketsOfOneCycle()
    {
        const QString longName = QStringLiteral("Long ") + QString(115, u'x');
        m_sales->invoice(7, QStringLiteral("INV-7"), QStringLiteral("214"),
                         QStringLiteral("G-0077"), QStringLiteral("Mr. Miller"));
        m_sales->invoice(5, QStringLiteral("INV-5"));
        m_sales->line(7, 1, QStringLiteral("Coffee"), 1);
        m_sales->line(7, 2, longName, 2, 2, QStringLiteral("no onions"));
        m_sales->line(5, 1, QStringLiteral("Water"), 1);
        m_sales->line(5, 2, QStringLiteral("Soup"), 2);
        Rig rig(*m_server, m_db);
        rig.addPrinter(QStringLiteral("Kitchen"), QStringLiteral("2"));
        rig.addPrinter(QStringLiteral("Bar"), QStringLiteral("1"));
        const int since = lastJobId();

        QCOMPARE(rig.run(), QString());
        const QList<CapturedTicket> printed = ticketsSince(since);
        QCOMPARE(printed.size(), 2);
        QCOMPARE(ticketSummaries(printed, {u"Coffee"_s, u"Water"_s, u"Soup"_s, u"Long"_s}),
                 QStringList({u"Bar: Water Coffee"_s, u"Kitchen: Soup Long"_s}));
        const QString printTime =
            dispatch::formatPrintTime(rig.cycle->lastCycleTime(), QLocale(QLocale::English));
        for (const CapturedTicket& t : printed) {
            QVERIFY2(t.text.contains(printTime), qPrintable(t.text));
            QVERIFY2(t.text.contains(QStringLiteral("INV-5")), qPrintable(t.text));
            QVERIFY2(t.text.contains(QStringLiteral("INV-7")), qPrintable(t.text));
            QCOMPARE(t.title, QStringLiteral("Kitchen Order"));
        }
        QCOMPARE(m_sales->marked().size(), 4);

        QCOMPARE(rig.table.rowCount(), 2);
        const auto& records = rig.table.records();
        QCOMPARE(records[0].item_name, QStringLiteral("Soup"));
        QCOMPARE(records[1].item_name, longName.left(100));
        QCOMPARE(records[1].guest_no, QStringLiteral("G-0077"));
        QCOMPARE(records[1].room_no, QStringLiteral("214"));
        QCOMPARE(records[1].quantity, 2.0);
        QVERIFY(rig.table.value(1, 2).isNull());
        // The report keeps the last ticket: its template, variables and pages.
        QCOMPARE(rig.report.variable(dispatch::printTimeVariable),
                 report::textLiteral(printTime));
        QCOMPARE(rig.report.preparedPages().size(), 1);
        QCOMPARE(rig.report.printOptions().printerName, QStringLiteral("Kitchen"));
    }

    // Each fault against two printers: Bar (one line, worked on first) and Kitchen (three
    // lines). What is marked, what came out, what the operator was told, and that no marked
    // line is missing from every ticket.
    void faults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("tickets");
        QTest::addColumn<QStringList>("marked");
        QTest::addColumn<int>("boxes");
        QTest::addColumn<QString>("ended"); // what left the cycle
        QTest::addColumn<QString>("boxMentions");

        const QString tmpl = QStringLiteral("KitchenOrder.fr3");
        QTest::newRow("missing template") << QStringLiteral("missing template") << QStringList()
                                          << QStringList() << 2 << QString() << tmpl;
        QTest::newRow("damaged template") << QStringLiteral("damaged template") << QStringList()
                                          << QStringList() << 2 << QString() << tmpl;
        QTest::newRow("unknown dataset")
            << QStringLiteral("unknown dataset") << QStringList() << QStringList() << 2 << QString()
            << QStringLiteral("OrderItems");
        QTest::newRow("expression fails on a later line")
            << QStringLiteral("expression") << QStringList{u"Bar: B1"_s} << QStringList{u"B1"_s}
            << 1 << QString() << QStringLiteral("noSuchFunction");
        QTest::newRow("printer not valid")
            << QStringLiteral("ghost printer") << QStringList{u"Bar: B1"_s} << QStringList{u"B1"_s}
            << 1 << QString() << QStringLiteral("Ghost");
        QTest::newRow("spooler refuses")
            << QStringLiteral("refusing queue") << QStringList{u"Bar: B1"_s} << QStringList{u"B1"_s}
            << 1 << QString() << QStringLiteral("Refusing");
        // The ticket's marks are one statement: it fails as a whole, and the server error
        // ends the cycle with a Problems entry for the server that says why.
        QTest::newRow("third mark fails")
            << QStringLiteral("third mark") << QStringList{u"Bar: B1"_s} << QStringList{u"B1"_s}
            << 1 << QStringLiteral("server") << QStringLiteral("line 4 cannot be marked");
        // A line the sales program holds is skipped, not waited for: it holds only itself.
        QTest::newRow("row locked by the sales program")
            << QStringLiteral("locked row") << QStringList{u"Bar: B1"_s, u"Kitchen: K1 K3"_s}
            << QStringList{u"B1"_s, u"K1"_s, u"K3"_s} << 0 << QString() << QString();
        QTest::newRow("clock query fails")
            << QStringLiteral("clock") << QStringList() << QStringList() << 0
            << QStringLiteral("server") << QString();
        // The job was accepted and the delivery journal says so: the next cycle marks the
        // line without printing it again.
        QTest::newRow("backend gone between print and commit")
            << QStringLiteral("commit") << QStringList{u"Bar: B1"_s} << QStringList() << 0
            << QStringLiteral("server") << QString();
    }

    void faults()
    {
        QFETCH(QString, fault);
        QFETCH(QStringList, tickets);
        QFETCH(QStringList, marked);
        QFETCH(int, boxes);
        QFETCH(QString, ended);
        QFETCH(QString, boxMentions);

        m_sales->invoice(1, QStringLiteral("INV-1"));
        m_sales->line(1, 1, QStringLiteral("B1"), 1);
        m_sales->line(1, 2, QStringLiteral("K1"), 2);
        m_sales->line(1, 3, QStringLiteral("K2"), 2);
        m_sales->line(1, 4, QStringLiteral("K3"), 2);
        const QStringList names{u"B1"_s, u"K1"_s, u"K2"_s, u"K3"_s};
        Rig rig(*m_server, m_db);
        QString kitchen = QStringLiteral("Kitchen");
        std::unique_ptr<PgTestServer::Session> locker;
        std::unique_ptr<TemporaryQueue> refusing;

        if (fault == u"missing template") {
            QVERIFY(QFile::remove(rig.folder.file(dispatch::templateFileName)));
        } else if (fault == u"damaged template") {
            rig.writeTemplate(templateText().left(900));
        } else if (fault == u"unknown dataset") {
            rig.writeTemplate(templateText().replace(QStringLiteral("\"OrderItem\""),
                                                     QStringLiteral("\"OrderItems\"")));
        } else if (fault == u"expression") {
            rig.writeTemplate(templateText().replace(
                QStringLiteral("[OrderItem.item_name]"),
                QStringLiteral("[OrderItem.item_name == 'K2' ? noSuchFunction() : "
                               "OrderItem.item_name]")));
        } else if (fault == u"ghost printer") {
            kitchen = QStringLiteral("Ghost");
            rig.ghosts->ghosts << kitchen;
        } else if (fault == u"refusing queue") {
            kitchen = QStringLiteral("Refusing");
            refusing = std::make_unique<TemporaryQueue>(kitchen, false);
            QVERIFY(refusing->created());
        } else if (fault == u"third mark") {
            m_server->exec(m_db, QStringLiteral(R"(
                create function refuse_k3() returns trigger language plpgsql as $$
                begin
                    if new.seq = 4 then raise exception 'line 4 cannot be marked'; end if;
                    return new;
                end $$;
                create trigger refuse_k3 before update on arinv_item
                    for each row execute function refuse_k3();)"));
        } else if (fault == u"locked row") {
            // The sales program edits K2 and holds its row.
            locker = std::make_unique<PgTestServer::Session>(*m_server, m_db);
            locker->exec(
                QStringLiteral("begin; select * from arinv_item where seq = 3 for update"));
        } else if (fault == u"clock") {
            QVERIFY(rig.qryTemp.readServerClock().isValid());
            QVERIFY(m_server->terminateServiceBackends(m_db) >= 1);
        } else if (fault == u"commit") {
            rig.tickets->afterPrint = [this](const QString&) {
                QVERIFY(m_server->terminateServiceBackends(m_db) >= 1);
            };
        }
        rig.addPrinter(QStringLiteral("Bar"), QStringLiteral("1"));
        rig.addPrinter(kitchen, QStringLiteral("2"));
        const int since = lastJobId();

        QCOMPARE(rig.run(), ended);
        const QList<CapturedTicket> printed = ticketsSince(since);
        QCOMPARE(ticketSummaries(printed, names), tickets);
        QCOMPARE(m_sales->marked(), marked);
        QCOMPARE(rig.failures.size(), boxes);
        for (const QString& box : rig.failures) {
            QVERIFY2(box.contains(boxMentions), qPrintable(box));
            if (ended.isEmpty())
                QVERIFY2(box.contains(u"\"Bar\"") || box.contains(u'"' + kitchen + u'"'),
                         qPrintable(box));
        }
        QVERIFY(!rig.processing);
        if (fault == u"clock")
            QVERIFY(rig.status.printing.isEmpty());
        else if (ended == u"server")
            QVERIFY(!rig.status.printing.isEmpty());
        else
            QCOMPARE(rig.status.printing.last(), status::waitingOrders);
        verifyNothingLost(m_sales->marked(), printed);

        if (fault == u"third mark")
            m_server->exec(m_db, QStringLiteral("drop trigger refuse_k3 on arinv_item"));
        locker.reset();
        if (fault == u"commit")
            rig.tickets->afterPrint = nullptr;
        if (fault == u"missing template" || fault == u"damaged template" ||
            fault == u"unknown dataset" || fault == u"expression")
            rig.writeTemplate(templateText());
        if (boxes > 0 || !ended.isEmpty() || fault == u"locked row") {
            // Once mended, the next cycle prints every line that is still unprinted: nothing
            // was lost. A printer that cannot work stays out of it.
            const int before = printed.isEmpty() ? since : printed.last().jobId;
            QCOMPARE(rig.run(), QString());
            const QList<CapturedTicket> again = ticketsSince(before);
            QList<CapturedTicket> all = printed + again;
            verifyNothingLost(m_sales->marked(), all);
            const bool kitchenWorks = fault != u"ghost printer" && fault != u"refusing queue";
            QStringList expected{u"B1"_s};
            if (kitchenWorks)
                expected << QStringList{u"K1"_s, u"K2"_s, u"K3"_s};
            QCOMPARE(m_sales->marked(), expected);
            // Nothing came out twice, the ticket whose commit was lost included.
            for (const QString& name : names) {
                const auto count = std::count_if(all.begin(), all.end(), [&](const CapturedTicket& t) {
                    return t.text.contains(name);
                });
                QVERIFY2(count <= 1, qPrintable(name + QStringLiteral(" printed twice")));
            }
        }
    }

    // A line for two printers is marked only once both have it. While one of them refuses
    // jobs, the other prints the line once and the line stays unprinted on the server; once
    // the failing one takes jobs again, it prints the line too, and only then is it marked.
    void sharedLineWaitsForEveryPrinter()
    {
        m_sales->invoice(1, QStringLiteral("INV-1"));
        m_sales->line(1, 1, QStringLiteral("Steak"), 5);
        TemporaryQueue pass(QStringLiteral("Pass"), false);
        QVERIFY(pass.created());
        Rig rig(*m_server, m_db);
        rig.addPrinter(QStringLiteral("Kitchen"), QStringLiteral("5"));
        rig.addPrinter(QStringLiteral("Pass"), QStringLiteral("5"));
        const int since = lastJobId();

        for (int poll = 0; poll < 2; ++poll)
            QCOMPARE(rig.run(), QString());
        QCOMPARE(ticketSummaries(ticketsSince(since), {u"Steak"_s}),
                 QStringList{u"Kitchen: Steak"_s});
        QVERIFY(m_sales->marked().isEmpty());
        QVERIFY(rig.problems.has(dispatch::ProblemList::Subject::Printer, u"Pass"_s));

        run(QStringLiteral("cupsaccept"), {QStringLiteral("Pass")});
        run(QStringLiteral("cupsenable"), {QStringLiteral("Pass")});
        QCOMPARE(rig.run(), QString());
        QCOMPARE(ticketSummaries(ticketsSince(since), {u"Steak"_s}),
                 QStringList({u"Kitchen: Steak"_s, u"Pass: Steak"_s}));
        QCOMPARE(m_sales->markLog(), QStringList{u"Steak"_s});
        QVERIFY(rig.problems.entries().empty());
    }

    // A printer with an ESC/POS option row gets its ticket as ESC/POS raster through its raw
    // queue, with its paper width, cut and buzzer; the other printer still gets a PDF. A row
    // out of range is not guessed at: that printer's ticket fails, saying why, and its line
    // waits; the other printer prints.
    void receiptPrinterOutput_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<bool>("printed");
        QTest::newRow("58 mm with buzzer") << u"'escpos', 384, 1, 1"_s << true;
        QTest::newRow("defaults") << u"'escpos', null, null, null"_s << true;
        QTest::newRow("dots out of range") << u"'escpos', 9999, 1, 0"_s << false;
        QTest::newRow("unknown output") << u"'esc/pos', 576, 1, 0"_s << false;
    }
    void receiptPrinterOutput()
    {
        QFETCH(QString, row);
        QFETCH(bool, printed);
        m_sales->invoice(1, QStringLiteral("INV-1"));
        m_sales->line(1, 1, QStringLiteral("Tea"), 1);
        m_sales->line(1, 2, QStringLiteral("Soup"), 2);
        Rig rig(*m_server, m_db);
        addPrinters(rig, u"Bar=1|Kitchen=2"_s);
        // Written as another program (or an older dialog) may have left it: not through the
        // service's own checks.
        sqliteExec(rig.folder.configDb(),
                   u"create table printer_option (printer_id INTEGER PRIMARY KEY, output "
                   "VARCHAR(20) NOT NULL, dots_per_line INTEGER, cut INTEGER, beep INTEGER, "
                   "backup_printer_id INTEGER); insert into printer_option select printer_id, "
                   "%1, null from printer where printer_name = 'Kitchen'"_s.arg(row));
        const int since = lastJobId();
        QCOMPARE(rig.run(), QString());

        const QList<CapturedTicket> tickets = ticketsSince(since);
        QCOMPARE(ticketSummaries(tickets.mid(0, 1), {u"Tea"_s}), QStringList{u"Bar: Tea"_s});
        if (!printed) {
            QCOMPARE(tickets.size(), 1);
            QCOMPARE(m_sales->marked(), QStringList{u"Tea"_s});
            QCOMPARE(rig.failures.size(), 1);
            QVERIFY2(rig.failures[0].contains(u"Kitchen"_s) &&
                         rig.failures[0].contains(u"not valid"_s),
                     qPrintable(rig.failures[0]));
            return;
        }
        QCOMPARE(tickets.size(), 2);
        QCOMPARE(tickets[1].printer, u"Kitchen"_s);
        QFile document(capturedJob(tickets[1].jobId) + u"/document"_s);
        QVERIFY(document.open(QIODevice::ReadOnly));
        const EscPosPaper paper = decodeEscPos(document.readAll());
        QVERIFY2(paper.error.isEmpty(), qPrintable(paper.error));
        const bool narrow = row.contains(u"384"_s);
        QCOMPARE(paper.width(), narrow ? 384 : 576);
        QCOMPARE(paper.commandCount(u"cut partial"_s), 1);
        QCOMPARE(paper.beeps, narrow ? 1 : 0);
        QVERIFY(!paper.ink().isNull());
        QCOMPARE(m_sales->marked(), QStringList({u"Tea"_s, u"Soup"_s}));
        QVERIFY(rig.failures.isEmpty());
    }

    // Two printer rows of the same name (config.db may be written by another tool), each with
    // item types of its own: each row's ticket goes by the row's own printer_option. The row
    // whose options are not valid fails alone; the other one's ticket prints as ESC/POS, as
    // its own options say, whichever of the two rows was stored first.
    void sameNamedRowsEachKeepTheirOwnOutput_data()
    {
        QTest::addColumn<bool>("invalidFirst");
        QTest::newRow("row not valid stored first") << true;
        QTest::newRow("row not valid stored second") << false;
    }
    void sameNamedRowsEachKeepTheirOwnOutput()
    {
        QFETCH(bool, invalidFirst);
        m_sales->invoice(1, QStringLiteral("INV-1"));
        m_sales->line(1, 1, QStringLiteral("Tea"), 1);
        m_sales->line(1, 2, QStringLiteral("Soup"), 2);
        Rig rig(*m_server, m_db);
        // Tea's row feeds a 58 mm receipt printer; Soup's row has a paper width out of range.
        addPrinters(rig, invalidFirst ? u"Kitchen=2|Kitchen=1"_s : u"Kitchen=1|Kitchen=2"_s);
        sqliteExec(rig.folder.configDb(),
                   u"create table printer_option (printer_id INTEGER PRIMARY KEY, output "
                   "VARCHAR(20) NOT NULL, dots_per_line INTEGER, cut INTEGER, beep INTEGER, "
                   "backup_printer_id INTEGER); insert into printer_option select printer_id, "
                   "'escpos', 384, 1, 0, null from printer where item_type_ids = '1'; insert "
                   "into printer_option select printer_id, 'escpos', 9999, 1, 0, null from "
                   "printer where item_type_ids = '2'"_s);
        const int since = lastJobId();
        QCOMPARE(rig.run(), QString());

        const QList<CapturedTicket> tickets = ticketsSince(since);
        QCOMPARE(tickets.size(), 1);
        QCOMPARE(tickets[0].printer, u"Kitchen"_s);
        QFile document(capturedJob(tickets[0].jobId) + u"/document"_s);
        QVERIFY(document.open(QIODevice::ReadOnly));
        const EscPosPaper paper = decodeEscPos(document.readAll());
        QVERIFY2(paper.error.isEmpty(), qPrintable(paper.error));
        QCOMPARE(paper.width(), 384);
        QCOMPARE(m_sales->marked(), QStringList{u"Tea"_s});
        QCOMPARE(rig.failures.size(), 1);
        QVERIFY2(rig.failures[0].contains(u"not valid"_s), qPrintable(rig.failures[0]));
    }

    // A printer that refuses its ticket hands it to its backup (printer_option) in the same
    // cycle: the same pages, headed "for <printer> (backup)", and the lines are marked. The
    // printer's Problems entry stays and says where its tickets go. A backup that refuses too
    // leaves the lines unprinted, and the entry names both refusals; so does a backup whose
    // output options are not valid, which is sent nothing.
    void refusedTicketGoesToItsBackup_data()
    {
        QTest::addColumn<bool>("backupAccepts");
        // The backup's own printer_option output and dots_per_line; empty for none.
        QTest::addColumn<QString>("backupOption");
        QTest::newRow("backup accepts") << true << QString();
        QTest::newRow("backup refuses too") << false << QString();
        QTest::newRow("backup's options not valid") << true << u"'escpos', 5"_s;
    }
    void refusedTicketGoesToItsBackup()
    {
        QFETCH(bool, backupAccepts);
        QFETCH(QString, backupOption);
        const bool backupUsable = backupOption.isEmpty();
        m_sales->invoice(1, QStringLiteral("INV-1"));
        m_sales->line(1, 1, QStringLiteral("Soup"), 5);
        TemporaryQueue cook(QStringLiteral("Cook"), false);
        TemporaryQueue spare(QStringLiteral("Spare"), backupAccepts);
        QVERIFY(cook.created() && spare.created());
        Rig rig(*m_server, m_db);
        rig.addPrinter(QStringLiteral("Cook"), QStringLiteral("5"));
        rig.addPrinter(QStringLiteral("Spare"), QString());
        sqliteExec(rig.folder.configDb(),
                   u"create table printer_option (printer_id INTEGER PRIMARY KEY, output "
                   "VARCHAR(20) NOT NULL, dots_per_line INTEGER, cut INTEGER, beep INTEGER, "
                   "backup_printer_id INTEGER); insert into printer_option select printer_id, "
                   "'driver', null, null, null, (select printer_id from printer where "
                   "printer_name = 'Spare') from printer where printer_name = 'Cook'"_s);
        if (!backupUsable)
            sqliteExec(rig.folder.configDb(),
                       u"insert into printer_option select printer_id, %1, null, null, null "
                       "from printer where printer_name = 'Spare'"_s.arg(backupOption));
        const int since = lastJobId();
        QSignalSpy accepted(rig.cycle.get(), &DispatchCycle::ticketAccepted);
        QCOMPARE(rig.run(), QString());
        QCOMPARE(rig.tickets->backups,
                 backupUsable ? QStringList{u"Spare"_s} : QStringList());

        const QList<CapturedTicket> tickets = ticketsSince(since);
        QVERIFY(rig.problems.has(dispatch::ProblemList::Subject::Printer, u"Cook"_s));
        const QString entry = rig.problems.entries().front().text;
        if (!backupAccepts || !backupUsable) {
            QVERIFY(tickets.isEmpty());
            QVERIFY(m_sales->marked().isEmpty());
            QCOMPARE(accepted.size(), 0);
            QVERIFY2(entry.contains(u"\"Cook\""_s) && entry.contains(u"\"Spare\""_s),
                     qPrintable(entry));
            QVERIFY2(backupUsable || entry.contains(u"dots_per_line"_s), qPrintable(entry));
            return;
        }
        QCOMPARE(ticketSummaries(tickets, {u"Soup"_s}), QStringList{u"Spare: Soup"_s});
        QVERIFY2(tickets[0].text.contains(u"for Cook (backup)"_s), qPrintable(tickets[0].text));
        QCOMPARE(m_sales->marked(), QStringList{u"Soup"_s});
        QVERIFY2(entry.contains(u"backup printer \"Spare\""_s), qPrintable(entry));
        QCOMPARE(accepted.size(), 1);
        const auto sent = accepted[0][0].value<dispatch::SentTicket>();
        QCOMPARE(sent.printer, u"Cook"_s);
        QCOMPARE(sent.station, u"Spare"_s);
        QCOMPARE(sent.jobId, tickets[0].jobId);
        QVERIFY(sent.pages && !sent.pages->pages.isEmpty());
    }

    // A job the spooler took only after its time limit is a ticket accepted like any other,
    // once it is known: handed on to be followed and kept, with its pages; its lines are not
    // printed again.
    void ticketAcceptedAfterTheTimeLimitIsHandedOn()
    {
        m_sales->invoice(1, QStringLiteral("INV-1"));
        m_sales->line(1, 1, QStringLiteral("Soup"), 5);
        TemporaryQueue cook(QStringLiteral("Cook"), true);
        QVERIFY(cook.created());
        Rig rig(*m_server, m_db);
        rig.addPrinter(QStringLiteral("Cook"), QStringLiteral("5"));
        rig.tickets->answerLate = true;
        const int since = lastJobId();
        QSignalSpy accepted(rig.cycle.get(), &DispatchCycle::ticketAccepted);
        QCOMPARE(rig.run(), QString());
        QTRY_COMPARE(accepted.size(), 1);
        const QList<CapturedTicket> tickets = ticketsSince(since);
        QCOMPARE(ticketSummaries(tickets, {u"Soup"_s}), QStringList{u"Cook: Soup"_s});
        const auto sent = accepted[0][0].value<dispatch::SentTicket>();
        QCOMPARE(sent.printer, u"Cook"_s);
        QCOMPARE(sent.station, u"Cook"_s);
        QCOMPARE(sent.printerUsed, u"Cook"_s);
        QCOMPARE(sent.jobId, tickets[0].jobId);
        QCOMPARE(sent.invoices, u"INV-1"_s);
        QCOMPARE(sent.lines, 1);
        QVERIFY(sent.pages && !sent.pages->pages.isEmpty());

        rig.tickets->answerLate = false;
        QCOMPARE(rig.run(), QString());
        QCOMPARE(ticketsSince(since).size(), tickets.size());
        QCOMPARE(accepted.size(), 1);
    }

    // A line one printer has and another may have (its spooler did not answer in time) is not
    // marked printed on the server meanwhile: when the job turns out never to have come, that
    // printer prints the line after all.
    void lineAnotherPrinterMayHaveStaysUnmarked()
    {
        m_sales->invoice(1, QStringLiteral("INV-1"));
        m_sales->line(1, 1, QStringLiteral("Soup"), 5);
        Rig rig(*m_server, m_db);
        rig.addPrinter(QStringLiteral("Bar"), QStringLiteral("5"));
        rig.addPrinter(QStringLiteral("Kitchen"), QStringLiteral("5"));
        rig.tickets->givenUpWithoutJob = QStringList{u"Kitchen"_s};
        const int since = lastJobId();
        QCOMPARE(rig.run(), QString());
        QCOMPARE(rig.tickets->unsettled.size(), 1);
        // Asked again while the job may still come: Kitchen does not print it a second time,
        // and the line is not marked.
        QCOMPARE(rig.run(), QString());
        QCOMPARE(rig.tickets->unsettled.size(), 1);
        QCOMPARE(ticketSummaries(ticketsSince(since), {u"Soup"_s}), QStringList{u"Bar: Soup"_s});
        QCOMPARE(m_sales->marked(), QStringList());

        // No job came: Kitchen prints it now, and then it is marked.
        rig.tickets->givenUpWithoutJob.clear();
        rig.tickets->late(rig.tickets->unsettled.takeFirst(), std::nullopt);
        QCOMPARE(rig.run(), QString());
        QCOMPARE(ticketSummaries(ticketsSince(since), {u"Soup"_s}),
                 (QStringList{u"Bar: Soup"_s, u"Kitchen: Soup"_s}));
        QCOMPARE(m_sales->marked(), QStringList{u"Soup"_s});
    }

    // A printer row whose name holds a NUL character (config.db text can) cannot be named to
    // the server: that printer fails on its own, and every other printer prints as before.
    void printerNameWithANulFailsOnlyItself()
    {
        m_sales->invoice(1, QStringLiteral("INV-1"));
        m_sales->line(1, 1, QStringLiteral("Tea"), 1);
        m_sales->line(1, 2, QStringLiteral("Soup"), 2);
        Rig rig(*m_server, m_db);
        sqliteExec(rig.folder.configDb(),
                   QStringLiteral("insert into printer (printer_name, item_type_ids) values "
                                  "('Bar' || char(0) || 'x', '1')"));
        rig.addPrinter(QStringLiteral("Kitchen"), QStringLiteral("2"));
        const int since = lastJobId();
        QCOMPARE(rig.run(), QString());
        QCOMPARE(ticketSummaries(ticketsSince(since), {u"Tea"_s, u"Soup"_s}),
                 QStringList{u"Kitchen: Soup"_s});
        QCOMPARE(m_sales->marked(), QStringList{u"Soup"_s});
        QCOMPARE(rig.failures.size(), 1);
        QVERIFY2(rig.failures[0].contains(u"NUL"_s), qPrintable(rig.failures[0]));
    }

    // Two services on one sales database with the same printers: the first to ask serves
    // them, the other stands by and prints nothing. Once the first one's link is gone (the
    // service died), the other takes over at its next poll. Every line prints once.
    void secondServiceStandsBy()
    {
        m_sales->invoice(1, QStringLiteral("INV-1"));
        m_sales->line(1, 1, QStringLiteral("Tea"), 1);
        Rig first(*m_server, m_db);
        Rig second(*m_server, m_db);
        for (Rig* rig : {&first, &second}) {
            rig->addPrinter(QStringLiteral("Bar"), QStringLiteral("1"));
            rig->addPrinter(QStringLiteral("Kitchen"), QStringLiteral("2"));
        }
        const int since = lastJobId();
        QCOMPARE(first.run(), QString());
        QCOMPARE(second.run(), QString());
        QCOMPARE(second.cycle->standBy(), QSet<QString>({u"Bar"_s, u"Kitchen"_s}));
        m_sales->line(1, 2, QStringLiteral("Soup"), 2);
        QCOMPARE(second.run(), QString());
        QCOMPARE(first.run(), QString());
        QCOMPARE(ticketSummaries(ticketsSince(since), {u"Tea"_s, u"Soup"_s}),
                 QStringList({u"Bar: Tea"_s, u"Kitchen: Soup"_s}));

        first.conMain.close();
        m_sales->line(1, 3, QStringLiteral("Cake"), 2);
        QCOMPARE(second.run(), QString());
        QVERIFY(second.cycle->standBy().isEmpty());
        QCOMPARE(ticketSummaries(ticketsSince(since), {u"Tea"_s, u"Soup"_s, u"Cake"_s}),
                 QStringList({u"Bar: Tea"_s, u"Kitchen: Soup"_s, u"Kitchen: Cake"_s}));
        QCOMPARE(m_sales->markLog(), QStringList({u"Tea"_s, u"Soup"_s, u"Cake"_s}));
    }

    // The template runs before the ticket's lines are locked: while it is read and prepared,
    // the sales program can still change those lines.
    void templateRunsBeforeTheLinesAreLocked()
    {
        m_sales->invoice(1, QStringLiteral("INV-1"));
        m_sales->line(1, 1, QStringLiteral("Soup"), 2);
        Rig rig(*m_server, m_db);
        rig.addPrinter(QStringLiteral("Kitchen"), QStringLiteral("2"));
        QString salesEdit;
        rig.tickets->duringPrepare = [&](const QString&) {
            PgTestServer::Session sales(*m_server, m_db);
            try {
                sales.exec(QStringLiteral("set lock_timeout = '200ms'; update arinv_item set "
                                          "description = 'no salt' where seq = 1"));
                salesEdit = QStringLiteral("saved");
            } catch (const std::exception& e) {
                salesEdit = QString::fromUtf8(e.what());
            }
        };
        QCOMPARE(rig.run(), QString());
        QCOMPARE(salesEdit, QStringLiteral("saved"));
        QCOMPARE(m_sales->marked(), QStringList{QStringLiteral("Soup")});
    }

    // The report object is also the designer's: what the designer leaves in it while a
    // ticket is on its way (another printer, no pages) changes nothing of that ticket.
    void reportChangedBeforeThePrint()
    {
        m_sales->invoice(1, QStringLiteral("INV-1"));
        m_sales->line(1, 1, QStringLiteral("Soup"), 2);
        Rig rig(*m_server, m_db);
        rig.addPrinter(QStringLiteral("Kitchen"), QStringLiteral("2"));
        rig.tickets->beforePrint = [&](const QString&) {
            report::ReportDefinition other;
            other.printOptions.printerName = QStringLiteral("Bar");
            other.printOptions.copies = 3;
            rig.report.setDefinition(other);
            rig.report.setPreparedPages({});
        };
        const int since = lastJobId();
        QCOMPARE(rig.run(), QString());
        QCOMPARE(ticketSummaries(ticketsSince(since), {u"Soup"_s}),
                 QStringList{u"Kitchen: Soup"_s});
        QCOMPARE(m_sales->marked(), QStringList{u"Soup"_s});
    }

    // A server entry (an answer that could not be read) goes with the next whole cycle; a
    // printer's entry stays until that printer prints.
    void wholeCycleClearsTheServerEntry()
    {
        Rig rig(*m_server, m_db);
        rig.addPrinter(QStringLiteral("Kitchen"), QStringLiteral("2"));
        rig.problems.report(dispatch::ProblemList::Subject::Server, {}, u"unreadable"_s);
        rig.problems.reportPrinter(u"Kitchen"_s, u"out of paper"_s);
        QCOMPARE(rig.run(), QString());
        QVERIFY(!rig.problems.has(dispatch::ProblemList::Subject::Server));
        QVERIFY(rig.problems.has(dispatch::ProblemList::Subject::Printer, u"Kitchen"_s));
    }

    // A statement the server refuses on a live link ends the cycle with a Problems entry that
    // says why, not only a log line; the next whole cycle clears it.
    void refusedStatementIsAProblem()
    {
        m_sales->invoice(1, QStringLiteral("INV-1"));
        m_sales->line(1, 1, QStringLiteral("Soup"), 2);
        Rig rig(*m_server, m_db);
        rig.addPrinter(QStringLiteral("Kitchen"), QStringLiteral("2"));
        m_server->exec(m_db, u"alter table gcard rename to gcard_gone"_s);
        const auto restore = qScopeGuard(
            [&] { m_server->exec(m_db, u"alter table if exists gcard_gone rename to gcard"_s); });
        QCOMPARE(rig.run(), QStringLiteral("server"));
        QVERIFY(rig.conMain.connected());
        QCOMPARE(rig.problems.entries().size(), std::size_t(1));
        QVERIFY2(rig.problems.entries()[0].text.contains(u"gcard"_s),
                 qPrintable(rig.problems.entries()[0].text));
        m_server->exec(m_db, u"alter table gcard_gone rename to gcard"_s);
        QCOMPARE(rig.run(), QString());
        QVERIFY(rig.problems.entries().empty());
        QCOMPARE(m_sales->marked(), QStringList{u"Soup"_s});
    }

    // A ticket failure without a message is still a failure: nothing is marked, and the box
    // says which printer.
    void failureWithoutAMessage()
    {
        m_sales->invoice(1, QStringLiteral("INV-1"));
        m_sales->line(1, 1, QStringLiteral("Soup"), 2);
        Rig rig(*m_server, m_db);
        rig.addPrinter(QStringLiteral("Kitchen"), QStringLiteral("2"));
        rig.tickets->beforePrint = [](const QString&) { throw kalvo::Error(QString()); };
        const int since = lastJobId();
        QCOMPARE(rig.run(), QString());
        QVERIFY(m_sales->marked().isEmpty());
        QCOMPARE(ticketsSince(since).size(), 0);
        QCOMPARE(rig.failures.size(), 1);
        QVERIFY2(rig.failures[0].contains(QStringLiteral("\"Kitchen\"")),
                 qPrintable(rig.failures[0]));
    }
};

QTEST_MAIN(TestCycle)
#include "tst_cycle.moc"
