// The staging table as a ticket template reads it, and the PrintTime value.

#include "dispatch/OrderItemTable.h"
#include "dispatch/TicketPrinting.h"

#include <QTest>

using namespace kalvo;
using namespace kalvo::dispatch;

// Checks the staging table's field list, how an order line becomes a row in it, and how
// formatPrintTime writes a time. Most tests build their own OrderItemTable, open it, append lines
// and read cells back by row and column, so no state passes from one test to the next. A table
// must be opened before a line is appended. Column numbers follow the order of fields(), which one
// test pins as a whole. Qt Test runs a slot once for each row that the slot of the same name
// ending in _data adds.
class TestStaging : public QObject
{
    Q_OBJECT

    static server::OrderLine fullLine()
    {
        server::OrderLine line;
        line.arinvoice_id = 1001;
        line.invoice_no = QStringLiteral("INV-1001");
        // The sequence number has no staging field, so no column shows it.
        line.seq = 3;
        line.item_name = QStringLiteral("Nasi Goreng");
        line.room_no = QStringLiteral("214");
        line.quantity = 1.5;
        // Set to a real value so that the null cell recordCopiesTheLine expects comes from the
        // table, not from an unset line.
        line.item_type_id = 7;
        line.description = QStringLiteral("extra spicy");
        line.salesman_name = QStringLiteral("Wayan");
        line.guest_name = QStringLiteral("Ms. Putri");
        line.guest_address = QStringLiteral("Jl. Sunset Road 8");
        line.guest_phone = QStringLiteral("+62 361 555");
        line.card_no = QStringLiteral("G-0042");
        return line;
    }

private slots:
    void fieldsAreTheTemplateContract()
    {
        // One entry per field, as name:type:size, with "!" added when the field is required:
        // "arinvoice_id:int:0!" is a required int without a text size.
        QStringList described;
        for (const StagingField& f : OrderItemTable::fields())
            described << QStringLiteral("%1:%2:%3%4")
                             .arg(f.name, QString::fromLatin1(QMetaType(f.type).name()))
                             .arg(f.size)
                             .arg(f.required ? QStringLiteral("!") : QString());
        // Joined into one string, so a changed order, type, size or required flag fails here, as
        // does an added or dropped field.
        QCOMPARE(described.join(u' '),
                 QStringLiteral("item_name:QString:100 quantity:double:0 item_type_id:int:0 "
                                "arinvoice_id:int:0! invoice_no:QString:20 "
                                "description:QString:100 salesman_name:QString:50 "
                                "guest_name:QString:100 guest_address:QString:100 "
                                "guest_phone:QString:100 room_no:QString:30 guest_no:QString:10"));
        OrderItemTable table;
        QCOMPARE(table.fieldNames().size(), 12);
        QCOMPARE(table.fieldNames().first(), QStringLiteral("item_name"));
    }

    void recordCopiesTheLine()
    {
        OrderItemTable table;
        table.open();
        table.append(fullLine());
        QCOMPARE(table.rowCount(), 1);
        const QStringList names = table.fieldNames();
        // Reads row 0 whatever is appended later; other rows need table.value with a column
        // number.
        auto value = [&](const char* name) {
            return table.value(0, int(names.indexOf(QLatin1String(name))));
        };
        QCOMPARE(value("item_name"), QVariant(QStringLiteral("Nasi Goreng")));
        QCOMPARE(value("quantity").typeId(), QMetaType::Double);
        QCOMPARE(value("quantity").toDouble(), 1.5);
        // The line's item type never reaches the ticket, although the field exists.
        QVERIFY(value("item_type_id").isNull());
        QCOMPARE(value("arinvoice_id"), QVariant(1001));
        QCOMPARE(value("invoice_no"), QVariant(QStringLiteral("INV-1001")));
        // guest_no is filled from the line's card_no; the two names differ.
        QCOMPARE(value("guest_no"), QVariant(QStringLiteral("G-0042")));
        QCOMPARE(value("room_no"), QVariant(QStringLiteral("214")));
        // Row 1 and column 12 are each one past the end: reading there gives a null value instead
        // of failing.
        QVERIFY(table.value(1, 0).isNull());
        QVERIFY(table.value(0, 12).isNull());

        // Nulls on the server read as empty text and 0.
        table.append(server::OrderLine{});
        QCOMPARE(value("arinvoice_id"), QVariant(1001));
        // Column 3 is arinvoice_id and column 0 is item_name. The id is a required field, yet a
        // default line is accepted and reads as 0.
        QCOMPARE(table.value(1, 3), QVariant(0));
        QCOMPARE(table.value(1, 0), QVariant(QString()));

        // Clearing drops the rows but does not close the table.
        table.clear();
        QVERIFY(table.isEmpty());
        QVERIFY(table.isOpen());
    }

    void textsAreCutToTheirFieldSize_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("size");
        for (const StagingField& f : OrderItemTable::fields()) {
            // Size 0 marks the numeric fields, which have no length to cut to.
            if (f.size > 0)
                QTest::newRow(qPrintable(f.name)) << f.name << f.size;
        }
    }

    void textsAreCutToTheirFieldSize()
    {
        QFETCH(QString, field);
        QFETCH(int, size);
        // Exactly the size, one more, and a character outside the BMP right at the edge:
        // sizes count characters, and a surrogate pair is never split.
        const QString exact = QString(size, u'x');
        const QString longer = exact + u'y';
        // For guest_no, size 10, this is 9 x's, the bowl and a z: 11 characters in 12 UTF-16
        // units. The cut keeps 10 characters, which are 11 units; cutting at 10 units would leave
        // half a surrogate pair.
        const QString astral = QString(size - 1, u'x') + QStringLiteral("\U0001F35C") + u'z';
        OrderItemTable table;
        table.open();
        const int column = int(table.fieldNames().indexOf(field));
        // The order matters: exact, longer and astral become rows 0, 1 and 2, which the
        // comparisons below rely on.
        for (const QString& text : {exact, longer, astral}) {
            server::OrderLine line;
            // The last branch, card_no, serves guest_no. A new text field needs its own branch
            // here, or its text lands in card_no and its column does not hold it.
            QString* target = field == u"item_name"       ? &line.item_name
                              : field == u"invoice_no"    ? &line.invoice_no
                              : field == u"description"   ? &line.description
                              : field == u"salesman_name" ? &line.salesman_name
                              : field == u"guest_name"    ? &line.guest_name
                              : field == u"guest_address" ? &line.guest_address
                              : field == u"guest_phone"   ? &line.guest_phone
                              : field == u"room_no"       ? &line.room_no
                                                          : &line.card_no;
            *target = text;
            table.append(line);
        }
        QCOMPARE(table.value(0, column).toString(), exact);
        QCOMPARE(table.value(1, column).toString(), exact);
        QCOMPARE(table.value(2, column).toString(),
                 QString(size - 1, u'x') + QStringLiteral("\U0001F35C"));
    }

    void appendToAClosedTableFails()
    {
        OrderItemTable table;
        QVERIFY_THROWS_EXCEPTION(kalvo::Error, table.append(fullLine()));
        // The refused line leaves no row behind.
        QVERIFY(table.isEmpty());
    }

    void printTime_data()
    {
        QTest::addColumn<QDateTime>("cycleTime");
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("expected");
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        // 59.999 seconds are cut, not rounded: 14:07, not 14:08.
        QTest::newRow("seconds dropped") << QDateTime(QDate(2019, 9, 5), QTime(14, 7, 59, 999))
                                         << english << QStringLiteral("05-Sep-2019 14:07");
        // The clock has 24 hours, so five past midnight is 00:05, not 12:05.
        QTest::newRow("midnight hour") << QDateTime(QDate(2019, 9, 5), QTime(0, 5)) << english
                                       << QStringLiteral("05-Sep-2019 00:05");
        QTest::newRow("year end") << QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59)) << english
                                  << QStringLiteral("31-Dec-2026 23:59");
        // The month's short name is the regional one.
        const QLocale indonesian(QLocale::Indonesian, QLocale::Indonesia);
        // The expected month name is taken from QLocale itself, so the test holds whichever
        // abbreviation Qt's locale data has for August.
        QTest::newRow("indonesian") << QDateTime(QDate(2024, 8, 17), QTime(9, 0)) << indonesian
                                    << QStringLiteral("17-%1-2024 09:00")
                                           .arg(indonesian.monthName(8, QLocale::ShortFormat));
    }

    void printTime()
    {
        QFETCH(QDateTime, cycleTime);
        QFETCH(QLocale, locale);
        QFETCH(QString, expected);
        QCOMPARE(formatPrintTime(cycleTime, locale), expected);
    }
};

// The guiless main creates a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestStaging)
#include "tst_staging.moc"
