// Every statement the service sends to the sales database, against a real PostgreSQL:
// their exact texts, what they read and write, and how result columns must fit their fields.
#include "EventLog.h"
#include "PgTestServer.h"
#include "server/ClockAndMarkQuery.h"
#include "server/ItemTypeQuery.h"
#include "server/OrderQuery.h"
#include "server/ServerConnection.h"

#include <QTest>
#include <optional>

using namespace kalvo::server;
using namespace Qt::StringLiterals;
using kalvo::test::EventLog;
using kalvo::test::PgTestServer;

namespace {

// The service's statements as the sales system's integration contract words them.
const QString unprintedLinesText = QStringLiteral(
    "select arinv_item.arinvoice_id, invoice_no, seq, item_name, room_no, quantity, "
    "item.item_type_id, arinv_item.description, salesman_name, guest_name, guest_address, "
    "guest_phone, card_no\n"
    "from arinv_item\n"
    "inner join arinv on (arinv_item.arinvoice_id = arinv.arinvoice_id)\n"
    "inner join item on (arinv_item.item_id = item.item_id)\n"
    "left join room on (arinv.room_id = room.room_id)\n"
    "left join gcard on (arinv.gcard_id = gcard.gcard_id)\n"
    "left join salesman on (arinv_item.salesman_id = salesman.salesman_id)\n"
    "where (coalesce(order_printed, 0) = 0)\n"
    "order by arinv_item.arinvoice_id, room_no, item_name");
// The constant false column gives each row its unticked state from the server itself, where the
// query by ids selects no such column.
const QString pickerText = QStringLiteral("select false checked, item_type_id, type_name\n"
                                          "from item_type\n"
                                          "order by type_name");

// A small sales day. Invoice 5 has one line; invoice 7 three unprinted lines in one room
// (entered Tea, Coffee, Water) and two printed ones; invoice 9 has no room, guest card or
// salesman; line 11/1 sells an item that no longer exists; line 12/1 belongs to no invoice.
const QString salesDay = QStringLiteral(
    "insert into room values (1, 'R101');"
    "insert into gcard values (1, 'G-7', 'Budi', 'Jl. Merdeka 1', '0812-555');"
    "insert into salesman values (1, 'Sari');"
    "insert into item_type values (1, 'Makanan'), (2, 'Minuman');"
    "insert into item values (10, 'Nasi Goreng', 1), (11, 'Coffee', 2), (12, 'Tea', 2),"
    "  (13, 'Water', 2), (15, 'Mystery', null);"
    "insert into arinv values (5, 'INV-5', 1, 1), (7, 'INV-7', 1, 1), (9, 'INV-9', null, null),"
    "  (11, 'INV-11', 1, 1);"
    "insert into arinv_item values"
    "  (7, 1, 12, 1, 1, null, 0),"
    "  (7, 2, 11, null, 1.5, 'less sugar', null),"
    "  (7, 3, 13, 1, 3, null, 0),"
    "  (7, 4, 11, 1, 1, null, 1),"
    "  (7, 5, 12, 1, 1, null, 2),"
    "  (5, 1, 10, 1, 2, 'extra pedas', null),"
    "  (9, 1, 10, null, 1, null, null),"
    "  (9, 2, 15, null, null, null, 0),"
    "  (11, 1, 999, 1, 1, null, null),"
    "  (12, 1, 10, 1, 1, null, null);");

// Names a line as invoice/seq, for example "7/2". The SQL in markPrintedSetsExactlyThatLine builds
// the same form, so both tests speak of lines in one notation.
QString key(const OrderLine& l)
{
    return QStringLiteral("%1/%2").arg(l.arinvoice_id).arg(l.seq);
}

} // namespace

// One server is shared by all the tests, while each test builds its own connection and queries,
// and those that need data ask for a database of their own. Expected rows therefore depend on what
// the same test inserted, not on the order in which the tests run.
class TestServerStatements : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A throwing constructor leaves m_server empty, and the other tests dereference it without
        // a check. Turning the exception into a failure here makes Qt Test skip them all and print
        // the reason.
        try {
            m_server.emplace();
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }

    // Opens the query on the sales day, compares its text, the choice and order of lines, then the
    // fields of three typical lines, and finally opens it again after the data has changed.
    void unprintedLinesFilterAndOrder()
    {
        // The returned name is the one to use from here on; the argument is just what the test
        // asks for.
        const QString db = m_server->createDatabase(QStringLiteral("lines"));
        m_server->exec(db, salesDay);
        ServerConnection conn;
        EventLog log;
        // The log has to be attached before the first open, because that open is what connects;
        // attached later, it would miss the after-connect event compared at the end.
        log.attach(conn);
        conn.setSettings(m_server->settingsFor(db));
        OrderQuery orders(conn);
        orders.open();
        QVERIFY(orders.active());
        // The comparison covers every character, line breaks included, so a mere change of layout
        // in the service's statement fails here too.
        QCOMPARE(m_server->lastServiceStatement(db), unprintedLinesText);

        QStringList keys;
        for (const auto& l : orders.rows())
            keys << key(l);
        // null and 0 are read, 1 and 2 not; the vanished item and the lost invoice never;
        // invoice 5 first, then invoice 7 by item name; invoice 9 has no room (sorts by name).
        QCOMPARE(keys, (QStringList{u"5/1"_s, u"7/2"_s, u"7/1"_s, u"7/3"_s, u"9/2"_s, u"9/1"_s}));

        // Indexing is sound because a failed QCOMPARE of the keys has already left the function;
        // the indexes 0, 1 and 4 below refer to that verified order.
        const OrderLine& first = orders.rows()[0];
        QCOMPARE(first.arinvoice_id, 5);
        QCOMPARE(first.invoice_no, QStringLiteral("INV-5"));
        QCOMPARE(first.seq, std::int16_t(1));
        QCOMPARE(first.item_name, QStringLiteral("Nasi Goreng"));
        QCOMPARE(first.room_no, QStringLiteral("R101"));
        QCOMPARE(first.quantity, 2.0);
        QCOMPARE(first.item_type_id, 1);
        QCOMPARE(first.description, QStringLiteral("extra pedas"));
        QCOMPARE(first.salesman_name, QStringLiteral("Sari"));
        QCOMPARE(first.guest_name, QStringLiteral("Budi"));
        QCOMPARE(first.guest_address, QStringLiteral("Jl. Merdeka 1"));
        QCOMPARE(first.guest_phone, QStringLiteral("0812-555"));
        QCOMPARE(first.card_no, QStringLiteral("G-7"));

        const OrderLine& coffee = orders.rows()[1];
        QCOMPARE(coffee.item_name, QStringLiteral("Coffee"));
        // A fractional quantity shows that the value is not cut to a whole number on its way into
        // the field.
        QCOMPARE(coffee.quantity, 1.5);
        QCOMPARE(coffee.salesman_name, QString()); // no salesman on the line
        QCOMPARE(coffee.description, QStringLiteral("less sugar"));

        // No room, no guest card, no salesman, no item type, no quantity: empty and 0.
        const OrderLine& mystery = orders.rows()[4];
        QCOMPARE(mystery.item_name, QStringLiteral("Mystery"));
        QCOMPARE(mystery.invoice_no, QStringLiteral("INV-9"));
        // QString compares null and empty as equal, so these checks accept either form of "no
        // text".
        QCOMPARE(mystery.room_no, QString());
        QCOMPARE(mystery.guest_name, QString());
        QCOMPARE(mystery.guest_address, QString());
        QCOMPARE(mystery.guest_phone, QString());
        QCOMPARE(mystery.card_no, QString());
        QCOMPARE(mystery.salesman_name, QString());
        QCOMPARE(mystery.description, QString());
        QCOMPARE(mystery.item_type_id, 0);
        QCOMPARE(mystery.quantity, 0.0);

        // Reopening reads afresh.
        m_server->exec(db, QStringLiteral("update arinv_item set order_printed = 1 where "
                                          "arinvoice_id = 7"));
        // Opened again without a close in between: the old rows must be replaced, not added to.
        orders.open();
        keys.clear();
        for (const auto& l : orders.rows())
            keys << key(l);
        QCOMPARE(keys, (QStringList{u"5/1"_s, u"9/2"_s, u"9/1"_s}));
        // A single event for two opens: the second one reused the connection, and neither raised
        // an error event.
        QCOMPARE(log.events, QStringList{QStringLiteral("after-connect")});
    }

    // Each row alters the schema in one way. A row with a failingField expects the open to be
    // refused for that field; the others expect it to succeed with the given item name, room and
    // quantity.
    void resultColumnTypes_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("failingField");
        QTest::addColumn<QString>("itemName");
        QTest::addColumn<QString>("roomNo");
        QTest::addColumn<double>("quantity");

        // As failingField it means that the query must open. As itemName or roomNo it is mere
        // filler, since the refusing rows return before those values are compared.
        const QString none;
        // The stored id is still 5 and would fit an int, so the refusal comes from the column's
        // type and not from its value. The expected name is "qryOrder" directly followed by the
        // column name.
        QTest::newRow("int8 arinvoice_id")
            << "alter table arinv_item alter arinvoice_id type bigint"
            << "qryOrderarinvoice_id" << none << none << 0.0;
        QTest::newRow("int8 seq") << "alter table arinv_item alter seq type bigint"
                                  << "qryOrderseq" << none << none << 0.0;
        QTest::newRow("int8 item_type_id") << "alter table item alter item_type_id type bigint"
                                           << "qryOrderitem_type_id" << none << none << 0.0;
        QTest::newRow("text quantity") << "alter table arinv_item alter quantity type text"
                                       << "qryOrderquantity" << none << none << 0.0;
        // length('Nasi Goreng') turns the stored name into the number 11; text fields do not
        // accept a number by converting it to text.
        QTest::newRow("integer item_name")
            << "alter table item alter item_name type integer using length(item_name)"
            << "qryOrderitem_name" << none << none << 0.0;
        // "using null" leaves no value in the column, so the mismatch must be noticed even when
        // there is nothing to convert.
        QTest::newRow("timestamp description")
            << "alter table arinv_item alter description type timestamp using null"
            << "qryOrderdescription" << none << none << 0.0;
        // An int4 seq fits the field's type, but 40000 does not fit 16 bits; cutting it would
        // mark some other line printed.
        QTest::newRow("seq beyond 16 bits") << "alter table arinv_item alter seq type integer;"
                                               "update arinv_item set seq = 40000"
                                            << "qryOrderseq" << none << none << 0.0;

        // The column now stores 2.500; its scale must not show in the double.
        QTest::newRow("numeric quantity")
            << "alter table arinv_item alter quantity type numeric(12,3)" << none << "Nasi Goreng"
            << "R101" << 2.5;
        // 2.5 is exact in single precision, so widening it to a double brings in no rounding
        // error.
        QTest::newRow("real quantity")
            << "alter table arinv_item alter quantity type real" << none << "Nasi Goreng"
            << "R101" << 2.5;
        // Narrower integers are accepted where bigint is refused, since each smallint value fits
        // the wider field.
        QTest::newRow("smallint ids") << "alter table arinv_item alter arinvoice_id type smallint;"
                                         "alter table item alter item_type_id type smallint"
                                      << none << "Nasi Goreng"
                                      << "R101" << 2.5;
        // char(20) stores R101 followed by 16 blanks; the expected room is the bare four
        // characters.
        QTest::newRow("char room_no drops its padding")
            << "alter table room alter room_no type char(20)" << none << "Nasi Goreng"
            << "R101" << 2.5;
        // Ten repeats of 12 characters make 120, the last of them a blank. Unlike the padding of
        // char, that trailing blank belongs to the text and must be kept.
        QTest::newRow("text longer than the declared width is kept whole")
            << "alter table item alter item_name type text;"
               "update item set item_name = repeat('Nasi Goreng ', 10)"
            << none << QStringLiteral("Nasi Goreng ").repeated(10) << "R101" << 2.5;
        // numeric holds numbers no double can: they read as the nearest double, as strtod
        // reads them, instead of failing the statement for every line.
        QTest::newRow("numeric 1e400 quantity")
            << "alter table arinv_item alter quantity type numeric;"
               "update arinv_item set quantity = 1e400"
            << none << "Nasi Goreng"
            << "R101" << qInf();
        // The sign must survive the overflow: the result is minus infinity, not plus infinity.
        QTest::newRow("numeric -1e400 quantity")
            << "alter table arinv_item alter quantity type numeric;"
               "update arinv_item set quantity = -1e400"
            << none << "Nasi Goreng"
            << "R101" << -qInf();
        // Too small for even the smallest double, so it becomes 0. Against an expected 0.0 the
        // fuzzy comparison of QCOMPARE leaves no tolerance, so a tiny remainder would fail.
        QTest::newRow("numeric 1e-400 quantity")
            << "alter table arinv_item alter quantity type numeric;"
               "update arinv_item set quantity = 1e-400"
            << none << "Nasi Goreng"
            << "R101" << 0.0;
        // The largest double is about 1.797e308, so this value must stay finite; it guards against
        // treating large numbers as overflow too early.
        QTest::newRow("numeric just below the largest double")
            << "alter table arinv_item alter quantity type numeric;"
               "update arinv_item set quantity = 1.5e308"
            << none << "Nasi Goreng"
            << "R101" << 1.5e308;
        QTest::newRow("numeric NaN quantity")
            << "alter table arinv_item alter quantity type numeric;"
               "update arinv_item set quantity = 'NaN'"
            << none << "Nasi Goreng"
            << "R101" << qQNaN();
    }

    // Runs once per data row: it stores one good line, applies the row's change, then opens the
    // query and follows either the refusing or the succeeding branch.
    void resultColumnTypes()
    {
        QFETCH(QString, change);
        QFETCH(QString, failingField);
        QFETCH(QString, itemName);
        QFETCH(QString, roomNo);
        QFETCH(double, quantity);

        // Asked for anew on every run, because the altered columns and the inserted line must not
        // carry over: the succeeding branch counts exactly one row.
        const QString db = m_server->createDatabase(QStringLiteral("types"));
        // The line is unprinted because order_printed is null. No item_type row is needed, as the
        // query takes item_type_id from item without joining item_type.
        m_server->exec(db, QStringLiteral("insert into room values (1, 'R101');"
                                          "insert into item values (10, 'Nasi Goreng', 1);"
                                          "insert into arinv values (5, 'INV-5', 1, null);"
                                          "insert into arinv_item values "
                                          "(5, 1, 10, null, 2.5, null, null);"));
        // Runs after the insert, so that the alter converts a stored value, and before the
        // connection opens, so that the service meets the changed schema from its first statement.
        m_server->exec(db, change);

        ServerConnection conn;
        EventLog log;
        log.attach(conn);
        conn.setSettings(m_server->settingsFor(db));
        OrderQuery orders(conn);
        if (!failingField.isEmpty()) {
            // Handlers are tried in order, so ServerError has to stand first: a statement rejected
            // by the server must fail the test and not pass for the refusal expected from the
            // reader.
            try {
                orders.open();
                QFAIL("the query opened although a column does not fit its field");
            } catch (const ServerError& e) {
                QFAIL(qPrintable(QStringLiteral("a server error instead: ") + e.message()));
            } catch (const kalvo::Error& e) {
                QVERIFY2(e.message().contains(failingField), qPrintable(e.message()));
            }
            // Not the server's error: the error event stays silent and the link stays up.
            QCOMPARE(log.events, QStringList{QStringLiteral("after-connect")});
            // A refused column spoils this one open and not the connection, and the query must not
            // be left active with part of a result.
            QVERIFY(conn.connected());
            QVERIFY(!orders.active());
            return;
        }
        orders.open();
        QCOMPARE(orders.rows().size(), std::size_t(1));
        const OrderLine& l = orders.rows()[0];
        QCOMPARE(l.arinvoice_id, 5);
        QCOMPARE(l.seq, std::int16_t(1));
        QCOMPARE(l.item_name, itemName);
        QCOMPARE(l.room_no, roomNo);
        // NaN differs from itself and so needs its own test. Infinities are matched by kind and
        // sign; the remaining values go through QCOMPARE.
        if (qIsNaN(quantity))
            QVERIFY(qIsNaN(l.quantity));
        else if (qIsInf(quantity))
            QVERIFY2(qIsInf(l.quantity) && (l.quantity > 0) == (quantity > 0),
                     qPrintable(QString::number(l.quantity)));
        else
            QCOMPARE(l.quantity, quantity);
        QCOMPARE(l.item_type_id, 1);
    }

    // Stores accented text in a LATIN1 database whose sessions also default to LATIN1, and expects
    // the service to read it correctly nevertheless.
    void textsArriveAsUnicodeWhateverTheDatabaseEncoding()
    {
        // The C locale is given because it goes with any encoding, whereas another locale could
        // clash with LATIN1 and make the creation fail.
        const QString db = m_server->createDatabase(
            QStringLiteral("latin1"), true,
            QStringLiteral("encoding 'LATIN1' lc_collate 'C' lc_ctype 'C'"));
        m_server->exec(db, QStringLiteral("insert into item values (10, 'Café Olé', 2);"
                                          "insert into arinv values (5, 'Nº5', null, null);"
                                          "insert into arinv_item (arinvoice_id, seq, item_id) "
                                          "values (5, 1, 10);"));
        // Sessions of this database now talk LATIN1 unless they ask for something else.
        m_server->exec(db,
                       QStringLiteral("alter database %1 set client_encoding = 'LATIN1'").arg(db));
        // The connection must start after the alter: a database's default settings reach new
        // sessions and leave running ones as they are.
        ServerConnection conn;
        conn.setSettings(m_server->settingsFor(db));
        OrderQuery orders(conn);
        orders.open();
        QCOMPARE(orders.rows().size(), std::size_t(1));
        // In LATIN1 é is the single byte 0xE9, in UTF-8 two bytes, so mistaking one encoding for
        // the other would show in this name.
        QCOMPARE(orders.rows()[0].item_name, QStringLiteral("Café Olé"));
        QCOMPARE(orders.rows()[0].invoice_no, QStringLiteral("Nº5"));
    }

    // With SQL_ASCII the server converts nothing, so the reader has to cope with both encodings,
    // even within one row, and has to do so without an error event.
    void sqlAsciiDatabaseReadsEveryValue()
    {
        // A database that stores bytes as they come: one value written by a Windows program
        // in its code page (0xE9 for é), one by a UTF-8 program.
        const QString db = m_server->createDatabase(
            QStringLiteral("sqlascii"), true,
            QStringLiteral("encoding 'SQL_ASCII' lc_collate 'C' lc_ctype 'C'"));
        // The doubled backslashes leave \x escapes for the server, which stores the raw bytes.
        // Byte 0x80 is € in Windows-1252 but a control character in Latin-1, so the invoice number
        // tells these two apart.
        m_server->exec(db, QStringLiteral("insert into item_type values (2, E'Caf\\xe9');"
                                          "insert into item values (10, 'Café Olé', 2);"
                                          "insert into arinv values (5, E'N\\x805', null, null);"
                                          "insert into arinv_item (arinvoice_id, seq, item_id, "
                                          "quantity, description) values "
                                          "(5, 1, 10, 1, E'caf\\xe9 cr\\xe8me');"));
        ServerConnection conn;
        EventLog log;
        log.attach(conn);
        conn.setSettings(m_server->settingsFor(db));
        OrderQuery orders(conn);
        orders.open();
        QCOMPARE(orders.rows().size(), std::size_t(1));
        const OrderLine& l = orders.rows()[0];
        // description holds bytes that are not valid UTF-8, while item_name in the same row is
        // valid UTF-8. Both must come out right, so the decoding has to be settled per value and
        // not per row or connection.
        QCOMPARE(l.description, QStringLiteral("café crème"));
        QCOMPARE(l.item_name, QStringLiteral("Café Olé"));
        QCOMPARE(l.invoice_no, QStringLiteral("N€5"));
        QCOMPARE(l.quantity, 1.0);

        // A second query class on the same connection must decode its texts in the same way.
        ItemTypeQuery types(conn);
        types.openForIds({2});
        QCOMPARE(types.rows().size(), std::size_t(1));
        QCOMPARE(types.rows()[0].type_name, QStringLiteral("Café"));

        // The integer parameters still find their line.
        ClockAndMarkQuery temp(conn);
        temp.markPrinted(5, 1);
        QCOMPARE(m_server->rows(db, QStringLiteral("select order_printed from arinv_item")),
                 QStringList{QStringLiteral("1")});
        QCOMPARE(log.events, QStringList{QStringLiteral("after-connect")});
    }

    // Takes a snapshot of all the flags, marks one line, and compares the whole list, so that a
    // change to any other line would show as well.
    void markPrintedSetsExactlyThatLine()
    {
        const QString db = m_server->createDatabase(QStringLiteral("mark"));
        m_server->exec(db, salesDay);
        ServerConnection conn;
        EventLog log;
        log.attach(conn);
        conn.setSettings(m_server->settingsFor(db));
        ClockAndMarkQuery temp(conn);
        // Gives texts such as "7/1=0" and "7/2=null". The coalesce is needed because joining a
        // null with || would make the whole text null; the ordering makes two readings comparable.
        const QString flags =
            QStringLiteral("select arinvoice_id || '/' || seq || '=' || "
                           "coalesce(order_printed::text, 'null') from arinv_item order by 1");
        const QStringList before = m_server->rows(db, flags);

        // This is the first use of the connection, so marking a line must also be able to connect
        // by itself.
        temp.markPrinted(7, 1);
        QCOMPARE(m_server->lastServiceStatement(db),
                 QStringLiteral("update arinv_item set order_printed = 1 where (arinvoice_id = "
                                "$1) and (seq = $2)"));
        QStringList expected = before;
        // Just one entry contains "7/1=0". Changing its last digit does not move it in the sorted
        // list, so the edited snapshot can be compared as it is.
        expected.replaceInStrings(QStringLiteral("7/1=0"), QStringLiteral("7/1=1"));
        QCOMPARE(m_server->rows(db, flags), expected);

        // A line that has vanished, and a seq no small integer can hold (it travels as an
        // int4): nothing changes, nothing is reported.
        temp.markPrinted(4242, 1);
        // Cut to 16 bits, 40000 would turn into -25536; sent whole, it simply matches no line.
        temp.markPrinted(7, 40000);
        QCOMPARE(m_server->rows(db, flags), expected);
        QCOMPARE(log.events, QStringList{QStringLiteral("after-connect")});

        // Ties the two statements together: the value written by markPrinted must be one that the
        // filter of the unprinted lines leaves out.
        OrderQuery orders(conn);
        orders.open();
        for (const auto& l : orders.rows())
            QVERIFY(key(l) != QLatin1String("7/1"));
    }

    // Brackets the service's reading between two readings made by the test, so the check needs
    // neither a fixed time nor a tolerance.
    void serverClockIsTheServersWallClock()
    {
        // The settings belong to the database, so they apply to the sessions of the test helper
        // and of the service alike, and both see the same wall clock.
        const QString db = m_server->createDatabase(QStringLiteral("clock"));
        // A zone far from the test machine's, and a date style the reader must not depend on.
        m_server->exec(db, QStringLiteral("alter database %1 set timezone = 'Pacific/Kiritimati';"
                                          "alter database %1 set datestyle = 'SQL, DMY'")
                               .arg(db));
        // The explicit format does not depend on datestyle and gives the ISO form with
        // milliseconds that Qt::ISODateWithMs parses.
        const QString read =
            QStringLiteral("select to_char(localtimestamp, 'YYYY-MM-DD\"T\"HH24:MI:SS.MS')");
        ServerConnection conn;
        conn.setSettings(m_server->settingsFor(db));
        ClockAndMarkQuery temp(conn);
        const QDateTime before =
            QDateTime::fromString(m_server->rows(db, read).first(), Qt::ISODateWithMs);
        const QDateTime clock = temp.readServerClock();
        const QDateTime after =
            QDateTime::fromString(m_server->rows(db, read).first(), Qt::ISODateWithMs);
        // The helper has read the clock again in the meantime; its own statements must not count
        // as the service's.
        QCOMPARE(m_server->lastServiceStatement(db), QStringLiteral("select localtimestamp"));
        // Checked before the comparison, because an invalid date would make the bracket
        // meaningless.
        QVERIFY(before.isValid() && after.isValid());
        QVERIFY2(before <= clock && clock <= after,
                 qPrintable(before.toString(Qt::ISODateWithMs) + QLatin1Char(' ') +
                            clock.toString(Qt::ISODateWithMs)));

        // The result stays until the scratch statement is used again.
        QVERIFY(temp.active());
        // The accessor returns the stored reading; a fresh query would give a later time.
        QCOMPARE(temp.serverClock(), clock);
        // No line was inserted here, so the update matches nothing, yet using the statement still
        // discards the clock result.
        temp.markPrinted(1, 1);
        QVERIFY(!temp.active());
    }

    void itemTypesOfASetOfIds()
    {
        const QString db = m_server->createDatabase(QStringLiteral("types_of_ids"));
        m_server->exec(db, QStringLiteral("insert into item_type values (1, 'Minuman'), "
                                          "(2, 'Makanan'), (3, 'Bar'), (-4, 'Negatif')"));
        ServerConnection conn;
        EventLog log;
        log.attach(conn);
        conn.setSettings(m_server->settingsFor(db));
        ItemTypeQuery types(conn);
        // Covers a repeated id (2), an unknown one (99) and a negative one (-4). The list is a set
        // to test against: the repeat gives no second row and the unknown id gives none.
        types.openForIds({2, 99, 1, -4, 2});
        QStringList got;
        for (const auto& t : types.rows())
            got << QStringLiteral("%1 %2 %3").arg(t.item_type_id).arg(t.type_name).arg(t.checked);
        // Sorted by name, not by id or by the order asked for. The final 0 is checked printed as a
        // number: this statement does not select it, so it must start out false.
        QCOMPARE(got, (QStringList{u"2 Makanan 0"_s, u"1 Minuman 0"_s, u"-4 Negatif 0"_s}));
        // The ids travel as a parameter, never inside the text.
        QCOMPARE(m_server->lastServiceStatement(db),
                 QStringLiteral("select item_type_id, type_name\nfrom item_type\n"
                                "where item_type_id = any($1)\norder by type_name"));

        // When no id is known the statement still runs, so the query is active with no rows. An
        // empty set, by contrast, leaves it inactive.
        types.openForIds({99});
        QVERIFY(types.active());
        QVERIFY(types.rows().empty());
        QCOMPARE(log.events, QStringList{QStringLiteral("after-connect")});
    }

    void emptyIdSetQueriesNothing()
    {
        // Settings that cannot connect prove that nothing is sent, not even a connect.
        ServerConnection conn;
        EventLog log;
        log.attach(conn);
        // No database of this name is created, so an attempt to connect would fail and leave its
        // trace in the exception or the log.
        ConnectionSettings s = m_server->settingsFor(QStringLiteral("no_such_database"));
        conn.setSettings(s);
        ItemTypeQuery types(conn);
        types.openForIds({});
        QVERIFY(!types.active());
        QVERIFY(types.rows().empty());
        // Not even an error event: the empty set must be settled before the connection is touched.
        QVERIFY(log.events.isEmpty());
        QVERIFY(!conn.connected());
    }

    // Opens the picker twice, first on an empty table and then on a filled one, which also shows
    // that the second open reads anew.
    void pickerReadsEveryItemTypeUnticked()
    {
        const QString db = m_server->createDatabase(QStringLiteral("picker"));
        ServerConnection conn;
        conn.setSettings(m_server->settingsFor(db));
        ItemTypeQuery types(conn);
        types.openForPicking();
        QVERIFY(types.active());
        QVERIFY(types.rows().empty()); // an empty item_type table
        QCOMPARE(m_server->lastServiceStatement(db), pickerText);

        m_server->exec(db, QStringLiteral("insert into item_type values (1, 'Minuman'), "
                                          "(2, 'Makanan'), (3, 'Bar')"));
        types.openForPicking();
        QStringList got;
        for (const auto& t : types.rows())
            got << QStringLiteral("%1 %2 %3").arg(t.item_type_id).arg(t.type_name).arg(t.checked);
        // The ids run against the alphabet, 3, 2, 1, so a sort by id could not pass for the sort
        // by name.
        QCOMPARE(got, (QStringList{u"3 Bar 0"_s, u"2 Makanan 0"_s, u"1 Minuman 0"_s}));
    }

    // Three queries share one connection. Closing it must end all their results at once, and a
    // later open must work without an explicit reconnect.
    void closingTheConnectionClosesEveryResult()
    {
        const QString db = m_server->createDatabase(QStringLiteral("close"));
        m_server->exec(db, salesDay);
        ServerConnection conn;
        EventLog log;
        log.attach(conn);
        conn.setSettings(m_server->settingsFor(db));
        OrderQuery orders(conn);
        ClockAndMarkQuery temp(conn);
        ItemTypeQuery types(conn);
        orders.open();
        temp.readServerClock();
        types.openForPicking();
        // All three are active together, so opening one query does not disturb the result of
        // another on the same connection.
        QVERIFY(orders.active() && temp.active() && types.active());
        QVERIFY(!orders.rows().empty());

        conn.close();
        // Besides becoming inactive, the queries must give up their data: a caller still holding
        // one finds no rows and an invalid clock, not stale values.
        QVERIFY(!orders.active() && !temp.active() && !types.active());
        QVERIFY(orders.rows().empty());
        QVERIFY(types.rows().empty());
        QVERIFY(!temp.serverClock().isValid());
        // One connect serves all three queries, and the deliberate close reports itself as a
        // disconnect, not as an error.
        QCOMPARE(log.events, (QStringList{QStringLiteral("after-connect"),
                                          QStringLiteral("after-disconnect")}));

        // Reopening a query reconnects on its own.
        orders.open();
        QVERIFY(orders.active());
        QCOMPARE(log.events.last(), QStringLiteral("after-connect"));
    }

private:
    // Optional, so that the server starts in initTestCase, where a failure can be reported as a
    // test result, and not while the test object is being constructed. It outlives the
    // connections, which are locals of the tests.
    std::optional<PgTestServer> m_server;
};

// Guiless gives the tests a QCoreApplication, so they run on machines without a display.
QTEST_GUILESS_MAIN(TestServerStatements)
#include "tst_server_statements.moc"
