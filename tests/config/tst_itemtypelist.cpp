/*
 * Exercises three functions that work on a comma-separated list of 32-bit ids: one asks whether an
 * id is in the list, one joins ids into a list, and one parses a list back into ids. The rows of a
 * _data slot feed the slot of the same name, which runs once per row. The functions are also
 * checked against each other: an id that the parser returns must be a member, and a joined list
 * must parse back to the same ids in the same order.
 */
#include "config/ItemTypeList.h"

#include <QRandomGenerator>
#include <QTest>
#include <set>

using namespace kalvo::config;

using IdList = std::vector<qint32>;
// Lets a vector of ids travel through QVariant, which the test table columns and QFETCH need.
Q_DECLARE_METATYPE(IdList)

class TestItemTypeList : public QObject
{
    Q_OBJECT
private slots:
    void membership_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("id");
        QTest::addColumn<bool>("member");
        const auto row = [](const char* name, const char* list, int id, bool member) {
            QTest::newRow(name) << QString::fromLatin1(list) << id << member;
        };
        row("5 has 5", "5", 5, true);
        row("5 lacks 15", "5", 15, false);
        row("5 lacks 50", "5", 50, false);
        row("5 lacks 55", "5", 55, false);
        row("1,12 has 1", "1,12", 1, true);
        row("1,12 has 12", "1,12", 12, true);
        // A plain text search would find the 2 inside 12; only whole entries between commas count.
        row("1,12 lacks 2", "1,12", 2, false);
        row("3,-4 has -4", "3,-4", -4, true);
        row("3,-4 lacks 4", "3,-4", 4, false);
        row("empty lacks 0", "", 0, false);
        row("empty lacks 1", "", 1, false);
        row("blank after comma: 1", "1, 2", 1, true);
        // The second entry is " 2" with its blank, which is not the text of the id 2.
        row("blank after comma: 2", "1, 2", 2, false);
        row("leading zero", "07", 7, false);
        row("trailing comma: 3", "3,5,", 3, true);
        row("trailing comma: 5", "3,5,", 5, true);
        // Guards against matching across a comma, as 1 and 2 side by side must not read as 12.
        row("1,2,3 lacks 12", "1,2,3", 12, false);
        row("1,2,3 lacks 23", "1,2,3", 23, false);
        row("0 listed", "4,0", 0, true);
        row("extremes", "-2147483648,2147483647", -2147483648, true);
    }

    void membership()
    {
        QFETCH(QString, list);
        QFETCH(int, id);
        QFETCH(bool, member);
        QCOMPARE(isItemTypeMember(list, id), member);
    }

    void joining_data()
    {
        QTest::addColumn<IdList>("ids");
        QTest::addColumn<QString>("list");
        QTest::newRow("three") << IdList{12, 3, 7} << QStringLiteral("12,3,7");
        QTest::newRow("one") << IdList{9} << QStringLiteral("9");
        QTest::newRow("none") << IdList{} << QString();
        QTest::newRow("negative") << IdList{-4, 3} << QStringLiteral("-4,3");
        QTest::newRow("after removing the middle row") << IdList{12, 7} << QStringLiteral("12,7");
    }

    void joining()
    {
        QFETCH(IdList, ids);
        QFETCH(QString, list);
        QCOMPARE(joinItemTypes(ids), list);
        QVERIFY(!joinItemTypes(ids).endsWith(u','));
    }

    void filter_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<bool>("query");
        QTest::addColumn<IdList>("ids");
        // An empty list gives no value at all, while a lone comma below gives a value that holds
        // no ids.
        QTest::newRow("empty: nothing to query") << QString() << false << IdList{};
        QTest::newRow("system form") << QStringLiteral("12,3,7") << true << IdList{12, 3, 7};
        QTest::newRow("negative") << QStringLiteral("3,-4") << true << IdList{3, -4};
        QTest::newRow("blank after comma") << QStringLiteral("1, 2") << true << IdList{1};
        QTest::newRow("leading zero") << QStringLiteral("07,8") << true << IdList{8};
        QTest::newRow("trailing comma") << QStringLiteral("3,5,") << true << IdList{3, 5};
        QTest::newRow("empty entry") << QStringLiteral("3,,5") << true << IdList{3, 5};
        QTest::newRow("letters") << QStringLiteral("a,4b,6") << true << IdList{6};
        QTest::newRow("plus sign") << QStringLiteral("+6") << true << IdList{};
        // 2147483648 is one more than a qint32 can hold, so that entry is dropped and the 1 after
        // it is kept.
        QTest::newRow("beyond 32 bits") << QStringLiteral("2147483648,1") << true << IdList{1};
        QTest::newRow("only a comma") << QStringLiteral(",") << true << IdList{};
    }

    void filter()
    {
        QFETCH(QString, list);
        QFETCH(bool, query);
        QFETCH(IdList, ids);
        const auto result = itemTypeFilter(list);
        QCOMPARE(result.has_value(), query);
        // Dereferencing is fine here because a failed QCOMPARE above has already left the slot.
        if (query)
            QCOMPARE(*result, ids);
        // The filter shows exactly the item types that route.
        if (result) {
            for (qint32 id : *result)
                QVERIFY(isItemTypeMember(list, id));
        }
    }

    // Random lists in the system's own form: membership is set membership, and joining then
    // filtering gives back the ids in their order.
    void properties()
    {
        // The fixed seed makes a failing round come back on the next run.
        QRandomGenerator random(20261216);
        for (int round = 0; round < 2000; ++round) {
            std::set<qint32> chosen;
            IdList ids;
            // Gives 0 to 11 ids, so empty lists occur too.
            const int count = int(random.bounded(12));
            while (int(ids.size()) < count) {
                // About a quarter of the ids span the whole 32-bit range; the others lie in -20 to
                // 199, where probes are likely to hit.
                const qint32 id = random.bounded(4) == 0 ? qint32(random.generate())
                                                         : qint32(random.bounded(-20, 200));
                // A repeated id is drawn again, so ids holds distinct values in drawing order.
                if (chosen.insert(id).second)
                    ids.push_back(id);
            }
            const QString list = joinItemTypes(ids);
            const auto filtered = itemTypeFilter(list);
            QCOMPARE(filtered.has_value(), !ids.empty());
            if (filtered)
                QCOMPARE(*filtered, ids);
            // The first probes are the listed ids; with 11 ids, the other 9 probes are random and
            // may hit or miss.
            for (int probe = 0; probe < 20; ++probe) {
                const qint32 id =
                    probe < int(ids.size()) ? ids[size_t(probe)] : qint32(random.bounded(-20, 200));
                QCOMPARE(isItemTypeMember(list, id), chosen.count(id) == 1);
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestItemTypeList)
#include "tst_itemtypelist.moc"
