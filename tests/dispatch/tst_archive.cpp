// Recent Tickets' archive: tickets kept with their pages, newest first, capped by count and
// by size (the oldest go), and read back with the same checks as the worker's pages.

#include "dispatch/TicketArchive.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <sqlite3.h>

using namespace kalvo;
using namespace Qt::StringLiterals;
using dispatch::ArchivedPages;
using dispatch::ArchivedTicket;
using dispatch::TicketArchive;

namespace {

ArchivedPages pagesWith(const QString& text, int repeat = 1)
{
    report::PreparedPage page;
    page.sizeMm = QSizeF(80, 120);
    report::PreparedItem item;
    item.kind = report::PreparedItem::Kind::Text;
    item.rect = QRectF(2, 2, 76, 10);
    item.text = text.repeated(repeat);
    page.items.append(item);
    ArchivedPages pages;
    pages.pages = {page, page};
    pages.options.copies = 2;
    pages.options.pageRange = u"1"_s;
    pages.title = u"Kitchen order"_s;
    return pages;
}

ArchivedTicket ticketFor(const QString& invoices)
{
    ArchivedTicket t;
    t.sentAt = QDateTime::currentDateTime();
    t.printer = u"Kitchen"_s;
    t.printerUsed = u"Kitchen"_s;
    t.invoices = invoices;
    t.lines = 3;
    t.jobId = 42;
    return t;
}

QStringList invoicesOf(const TicketArchive& archive)
{
    QStringList list;
    for (const ArchivedTicket& t : archive.list())
        list << t.invoices;
    return list;
}

} // namespace

class TestArchive : public QObject
{
    Q_OBJECT

private slots:
    void keepsTicketsWithTheirPages()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"tickets.db"_s);
        qint64 id = 0;
        {
            TicketArchive archive;
            archive.open(path);
            QSignalSpy changed(&archive, &TicketArchive::changed);
            id = archive.add(ticketFor(u"INV-1"_s), pagesWith(u"Soup"_s));
            QVERIFY(id > 0);
            archive.add(ticketFor(u"INV-2"_s), pagesWith(u"Tea"_s));
            QCOMPARE(changed.size(), 2);

            ArchivedTicket first = *archive.find(id);
            first.state = ArchivedTicket::State::Printed;
            first.backup = u"Bar"_s;
            first.printerUsed = u"Bar"_s;
            first.jobId = 43;
            first.reprints = 2;
            archive.update(first);
        }
        // Reopened: what was kept survives the run.
        TicketArchive archive;
        archive.open(path);
        QCOMPARE(invoicesOf(archive), (QStringList{u"INV-2"_s, u"INV-1"_s}));
        const ArchivedTicket first = *archive.find(id);
        QCOMPARE(first.state, ArchivedTicket::State::Printed);
        QCOMPARE(first.backup, u"Bar"_s);
        QCOMPARE(first.jobId, 43);
        QCOMPARE(first.lines, 3);
        QCOMPARE(dispatch::stateText(first), u"printed, reprinted 2 times"_s);
        QVERIFY(first.bytes > 0);
        const std::optional<ArchivedPages> pages = archive.pages(id);
        QVERIFY(pages);
        QCOMPARE(pages->pages.size(), qsizetype(2));
        QCOMPARE(pages->pages[0].items[0].text, u"Soup"_s);
        QCOMPARE(pages->options.copies, 2);
        QCOMPARE(pages->options.pageRange, u"1"_s);
        QCOMPARE(pages->title, u"Kitchen order"_s);
    }

    // The oldest go once there are too many, or once the pages together are too large; the
    // newest always stays, however large.
    void capDropsTheOldest_data()
    {
        QTest::addColumn<int>("maxTickets");
        // The size cap in tickets of the size added; 0: no size cap to speak of.
        QTest::addColumn<double>("roomInTickets");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("by count") << 3 << 0.0
                                  << QStringList{u"INV-5"_s, u"INV-4"_s, u"INV-3"_s};
        QTest::newRow("by size") << 100 << 2.5 << QStringList{u"INV-5"_s, u"INV-4"_s};
    }
    void capDropsTheOldest()
    {
        QFETCH(int, maxTickets);
        QFETCH(double, roomInTickets);
        QFETCH(QStringList, kept);
        const ArchivedPages pages = pagesWith(u"Soup"_s, 200);
        TicketArchive probe;
        probe.open(QString());
        probe.add(ticketFor(u"x"_s), pages);
        const qint64 size = probe.list().front().bytes;

        QTemporaryDir dir;
        TicketArchive archive;
        archive.open(dir.filePath(u"tickets.db"_s),
                     {maxTickets, roomInTickets > 0 ? qint64(double(size) * roomInTickets)
                                                    : qint64(1) << 40});
        for (int i = 1; i <= 5; ++i)
            QVERIFY(archive.add(ticketFor(u"INV-%1"_s.arg(i)), pages) > 0);
        QCOMPARE(invoicesOf(archive), kept);

        // A ticket larger than the whole cap is still kept, alone.
        archive.open(dir.filePath(u"tickets.db"_s), {maxTickets, 1});
        archive.add(ticketFor(u"INV-6"_s), pages);
        QCOMPARE(invoicesOf(archive), QStringList{u"INV-6"_s});
    }

    // Pages damaged on disk are not shown as nonsense: the ticket is listed, its pages are not
    // to be had.
    void damagedPagesAreRefused()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"tickets.db"_s);
        TicketArchive archive;
        archive.open(path);
        const qint64 id = archive.add(ticketFor(u"INV-1"_s), pagesWith(u"Soup"_s));
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "update ticket set pages = substr(pages, 1, 20)", nullptr,
                              nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(db);
        QCOMPARE(archive.list().size(), std::size_t(1));
        QVERIFY(!archive.pages(id));
    }

    // A folder that cannot hold the file: the tickets are kept in memory for the run.
    void unwritableFolderKeepsInMemory()
    {
        QTemporaryDir dir;
        const QString blocked = dir.filePath(u"tickets.db"_s);
        QVERIFY(QDir().mkpath(blocked)); // a folder where the file should be
        TicketArchive archive;
        archive.open(blocked);
        QVERIFY(archive.add(ticketFor(u"INV-1"_s), pagesWith(u"Soup"_s)) > 0);
        QCOMPARE(invoicesOf(archive), QStringList{u"INV-1"_s});
    }
};

QTEST_GUILESS_MAIN(TestArchive)
#include "tst_archive.moc"
