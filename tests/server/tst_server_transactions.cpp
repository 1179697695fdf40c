// Marking a ticket's lines printed inside a transaction, against a real PostgreSQL: what
// another session sees before and after the commit, lines locked by the sales program,
// failures in the middle of a batch, and links that break before the commit.
#include "EventLog.h"
#include "PgTestServer.h"
#include "server/ItemTypeQuery.h"
#include "server/ScratchQuery.h"
#include "server/ServerConnection.h"
#include "server/ServerTransaction.h"

#include <QTest>
#include <optional>
#include <vector>

using namespace kalvo::server;
using namespace std::chrono_literals;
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
    return keys;
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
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
        conn.setLockTimeout(300ms);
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

    void sessionCarriesTheLockTimeout_data()
    {
        QTest::addColumn<int>("milliseconds"); // -1: the default
        QTest::addColumn<QString>("shown");
        QTest::newRow("default") << -1 << "5s";
        QTest::newRow("300 ms") << 300 << "300ms";
        QTest::newRow("off") << 0 << "0";
    }

    void sessionCarriesTheLockTimeout()
    {
        QFETCH(int, milliseconds);
        QFETCH(QString, shown);
        // The picker's statement reads the session's own setting through a view.
        const QString db = m_server->createDatabase(QStringLiteral("lock_setting"));
        m_server->exec(db, QStringLiteral("drop table item_type;"
                                          "create view item_type as select 1 as item_type_id, "
                                          "current_setting('lock_timeout')::varchar(50) "
                                          "as type_name;"
                                          "grant select on item_type to %1")
                               .arg(m_server->user));
        ServerConnection conn;
        conn.setSettings(m_server->settingsFor(db));
        if (milliseconds >= 0)
            conn.setLockTimeout(std::chrono::milliseconds(milliseconds));
        ItemTypeQuery types(conn);
        types.openForPicking();
        QCOMPARE(types.rows().size(), std::size_t(1));
        QCOMPARE(types.rows()[0].type_name, shown);
    }

    void marksShowOnlyAfterTheCommit_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<bool>("marked");
        QTest::newRow("commit") << "commit" << true;
        QTest::newRow("rollback") << "rollback" << false;
        QTest::newRow("destructor") << "destructor" << false;
    }

    void marksShowOnlyAfterTheCommit()
    {
        QFETCH(QString, ending);
        QFETCH(bool, marked);
        const QString db = salesDatabase(QStringLiteral("commit"));
        ServerConnection conn;
        EventLog log;
        connect(conn, log, db);
        ScratchQuery temp(conn);
        const std::vector<LineKey> lines{{7, 3}, {7, 1}};
        {
            ServerTransaction transaction(conn);
            QVERIFY(conn.inTransaction());
            QVERIFY(transaction.active());
            QCOMPARE(temp.markPrinted(lines), MarkOutcome::Marked);
            QCOMPARE(m_server->rows(db, printedLines), QStringList());
            if (ending == QLatin1String("commit"))
                transaction.commit();
            else if (ending == QLatin1String("rollback"))
                transaction.rollback();
            else
                QVERIFY(transaction.active());
        }
        QVERIFY(!conn.inTransaction());
        QCOMPARE(m_server->rows(db, printedLines),
                 marked ? sorted(keysOf(lines)) : QStringList());
        QCOMPARE(log.events, QStringList{QStringLiteral("after-connect")});
        // The next statement runs in autocommit on the same session.
        temp.markPrinted(7, 2);
        QVERIFY(m_server->rows(db, printedLines).contains(QStringLiteral("7/2")));
        QCOMPARE(log.events.size(), 1);
    }

    void longBatchMarksEveryLineInOrder()
    {
        const QString db = salesDatabase(QStringLiteral("long"), 300);
        // Each update leaves its key in a log, in the order the server ran them.
        m_server->exec(db, QStringLiteral(
                               "create table mark_log (n serial, line text);"
                               "create function log_mark() returns trigger language plpgsql "
                               "security definer as $$ begin insert into mark_log (line) "
                               "values (new.arinvoice_id || '/' || new.seq); return new; "
                               "end $$;"
                               "create trigger log_mark after update on arinv_item for each "
                               "row execute function log_mark();"));
        std::vector<LineKey> lines;
        for (int i = 0; i < 300; ++i)
            lines.push_back({7, (i * 7) % 300 + 1}); // every line once, out of key order
        ServerConnection conn;
        EventLog log;
        connect(conn, log, db);
        ScratchQuery temp(conn);
        ServerTransaction transaction(conn);
        QCOMPARE(temp.markPrinted(lines), MarkOutcome::Marked);
        transaction.commit();
        QCOMPARE(m_server->rows(db, QStringLiteral("select line from mark_log order by n")),
                 keysOf(lines));
        QCOMPARE(m_server->rows(db, printedLines).size(), 300);
        QCOMPARE(m_server->lastServiceStatement(db), QStringLiteral("commit"));
        QCOMPARE(log.events, QStringList{QStringLiteral("after-connect")});
    }

    void lockedLineEndsTheBatchQuietly_data()
    {
        QTest::addColumn<bool>("commitAnyway");
        QTest::newRow("rolled back") << false;
        QTest::newRow("committed anyway") << true;
    }

    void lockedLineEndsTheBatchQuietly()
    {
        QFETCH(bool, commitAnyway);
        const QString db = salesDatabase(QStringLiteral("locked"));
        ServerConnection conn;
        EventLog log;
        connect(conn, log, db);
        ScratchQuery temp(conn);
        const std::vector<LineKey> lines{{7, 1}, {7, 2}, {7, 3}};
        {
            PgTestServer::Session salesProgram(*m_server, db);
            salesProgram.exec(QStringLiteral(
                "begin; select * from arinv_item where arinvoice_id = 7 and seq = 2 for update"));
            ServerTransaction transaction(conn);
            QCOMPARE(temp.markPrinted(lines), MarkOutcome::Locked);
            QCOMPARE(log.events, QStringList{QStringLiteral("after-connect")});
            QVERIFY(conn.connected());
            if (commitAnyway) {
                // The server turns it into a rollback; that must not pass for a commit.
                QVERIFY_THROWS_EXCEPTION(kalvo::SilentAbort, transaction.commit());
                QCOMPARE(log.events.size(), 2);
                QCOMPARE(log.errors[0].kind(), ServerErrorKind::StatementFailed);
            } else {
                transaction.rollback();
                QCOMPARE(log.events.size(), 1);
            }
            QVERIFY(!conn.inTransaction());
            // Line 1 was marked before line 2 held the batch up: gone with the transaction.
            QCOMPARE(m_server->rows(db, printedLines), QStringList());
        }

        // The session goes on, and with the lock released the same ticket marks.
        QVERIFY(temp.readServerClock().isValid());
        ServerTransaction again(conn);
        QCOMPARE(temp.markPrinted(lines), MarkOutcome::Marked);
        again.commit();
        QCOMPARE(m_server->rows(db, printedLines), keysOf(lines));
        QCOMPARE(log.events.count(QStringLiteral("after-connect")), 1);
    }

    void failingStatementInABatchGoesThroughTheHandler_data()
    {
        QTest::addColumn<int>("failingSeq");
        QTest::addColumn<bool>("failResult");
        QTest::newRow("first line") << 1 << false;
        QTest::newRow("in a later round") << 150 << false;
        QTest::newRow("last line, Fail left true") << 300 << true;
    }

    void failingStatementInABatchGoesThroughTheHandler()
    {
        QFETCH(int, failingSeq);
        QFETCH(bool, failResult);
        const QString db = salesDatabase(QStringLiteral("batch_error"), 300);
        m_server->exec(db, QStringLiteral("create function refuse() returns trigger language "
                                          "plpgsql as $$ begin if new.seq = %1 then raise "
                                          "exception 'line % is being edited', new.seq; end if; "
                                          "return new; end $$;"
                                          "create trigger refuse before update on arinv_item "
                                          "for each row execute function refuse();")
                               .arg(failingSeq));
        std::vector<LineKey> lines;
        for (int seq = 1; seq <= 300; ++seq)
            lines.push_back({7, seq});
        ServerConnection conn;
        EventLog log;
        log.failResult = failResult;
        connect(conn, log, db);
        ScratchQuery temp(conn);
        {
            ServerTransaction transaction(conn);
            if (failResult)
                QVERIFY_THROWS_EXCEPTION(ServerError, temp.markPrinted(lines));
            else
                QVERIFY_THROWS_EXCEPTION(kalvo::SilentAbort, temp.markPrinted(lines));
            QCOMPARE(log.events,
                     (QStringList{QStringLiteral("after-connect"), QStringLiteral("error")}));
            const ServerError& e = log.errors[0];
            QCOMPARE(e.kind(), ServerErrorKind::StatementFailed);
            QCOMPARE(e.sqlState(), QStringLiteral("P0001"));
            QVERIFY2(e.message().contains(QStringLiteral("line %1 is being edited").arg(failingSeq)),
                     qPrintable(e.message()));
            QCOMPARE(log.connectedDuringError[0], true);
            transaction.rollback();
        }
        QCOMPARE(m_server->rows(db, printedLines), QStringList());
        // Out of pipeline mode, nothing left unread: the session takes the next statement.
        QVERIFY(temp.readServerClock().isValid());
        temp.markPrinted(7, failingSeq == 1 ? 2 : 1);
        QCOMPARE(m_server->rows(db, printedLines).size(), 1);
        QCOMPARE(log.events.size(), 2);
    }

    void terminatedBackendLosesTheMarks_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("before the marks") << "marks";
        QTest::newRow("before the commit") << "commit";
        QTest::newRow("before the rollback") << "rollback";
    }

    void terminatedBackendLosesTheMarks()
    {
        QFETCH(QString, before);
        const QString db = salesDatabase(QStringLiteral("terminated"));
        ServerConnection conn;
        EventLog log;
        connect(conn, log, db);
        ScratchQuery temp(conn);
        const std::vector<LineKey> lines{{7, 1}, {7, 2}};
        {
            ServerTransaction transaction(conn);
            if (before == QLatin1String("marks")) {
                QCOMPARE(m_server->terminateServiceBackends(db), 1);
                QVERIFY_THROWS_EXCEPTION(kalvo::SilentAbort, temp.markPrinted(lines));
                QCOMPARE(log.errors.size(), std::size_t(1));
                QCOMPARE(log.errors[0].kind(), ServerErrorKind::LinkBroken);
                QVERIFY(!conn.connected());
                QVERIFY(!conn.inTransaction());
            } else {
                QCOMPARE(temp.markPrinted(lines), MarkOutcome::Marked);
                QCOMPARE(m_server->terminateServiceBackends(db), 1);
            }
            if (before == QLatin1String("rollback")) {
                // Quietly: the dead link is dropped, and no handler hears of it.
                const std::uint64_t closes = conn.closeCount();
                transaction.rollback();
                QVERIFY(log.errors.empty());
                QVERIFY(!conn.connected());
                QVERIFY(conn.closeCount() != closes);
            } else {
                QVERIFY_THROWS_EXCEPTION(kalvo::SilentAbort, transaction.commit());
                QCOMPARE(log.errors.back().kind(), ServerErrorKind::LinkBroken);
                QCOMPARE(log.connectedDuringError.back(), false);
                QVERIFY(!conn.connected());
            }
            QVERIFY(!transaction.active());
        }
        QCOMPARE(m_server->rows(db, printedLines), QStringList());
        QCOMPARE(log.events.count(QStringLiteral("after-connect")), 1);
        // With the transaction over, the next statement reconnects as usual.
        QVERIFY(temp.readServerClock().isValid());
        QCOMPARE(log.events.last(), QStringLiteral("after-connect"));
    }

    void transactionNeverMovesToANewLink_data()
    {
        QTest::addColumn<bool>("reopen");
        QTest::newRow("closed") << false;
        QTest::newRow("closed and reopened") << true;
    }

    void transactionNeverMovesToANewLink()
    {
        QFETCH(bool, reopen);
        const QString db = salesDatabase(QStringLiteral("new_link"));
        ServerConnection conn;
        EventLog log;
        connect(conn, log, db);
        ScratchQuery temp(conn);
        QStringList expected{QStringLiteral("after-connect")};
        {
            ServerTransaction transaction(conn);
            QCOMPARE(temp.markPrinted(std::vector<LineKey>{{7, 1}}), MarkOutcome::Marked);
            conn.close();
            expected << QStringLiteral("after-disconnect");
            QVERIFY(!conn.inTransaction());
            if (reopen) {
                conn.open();
                expected << QStringLiteral("after-connect");
                QVERIFY(!conn.inTransaction());
            }

            // Neither a statement of the transaction nor its commit runs on another session.
            QVERIFY_THROWS_EXCEPTION(kalvo::SilentAbort, temp.markPrinted(7, 2));
            QVERIFY_THROWS_EXCEPTION(kalvo::SilentAbort,
                                     temp.markPrinted(std::vector<LineKey>{{7, 3}}));
            QVERIFY_THROWS_EXCEPTION(kalvo::SilentAbort, transaction.commit());
            expected << QStringLiteral("error") << QStringLiteral("error")
                     << QStringLiteral("error");
            QCOMPARE(log.events, expected);
            for (const ServerError& e : log.errors) {
                QCOMPARE(e.kind(), ServerErrorKind::LinkBroken);
                QCOMPARE(e.message(), QStringLiteral("The connection to the server was lost "
                                                     "before the ticket's lines were marked "
                                                     "printed."));
            }
            QCOMPARE(conn.connected(), reopen);
            if (reopen) {
                // The old session ends on its own time; then the new one has run nothing.
                QTRY_COMPARE(m_server->rows(QStringLiteral("postgres"),
                                            QStringLiteral("select count(*) from "
                                                           "pg_stat_activity where datname = "
                                                           "'%1' and application_name = "
                                                           "'kalvo-print-service'")
                                                .arg(db)),
                             QStringList{QStringLiteral("1")});
                QCOMPARE(m_server->lastServiceStatement(db), QString());
            }
        }
        QCOMPARE(m_server->rows(db, printedLines), QStringList());

        // The transaction over, statements run again (connecting first if need be).
        temp.markPrinted(7, 2);
        QCOMPARE(m_server->rows(db, printedLines), QStringList{QStringLiteral("7/2")});
    }

    void marksNeedATransaction()
    {
        const QString db = salesDatabase(QStringLiteral("no_transaction"));
        ServerConnection conn;
        EventLog log;
        connect(conn, log, db);
        ScratchQuery temp(conn);
        try {
            temp.markPrinted(std::vector<LineKey>{{7, 1}});
            QFAIL("marks were written outside a transaction");
        } catch (const ServerError& e) {
            QFAIL(qPrintable(e.message()));
        } catch (const kalvo::Error& e) {
            QVERIFY2(e.message().contains(QLatin1String("transaction")), qPrintable(e.message()));
        }
        QVERIFY(log.errors.empty());
        QCOMPARE(m_server->rows(db, printedLines), QStringList());

        // No lines: nothing is sent, not even a connect.
        ServerConnection unreachable;
        EventLog quiet;
        quiet.attach(unreachable);
        unreachable.setSettings(m_server->settingsFor(QStringLiteral("no_such_database")));
        ScratchQuery nothing(unreachable);
        QCOMPARE(nothing.markPrinted({}), MarkOutcome::Marked);
        QVERIFY(quiet.events.isEmpty());
        QVERIFY(!unreachable.connected());

        // One transaction at a time.
        ServerTransaction transaction(conn);
        QVERIFY_THROWS_EXCEPTION(kalvo::Error, ServerTransaction{conn});
        QVERIFY(conn.inTransaction());
    }
};

QTEST_GUILESS_MAIN(TestServerTransactions)
#include "tst_server_transactions.moc"
