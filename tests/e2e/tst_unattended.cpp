// Nobody watches the service: faults of the spooler, of a queue, of the server link and of
// other programs come and go while orders arrive, and the service must come through each of
// them by itself. The main window runs in this process as the program runs it, against the
// real PostgreSQL and CUPS of the fixtures; nobody touches it during a case. Afterwards every
// routed line must have come out exactly once on each of its printers and be marked printed,
// within a bounded time after the fault ended, and the window's thread must never have stood
// still for long (a heartbeat timer measures it).
//
// Everything this test does that may block (SQL, CUPS commands, reading captured jobs) runs on
// a thread of its own while this thread runs the event loop: the heartbeat measures the
// service, not the test.

#include "PgTestServer.h"
#include "dispatch/SalesFixture.h"
#include "shell/MainForm.h"
#include "support/CupsCapture.h"
#include "support/CupsJobs.h"
#include "support/MainWindowParts.h"
#include "support/ProgramFolder.h"
#include "support/StoppedSpooler.h"
#include "support/TemporaryQueue.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <poll.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

using namespace kalvo;
using namespace kalvo::test;
using dispatch::ProblemList;

namespace {

// An item type no printer takes: such lines must stay unprinted and off every ticket.
constexpr int unroutedType = 9;
// The longest the window's thread may go without running its event loop.
constexpr qint64 heartbeatLimitMs = 200;

// Runs f on a thread of its own and returns what it returns (or throws what it threw), while
// this thread's event loop goes on.
template <typename F> auto offMain(F f) -> decltype(f())
{
    using Result = decltype(f());
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(f));
    std::future<Result> result = task->get_future();
    std::unique_ptr<QThread> thread(QThread::create([task] { (*task)(); }));
    thread->start();
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QTest::qWait(5);
    thread->wait();
    return result.get();
}

// Polls `done` while the event loop runs; false when it still says no after ms.
bool waitUntil(qint64 ms, const std::function<bool()>& done)
{
    const QDeadlineTimer deadline(ms);
    for (;;) {
        if (done())
            return true;
        if (deadline.hasExpired())
            return false;
        QTest::qWait(100);
    }
}

// A command-line tool against the fixture's CUPS, off this thread.
void cupsCommand(const QString& program, const QStringList& arguments)
{
    bool ok = false;
    offMain([&] {
        run(program, arguments, &ok);
        return 0;
    });
    QVERIFY2(ok, qPrintable(program + u' ' + arguments.join(u' ')));
}

// Jobs CUPS has not finished (pending, held or printing).
QStringList activeJobs()
{
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ACTIVE);
    QStringList active;
    for (int i = 0; i < count; ++i)
        active << QStringLiteral("job %1 on %2 (state %3)")
                      .arg(jobs[i].id)
                      .arg(QString::fromUtf8(jobs[i].dest))
                      .arg(int(jobs[i].state));
    cupsFreeJobs(count, jobs);
    return active;
}

// How long the thread that runs it went without running its event loop, at most: a timer that
// ticks every 10 ms and notes the longest gap between two ticks. Beside it, a thread that does
// nothing but wake every 10 ms shows what the machine itself did to a thread meanwhile (on a
// loaded machine a thread may wait its turn for 100 ms and more), so that a failure says
// whose stall it was.
class Heartbeat
{
public:
    Heartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { tick(); });
    }
    ~Heartbeat() { stop(); }
    Heartbeat(const Heartbeat&) = delete;
    Heartbeat& operator=(const Heartbeat&) = delete;

    void start()
    {
        m_clock.start();
        m_last = 0;
        m_timer.start();
        m_control = std::thread([this] {
            using namespace std::chrono;
            auto last = steady_clock::now();
            while (!m_stopping) {
                std::this_thread::sleep_for(milliseconds(10));
                const auto now = steady_clock::now();
                m_controlLongest = std::max<qint64>(
                    m_controlLongest, duration_cast<milliseconds>(now - last).count());
                last = now;
            }
        });
    }
    void stop()
    {
        if (!m_timer.isActive())
            return;
        tick();
        m_timer.stop();
        m_stopping = true;
        m_control.join();
    }
    // Work of the test's own on this thread (destroying a window, as a killed service goes)
    // is not a stall of the service.
    template <typename F> void excused(F f)
    {
        f();
        m_last = m_clock.elapsed();
    }
    qint64 longestGapMs() const { return m_longest; }
    // When the longest gap ended, in ms since start().
    qint64 longestGapEndedAt() const { return m_longestAt; }
    qint64 controlLongestGapMs() const { return m_controlLongest; }

private:
    void tick()
    {
        const qint64 now = m_clock.elapsed();
        if (now - m_last > m_longest) {
            m_longest = now - m_last;
            m_longestAt = now;
        }
        m_last = now;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    qint64 m_longestAt = 0;
    std::thread m_control;
    std::atomic<bool> m_stopping{false};
    std::atomic<qint64> m_controlLongest{0};
};

// The sales database's server reached through a relay on a port of its own, so that a test
// can make it deaf (nothing listens: connects are refused) or drop every link at once, as a
// server restart does. The relay runs on a thread of its own: whether the server can be
// reached never depends on the window's thread.
class PgProxy
{
public:
    PgProxy(const QString& host, int targetPort) : m_relay(new Relay)
    {
        m_relay->host = host;
        m_relay->target = quint16(targetPort);
        m_relay->moveToThread(&m_thread);
        m_thread.start();
        // Below the range the system hands out for outgoing connections, so that no client
        // socket takes the port while it is deaf.
        inRelay([this] {
            for (int attempt = 0; attempt < 200 && m_relay->port == 0; ++attempt) {
                const auto candidate = quint16(QRandomGenerator::global()->bounded(20000, 32000));
                QTcpServer probe;
                if (probe.listen(QHostAddress::LocalHost, candidate))
                    m_relay->port = candidate;
            }
        });
    }
    ~PgProxy()
    {
        inRelay([this] { m_relay->shut(); });
        m_thread.quit();
        m_thread.wait();
        delete m_relay;
    }
    PgProxy(const PgProxy&) = delete;
    PgProxy& operator=(const PgProxy&) = delete;

    quint16 port() const { return m_relay->port; }
    bool listen()
    {
        bool ok = false;
        inRelay([&] { ok = m_relay->listen(); });
        return ok;
    }
    // Stops listening and breaks every link on both sides.
    void refuse()
    {
        inRelay([this] { m_relay->refuse(); });
    }
    // Refuses (as above) the moment a client sends a commit, before the server sees it: a
    // server that goes down after a ticket's job was accepted and before its marks are
    // committed, the worst moment there is.
    void refuseAtNextCommit()
    {
        inRelay([this] { m_relay->armed = true; });
    }
    bool refusedAtCommit()
    {
        bool done = false;
        inRelay([&] { done = m_relay->refusedAtCommit; });
        return done;
    }

private:
    struct Relay : QObject
    {
        QString host;
        quint16 target = 0;
        quint16 port = 0;
        QTcpServer* server = nullptr;
        QList<QPointer<QTcpSocket>> sockets;
        bool armed = false;
        bool refusedAtCommit = false;

        bool listen()
        {
            if (!server) {
                server = new QTcpServer(this);
                connect(server, &QTcpServer::newConnection, this, [this] { accept(); });
            }
            return server->isListening() || server->listen(QHostAddress::LocalHost, port);
        }
        void accept()
        {
            while (QTcpSocket* client = server->nextPendingConnection()) {
                client->setParent(this);
                auto* upstream = new QTcpSocket(this);
                sockets << client << upstream;
                pipe(client, upstream, this);
                pipe(upstream, client, nullptr);
                // What the client sends meanwhile waits in the socket's buffer.
                upstream->connectToHost(host, target);
            }
        }
        // watch: the relay that looks out for a commit in what `from` sends.
        static void pipe(QTcpSocket* from, QTcpSocket* to, Relay* watch)
        {
            connect(from, &QTcpSocket::readyRead, to, [from, to, watch] {
                const QByteArray data = from->readAll();
                // The statement's text as the extended protocol carries it, with its NUL.
                if (watch && watch->armed && data.contains(QByteArray("commit", 7))) {
                    watch->armed = false;
                    watch->refusedAtCommit = true;
                    watch->refuse();
                    return;
                }
                to->write(data);
            });
            connect(from, &QTcpSocket::disconnected, to, [to] { to->disconnectFromHost(); });
            connect(from, &QAbstractSocket::errorOccurred, to,
                    [to](QAbstractSocket::SocketError e) {
                        if (e != QAbstractSocket::RemoteHostClosedError)
                            to->abort();
                    });
            connect(from, &QTcpSocket::disconnected, from, &QObject::deleteLater);
        }
        void refuse()
        {
            if (server)
                server->close();
            for (const QPointer<QTcpSocket>& socket : std::as_const(sockets))
                if (socket)
                    socket->abort();
            sockets.clear();
        }
        void shut()
        {
            refuse();
            qDeleteAll(findChildren<QObject*>(Qt::FindDirectChildrenOnly));
            server = nullptr;
        }
    };

    template <typename F> void inRelay(F f)
    {
        QMetaObject::invokeMethod(m_relay, std::move(f), Qt::BlockingQueuedConnection);
    }

    QThread m_thread;
    Relay* m_relay;
};

// The scheduler's socket moved out of the way and back: a client finds no scheduler there, as
// a service that started before CUPS does. (CUPS_SERVER itself cannot be changed under a
// running program: libcups keeps the server it read first for the life of each thread.)
class SpoolerSocketAway
{
public:
    SpoolerSocketAway() : m_path(qEnvironmentVariable("CUPS_SERVER")) {}
    ~SpoolerSocketAway() { restore(); }
    SpoolerSocketAway(const SpoolerSocketAway&) = delete;
    SpoolerSocketAway& operator=(const SpoolerSocketAway&) = delete;
    bool moveAway()
    {
        m_away = std::rename(QFile::encodeName(m_path).constData(),
                             QFile::encodeName(awayPath()).constData()) == 0;
        return m_away;
    }
    void restore()
    {
        if (m_away && std::rename(QFile::encodeName(awayPath()).constData(),
                                  QFile::encodeName(m_path).constData()) == 0)
            m_away = false;
    }

private:
    QString awayPath() const { return m_path + QStringLiteral(".away"); }
    QString m_path;
    bool m_away = false;
};

// Stops the fixture's scheduler the moment a job's document starts to arrive: the job exists
// and has its id, the sender waits for the answer, and the scheduler answers nothing until it
// goes on, at the worst moment there is. The scheduler writes a request's body to a file named
// by eight hex digits in its spool folder as it reads it; only a job's document has a body.
class SpoolerTrap
{
public:
    explicit SpoolerTrap(StoppedSpooler& spooler) : m_spooler(spooler) {}
    ~SpoolerTrap() { disarm(); }
    SpoolerTrap(const SpoolerTrap&) = delete;
    SpoolerTrap& operator=(const SpoolerTrap&) = delete;

    bool arm()
    {
        const QByteArray folder = QFile::encodeName(qEnvironmentVariable("KALVO_FIXTURE_DIR") +
                                                    QStringLiteral("/cups/spool"));
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0 || inotify_add_watch(m_fd, folder.constData(), IN_CREATE) < 0)
            return false;
        m_watcher = std::thread([this] { watch(); });
        return true;
    }
    bool sprung() const { return m_sprung; }

private:
    void watch()
    {
        static const QRegularExpression body(QStringLiteral("^[0-9a-f]{8}$"));
        alignas(inotify_event) char buffer[4096];
        while (!m_disarmed) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if (e->len > 0 && body.match(QString::fromLatin1(e->name)).hasMatch() &&
                    m_spooler.stop()) {
                    m_sprung = true;
                    return;
                }
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
    }
    void disarm()
    {
        m_disarmed = true;
        if (m_watcher.joinable())
            m_watcher.join();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    StoppedSpooler& m_spooler;
    int m_fd = -1;
    std::thread m_watcher;
    std::atomic<bool> m_disarmed{false};
    std::atomic<bool> m_sprung{false};
};

struct Line
{
    int invoice = 0;
    int seq = 0;
    QString name;
    int type = 0;
};

// What came of the lines so far: their marks on the server and the tickets CUPS printed.
struct Snapshot
{
    QSet<QString> marked;
    // How often the service's statements marked each line.
    QHash<QString, int> marks;
    // How many transactions marked lines.
    int markTransactions = 0;
    // Line name -> printer (lower case) -> tickets it stood on.
    QHash<QString, QHash<QString, int>> printed;
    // Printer (lower case) -> jobs.
    QHash<QString, int> jobs;
};

// One case's world: a sales database of its own, a program folder (config.db polling every
// second, its printer rows, the logo and the ticket template), the service's windows, the
// heartbeat and what the Problems lists showed.
class World
{
public:
    // printers: "Bar=2|Kitchen=1,5"; queues other than Kitchen and Bar are made for the case.
    World(const PgTestServer& server, const QString& printers, bool viaProxy) : m_server(server)
    {
        static int worlds = 0;
        m_letter = QChar(u'A' + worlds % 26);
        m_db = server.createDatabase(QStringLiteral("unattended_%1").arg(++worlds));
        sales = std::make_unique<SalesFixture>(server, m_db);
        // Which transaction marked a line: a line marked by one ticket's transaction shows
        // one; a backlog printed in one go shows one for all its lines.
        server.exec(m_db, QStringLiteral("alter table mark_log add column xid bigint "
                                         "default txid_current()"));
        if (viaProxy) {
            proxy = std::make_unique<PgProxy>(server.host, server.port);
            QVERIFY(proxy->port() != 0);
            folder.writeConfig(QStringLiteral("127.0.0.1"), proxy->port(), m_db, server.user,
                               server.password);
        } else {
            folder.writeConfig(server.host, server.port, m_db, server.user, server.password);
        }
        sqliteExec(folder.configDb(), QStringLiteral("update config set check_order_interval = 1"));
        for (const QString& entry : printers.split(u'|', Qt::SkipEmptyParts)) {
            const QString name = entry.section(u'=', 0, 0);
            const QString list = entry.section(u'=', 1);
            QList<int> types;
            for (const QString& type : list.split(u',', Qt::SkipEmptyParts))
                types << type.toInt();
            m_printers.append({name, types});
            folder.addPrinter(name, list);
            if (name != u"Kitchen" && name != u"Bar") {
                m_queues.push_back(std::make_unique<TemporaryQueue>(name, true));
                QVERIFY2(m_queues.back()->created(), qPrintable(name));
            }
        }
        folder.writeLogo();
        folder.writeTemplate();
        since = lastJobId();
    }

    ~World()
    {
        heartbeat.stop();
        windows.clear();
    }

    // The service's windows, started as main() starts one.
    void startWindows(int count)
    {
        for (int i = 0; i < count; ++i) {
            auto window = std::make_unique<TfrmMain>(
                TfrmMain::Options{folder.path(), {}, {}, QStringLiteral("-")});
            TfrmMain* w = window.get();
            QObject::connect(&partsOf(*w).problems(), &ProblemList::changed, w,
                             [this, w] { noteProblems(partsOf(*w).problems()); });
            w->FormCreate();
            windows.push_back(std::move(window));
        }
    }

    // The window goes as a killed service goes: no Exit, no goodbye.
    void kill(TfrmMain* window)
    {
        heartbeat.excused([&] {
            std::erase_if(windows,
                          [&](const std::unique_ptr<TfrmMain>& w) { return w.get() == window; });
        });
    }

    // One order as the sales program saves it (one transaction): one line per item type.
    QList<Line> order(const QList<int>& types)
    {
        return offMain([this, types] { return write({types}); });
    }

    // `lines` lines in invoices of `perInvoice`, item types taken in turn from `types`.
    void backlog(int lines, int perInvoice, const QList<int>& types)
    {
        QList<QList<int>> invoices;
        for (int n = 0; n < lines; ++n) {
            if (n % perInvoice == 0)
                invoices.append(QList<int>());
            invoices.last().append(types[n % types.size()]);
        }
        offMain([&] { return write(invoices); });
    }

    // A line another session holds locked from before the service can first see it: its
    // item is written only once the lock is taken.
    Line lockedLine(std::unique_ptr<PgTestServer::Session>& session, int type)
    {
        return offMain([&] {
            Line line = newLine(++m_invoices, 1, type);
            m_server.exec(m_db, QStringLiteral("insert into arinv values (%1, 'INV-%1', null, "
                                               "null); insert into arinv_item (arinvoice_id, "
                                               "seq, item_id, quantity, description) values "
                                               "(%1, 1, %2, 1, '')")
                                    .arg(line.invoice)
                                    .arg(m_items));
            session = std::make_unique<PgTestServer::Session>(m_server, m_db);
            session->exec(QStringLiteral("begin; select * from arinv_item where arinvoice_id = "
                                         "%1 for update")
                              .arg(line.invoice));
            m_server.exec(m_db, QStringLiteral("insert into item values (%1, '%2', %3)")
                                    .arg(m_items)
                                    .arg(line.name)
                                    .arg(type));
            lines.append(line);
            return line;
        });
    }

    // The printers (lower case) a line of that type goes to.
    QStringList routedTo(int type) const
    {
        QStringList names;
        for (const auto& [name, types] : m_printers)
            if (types.contains(type))
                names << name.toLower();
        return names;
    }
    Snapshot snapshot()
    {
        return offMain([this] { return read(); });
    }

    // The line is marked and stood on a ticket of each of its printers.
    bool through(const Snapshot& s, const Line& line) const
    {
        if (!s.marked.contains(line.name))
            return false;
        const QStringList printers = routedTo(line.type);
        return std::all_of(printers.begin(), printers.end(), [&](const QString& printer) {
            return s.printed.value(line.name).value(printer) > 0;
        });
    }

    // True when every routed line is through; `missing` gets the first lines that are not,
    // with what they lack.
    bool complete(const Snapshot& s, QStringList* missing = nullptr) const
    {
        bool all = true;
        for (const Line& line : lines) {
            if (routedTo(line.type).isEmpty() || through(s, line))
                continue;
            all = false;
            if (missing && missing->size() < 20)
                *missing << QStringLiteral("%1 (marked: %2, tickets: %3)")
                                .arg(line.name)
                                .arg(s.marked.contains(line.name) ? u"yes" : u"no")
                                .arg(describe(s.printed.value(line.name)));
        }
        return all;
    }

    static QString describe(const QHash<QString, int>& printedOn)
    {
        QStringList parts;
        for (auto it = printedOn.begin(); it != printedOn.end(); ++it)
            parts << QStringLiteral("%1 on %2").arg(it.value()).arg(it.key());
        parts.sort();
        return parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral(", "));
    }

    // The end of every case: within ms every routed line came out once on each of its
    // printers and is marked once; two more polls and an idle spooler add nothing; unrouted
    // lines were never printed nor marked; the Problems lists are empty.
    void verifyCompleteWithin(qint64 ms)
    {
        Snapshot s;
        QStringList missing;
        const bool done = waitUntil(ms, [&] {
            s = snapshot();
            missing.clear();
            return complete(s, &missing);
        });
        QVERIFY2(done, qPrintable(QStringLiteral("not done %1 ms after the fault ended: %2")
                                      .arg(ms)
                                      .arg(missing.join(QStringLiteral("; ")))));

        // A ticket printed twice may come late: two more polls, and CUPS has nothing left.
        std::vector<std::unique_ptr<QSignalSpy>> polls;
        for (const auto& w : windows)
            polls.push_back(std::make_unique<QSignalSpy>(&partsOf(*w).cycle(),
                                                         &dispatch::DispatchCycle::finished));
        for (const auto& spy : polls)
            QTRY_VERIFY_WITH_TIMEOUT(spy->count() >= 2, 15000);
        QStringList active;
        QVERIFY2(waitUntil(30000,
                           [&] {
                               active = offMain([] { return activeJobs(); });
                               return active.isEmpty();
                           }),
                 qPrintable(active.join(QStringLiteral("; "))));
        s = snapshot();

        for (const Line& line : std::as_const(lines)) {
            const QStringList routed = routedTo(line.type);
            const QHash<QString, int> on = s.printed.value(line.name);
            for (auto it = on.begin(); it != on.end(); ++it)
                QVERIFY2(routed.contains(it.key()) || it.value() == 0,
                         qPrintable(QStringLiteral("%1 (type %2) printed on %3")
                                        .arg(line.name)
                                        .arg(line.type)
                                        .arg(it.key())));
            for (const QString& printer : routed)
                QVERIFY2(on.value(printer) == 1,
                         qPrintable(QStringLiteral("%1 printed %2 times on %3")
                                        .arg(line.name)
                                        .arg(on.value(printer))
                                        .arg(printer)));
            QVERIFY2(s.marked.contains(line.name) == !routed.isEmpty(), qPrintable(line.name));
            QVERIFY2(s.marks.value(line.name) == (routed.isEmpty() ? 0 : 1),
                     qPrintable(QStringLiteral("%1 marked %2 times")
                                    .arg(line.name)
                                    .arg(s.marks.value(line.name))));
        }
        for (const auto& w : windows)
            QTRY_VERIFY2_WITH_TIMEOUT(partsOf(*w).problems().entries().empty(),
                                      qPrintable(problemTexts(partsOf(*w).problems())), 5000);
    }

    static QString problemTexts(const ProblemList& problems)
    {
        QStringList texts;
        for (const ProblemList::Entry& e : problems.entries())
            texts << ProblemList::describe(e);
        return texts.join(QStringLiteral(" | "));
    }

    std::unique_ptr<SalesFixture> sales;
    ProgramFolderFixture folder;
    std::unique_ptr<PgProxy> proxy;
    std::vector<std::unique_ptr<TfrmMain>> windows;
    Heartbeat heartbeat;
    QList<Line> lines;
    int since = 0;
    // Problems entries by subject ("server", "settings" or the printer in lower case): ever,
    // and while `recording`.
    bool recording = false;
    QSet<QString> everShown;
    QSet<QString> shownDuringFault;
    QStringList shownTexts;

private:
    struct Captured
    {
        QString printer;
        QHash<QString, int> names;
    };

    Line newLine(int invoice, int seq, int type)
    {
        ++m_items;
        return {invoice, seq,
                QStringLiteral("Q%1%2").arg(m_letter).arg(m_items, 5, 10, QLatin1Char('0')), type};
    }

    // On a helper thread.
    QList<Line> write(const QList<QList<int>>& invoices)
    {
        QStringList arinv, items, arinvItems;
        QList<Line> written;
        for (const QList<int>& types : invoices) {
            const int invoice = ++m_invoices;
            arinv << QStringLiteral("(%1, 'INV-%1', null, null)").arg(invoice);
            int seq = 0;
            for (int type : types) {
                const Line line = newLine(invoice, ++seq, type);
                items << QStringLiteral("(%1, '%2', %3)").arg(m_items).arg(line.name).arg(type);
                arinvItems
                    << QStringLiteral("(%1, %2, %3, 1, '')").arg(invoice).arg(seq).arg(m_items);
                written << line;
            }
        }
        m_server.exec(m_db, QStringLiteral("begin; insert into arinv values %1; insert into item "
                                           "values %2; insert into arinv_item (arinvoice_id, "
                                           "seq, item_id, quantity, description) values %3; "
                                           "commit;")
                                .arg(arinv.join(u','), items.join(u','), arinvItems.join(u',')));
        lines += written;
        return written;
    }

    // On a helper thread.
    Snapshot read()
    {
        Snapshot s;
        for (const QString& name :
             m_server.rows(m_db, QStringLiteral("select item_name from arinv_item join item using "
                                                "(item_id) where order_printed = 1")))
            s.marked.insert(name);
        for (const QString& row :
             m_server.rows(m_db, QStringLiteral("select item_name, count(*) from mark_log join "
                                                "arinv_item using (arinvoice_id, seq) join item "
                                                "using (item_id) group by item_name")))
            s.marks.insert(row.section(u'|', 0, 0), row.section(u'|', 1).toInt());
        s.markTransactions =
            m_server.rows(m_db, QStringLiteral("select count(distinct xid) from mark_log"))
                .value(0)
                .toInt();
        // A job's folder appears whole once the capture back-end is done with it.
        static const QRegularExpression names(QStringLiteral("\\bQ[A-Z]\\d{5}\\b"));
        const QStringList folders = QDir(captureDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& folder : folders) {
            bool numeric = false;
            const int id = folder.toInt(&numeric);
            if (!numeric || id <= since)
                continue;
            if (!m_captured.contains(id)) {
                const QString path = captureDir() + u'/' + folder;
                Captured c;
                c.printer = captured(path, QStringLiteral("printer")).toLower();
                const QString text = run(QStringLiteral("pdftotext"),
                                         {QStringLiteral("-layout"),
                                          path + QStringLiteral("/document"), QStringLiteral("-")});
                for (auto it = names.globalMatch(text); it.hasNext();)
                    ++c.names[it.next().captured()];
                m_captured.insert(id, c);
            }
            const Captured& c = m_captured[id];
            ++s.jobs[c.printer];
            for (auto it = c.names.begin(); it != c.names.end(); ++it)
                s.printed[it.key()][c.printer] += it.value();
        }
        return s;
    }

    void noteProblems(const ProblemList& problems)
    {
        for (const ProblemList::Entry& e : problems.entries()) {
            const QString who = e.subject == ProblemList::Subject::Server ? QStringLiteral("server")
                                : e.subject == ProblemList::Subject::Settings
                                    ? QStringLiteral("settings")
                                    : e.printer.toLower();
            everShown.insert(who);
            if (recording)
                shownDuringFault.insert(who);
            if (!shownTexts.contains(e.text))
                shownTexts << e.text;
        }
    }

    const PgTestServer& m_server;
    QString m_db;
    QChar m_letter;
    QList<std::pair<QString, QList<int>>> m_printers;
    std::vector<std::unique_ptr<TemporaryQueue>> m_queues;
    int m_invoices = 0;
    int m_items = 0;
    QHash<int, Captured> m_captured;
};

} // namespace

class TestUnattended : public QObject
{
    Q_OBJECT

    std::unique_ptr<PgTestServer> m_server;

private slots:
    void initTestCase()
    {
        if (!cupsFixtureRunning())
            QFAIL("The CUPS fixture is not running: run the tests through scripts/test.sh.");
        if (StoppedSpooler::readPid() <= 0)
            QFAIL("The CUPS fixture's scheduler pid cannot be found.");
        m_server = std::make_unique<PgTestServer>();
    }

    // Whatever a failed case left behind must not hold the next one (or the next test).
    void cleanup()
    {
        StoppedSpooler::resumeAlways();
        for (const QString& queue : {QStringLiteral("Kitchen"), QStringLiteral("Bar")}) {
            run(QStringLiteral("cupsaccept"), {queue});
            run(QStringLiteral("cupsenable"), {queue});
        }
    }

    void faultComesAndGoes_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("printers");
        // The item types of the lines of each order; type 9 goes to no printer.
        QTest::addColumn<QList<int>>("types");
        // Lines waiting at start, 10 to an invoice.
        QTest::addColumn<int>("backlog");
        QTest::addColumn<int>("faultMs");
        // Problems entries the fault must show while it lasts; with none, no entry may ever
        // appear (nobody is at fault).
        QTest::addColumn<QStringList>("problems");
        // From the fault's end until everything is printed and marked: two polls and the
        // time to print, unless the row says why it needs more.
        QTest::addColumn<int>("recoveryMs");

        const QString kitchenBar = QStringLiteral("Bar=2|Kitchen=1");
        const QList<int> everyKind{1, 2, unroutedType};
        QTest::newRow("queue refuses jobs for a while")
            << QStringLiteral("queue refuses") << kitchenBar << everyKind << 0 << 10000
            << QStringList{QStringLiteral("kitchen")} << 20000;
        QTest::newRow("spooler not reachable at start")
            << QStringLiteral("spooler unreachable at start") << kitchenBar << everyKind << 0
            << 5000 << QStringList{QStringLiteral("bar"), QStringLiteral("kitchen")} << 20000;
        // A request the scheduler held when it went on has its own 10 s deadline to run out.
        QTest::newRow("spooler stopped 30 s in the middle of a job")
            << QStringLiteral("spooler stopped") << kitchenBar << everyKind << 0 << 30000
            << QStringList{QStringLiteral("bar"), QStringLiteral("kitchen")} << 30000;
        QTest::newRow("server not reachable at start")
            << QStringLiteral("server unreachable at start") << kitchenBar << everyKind << 0 << 5000
            << QStringList{QStringLiteral("server")} << 20000;
        QTest::newRow("server restarted as a ticket commits")
            << QStringLiteral("server restarted") << kitchenBar << everyKind << 0 << 3000
            << QStringList{QStringLiteral("server")} << 20000;
        QTest::newRow("line locked 30 s by another session")
            << QStringLiteral("line locked") << kitchenBar << QList<int>{1, 1, 2, unroutedType} << 0
            << 30000 << QStringList() << 20000;
        QTest::newRow("second service killed")
            << QStringLiteral("second service killed") << kitchenBar << everyKind << 0 << 4000
            << QStringList() << 20000;
        QTest::newRow("one of two printers of a type fails")
            << QStringLiteral("shared type fails")
            << QStringLiteral("Bar=2|Kitchen=1,5|UnattendedPass=5")
            << QList<int>{1, 5, 2, unroutedType} << 0 << 8000
            << QStringList{QStringLiteral("unattendedpass")} << 20000;
        // One ticket of 2,000 lines takes its time to lay out and print.
        QTest::newRow("backlog of 2000 lines for one printer")
            << QStringLiteral("backlog") << QStringLiteral("Kitchen=1") << QList<int>{1} << 2000
            << 0 << QStringList() << 90000;
        QTest::newRow("busy cycle: 1000 lines, 4 printers")
            << QStringLiteral("busy")
            << QStringLiteral("Bar=2|Kitchen=1|UnattendedGrill=3|"
                              "UnattendedPastry=4")
            << QList<int>{1, 2, 3, 4, unroutedType} << 1000 << 0 << QStringList() << 90000;
    }

    void faultComesAndGoes()
    {
        QFETCH(QString, fault);
        QFETCH(QString, printers);
        QFETCH(QList<int>, types);
        QFETCH(int, backlog);
        QFETCH(int, faultMs);
        QFETCH(QStringList, problems);
        QFETCH(int, recoveryMs);

        World world(*m_server, printers, fault.startsWith(u"server"));
        if (QTest::currentTestFailed())
            return;
        // After the world: a stopped scheduler goes on, and the socket comes back, before the
        // world's queues are removed.
        StoppedSpooler spooler;
        SpoolerTrap trap(spooler);
        SpoolerSocketAway socket;
        std::unique_ptr<PgTestServer::Session> locker;
        const bool atStart = fault.endsWith(u"at start");

        // Orders before the fault.
        if (backlog > 0)
            world.backlog(backlog, 10, types);
        else
            for (int i = 0; i < 2; ++i)
                world.order(types);

        if (fault == u"spooler unreachable at start")
            QVERIFY(socket.moveAway());
        if (world.proxy && !atStart)
            QVERIFY(world.proxy->listen());
        const int services = fault == u"second service killed" ? 2 : 1;
        world.startWindows(services);
        // From here on the service runs by itself; start-up ran before its window showed.
        world.heartbeat.start();
        world.recording = atStart;

        // The orders before a mid-run fault are printed before it comes.
        if (!atStart && faultMs > 0) {
            QStringList missing;
            QVERIFY2(waitUntil(30000,
                               [&] {
                                   missing.clear();
                                   return world.complete(world.snapshot(), &missing);
                               }),
                     qPrintable(missing.join(QStringLiteral("; "))));
        }

        TfrmMain* victim = nullptr;
        TfrmMain* survivor = nullptr;
        Line locked;
        if (fault == u"queue refuses") {
            cupsCommand(QStringLiteral("cupsreject"), {QStringLiteral("Kitchen")});
        } else if (fault == u"spooler stopped") {
            // In the middle of a job: its id given, its document not yet answered for.
            QVERIFY(trap.arm());
            world.order(types);
            QVERIFY2(waitUntil(20000, [&] { return trap.sprung(); }), "no job was sent");
            QTRY_VERIFY(spooler.isStopped());
        } else if (fault == u"server restarted") {
            // At the worst moment: a ticket's job accepted, its marks not yet committed.
            world.proxy->refuseAtNextCommit();
            world.order(types);
            QVERIFY2(waitUntil(20000, [&] { return world.proxy->refusedAtCommit(); }),
                     "no ticket was committed");
        } else if (fault == u"line locked") {
            locked = world.lockedLine(locker, 1);
        } else if (fault == u"second service killed") {
            // The first to ask serves both printers; the other stands by.
            const auto serves = [](TfrmMain* w) {
                const QSet<QString>& standBy = partsOf(*w).cycle().standBy();
                return std::none_of(standBy.begin(), standBy.end(), [](const QString& name) {
                    return name.compare(u"kitchen", Qt::CaseInsensitive) == 0;
                });
            };
            QTRY_VERIFY_WITH_TIMEOUT(
                serves(world.windows[0].get()) != serves(world.windows[1].get()), 10000);
            victim =
                serves(world.windows[0].get()) ? world.windows[0].get() : world.windows[1].get();
            survivor =
                victim == world.windows[0].get() ? world.windows[1].get() : world.windows[0].get();
        } else if (fault == u"shared type fails") {
            cupsCommand(QStringLiteral("cupsreject"), {QStringLiteral("UnattendedPass")});
        }
        if (QTest::currentTestFailed())
            return;
        world.recording = world.recording || faultMs > 0;

        // Orders while the fault lasts, spread over it.
        QElapsedTimer faultClock;
        faultClock.start();
        QList<Line> during;
        for (int i = 0; i < 3 && faultMs > 0; ++i) {
            QTest::qWait(int(std::max<qint64>(0, i * faultMs / 3 - faultClock.elapsed())));
            during += world.order(types);
        }
        const auto faultLeft = [&] { return std::max<qint64>(0, faultMs - faultClock.elapsed()); };

        // What must (and must not) happen while the fault lasts.
        const auto allThrough = [&](const std::function<bool(const Line&)>& which) {
            return waitUntil(faultLeft(), [&] {
                const Snapshot s = world.snapshot();
                return std::all_of(during.begin(), during.end(),
                                   [&](const Line& l) { return !which(l) || world.through(s, l); });
            });
        };
        if (fault == u"queue refuses") {
            // Bar goes on printing; nothing of Kitchen's comes out or is marked.
            QVERIFY2(allThrough([](const Line& l) { return l.type == 2; }),
                     "Bar did not print while Kitchen refused jobs");
            const Snapshot s = world.snapshot();
            for (const Line& l : during)
                if (l.type == 1)
                    QVERIFY2(!s.marked.contains(l.name) && s.printed.value(l.name).isEmpty(),
                             qPrintable(l.name));
        } else if (fault == u"line locked") {
            // The printer's other lines print meanwhile; the held one waits.
            QVERIFY2(allThrough([](const Line& l) { return l.type != unroutedType; }),
                     "the other lines did not print while one was locked");
            const Snapshot s = world.snapshot();
            QVERIFY2(!s.marked.contains(locked.name), qPrintable(locked.name));
            QVERIFY2(s.printed.value(locked.name).isEmpty(), qPrintable(locked.name));
        } else if (fault == u"shared type fails") {
            // The working printer prints the shared lines once; they stay unmarked meanwhile.
            const auto onKitchen = [](const Snapshot& s, const Line& l) {
                return s.printed.value(l.name).value(QStringLiteral("kitchen"));
            };
            QVERIFY2(waitUntil(faultLeft(),
                               [&] {
                                   const Snapshot s = world.snapshot();
                                   return std::all_of(during.begin(), during.end(),
                                                      [&](const Line& l) {
                                                          return l.type != 5 || onKitchen(s, l);
                                                      });
                               }),
                     "Kitchen did not print the shared lines");
            const Snapshot s = world.snapshot();
            for (const Line& l : during) {
                if (l.type != 5)
                    continue;
                QVERIFY2(!s.marked.contains(l.name), qPrintable(l.name));
                QCOMPARE(onKitchen(s, l), 1);
                QCOMPARE(s.printed.value(l.name).value(QStringLiteral("unattendedpass")), 0);
            }
        } else if (atStart || fault == u"spooler stopped") {
            // Nothing gets through. (A stopped scheduler cannot be asked; what it printed is
            // read from the capture folder.)
            QTest::qWait(int(faultLeft()));
            const Snapshot s = world.snapshot();
            for (const Line& l : atStart ? world.lines : during) {
                QVERIFY2(!s.marked.contains(l.name), qPrintable(l.name));
                QVERIFY2(s.printed.value(l.name).isEmpty(), qPrintable(l.name));
            }
        }
        if (QTest::currentTestFailed())
            return;
        // The fault lasts its time.
        QTest::qWait(int(faultLeft()));

        // The fault ends.
        world.recording = false;
        if (fault == u"queue refuses") {
            cupsCommand(QStringLiteral("cupsaccept"), {QStringLiteral("Kitchen")});
        } else if (fault == u"spooler unreachable at start") {
            socket.restore();
        } else if (fault == u"spooler stopped") {
            spooler.resume();
        } else if (fault.startsWith(u"server")) {
            QVERIFY(world.proxy->listen());
        } else if (fault == u"line locked") {
            offMain([&] {
                locker->exec(QStringLiteral("rollback"));
                locker.reset();
                return 0;
            });
        } else if (fault == u"second service killed") {
            // Between two of its cycles: killed while a ticket's job is accepted and not yet
            // committed, a service prints that ticket twice by design (never zero times).
            QVERIFY(waitUntil(10000, [&] { return !partsOf(*victim).FProcessing(); }));
            world.kill(victim);
        } else if (fault == u"shared type fails") {
            cupsCommand(QStringLiteral("cupsaccept"), {QStringLiteral("UnattendedPass")});
        }

        // Orders after the fault.
        if (faultMs > 0)
            world.order(types);
        if (survivor)
            QTRY_VERIFY_WITH_TIMEOUT(partsOf(*survivor).cycle().standBy().isEmpty(), recoveryMs);
        world.verifyCompleteWithin(recoveryMs);
        world.heartbeat.stop();
        if (QTest::currentTestFailed())
            return;

        const QStringList shown = world.shownTexts;
        for (const QString& subject : problems)
            QVERIFY2(world.shownDuringFault.contains(subject),
                     qPrintable(subject + QStringLiteral(" was not shown; shown: ") +
                                shown.join(QStringLiteral(" | "))));
        if (problems.isEmpty())
            QVERIFY2(world.everShown.isEmpty(), qPrintable(shown.join(QStringLiteral(" | "))));

        if (fault == u"backlog") {
            const Snapshot s = world.snapshot();
            QCOMPARE(s.markTransactions, 1);
            qInfo().noquote() << QStringLiteral("backlog: %1 lines in %2 job(s)")
                                     .arg(world.lines.size())
                                     .arg(s.jobs.value(QStringLiteral("kitchen")));
        }

        const QString heartbeat =
            QStringLiteral("longest heartbeat gap %1 ms, %2 ms after start-up; a thread doing "
                           "nothing saw %3 ms meanwhile")
                .arg(world.heartbeat.longestGapMs())
                .arg(world.heartbeat.longestGapEndedAt())
                .arg(world.heartbeat.controlLongestGapMs());
        qInfo().noquote() << QString::fromUtf8(QTest::currentDataTag()) + QStringLiteral(": ") +
                                 heartbeat;
        QVERIFY2(world.heartbeat.longestGapMs() <= heartbeatLimitMs, qPrintable(heartbeat));
    }
};

QTEST_MAIN(TestUnattended)
#include "tst_unattended.moc"
