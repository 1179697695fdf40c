// The delivery journal: which printer already has which line survives a restart, stays with
// its sales database, forgets lines the server no longer lists, and a journal that cannot be
// written still works for the run.

#include "dispatch/DeliveryJournal.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace kalvo;
using dispatch::DeliveryJournal;
using server::LineKey;

class TestJournal : public QObject
{
    Q_OBJECT

private slots:
    void survivesARestartPerDatabase()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("delivery.db"));
        const std::vector<LineKey> lines{{7, 1}, {7, 2}};
        {
            DeliveryJournal journal;
            journal.open(path);
            journal.useDatabase(QStringLiteral("db1:5432/sales"));
            journal.record(QStringLiteral("Kitchen"), lines, 41);
        }
        DeliveryJournal journal;
        journal.open(path);
        journal.useDatabase(QStringLiteral("db1:5432/sales"));
        // Printers are found without regard to case.
        QVERIFY(journal.has({7, 1}, QStringLiteral("KITCHEN")));
        QVERIFY(journal.has({7, 2}, QStringLiteral("kitchen")));
        QVERIFY(!journal.has({7, 3}, QStringLiteral("Kitchen")));
        QVERIFY(!journal.has({7, 1}, QStringLiteral("Bar")));
        // Another sales database has lines with the same keys that no printer has printed.
        journal.useDatabase(QStringLiteral("db2:5432/sales"));
        QVERIFY(!journal.has({7, 1}, QStringLiteral("Kitchen")));
    }

    void forgetsWhatTheServerNoLongerLists()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("delivery.db"));
        {
            DeliveryJournal journal;
            journal.open(path);
            journal.useDatabase(QStringLiteral("db"));
            const std::vector<LineKey> lines{{1, 1}, {1, 2}, {2, 1}};
            journal.record(QStringLiteral("Bar"), lines, 1);
            journal.record(QStringLiteral("Kitchen"), lines, 2);
            const std::vector<LineKey> stillUnprinted{{1, 2}};
            journal.keepOnly(stillUnprinted);
            QVERIFY(journal.has({1, 2}, QStringLiteral("Bar")));
            QVERIFY(!journal.has({1, 1}, QStringLiteral("Bar")));
            QVERIFY(!journal.has({2, 1}, QStringLiteral("Kitchen")));
        }
        DeliveryJournal reopened;
        reopened.open(path);
        reopened.useDatabase(QStringLiteral("db"));
        QVERIFY(reopened.has({1, 2}, QStringLiteral("Kitchen")));
        QVERIFY(!reopened.has({1, 1}, QStringLiteral("Kitchen")));
    }

    // A folder where the file should be (or any path that cannot be a database): the run goes
    // on with the journal in memory.
    void unwritableJournalKeepsWorkingInMemory()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("delivery.db"));
        QVERIFY(QDir().mkpath(path));
        DeliveryJournal journal;
        journal.open(path);
        journal.useDatabase(QStringLiteral("db"));
        const std::vector<LineKey> lines{{3, 4}};
        journal.record(QStringLiteral("Kitchen"), lines, 9);
        QVERIFY(journal.has({3, 4}, QStringLiteral("Kitchen")));
    }
};

QTEST_MAIN(TestJournal)
#include "tst_journal.moc"
