// The dispatch cycle end to end against the PostgreSQL and CUPS fixtures that scripts/bench.sh
// starts: one cycle over 1,000 unprinted lines for four printers (read the lines, then per
// printer mark its lines in a transaction, print its ticket, commit), against a floor measured
// in the same run: as many single-row mark updates, prepared once and sent back to back in
// autocommit, plus the same four tickets loaded, prepared and printed by the report engine
// alone. Then 500 small cycles for the resident memory they leave behind. Prints the cycle's
// ratio and the memory growth last.
#include "PgTestServer.h"
#include "common/ActivityLog.h"
#include "common/Errors.h"
#include "common/StatusView.h"
#include "config/ConfigDatabase.h"
#include "config/ConfigQueries.h"
#include "config/ItemTypeList.h"
#include "dispatch/OrderItemTable.h"
#include "dispatch/ProcessOrders.h"
#include "dispatch/TicketPrinting.h"
#include "report/Report.h"
#include "report/ReportPrinting.h"
#include "report/print/PrinterRegistry.h"
#include "server/OrderQuery.h"
#include "server/ScratchQuery.h"
#include "server/ServerConnection.h"
#include "server/ServerTransaction.h"
#include "server/Statements.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <algorithm>
#include <cstdio>
#include <cups/cups.h>
#include <deque>
#include <functional>
#include <libpq-fe.h>
#include <memory>
#include <span>
#include <sqlite3.h>
#include <stdexcept>
#include <sys/resource.h>
#include <vector>

using namespace kalvo;
using server::LineKey;

namespace {

constexpr int lineCount = 1000;
constexpr int linesPerInvoice = 20;
constexpr int itemTypeCount = 8; // two per printer
constexpr int rounds = 5;
constexpr int memoryCycles = 500;
constexpr int memoryFrom = 50;
constexpr int linesPerSmallCycle = 8; // two per printer
// As the service sends its marks: this many statements per pipeline round.
constexpr std::size_t pipelineRound = 64;

// Line k of the sales data: invoice k / 20 + 1, seq k % 20 + 1, item type k % 8 + 1.
LineKey keyOf(int k)
{
    return {k / linesPerInvoice + 1, k % linesPerInvoice + 1};
}

[[noreturn]] void fail(const QString& why)
{
    throw std::runtime_error(why.toStdString());
}

QString readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1").arg(path));
    return QString::fromUtf8(file.readAll());
}

// Runs a command-line tool; its output is kept back unless it fails.
void runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        fail(QStringLiteral("%1 %2 failed: %3")
                 .arg(program, arguments.join(u' '),
                      QString::fromUtf8(process.readAll()).trimmed()));
}

// A raw queue on the CUPS fixture's capture back-end, for this run only.
class TemporaryQueue
{
public:
    explicit TemporaryQueue(const QString& name) : m_name(name)
    {
        runTool(QStringLiteral("lpadmin"),
                {QStringLiteral("-p"), name, QStringLiteral("-E"), QStringLiteral("-v"),
                 QStringLiteral("capture:/") + name.toLower(), QStringLiteral("-m"),
                 QStringLiteral("raw")});
    }
    ~TemporaryQueue()
    {
        try {
            runTool(QStringLiteral("lpadmin"), {QStringLiteral("-x"), m_name});
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench_dispatch: %s\n", e.what());
        }
    }
    TemporaryQueue(const TemporaryQueue&) = delete;
    TemporaryQueue& operator=(const TemporaryQueue&) = delete;

private:
    QString m_name;
};

// Waits until the spooler has handed every job to its back-end, so that one measurement does
// not pay for the back-ends of the one before.
void waitForSpooler()
{
    const QDeadlineTimer deadline(60000);
    for (;;) {
        cups_job_t* jobs = nullptr;
        const int active =
            cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ACTIVE);
        cupsFreeJobs(active, jobs);
        if (active <= 0 || deadline.hasExpired())
            return;
        QThread::msleep(10);
    }
}

void sqliteExec(const QString& file, const QString& sql)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(file).constData(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        fail(QStringLiteral("cannot create %1").arg(file));
    }
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    const QString message = error ? QString::fromUtf8(error) : QString();
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK)
        fail(QStringLiteral("config.db: %1").arg(message));
}

QString sqlText(const QString& text)
{
    QString quoted = text;
    quoted.replace(u'\'', QStringLiteral("''"));
    return u'\'' + quoted + u'\'';
}

// A plain libpq session of its own: the floor's, and the one that resets the lines between
// measurements.
class Pg
{
public:
    Pg(const test::PgTestServer& server, const QString& database, const QString& user,
       const QString& password)
    {
        const QByteArray h = server.host.toUtf8(), p = QByteArray::number(server.port),
                         d = database.toUtf8(), u = user.toUtf8(), pw = password.toUtf8();
        const char* keys[] = {
            "host", "port", "dbname", "user", "password", "connect_timeout", "application_name",
            nullptr};
        const char* values[] = {h.constData(),  p.constData(), d.constData(), u.constData(),
                                pw.constData(), "15",          "kalvo-bench", nullptr};
        m_conn = PQconnectdbParams(keys, values, 0);
        if (PQstatus(m_conn) != CONNECTION_OK) {
            const QString message = QString::fromUtf8(PQerrorMessage(m_conn));
            PQfinish(m_conn);
            fail(QStringLiteral("bench connection failed: %1").arg(message));
        }
    }
    ~Pg() { PQfinish(m_conn); }
    Pg(const Pg&) = delete;
    Pg& operator=(const Pg&) = delete;

    PGconn* get() const { return m_conn; }

    void exec(const QString& sql) { check(PQexec(m_conn, sql.toUtf8().constData()), sql); }

    long long scalar(const QString& sql)
    {
        PGresult* r = PQexec(m_conn, sql.toUtf8().constData());
        if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != 1) {
            check(r, sql);
            PQclear(r);
            fail(QStringLiteral("expected one row from: %1").arg(sql));
        }
        const long long value = QByteArray(PQgetvalue(r, 0, 0)).toLongLong();
        PQclear(r);
        return value;
    }

    // Clears r; raises with the server's message unless it is a success.
    void check(PGresult* r, const QString& what)
    {
        const ExecStatusType status = PQresultStatus(r);
        const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK ||
                        status == PGRES_PIPELINE_SYNC;
        const QString message = QString::fromUtf8(PQresultErrorMessage(r)).trimmed();
        PQclear(r);
        if (!ok)
            fail(QStringLiteral("%1: %2").arg(what, message));
    }

private:
    PGconn* m_conn = nullptr;
};

// The mark statement as a program that knows nothing of tickets would send it: prepared once,
// int4 parameters in binary.
class FloorMarks
{
public:
    explicit FloorMarks(Pg& pg) : m_pg(pg)
    {
        const Oid types[] = {23, 23};
        m_pg.check(PQprepare(m_pg.get(), name, m_text.constData(), 2, types), m_statement);
    }

    // One statement after the other, each its own transaction (autocommit).
    void oneByOne(std::span<const LineKey> keys)
    {
        for (const LineKey& key : keys) {
            Params p(key);
            m_pg.check(PQexecPrepared(m_pg.get(), name, 2, p.values, p.lengths, p.formats, 0),
                       m_statement);
        }
    }

    // The shape the service sends its marks in (a transaction per printer, pipeline rounds of
    // 64 statements), but prepared: what parsing each statement again costs.
    void pipelined(const std::vector<std::vector<LineKey>>& perPrinter)
    {
        PGconn* conn = m_pg.get();
        for (const std::vector<LineKey>& keys : perPrinter) {
            m_pg.exec(server::statements::begin);
            if (PQenterPipelineMode(conn) != 1)
                fail(QStringLiteral("cannot enter pipeline mode"));
            for (std::size_t first = 0; first < keys.size(); first += pipelineRound) {
                const std::size_t end = std::min(keys.size(), first + pipelineRound);
                std::deque<Params> params;
                for (std::size_t i = first; i < end; ++i)
                    params.emplace_back(keys[i]);
                for (const Params& p : params) {
                    if (PQsendQueryPrepared(conn, name, 2, p.values, p.lengths, p.formats, 0) != 1)
                        fail(QString::fromUtf8(PQerrorMessage(conn)));
                }
                if (PQpipelineSync(conn) != 1)
                    fail(QString::fromUtf8(PQerrorMessage(conn)));
                // Each statement answers with its result and a null, then the sync answers.
                std::size_t ends = 0;
                for (;;) {
                    PGresult* r = PQgetResult(conn);
                    if (!r) {
                        if (++ends > params.size())
                            fail(QString::fromUtf8(PQerrorMessage(conn)));
                        continue;
                    }
                    const bool synced = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
                    m_pg.check(r, m_statement);
                    if (synced)
                        break;
                }
            }
            if (PQexitPipelineMode(conn) != 1)
                fail(QString::fromUtf8(PQerrorMessage(conn)));
            m_pg.exec(server::statements::commit);
        }
    }

private:
    static constexpr const char* name = "kalvo_bench_mark";

    struct Params
    {
        explicit Params(const LineKey& key)
        {
            qToBigEndian<qint32>(key.arinvoiceId, bytes[0]);
            qToBigEndian<qint32>(key.seq, bytes[1]);
            values[0] = bytes[0];
            values[1] = bytes[1];
        }
        // The values point into the object itself.
        Params(const Params&) = delete;
        Params& operator=(const Params&) = delete;
        char bytes[2][4];
        const char* values[2];
        int lengths[2] = {4, 4};
        int formats[2] = {1, 1};
    };

    Pg& m_pg;
    const QString m_statement = server::statements::markPrinted;
    const QByteArray m_text = server::statements::markPrinted.toUtf8();
};

struct QuietStatus final : StatusView
{
    void showConnectionState(bool) override {}
    void showPrinterCount(int) override {}
    void showPrintingStatus(const QString&) override {}
    void showConnectButton(bool) override {}
};

// The service's ticket printing, counting what the spooler accepted.
struct CountedTickets final : dispatch::TicketPrinting
{
    explicit CountedTickets(dispatch::TicketPrinter& real) : real(real) {}
    void prepareTicket(const dispatch::OrderItemTable& items, const QString& printerName,
                       const QDateTime& cycleTime) override
    {
        real.prepareTicket(items, printerName, cycleTime);
    }
    dispatch::TicketResult printTicket(const QString& printerName) override
    {
        const dispatch::TicketResult result = real.printTicket(printerName);
        ++accepted;
        return result;
    }
    dispatch::TicketPrinter& real;
    int accepted = 0;
};

// The cycle wired as the main window wires it, without the window: config.db and the ticket
// template in the program folder, the service's connection, the real ticket printer.
class Service
{
public:
    Service(const test::PgTestServer& server, const QString& database, const QString& folder)
        : ticketPrinter(report, printers, folder, QLocale(QLocale::English, QLocale::UnitedStates)),
          tickets(ticketPrinter)
    {
        conSQLite.setDatabaseFile(QDir(folder).filePath(QStringLiteral("config.db")));
        conSQLite.open();
        conMain.setSettings(server.settingsFor(database));
        dispatch::ProcessOrders::Hooks hooks;
        hooks.processEvents = [] { QCoreApplication::processEvents(); };
        hooks.showTicketFailure = [this](const QString& message) { failures << message; };
        cycle = std::make_unique<dispatch::ProcessOrders>(conMain, qryOrder, qryTemp, qryPrinter,
                                                          table, tickets, status, processing,
                                                          std::move(hooks));
    }

    // One cycle; raises when a ticket failed.
    void run()
    {
        failures.clear();
        cycle->run();
        if (!failures.isEmpty())
            fail(failures.join(u'\n'));
    }

    config::ConfigDatabase conSQLite;
    config::PrinterQuery qryPrinter{conSQLite};
    server::ServerConnection conMain;
    server::OrderQuery qryOrder{conMain};
    server::ScratchQuery qryTemp{conMain};
    dispatch::OrderItemTable table;
    report::Report report;
    report::PrinterRegistry printers;
    dispatch::TicketPrinter ticketPrinter;
    CountedTickets tickets;
    QuietStatus status;
    bool processing = false;
    QStringList failures;
    std::unique_ptr<dispatch::ProcessOrders> cycle;
};

// The same tickets by the report engine alone: one report object, the template read for each
// ticket, prepared from a staging table filled beforehand, printed to the row's queue.
class FloorTickets
{
public:
    FloorTickets(const QString& templatePath, const std::vector<server::OrderLine>& lines,
                 const std::vector<config::PrinterRow>& printers)
        : m_template(templatePath),
          m_printTime(dispatch::textLiteral(dispatch::formatPrintTime(
              QDateTime::currentDateTime(), QLocale(QLocale::English, QLocale::UnitedStates))))
    {
        for (const config::PrinterRow& printer : printers) {
            auto table = std::make_unique<dispatch::OrderItemTable>();
            table->open();
            const QString wrapped = config::wrappedItemTypes(printer.item_type_ids);
            for (const server::OrderLine& line : lines) {
                if (wrapped.contains(config::itemTypeProbe(line.item_type_id)))
                    table->append(line);
            }
            if (!table->isEmpty()) {
                m_names << printer.printer_name;
                m_tables.push_back(std::move(table));
            }
        }
    }

    void print()
    {
        for (std::size_t i = 0; i < m_tables.size(); ++i) {
            m_report.loadFromFile(m_template);
            m_report.printOptions().printerName = m_names[qsizetype(i)];
            m_report.printOptions().showDialog = false;
            m_report.setVariable(dispatch::printTimeVariable, m_printTime);
            m_report.registerDataset(dispatch::OrderItemTable::datasetName, m_tables[i].get());
            m_report.prepare();
            if (!report::printReport(m_report, m_registry).submitted)
                fail(QStringLiteral("the floor's ticket for %1 was not sent")
                         .arg(m_names[qsizetype(i)]));
        }
    }

    int ticketCount() const { return int(m_tables.size()); }

private:
    QString m_template;
    QString m_printTime;
    QStringList m_names;
    std::vector<std::unique_ptr<dispatch::OrderItemTable>> m_tables;
    report::Report m_report;
    report::PrinterRegistry m_registry;
};

long rssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// User and system time of this process so far.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double msOf(const std::function<void()>& work)
{
    QElapsedTimer t;
    t.start();
    work();
    return double(t.nsecsElapsed()) / 1e6;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QString salesData()
{
    // 50 invoices of 20 lines; line k has an item of its own, of item type k % 8 + 1, so each
    // printer's ticket holds every invoice with five lines.
    return QStringLiteral(R"(
        insert into item_type select t, 'Type ' || t from generate_series(1, %1) t;
        insert into salesman values (1, 'Rina'), (2, 'Budi');
        insert into room select r, (100 + r)::text from generate_series(1, 50) r;
        insert into gcard select g, 'G-' || lpad(g::text, 4, '0'), 'Guest ' || g, null, null
            from generate_series(1, 50) g;
        insert into arinv select i, 'INV-' || (1000 + i), i, i from generate_series(1, 50) i;
        insert into item select k + 1, 'Menu item ' || (k + 1), k % %1 + 1
            from generate_series(0, %2 - 1) k;
        insert into arinv_item (arinvoice_id, seq, item_id, salesman_id, quantity, description)
            select k / %3 + 1, k % %3 + 1, k + 1, k % 2 + 1,
                   case when k % 3 = 0 then 2 else 1 end,
                   case when k % 4 = 0 then 'less salt, no onion' end
            from generate_series(0, %2 - 1) k;
    )")
        .arg(itemTypeCount)
        .arg(lineCount)
        .arg(linesPerInvoice);
}

int run()
{
    if (qEnvironmentVariableIsEmpty("CUPS_SERVER") ||
        qEnvironmentVariableIsEmpty("KALVO_CUPS_CAPTURE_DIR"))
        fail(QStringLiteral("the CUPS fixture is not running: run scripts/bench.sh"));
    const test::PgTestServer server;
    const QString database = server.createDatabase(QStringLiteral("bench"));
    server.exec(database, salesData());

    // Two queues of the fixture and two of this run, all on the capture back-end.
    TemporaryQueue grill(QStringLiteral("BenchGrill"));
    TemporaryQueue pastry(QStringLiteral("BenchPastry"));

    QTemporaryDir folder;
    if (!folder.isValid())
        fail(QStringLiteral("no temporary folder"));
    const QString configDb = folder.filePath(QStringLiteral("config.db"));
    sqliteExec(configDb, readText(QStringLiteral(KALVO_CONFIG_SCHEMA)));
    sqliteExec(configDb,
               QStringLiteral("insert into config (server, port, username, password, database, "
                              "check_order_interval) values (%1, %2, %3, '', %4, 5);"
                              "insert into printer (printer_name, item_type_ids) values "
                              "('Kitchen', '1,2'), ('Bar', '3,4'), ('BenchGrill', '5,6'), "
                              "('BenchPastry', '7,8');")
                   .arg(sqlText(server.host))
                   .arg(server.port)
                   .arg(sqlText(server.user), sqlText(database)));
    const QString templatePath = folder.filePath(dispatch::templateFileName);
    if (!QFile::copy(QStringLiteral(KALVO_TICKET_TEMPLATE), templatePath))
        fail(QStringLiteral("cannot copy the ticket template"));
    // The activity log goes where the service's would, not to the terminal.
    ActivityLog::install(folder.filePath(QStringLiteral("activity.log")));
    const auto uninstallLog = qScopeGuard([] { ActivityLog::uninstall(); });

    Pg admin(server, database, server.superUser, server.superPassword);
    Pg floorSession(server, database, server.user, server.password);
    FloorMarks floorMarks(floorSession);
    Service service(server, database, folder.path());

    const auto printedLines = [&] {
        return admin.scalar(
            QStringLiteral("select count(*) from arinv_item where order_printed = 1"));
    };
    // Every line unprinted again, the dead rows of the last round gone, the spooler idle.
    const auto resetAll = [&] {
        admin.exec(QStringLiteral("update arinv_item set order_printed = null"));
        admin.exec(QStringLiteral("vacuum arinv_item"));
        waitForSpooler();
    };
    const auto expectPrinted = [&](long long expected, const char* after) {
        const long long printed = printedLines();
        if (printed != expected)
            fail(QStringLiteral("%1 lines marked printed after %2 instead of %3")
                     .arg(printed)
                     .arg(QString::fromUtf8(after))
                     .arg(expected));
    };

    // What the cycle will stage, for the floor: the same lines per printer, in the same order.
    resetAll();
    service.qryOrder.open();
    const std::vector<server::OrderLine> lines = service.qryOrder.rows();
    service.qryOrder.close();
    service.qryPrinter.open();
    const std::vector<config::PrinterRow> printerRows = service.qryPrinter.rows();
    std::vector<std::vector<LineKey>> perPrinter;
    std::vector<LineKey> allKeys;
    for (const config::PrinterRow& printer : printerRows) {
        const QString wrapped = config::wrappedItemTypes(printer.item_type_ids);
        std::vector<LineKey> keys;
        for (const server::OrderLine& line : lines) {
            if (wrapped.contains(config::itemTypeProbe(line.item_type_id)))
                keys.push_back({line.arinvoice_id, line.seq});
        }
        allKeys.insert(allKeys.end(), keys.begin(), keys.end());
        perPrinter.push_back(std::move(keys));
    }
    if (int(lines.size()) != lineCount || int(allKeys.size()) != lineCount)
        fail(QStringLiteral("%1 lines read, %2 staged, instead of %3")
                 .arg(lines.size())
                 .arg(allKeys.size())
                 .arg(lineCount));
    FloorTickets floorTickets(templatePath, lines, printerRows);

    // The service's marks alone, as the cycle sends them: a transaction per printer.
    const auto serviceMarks = [&] {
        for (const std::vector<LineKey>& keys : perPrinter) {
            server::ServerTransaction transaction(service.conMain);
            if (service.qryTemp.markPrinted(keys) != server::MarkOutcome::Marked)
                fail(QStringLiteral("a line was locked"));
            transaction.commit();
        }
    };

    // Round 0 warms up (connections, fonts, the printer lists, the prepared statement) and
    // is not counted. The measurements are interleaved, so that a busy machine slows all
    // alike, and the cycle and its floor take turns at going first.
    QList<double> cycle, floorMark, floorTicket, floorTotal, marks, preparedMarks;
    QStringList roundRatios;
    int pages = 0;
    double ticketMm = 0;
    for (int round = 0; round <= rounds; ++round) {
        double c = 0, fm = 0, ft = 0;
        const auto runCycle = [&] {
            resetAll();
            const int before = service.tickets.accepted;
            c = msOf([&] { service.run(); });
            expectPrinted(lineCount, "the cycle");
            if (service.tickets.accepted - before != floorTickets.ticketCount())
                fail(QStringLiteral("the cycle printed %1 tickets")
                         .arg(service.tickets.accepted - before));
            pages = int(service.report.preparedPages().size());
            ticketMm = service.report.preparedPages().value(0).sizeMm.height();
        };
        const auto runFloor = [&] {
            resetAll();
            fm = msOf([&] { floorMarks.oneByOne(allKeys); });
            ft = msOf([&] { floorTickets.print(); });
            expectPrinted(lineCount, "the floor");
        };
        if (round % 2 == 0) {
            runCycle();
            runFloor();
        } else {
            runFloor();
            runCycle();
        }

        resetAll();
        const double m = msOf(serviceMarks);
        expectPrinted(lineCount, "the service's marks");

        resetAll();
        const double pm = msOf([&] { floorMarks.pipelined(perPrinter); });
        expectPrinted(lineCount, "the prepared marks");

        if (round == 0)
            continue;
        cycle << c;
        floorMark << fm;
        floorTicket << ft;
        floorTotal << fm + ft;
        marks << m;
        preparedMarks << pm;
        roundRatios << QString::number(c / (fm + ft), 'f', 2);
    }
    const double c = median(cycle);
    const double f = median(floorTotal);
    const double fm = median(floorMark);
    const double ft = median(floorTicket);
    const double m = median(marks);
    const double pm = median(preparedMarks);

    std::printf("dispatch: %d lines, %d printers, %d-line tickets (the last one %d page(s), "
                "%.0f mm)\n",
                lineCount, int(perPrinter.size()), lineCount / int(perPrinter.size()), pages,
                ticketMm);
    std::printf("cycle (read, 4 x mark + ticket + commit): %.1f ms median of %d\n", c, rounds);
    std::printf("floor: %.1f ms median of %d (%d prepared updates one by one in autocommit "
                "%.1f ms, 4 tickets by the engine alone %.1f ms)\n",
                f, rounds, lineCount, fm, ft);
    std::printf("cycle/floor of each round: %s\n", qPrintable(roundRatios.join(u' ')));
    std::printf("service's marks alone (4 transactions, pipelined): %.1f ms, %.2f x the "
                "floor's updates\n",
                m, m / fm);
    std::printf("the same marks prepared, same rounds: %.1f ms, %.2f x the floor's updates\n", pm,
                pm / fm);
    std::fflush(stdout);

    // Memory: every line printed, then cycles of 8 new lines (two per printer) each. The
    // spooler is not waited for: the jobs pile up behind the cycles, as in a busy evening.
    admin.exec(QStringLiteral("update arinv_item set order_printed = 1"));
    admin.exec(QStringLiteral("vacuum arinv_item"));
    waitForSpooler();
    long rssFrom = 0;
    QStringList trend;
    QList<double> smallCycles;
    QElapsedTimer elapsed;
    elapsed.start();
    const double cpuBefore = cpuSeconds();
    for (int n = 1; n <= memoryCycles; ++n) {
        const int first = ((n - 1) * linesPerSmallCycle) % lineCount;
        QStringList keys;
        for (int k = first; k < first + linesPerSmallCycle; ++k) {
            const LineKey key = keyOf(k);
            keys << QStringLiteral("(%1, %2)").arg(key.arinvoiceId).arg(key.seq);
        }
        admin.exec(QStringLiteral("update arinv_item set order_printed = null "
                                  "where (arinvoice_id, seq) in (%1)")
                       .arg(keys.join(QStringLiteral(", "))));
        const int before = service.tickets.accepted;
        smallCycles << msOf([&] { service.run(); });
        if (service.tickets.accepted - before != int(perPrinter.size()))
            fail(QStringLiteral("small cycle %1 printed %2 tickets")
                     .arg(n)
                     .arg(service.tickets.accepted - before));
        if (n == memoryFrom)
            rssFrom = rssKiB();
        if (n % 50 == 0)
            trend << QString::number(rssKiB());
    }
    const double memorySeconds = double(elapsed.elapsed()) / 1000.0;
    const double memoryCpu = cpuSeconds() - cpuBefore;
    const long rssTo = rssKiB();
    expectPrinted(lineCount, "the small cycles");

    std::printf("memory: %d cycles of %d lines (%d per printer) in %.0f s (%.0f s of it on this "
                "process's CPU); a cycle %.1f ms median over the first 50, %.1f ms over the last "
                "50\n",
                memoryCycles, linesPerSmallCycle, linesPerSmallCycle / int(perPrinter.size()),
                memorySeconds, memoryCpu, median(smallCycles.mid(0, 50)),
                median(smallCycles.mid(memoryCycles - 50)));
    std::printf("VmRSS every 50 cycles (KiB): %s\n", qPrintable(trend.join(u' ')));
    std::printf("cycle/floor ratio: %.2f\n", c / f);
    std::printf("rss growth over %d cycles: %ld KiB\n", memoryCycles, rssTo - rssFrom);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    try {
        return run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_dispatch: %s\n", qPrintable(messageOf(e)));
    } catch (const SilentAbort&) {
        std::fprintf(stderr, "bench_dispatch: the cycle was aborted\n");
    }
    return 1;
}
