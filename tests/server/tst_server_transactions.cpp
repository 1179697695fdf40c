// The statements of a ticket's transaction as the dispatch cycle sends them, against a real
// PostgreSQL: locking a ticket's lines without waiting for the sales program, marking them,
// what another session sees before and after the commit, links that break before it, lines
// every printer already has, and the printer locks that keep two services apart.
#include "EventLog.h"
#include "PgTestServer.h"
#include "server/ItemTypeQuery.h"
#include "server/Replies.h"
#include "server/ServerConnection.h"
#include "server/Statements.h"

#include <QElapsedTimer>
#include <QTest>
#include <optional>
#include <vector>

using namespace kalvo::server;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using kalvo::test::EventLog;
using kalvo::test::PgTestServer;

namespace {

const QString printedLines = QStringLiteral(
    "select arinvoice_id || '/' || seq from arinv_item where order_printed = 1 order by 1");

QStringList keysOf(const std::vector<LineKey>& lines)
{
    QStringList keys;
    for (const LineKey& l : lines)
        keys << QStringLiteral("%1/%2").arg(l.arinvoiceId).arg(l.seq);
    keys.sort();
    return keys;
}

// Sends one statement and waits for its reply on the event loop, as the cycle's steps do.
Reply ask(ServerConnection& conn, const QString& sql, std::vector<detail::StatementParam> params = {})
{
    std::optional<Reply> reply;
    conn.send(sql, std::move(params), [&](Reply r) { reply = std::move(r); });
    QDeadlineTimer deadline(30s);
    while (!reply && !deadline.hasExpired())
        QTest::qWait(5);
    if (!reply)
        return Reply{nullptr, ServerError(ServerErrorKind::StatementFailed, u"no reply"_s)};
    return std::move(*reply);
}

QString errorOf(const Reply& r)
{
    return r.error ? r.error->message() : QString();
}

} // namespace

class TestServerTransactions : public QObject
{
    Q_OBJECT

    std::optional<PgTestServer> m_server;

    // A database with invoice 7's lines 1..count, none printed.
    QString salesDatabase(const QString& tag, int count = 3)
    {
        const QString db = m_server->createDatabase(tag);
        m_server->exec(db, QStringLiteral("insert into item values (10, 'Tea', 2);"
                                          "insert into arinv values (7, 'INV-7', null, null);"
                                          "insert into arinv_item (arinvoice_id, seq, item_id) "
                                          "select 7, s, 10 from generate_series(1, %1) s;")
                               .arg(count));
        return db;
    }

    void connect(ServerConnection& conn, EventLog& log, const QString& db)
    {
        log.attach(conn);
        conn.setSettings(m_server->settingsFor(db));
        conn.open();
    }

    static std::vector<LineKey> lines(std::initializer_list<int> seqs)
    {
        std::vector<LineKey> keys;
        for (int seq : seqs)
            keys.push_back({7, seq});
        return keys;
    }

private slots:
    void initTestCase()
    {
        try {
            m_server.emplace();
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }

    void sessionCarriesTheTimeouts_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<int>("milliseconds"); // -1: the default
        QTest::addColumn<QString>("shown");
        QTest::newRow("lock default") << u"lock_timeout"_s << -1 << "5s";
        QTest::newRow("lock 300 ms") << u"lock_timeout"_s << 300 << "300ms";
        QTest::newRow("lock off") << u"lock_timeout"_s << 0 << "0";
        QTest::newRow("statement default") << u"statement_timeout"_s << -1 << "30s";
        QTest::newRow("statement 2 s") << u"statement_timeout"_s << 2000 << "2s";
    }

    void sessionCarriesTheTimeouts()
    {
        QFETCH(QString, setting);
        QFETCH(int, milliseconds);
        QFETCH(QString, shown);
        // The picker's statement reads the session's own setting through a view.
        const QString db = m_server->createDatabase(QStringLiteral("timeout_setting"));
        m_server->exec(db, QStringLiteral("drop table item_type;"
                                          "create view item_type as select 1 as item_type_id, "
                                          "current_setting('%1')::varchar(50) as type_name;"
                                          "grant select on item_type to %2")
                               .arg(setting, m_server->user));
        ServerConnection conn;
        conn.setSettings(m_server->settingsFor(db));
        if (milliseconds >= 0) {
            if (setting == u"lock_timeout")
                conn.setLockTimeout(std::chrono::milliseconds(milliseconds));
            else
                conn.setStatementTimeout(std::chrono::milliseconds(milliseconds));
        }
        ItemTypeQuery types(conn);
        types.openForPicking();
        QCOMPARE(types.rows().size(), std::size_t(1));
        QCOMPARE(types.rows()[0].type_name, shown);
    }

    // The lock takes the ticket's lines that are free and still unprinted, at once: a line
    // the sales program holds is skipped however long the session's lock time-out, and a line
    // printed meanwhile drops out.
    void lockTakesFreeUnprintedLinesWithoutWaiting()
    {
        const QString db = salesDatabase(QStringLiteral("lock_skip"), 4);
        m_server->exec(db, u"update arinv_item set order_printed = 1 where seq = 3"_s);
        PgTestServer::Session sales(*m_server, db);
        sales.exec(u"begin; select * from arinv_item where seq = 2 for update"_s);

        ServerConnection conn;
        EventLog log;
        conn.setLockTimeout(60s);
        connect(conn, log, db);
        QVERIFY(!ask(conn, statements::begin).error);
        QElapsedTimer clock;
        clock.start();
        const Reply locked = ask(conn, statements::lockUnprinted, lineParams(lines({1, 2, 3, 4})));
        QVERIFY2(!locked.error, qPrintable(errorOf(locked)));
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(keysOf(readLineKeys(locked.result.get(), u"locked"_s)),
                 QStringList({u"7/1"_s, u"7/4"_s}));

        // The sales program now waits for the ticket's lines, not the other way round.
        PgTestServer::Session other(*m_server, db);
        bool blocked = false;
        try {
            other.exec(u"set lock_timeout = '200ms'; update arinv_item set description = 'x' "
                       "where seq = 1"_s);
        } catch (const std::exception&) {
            blocked = true;
        }
        QVERIFY(blocked);
        QVERIFY(!ask(conn, statements::rollback).error);
        QVERIFY(log.errors.empty());
    }

    // Marks are seen by others only with the commit, and only on the lines given; a
    // rollback, or a link that breaks before the commit, leaves every line unprinted.
    void marksShowOnlyAfterTheCommit_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QStringList>("printed");
        QTest::newRow("commit") << u"commit"_s << QStringList({u"7/1"_s, u"7/3"_s});
        QTest::newRow("rollback") << u"rollback"_s << QStringList();
        QTest::newRow("backend gone") << u"terminate"_s << QStringList();
    }

    void marksShowOnlyAfterTheCommit()
    {
        QFETCH(QString, ending);
        QFETCH(QStringList, printed);
        const QString db = salesDatabase(QStringLiteral("marks_commit"));
        ServerConnection conn;
        EventLog log;
        connect(conn, log, db);
        QVERIFY(!ask(conn, statements::begin).error);
        const Reply marked = ask(conn, statements::markLines, lineParams(lines({1, 3})));
        QVERIFY2(!marked.error, qPrintable(errorOf(marked)));
        QVERIFY(m_server->rows(db, printedLines).isEmpty());
        if (ending == u"terminate") {
            QVERIFY(m_server->terminateServiceBackends(db) >= 1);
            const Reply commit = ask(conn, statements::commit);
            QVERIFY(commit.error && commit.error->linkBroken());
            QVERIFY(!conn.connected());
        } else {
            const Reply end = ask(conn, ending == u"commit" ? statements::commit
                                                            : statements::rollback);
            QVERIFY2(!end.error, qPrintable(errorOf(end)));
            QCOMPARE(committed(end.result.get()), ending == u"commit");
        }
        QCOMPARE(m_server->rows(db, printedLines), printed);
    }

    // A COMMIT after a statement of the transaction failed ends it as a rollback, without an
    // error: the reply must be read, not trusted.
    void commitAfterAFailureIsARollback()
    {
        const QString db = salesDatabase(QStringLiteral("commit_rollback"));
        ServerConnection conn;
        EventLog log;
        connect(conn, log, db);
        QVERIFY(!ask(conn, statements::begin).error);
        QVERIFY(!ask(conn, statements::markLines, lineParams(lines({1}))).error);
        QVERIFY(ask(conn, u"select no_such_column from arinv_item"_s).error);
        const Reply end = ask(conn, statements::commit);
        QVERIFY(!end.error);
        QVERIFY(!committed(end.result.get()));
        QVERIFY(m_server->rows(db, printedLines).isEmpty());
    }

    // A long ticket is one statement, whatever its length.
    void longTicketMarksEveryLine()
    {
        const QString db = salesDatabase(QStringLiteral("marks_long"), 3000);
        ServerConnection conn;
        EventLog log;
        connect(conn, log, db);
        std::vector<LineKey> all;
        for (int seq = 1; seq <= 3000; ++seq)
            all.push_back({7, seq});
        QVERIFY(!ask(conn, statements::begin).error);
        const Reply locked = ask(conn, statements::lockUnprinted, lineParams(all));
        QCOMPARE(readLineKeys(locked.result.get(), u"locked"_s).size(), std::size_t(3000));
        QVERIFY(!ask(conn, statements::markLines, lineParams(all)).error);
        QVERIFY(committed(ask(conn, statements::commit).result.get()));
        QCOMPARE(m_server->rows(db, u"select count(*) from arinv_item where order_printed = 1"_s),
                 QStringList{u"3000"_s});
    }

    // Lines every printer already has are marked on their own, skipping one the sales
    // program holds; the reply names what was marked.
    void deliveredLinesAreMarkedWithoutWaiting()
    {
        const QString db = salesDatabase(QStringLiteral("marks_delivered"));
        PgTestServer::Session sales(*m_server, db);
        sales.exec(u"begin; select * from arinv_item where seq = 2 for update"_s);
        ServerConnection conn;
        EventLog log;
        conn.setLockTimeout(60s);
        connect(conn, log, db);
        const Reply marked = ask(conn, statements::markDelivered, lineParams(lines({1, 2})));
        QVERIFY2(!marked.error, qPrintable(errorOf(marked)));
        QCOMPARE(keysOf(readLineKeys(marked.result.get(), u"marked"_s)), QStringList{u"7/1"_s});
        QCOMPARE(m_server->rows(db, printedLines), QStringList{u"7/1"_s});
    }

    // One service per printer name: the lock is the session's, compared without regard to
    // case, and goes with the session.
    void printerLocksKeepTwoServicesApart()
    {
        const QString db = salesDatabase(QStringLiteral("printer_locks"));
        ServerConnection first;
        ServerConnection second;
        EventLog log1;
        EventLog log2;
        connect(first, log1, db);
        connect(second, log2, db);
        const auto serve = [&](ServerConnection& conn, const QStringList& names) {
            QStringList taken;
            const Reply r = ask(conn, statements::servePrinters, textArrayParam(names));
            for (const auto& [name, got] : readServed(r.result.get()))
                taken << name + (got ? u":yes"_s : u":no"_s);
            return taken;
        };
        // A name with a quote and a comma travels as one element.
        QCOMPARE(serve(first, {u"kitchen"_s, u"bar \"1\", back"_s}),
                 QStringList({u"kitchen:yes"_s, u"bar \"1\", back:yes"_s}));
        QCOMPARE(serve(second, {u"KITCHEN"_s, u"bar \"1\", back"_s, u"pass"_s}),
                 QStringList({u"KITCHEN:no"_s, u"bar \"1\", back:no"_s, u"pass:yes"_s}));
        first.close();
        QTRY_COMPARE(serve(second, {u"kitchen"_s}), QStringList{u"kitchen:yes"_s});
    }
};

QTEST_MAIN(TestServerTransactions)
#include "tst_server_transactions.moc"
