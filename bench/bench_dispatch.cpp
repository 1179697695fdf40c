// The dispatch cycle end to end against the PostgreSQL and CUPS fixtures that scripts/bench.sh
// starts: one cycle over 1,000 unprinted lines for four printers (read the lines, then per
// printer prepare its ticket in the render worker, lock and mark its lines in a transaction,
// print the ticket, commit), run by the event loop as the window runs it, against a floor
// measured in the same run: as many single-row mark updates, prepared once and sent back to
// back in autocommit, plus the same four tickets loaded, prepared and printed by the report
// engine alone. A 1 ms heartbeat on the same thread records the longest time the cycle kept
// the event loop from everything else the window does. Then 500 small cycles for the resident
// memory they leave behind. Prints the cycle's ratio and the memory growth last.
#include "PgTestServer.h"
#include "common/ActivityLog.h"
#include "common/Errors.h"
#include "common/StatusView.h"
#include "config/ConfigDatabase.h"
#include "config/ConfigQueries.h"
#include "config/ItemTypeList.h"
#include "dispatch/DeliveryJournal.h"
#include "dispatch/DispatchCycle.h"
#include "dispatch/OrderItemTable.h"
#include "dispatch/ProblemList.h"
#include "dispatch/TicketPrinting.h"
#include "report/ExpressionSyntax.h"
#include "report/Report.h"
#include "report/ReportPrinting.h"
#include "report/print/PrinterRegistry.h"
#include "server/ClockAndMarkQuery.h"
#include "server/OrderQuery.h"
#include "server/Replies.h"
#include "server/ServerConnection.h"
#include "server/Statements.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <cstdio>
#include <cups/cups.h>
#include <functional>
#include <libpq-fe.h>
#include <memory>
#include <span>
#include <sqlite3.h>
#include <stdexcept>
#include <sys/resource.h>
#include <time.h>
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
// The heartbeat's period: the finest a stall can be seen at.
constexpr int heartbeatMs = 1;
// How long one cycle may take before the benchmark gives up on it.
constexpr int cycleDeadlineMs = 120000;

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
        const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
        const QString message = QString::fromUtf8(PQresultErrorMessage(r)).trimmed();
        PQclear(r);
        if (!ok)
            fail(QStringLiteral("%1: %2").arg(what, message));
    }

private:
    PGconn* m_conn = nullptr;
};

// The mark statements on a plain blocking session of their own, as a program that knows
// nothing of tickets or event loops would send them: prepared once.
class FloorMarks
{
public:
    explicit FloorMarks(Pg& pg) : m_pg(pg)
    {
        const Oid types[] = {23, 23};
        m_pg.check(PQprepare(m_pg.get(), single, m_singleText.constData(), 2, types),
                   server::statements::markPrinted);
        // Type 0, as the service sends them: the statements' own casts say int4[].
        m_pg.check(PQprepare(m_pg.get(), lock, m_lockText.constData(), 2, nullptr),
                   server::statements::lockUnprinted);
        m_pg.check(PQprepare(m_pg.get(), mark, m_markText.constData(), 2, nullptr),
                   server::statements::markLines);
    }

    // One single-row update after the other, each its own transaction (autocommit): the floor.
    void oneByOne(std::span<const LineKey> keys)
    {
        for (const LineKey& key : keys) {
            Params p(key);
            m_pg.check(PQexecPrepared(m_pg.get(), single, 2, p.values, p.lengths, p.formats, 0),
                       server::statements::markPrinted);
        }
    }

    // The service's statements for its marks (a transaction per printer: lock the lines, then
    // mark them all in one update), but prepared and on a blocking session: what the service's
    // link, its event loop and parsing each statement again add to them.
    void asTheService(const std::vector<std::vector<LineKey>>& perPrinter)
    {
        PGconn* conn = m_pg.get();
        for (const std::vector<LineKey>& keys : perPrinter) {
            const std::vector<server::detail::StatementParam> params = server::lineParams(keys);
            const char* values[] = {params[0].value.constData(), params[1].value.constData()};
            m_pg.exec(server::statements::begin);
            PGresult* locked = PQexecPrepared(conn, lock, 2, values, nullptr, nullptr, 0);
            const int got = PQresultStatus(locked) == PGRES_TUPLES_OK ? PQntuples(locked) : -1;
            m_pg.check(locked, server::statements::lockUnprinted);
            if (got != int(keys.size()))
                fail(QStringLiteral("%1 of %2 lines locked").arg(got).arg(keys.size()));
            m_pg.check(PQexecPrepared(conn, mark, 2, values, nullptr, nullptr, 0),
                       server::statements::markLines);
            m_pg.exec(server::statements::commit);
        }
    }

private:
    static constexpr const char* single = "kalvo_bench_mark";
    static constexpr const char* lock = "kalvo_bench_lock_lines";
    static constexpr const char* mark = "kalvo_bench_mark_lines";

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
    const QByteArray m_singleText = server::statements::markPrinted.toUtf8();
    const QByteArray m_lockText = server::statements::lockUnprinted.toUtf8();
    const QByteArray m_markText = server::statements::markLines.toUtf8();
};

// What the cycle did when, in ns since the heartbeat was armed: the steps the benchmark can
// see from outside (the status texts, the calls into ticket printing and their answers).
struct Timeline
{
    QElapsedTimer clock;
    std::vector<std::pair<qint64, QString>> steps;

    void note(const QString& step)
    {
        if (clock.isValid())
            steps.emplace_back(clock.nsecsElapsed(), step);
    }
};

// The processor time this thread has used, in ns.
qint64 threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A tick every millisecond on the thread that runs the cycle. The window runs the cycle on its
// own thread, so the longest gap between two ticks is the longest the window could not
// repaint, answer a click or run a dialog while a cycle ran. The thread's processor time over
// the gap tells work on this thread from a thread that merely waited for a processor.
class Heartbeat
{
public:
    // One gap between two ticks, in ns since the heartbeat was armed.
    struct Gap
    {
        qint64 from = 0;
        qint64 wall = 0;
        // This thread's processor time over the gap: the work a handler did in it.
        qint64 cpu = 0;

        double wallMs() const { return double(wall) / 1e6; }
        double cpuMs() const { return double(cpu) / 1e6; }
    };

    explicit Heartbeat(Timeline& timeline) : m_timeline(timeline)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(heartbeatMs);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { tick(); });
    }

    void arm()
    {
        m_timeline.steps.clear();
        m_timeline.clock.start();
        m_last = 0;
        m_cpuAtArm = m_lastCpu = threadCpuNs();
        m_longest = {};
        m_busiest = {};
        m_timer.start();
    }
    // The time since the last tick counts as a gap too: the cycle's last step may be the one
    // that held the loop.
    void disarm()
    {
        tick();
        m_timer.stop();
        m_cpuTotal = m_lastCpu - m_cpuAtArm;
    }

    // The longest gap by the clock on the wall: what the window's user would see.
    const Gap& longest() const { return m_longest; }
    // The gap in which this thread worked longest: the part of a stall that is the service's
    // own doing, whatever else the machine runs.
    const Gap& busiest() const { return m_busiest; }
    // This thread's processor time from arm() to disarm().
    double cpuMs() const { return double(m_cpuTotal) / 1e6; }

    // The steps taken inside the gap, and the one just before it: the handler that held the
    // loop is the one that took them.
    QString during(const Gap& gap) const
    {
        QString before = QStringLiteral("start");
        QStringList inside;
        for (const auto& [at, step] : m_timeline.steps) {
            if (at < gap.from)
                before = step;
            else if (at <= gap.from + gap.wall)
                inside << step;
        }
        return QStringLiteral("%1 ms into the cycle, after \"%2\"%3")
            .arg(double(gap.from) / 1e6, 0, 'f', 1)
            .arg(
                before,
                inside.isEmpty()
                    ? QString()
                    : QStringLiteral(", taking \"%1\"").arg(inside.join(QStringLiteral("\", \""))));
    }

private:
    void tick()
    {
        const qint64 now = m_timeline.clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        const Gap gap{m_last, now - m_last, cpu - m_lastCpu};
        if (gap.wall > m_longest.wall)
            m_longest = gap;
        if (gap.cpu > m_busiest.cpu)
            m_busiest = gap;
        m_last = now;
        m_lastCpu = cpu;
    }

    Timeline& m_timeline;
    QTimer m_timer;
    qint64 m_last = 0;
    qint64 m_lastCpu = 0;
    qint64 m_cpuAtArm = 0;
    qint64 m_cpuTotal = 0;
    Gap m_longest;
    Gap m_busiest;
};

struct QuietStatus final : StatusView
{
    explicit QuietStatus(Timeline& timeline) : timeline(timeline) {}
    void showConnectionState(bool) override {}
    void showPrinterCount(int) override {}
    void showPrintingStatus(const QString& text) override { timeline.note(text); }
    void showConnectButton(bool) override {}
    Timeline& timeline;
};

// The service's ticket printing, counting what the spooler accepted and noting each step.
struct CountedTickets final : dispatch::TicketPrinting
{
    CountedTickets(dispatch::TicketPrinter& real, Timeline& timeline)
        : real(real), timeline(timeline)
    {
    }
    void prepareTicket(const dispatch::OrderItemTable& items, const QString& printerName,
                       const QDateTime& cycleTime, Prepared done) override
    {
        timeline.note(QStringLiteral("prepare %1").arg(printerName));
        real.prepareTicket(items, printerName, cycleTime,
                           [this, printerName, done](std::optional<QString> failure) {
                               timeline.note(QStringLiteral("prepared %1").arg(printerName));
                               done(std::move(failure));
                           });
    }
    void printTicket(const QString& printerName, const report::PrinterOutput& output,
                     Printed done) override
    {
        timeline.note(QStringLiteral("print %1").arg(printerName));
        real.printTicket(printerName, output, counted(printerName, std::move(done)));
    }
    void printOn(const QString& printerName, const report::PrinterOutput& output,
                 const QString& banner, Printed done) override
    {
        timeline.note(QStringLiteral("print on %1").arg(printerName));
        real.printOn(printerName, output, banner, counted(printerName, std::move(done)));
    }
    Printed counted(const QString& printerName, Printed done)
    {
        return [this, printerName, done](dispatch::TicketOutcome outcome) {
            timeline.note(QStringLiteral("printed %1").arg(printerName));
            if (outcome.printed)
                ++accepted;
            done(std::move(outcome));
        };
    }
    void cancel() noexcept override { real.cancel(); }
    dispatch::TicketPrinter& real;
    Timeline& timeline;
    int accepted = 0;
};

// The cycle wired as the main window wires it, without the window: config.db and the ticket
// template in the program folder, the service's connection, the real ticket printer, a
// journal in memory (each measurement starts from an empty one).
class Service
{
public:
    Service(const test::PgTestServer& server, const QString& database, const QString& folder)
        : ticketPrinter(report, printers, folder, QLocale(QLocale::English, QLocale::UnitedStates)),
          tickets(ticketPrinter, timeline), status(timeline), heartbeat(timeline),
          m_database(database)
    {
        conSQLite.setDatabaseFile(QDir(folder).filePath(QStringLiteral("config.db")));
        conSQLite.open();
        qryPrinter.open();
        printerRows = qryPrinter.rows();
        conMain.setSettings(server.settingsFor(database));
        conMain.setErrorHandler(
            [this](server::ServerConnection&, const server::ServerError& e, bool& failed) {
                serverErrors << messageOf(e);
                failed = false;
            });
        journal.open(QString());
        cycle = std::make_unique<dispatch::DispatchCycle>(conMain, tickets, table, journal, status,
                                                          problems);
        conMain.open();
    }

    // One cycle, run by the event loop until it finishes; raises when a ticket or a statement
    // failed. The benchmark has no window whose loop would run it, so it runs one here, as a
    // test waits on a signal.
    void run()
    {
        serverErrors.clear();
        QEventLoop loop;
        QObject::connect(cycle.get(), &dispatch::DispatchCycle::finished, &loop, &QEventLoop::quit);
        QTimer deadline;
        deadline.setSingleShot(true);
        bool late = false;
        QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
            late = true;
            cycle->stop();
        });
        heartbeat.arm();
        if (!cycle->start(printerRows, m_database, dispatch::PrinterStations(printerRows, {})))
            fail(QStringLiteral("a cycle was still running"));
        deadline.start(cycleDeadlineMs);
        loop.exec();
        heartbeat.disarm();
        if (late)
            fail(QStringLiteral("the cycle did not finish in %1 s").arg(cycleDeadlineMs / 1000));
        if (!serverErrors.isEmpty())
            fail(serverErrors.join(u'\n'));
        if (!problems.entries().empty()) {
            QStringList texts;
            for (const dispatch::ProblemList::Entry& entry : problems.entries())
                texts << dispatch::ProblemList::describe(entry);
            fail(texts.join(u'\n'));
        }
    }

    // The heartbeat alone for as long, with no cycle: the gaps this machine makes anyway (other
    // processes, the spooler's back-ends of the last cycle), the floor of a stall.
    void idle(double ms)
    {
        QEventLoop loop;
        heartbeat.arm();
        QTimer::singleShot(int(ms), &loop, &QEventLoop::quit);
        loop.exec();
        heartbeat.disarm();
    }

    // The service's marks alone, as the cycle sends them on its link: per printer begin, lock
    // the lines, mark them in one statement, commit, each sent once the one before answered.
    void marks(const std::vector<std::vector<LineKey>>& perPrinter)
    {
        QEventLoop loop;
        QString failure;
        std::size_t next = 0;
        std::function<void()> ticket;
        const auto send = [&](const QString& sql, std::vector<server::detail::StatementParam> p,
                              std::function<void(const pg_result*)> then) {
            conMain.send(sql, std::move(p), [&failure, &loop, then](server::Reply reply) {
                if (reply.error) {
                    failure = messageOf(*reply.error);
                    loop.quit();
                    return;
                }
                try {
                    then(reply.result.get());
                } catch (const std::exception& e) {
                    failure = messageOf(e);
                    loop.quit();
                }
            });
        };
        ticket = [&] {
            if (next == perPrinter.size()) {
                loop.quit();
                return;
            }
            const std::vector<LineKey>* keys = &perPrinter[next++];
            send(server::statements::begin, {}, [&, keys](const pg_result*) {
                send(server::statements::lockUnprinted, server::lineParams(*keys),
                     [&, keys](const pg_result* r) {
                         if (server::readLineKeys(r, QStringLiteral("locked lines")).size() !=
                             keys->size())
                             fail(QStringLiteral("a line was locked"));
                         send(server::statements::markLines, server::lineParams(*keys),
                              [&](const pg_result*) {
                                  send(server::statements::commit, {},
                                       [&](const pg_result*) { ticket(); });
                              });
                     });
            });
        };
        QTimer::singleShot(0, &loop, ticket);
        loop.exec();
        if (!failure.isEmpty())
            fail(failure);
    }

    config::ConfigDatabase conSQLite;
    config::PrinterQuery qryPrinter{conSQLite};
    // As the last connect loaded them: the cycle works on its own copy.
    std::vector<config::PrinterRow> printerRows;
    server::ServerConnection conMain;
    server::OrderQuery qryOrder{conMain};
    dispatch::OrderItemTable table;
    dispatch::DeliveryJournal journal;
    dispatch::ProblemList problems;
    report::Report report;
    report::PrinterRegistry printers;
    dispatch::TicketPrinter ticketPrinter;
    Timeline timeline;
    CountedTickets tickets;
    QuietStatus status;
    Heartbeat heartbeat;
    QStringList serverErrors;
    std::unique_ptr<dispatch::DispatchCycle> cycle;

private:
    QString m_database;
};

// The same tickets by the report engine alone: one report object, the template read for each
// ticket, prepared from a staging table filled beforehand, printed to the row's queue.
class FloorTickets
{
public:
    FloorTickets(const QString& templatePath, const std::vector<server::OrderLine>& lines,
                 const std::vector<config::PrinterRow>& printers)
        : m_template(templatePath),
          m_printTime(report::textLiteral(dispatch::formatPrintTime(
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
    // Every line unprinted again, the dead rows of the last round gone, the spooler idle, and
    // the journal empty: otherwise it would know every printer has the lines, and the cycle
    // would only mark them.
    const auto resetAll = [&] {
        admin.exec(QStringLiteral("update arinv_item set order_printed = null"));
        admin.exec(QStringLiteral("vacuum arinv_item"));
        service.journal.open(QString());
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
    const std::vector<config::PrinterRow>& printerRows = service.printerRows;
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

    // Round 0 warms up (connections, fonts, the printer lists, the prepared statement) and
    // is not counted. The measurements are interleaved, so that a busy machine slows all
    // alike, and the cycle and its floor take turns at going first.
    QList<double> cycle, floorMark, floorTicket, floorTotal, marks, preparedMarks;
    QList<double> idleStalls, cycleCpu;
    QStringList roundRatios, roundStalls;
    // Over the counted rounds: the longest stall, and the gap with the most work on this thread.
    Heartbeat::Gap longest, busiest;
    QString longestDuring, busiestDuring;
    int pages = 0;
    double ticketMm = 0;
    for (int round = 0; round <= rounds; ++round) {
        double c = 0, fm = 0, ft = 0, idleStall = 0, cpu = 0;
        Heartbeat::Gap roundLongest, roundBusiest;
        QString roundLongestDuring, roundBusiestDuring;
        const auto runCycle = [&] {
            resetAll();
            const int before = service.tickets.accepted;
            c = msOf([&] { service.run(); });
            roundLongest = service.heartbeat.longest();
            roundBusiest = service.heartbeat.busiest();
            roundLongestDuring = service.heartbeat.during(roundLongest);
            roundBusiestDuring = service.heartbeat.during(roundBusiest);
            cpu = service.heartbeat.cpuMs();
            // At once, while the spooler's back-ends still take this cycle's jobs.
            service.idle(c);
            idleStall = service.heartbeat.longest().wallMs();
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

        // The marks alone. A ticket's lines go in two statements by array (lock them, then mark
        // them), so the service's marks are set against the floor's single-row updates, and the
        // same two statements prepared on a blocking session show what the service's link and
        // its event loop add to them.
        resetAll();
        const double m = msOf([&] { service.marks(perPrinter); });
        expectPrinted(lineCount, "the service's marks");

        resetAll();
        const double pm = msOf([&] { floorMarks.asTheService(perPrinter); });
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
        roundStalls << QStringLiteral("%1 (%2)")
                           .arg(roundLongest.wallMs(), 0, 'f', 1)
                           .arg(roundLongest.cpuMs(), 0, 'f', 1);
        idleStalls << idleStall;
        cycleCpu << cpu;
        if (roundLongest.wall > longest.wall) {
            longest = roundLongest;
            longestDuring = roundLongestDuring;
        }
        if (roundBusiest.cpu > busiest.cpu) {
            busiest = roundBusiest;
            busiestDuring = roundBusiestDuring;
        }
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
    std::printf("cycle (read, 4 x prepare + lock + mark + ticket + commit): %.1f ms median of "
                "%d\n",
                c, rounds);
    std::printf("floor: %.1f ms median of %d (%d prepared updates one by one in autocommit "
                "%.1f ms, 4 tickets by the engine alone %.1f ms)\n",
                f, rounds, lineCount, fm, ft);
    std::printf("cycle/floor of each round: %s\n", qPrintable(roundRatios.join(u' ')));
    std::printf("service's marks alone (4 transactions of lock + mark by array, on its link): "
                "%.1f ms, %.2f x the floor's updates\n",
                m, m / fm);
    std::printf("the same statements prepared, on a blocking session: %.1f ms, %.2f x the "
                "floor's updates\n",
                pm, pm / fm);
    const double idleLongest = *std::max_element(idleStalls.begin(), idleStalls.end());
    std::printf("longest event-loop stall of each round (ms, %d ms heartbeat; in brackets this "
                "thread's processor time in it): %s; the longest at %s\n",
                heartbeatMs, qPrintable(roundStalls.join(QStringLiteral(", "))),
                qPrintable(longestDuring));
    std::printf("the heartbeat alone for as long, no cycle: longest gap %.1f ms (median of the "
                "rounds' %.1f ms); the cycle's longest stall is %.2f x that\n",
                idleLongest, median(idleStalls), longest.wallMs() / idleLongest);
    std::printf("most work on this thread between two ticks: %.1f ms (%.1f ms on the clock), at "
                "%s; this thread's processor time over a cycle %.1f ms median, %.2f x the "
                "cycle's time\n",
                busiest.cpuMs(), busiest.wallMs(), qPrintable(busiestDuring), median(cycleCpu),
                median(cycleCpu) / c);
    std::printf("longest event-loop stall during the cycle: %.0f ms\n", longest.wallMs());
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
