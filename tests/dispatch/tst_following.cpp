// Tickets followed to the paper through the fixture's CUPS: a queue that holds its jobs
// (disabled) makes a ticket stuck; with a backup the stuck job is withdrawn and the same pages
// print there, headed; without one the ticket waits and the Problems list says so until it
// prints. Reprints from Recent Tickets go the same way.

#include "dispatch/ProblemList.h"
#include "dispatch/TicketArchive.h"
#include "dispatch/TicketFollower.h"
#include "report/print/JobWatcher.h"
#include "report/print/PrintQueue.h"
#include "report/print/PrinterRegistry.h"
#include "report/ReportPrinting.h"
#include "support/CupsJobs.h"
#include "support/TemporaryQueue.h"
#include "support/TicketPages.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace kalvo;
using namespace kalvo::test;
using namespace Qt::StringLiterals;
using dispatch::ArchivedTicket;
using dispatch::ProblemList;
using dispatch::SentTicket;

namespace {

std::shared_ptr<const dispatch::ArchivedPages> ticketPages(const QString& text)
{
    return std::make_shared<const dispatch::ArchivedPages>(ticketPagesWith(text));
}

// What a captured job printed, as text.
QString printedText(int jobId)
{
    return run(u"pdftotext"_s,
               {u"-layout"_s, capturedJob(jobId) + u"/document"_s, u"-"_s});
}

// The text of every job a queue printed since a job id; a job cancelled or still waiting
// printed nothing.
QStringList jobsOn(const QString& queue, int since)
{
    QStringList jobs;
    for (int id : jobIdsSince(since))
        if (jobInfo(id).state == IPP_JSTATE_COMPLETED &&
            captured(capturedJob(id), u"printer"_s) == queue)
            jobs << printedText(id).simplified();
    return jobs;
}

void setQueue(const QString& command, const QString& queue)
{
    bool ok = false;
    run(command, {queue}, &ok);
    QVERIFY2(ok, qPrintable(command + u' ' + queue));
}

// The follower with the real spooler, a fresh archive and Problems list, over printer rows
// "A>B" (A's backup is B); the rows named in notValid have output options that are not valid.
struct World
{
    explicit World(const QStringList& rows, std::chrono::milliseconds stuckAfter,
                   const QStringList& notValid = {})
    {
        archive.open(dir.filePath(u"tickets.db"_s));
        follower.setTiming({stuckAfter, std::chrono::milliseconds(200)});
        std::vector<config::PrinterRow> printers;
        std::map<qint32, config::PrinterOptionRow> options;
        QStringList names;
        for (const QString& row : rows)
            names << row.section(u'>', 0, 0);
        for (qsizetype i = 0; i < rows.size(); ++i) {
            config::PrinterRow p;
            p.printer_id = qint32(i + 1);
            p.printer_name = names[i];
            printers.push_back(p);
            const QString backup = rows[i].section(u'>', 1, 1);
            config::PrinterOptionRow o;
            o.printer_id = p.printer_id;
            o.output = config::outputDriver;
            if (notValid.contains(names[i])) {
                o.output = config::outputEscPos;
                o.dots_per_line = 5;
            }
            if (!backup.isEmpty())
                o.backup_printer_id = qint32(names.indexOf(backup) + 1);
            if (!backup.isEmpty() || notValid.contains(names[i]))
                options[o.printer_id] = o;
        }
        follower.setStations(dispatch::PrinterStations(printers, options));
        QObject::connect(&problems, &ProblemList::appeared, &problems,
                         [this](const ProblemList::Entry& e) { appeared << e.text; });
    }

    // Prints a ticket on a queue as the cycle does, and hands it to the follower.
    SentTicket send(const QString& printer, const QString& text)
    {
        SentTicket ticket;
        ticket.printer = printer;
        ticket.invoices = u"INV-9"_s;
        ticket.lines = 1;
        ticket.pages = ticketPages(text);
        report::PrintQueue queue(registry);
        report::PrintOptions options = ticket.pages->options;
        options.printerName = printer;
        std::optional<report::PrintOutcome> outcome;
        queue.submit(report::printDocumentFor(ticket.pages->pages, ticket.pages->title), options,
                     [&](report::PrintOutcome o) { outcome = std::move(o); });
        [&] { QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 20000); }();
        if (!outcome || !outcome->result) {
            qWarning() << "not accepted:" << (outcome ? outcome->message : QString());
            return ticket;
        }
        ticket.printerUsed = outcome->result->printerName;
        ticket.jobId = outcome->result->jobId;
        follower.follow(ticket);
        return ticket;
    }

    ArchivedTicket entry(int index = 0) const { return archive.list().at(std::size_t(index)); }
    bool hasPaperEntry(const QString& printer) const
    {
        return problems.has(ProblemList::Subject::Paper, printer);
    }

    QTemporaryDir dir;
    dispatch::TicketArchive archive;
    ProblemList problems;
    report::JobWatcher watcher;
    report::PrinterRegistry registry{report::systemPrinterSource()};
    dispatch::TicketFollower follower{watcher, registry, problems, archive};
    QStringList appeared;
};

} // namespace

class TestFollowing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!cupsFixtureRunning())
            QSKIP("needs the CUPS fixture (scripts/fixtures/cups.sh)");
    }

    // The kitchen's queue holds the job: after the limit it is stuck, withdrawn, and the same
    // pages print once on the backup, headed "for Hold (backup)". The held job never prints
    // later: once the queue runs again, a later job comes out of it and the withdrawn one
    // does not.
    void stuckTicketGoesToTheBackupOnce()
    {
        TemporaryQueue hold(u"Hold"_s, true), spare(u"Spare"_s, true);
        QVERIFY(hold.created() && spare.created());
        setQueue(u"cupsdisable"_s, u"Hold"_s);
        World world({u"Hold>Spare"_s, u"Spare"_s}, std::chrono::milliseconds(1500));
        const int since = lastJobId();
        const SentTicket sent = world.send(u"Hold"_s, u"Soup for table 4"_s);
        QVERIFY(sent.jobId > 0);
        QCOMPARE(world.entry().state, ArchivedTicket::State::Accepted);

        QTRY_COMPARE_WITH_TIMEOUT(world.entry().state, ArchivedTicket::State::Printed, 30000);
        const ArchivedTicket done = world.entry();
        QCOMPARE(done.backup, u"Spare"_s);
        QCOMPARE(done.printerUsed, u"Spare"_s);
        QVERIFY(done.jobId != sent.jobId);
        const QStringList onSpare = jobsOn(u"Spare"_s, since);
        QCOMPARE(onSpare.size(), 1);
        QVERIFY2(onSpare[0].startsWith(u"for Hold (backup)"_s) &&
                     onSpare[0].contains(u"Soup for table 4"_s),
                 qPrintable(onSpare[0]));
        QCOMPARE(jobInfo(sent.jobId).state, int(IPP_JSTATE_CANCELED));
        // Said while it lasted, and over once the backup printed it.
        QVERIFY2(world.appeared.filter(u"job %1"_s.arg(sent.jobId)).size() == 1,
                 qPrintable(world.appeared.join(u" | "_s)));
        QVERIFY(!world.hasPaperEntry(u"Hold"_s));
        QCOMPARE(world.follower.followed(), 0);

        setQueue(u"cupsenable"_s, u"Hold"_s);
        const SentTicket later = world.send(u"Hold"_s, u"Tea for table 5"_s);
        QTRY_COMPARE_WITH_TIMEOUT(world.entry().state, ArchivedTicket::State::Printed, 30000);
        QCOMPARE(jobsOn(u"Hold"_s, since), QStringList{u"Tea for table 5"_s});
    }

    // Without a backup a stuck ticket stays in its queue: the Problems entry says so until
    // the printer finishes the job, and the ticket prints there, once, unheaded.
    void withoutBackupOnlyTheProblemsListTells()
    {
        TemporaryQueue hold(u"Hold"_s, true);
        QVERIFY(hold.created());
        setQueue(u"cupsdisable"_s, u"Hold"_s);
        World world({u"Hold"_s}, std::chrono::milliseconds(1000));
        const int since = lastJobId();
        const SentTicket sent = world.send(u"Hold"_s, u"Soup"_s);
        QTRY_VERIFY_WITH_TIMEOUT(world.hasPaperEntry(u"Hold"_s), 20000);
        const QString text = world.problems.entries().front().text;
        QVERIFY2(text.contains(u"job %1"_s.arg(sent.jobId)) && text.contains(u"INV-9"_s) &&
                     text.contains(u"stopped"_s),
                 qPrintable(text));
        QCOMPARE(world.entry().state, ArchivedTicket::State::Stuck);
        QCOMPARE(jobInfo(sent.jobId).state, int(IPP_JSTATE_PENDING));

        setQueue(u"cupsenable"_s, u"Hold"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!world.hasPaperEntry(u"Hold"_s), 30000);
        QCOMPARE(world.entry().state, ArchivedTicket::State::Printed);
        QCOMPARE(jobsOn(u"Hold"_s, since), QStringList{u"Soup"_s});
    }

    // A job the printer finishes before the limit, though it waited a while, is no stuck
    // ticket: nothing goes to the backup, no Problems entry.
    void lateButBeforeTheLimitStaysPut()
    {
        TemporaryQueue hold(u"Hold"_s, true), spare(u"Spare"_s, true);
        QVERIFY(hold.created() && spare.created());
        setQueue(u"cupsdisable"_s, u"Hold"_s);
        World world({u"Hold>Spare"_s, u"Spare"_s}, std::chrono::milliseconds(8000));
        const int since = lastJobId();
        world.send(u"Hold"_s, u"Soup"_s);
        QTest::qWait(1000); // a few rounds of asking while the queue holds the job
        QCOMPARE(world.entry().state, ArchivedTicket::State::Accepted);
        setQueue(u"cupsenable"_s, u"Hold"_s);
        QTRY_COMPARE_WITH_TIMEOUT(world.entry().state, ArchivedTicket::State::Printed, 30000);
        QCOMPARE(world.entry().backup, QString());
        QCOMPARE(jobsOn(u"Hold"_s, since), QStringList{u"Soup"_s});
        QVERIFY(jobsOn(u"Spare"_s, since).isEmpty());
        QVERIFY(world.appeared.isEmpty());
    }

    // A backup that refuses the ticket too, or whose output options are not valid (it is sent
    // nothing): the ticket goes back to its own printer, unheaded, and waits there with a
    // Problems entry; it is never dropped, and prints once when its printer runs again.
    void backupThatFailsToo_data()
    {
        QTest::addColumn<bool>("spareAccepts");
        QTest::addColumn<QStringList>("notValid");
        QTest::newRow("backup refuses") << false << QStringList();
        QTest::newRow("backup's options not valid") << true << QStringList{u"Spare"_s};
    }
    void backupThatFailsToo()
    {
        QFETCH(bool, spareAccepts);
        QFETCH(QStringList, notValid);
        TemporaryQueue hold(u"Hold"_s, true), spare(u"Spare"_s, spareAccepts);
        QVERIFY(hold.created() && spare.created());
        setQueue(u"cupsdisable"_s, u"Hold"_s);
        World world({u"Hold>Spare"_s, u"Spare"_s}, std::chrono::milliseconds(1000), notValid);
        const int since = lastJobId();
        const SentTicket sent = world.send(u"Hold"_s, u"Soup"_s);
        // Withdrawn, refused by the backup, and back on its own queue as a new job.
        QTRY_VERIFY_WITH_TIMEOUT(world.entry().jobId != sent.jobId &&
                                     world.entry().state == ArchivedTicket::State::Stuck,
                                 30000);
        QCOMPARE(jobInfo(sent.jobId).state, int(IPP_JSTATE_CANCELED));
        QCOMPARE(world.entry().printerUsed, u"Hold"_s);
        QCOMPARE(world.entry().backup, QString());
        QVERIFY(world.hasPaperEntry(u"Hold"_s));
        // It stays there: the backup that refused it is not asked again.
        const int resent = world.entry().jobId;
        QTest::qWait(2500); // several rounds past the limit: nothing may move
        QCOMPARE(world.entry().jobId, resent);

        setQueue(u"cupsenable"_s, u"Hold"_s);
        QTRY_COMPARE_WITH_TIMEOUT(world.entry().state, ArchivedTicket::State::Printed, 30000);
        QCOMPARE(jobsOn(u"Hold"_s, since), QStringList{u"Soup"_s});
        QVERIFY(jobsOn(u"Spare"_s, since).isEmpty());
        QVERIFY(!world.hasPaperEntry(u"Hold"_s));
    }

    // Two printers that back each other up, both holding their jobs: the ticket moves once,
    // then stays; no chain of withdrawals goes round.
    void backupChainNeverLoops()
    {
        TemporaryQueue a(u"Hold"_s, true), b(u"Spare"_s, true);
        QVERIFY(a.created() && b.created());
        setQueue(u"cupsdisable"_s, u"Hold"_s);
        setQueue(u"cupsdisable"_s, u"Spare"_s);
        World world({u"Hold>Spare"_s, u"Spare>Hold"_s}, std::chrono::milliseconds(800));
        const int since = lastJobId();
        const SentTicket sent = world.send(u"Hold"_s, u"Soup"_s);
        QTRY_VERIFY_WITH_TIMEOUT(world.entry().backup == u"Spare"_s &&
                                     world.entry().state == ArchivedTicket::State::Stuck,
                                 30000);
        const int onSpare = world.entry().jobId;
        QTest::qWait(2500); // several rounds past the limit: nothing may move
        QCOMPARE(world.entry().jobId, onSpare);
        QCOMPARE(jobIdsSince(since), (QList<int>{sent.jobId, onSpare}));
        setQueue(u"cupsenable"_s, u"Spare"_s);
        setQueue(u"cupsenable"_s, u"Hold"_s);
        QTRY_COMPARE_WITH_TIMEOUT(world.entry().state, ArchivedTicket::State::Printed, 30000);
        QCOMPARE(jobsOn(u"Spare"_s, since), QStringList{u"for Hold (backup) Soup"_s});
        QVERIFY(jobsOn(u"Hold"_s, since).isEmpty());
    }

    // A job the spooler no longer knows (its history purged while the service was away)
    // cannot be told printed or not: the follower lets it go, and the archive says so, so
    // that the next run does not take it up again.
    void jobTheSpoolerForgotIsLetGo()
    {
        TemporaryQueue hold(u"Hold"_s, true);
        QVERIFY(hold.created());
        World world({u"Hold"_s}, std::chrono::milliseconds(60000));
        ArchivedTicket left;
        left.sentAt = QDateTime::currentDateTime().addSecs(-60);
        left.printer = left.printerUsed = u"Hold"_s;
        left.invoices = u"INV-7"_s;
        left.lines = 1;
        left.jobId = lastJobId() + 100000;
        const qint64 id = world.archive.add(left, *ticketPages(u"Soup"_s));
        QVERIFY(id > 0);
        world.follower.resume();
        QCOMPARE(world.follower.followed(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(world.follower.followed(), 0, 20000);
        QCOMPARE(dispatch::stateText(*world.archive.find(id)), u"unknown"_s);
        world.follower.resume();
        QCOMPARE(world.follower.followed(), 0);
    }

    // A ticket this run follows already (a reprint sent before the first poll, say) is not
    // taken up a second time from the archive: it would be withdrawn and moved twice.
    void resumeLeavesWhatIsFollowedAlready()
    {
        TemporaryQueue hold(u"Hold"_s, true);
        QVERIFY(hold.created());
        setQueue(u"cupsdisable"_s, u"Hold"_s);
        World world({u"Hold"_s}, std::chrono::milliseconds(60000));
        const SentTicket sent = world.send(u"Hold"_s, u"Soup"_s);
        QVERIFY(sent.jobId > 0);
        QCOMPARE(world.follower.followed(), 1);
        world.follower.resume();
        QCOMPARE(world.follower.followed(), 1);
    }

    // What the last run left unprinted when it stopped, a ticket withdrawn from its queue or
    // cancelled there, prints once when the next run takes it up; also behind a newer row
    // whose time says nothing (damaged, or from a clock set back).
    void resumeTakesUpWhatTheLastRunLeft_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("newerRow");
        QTest::addColumn<QDateTime>("newerSentAt");
        const auto withdrawn = int(ArchivedTicket::State::Withdrawn);
        QTest::newRow("withdrawn") << withdrawn << false << QDateTime();
        QTest::newRow("cancelled at the spooler")
            << int(ArchivedTicket::State::Failed) << false << QDateTime();
        QTest::newRow("behind a damaged row") << withdrawn << true << QDateTime();
        QTest::newRow("behind a row from a clock set back")
            << withdrawn << true << QDateTime::currentDateTime().addDays(-2);
    }
    void resumeTakesUpWhatTheLastRunLeft()
    {
        QFETCH(int, state);
        QFETCH(bool, newerRow);
        QFETCH(QDateTime, newerSentAt);
        TemporaryQueue hold(u"Hold"_s, true);
        QVERIFY(hold.created());
        World world({u"Hold"_s}, std::chrono::milliseconds(5000));
        const int since = lastJobId();
        ArchivedTicket left;
        left.sentAt = QDateTime::currentDateTime().addSecs(-60);
        left.printer = left.printerUsed = u"Hold"_s;
        left.invoices = u"INV-7"_s;
        left.lines = 1;
        left.state = ArchivedTicket::State(state);
        const qint64 id = world.archive.add(left, *ticketPages(u"Soup"_s));
        QVERIFY(id > 0);
        if (newerRow) {
            ArchivedTicket newer = left;
            newer.sentAt = newerSentAt;
            newer.state = ArchivedTicket::State::Printed;
            QVERIFY(world.archive.add(newer, *ticketPages(u"Tea"_s)) > id);
        }

        world.follower.resume();
        QTRY_COMPARE_WITH_TIMEOUT(world.archive.find(id)->state, ArchivedTicket::State::Printed,
                                  30000);
        QCOMPARE(jobsOn(u"Hold"_s, since), QStringList{u"Soup"_s});
        QCOMPARE(world.follower.followed(), 0);
    }

    // Recent Tickets' reprint: the kept pages again, headed "REPRINT", on the printer chosen;
    // a job of its own, kept and followed; the original counts the reprint.
    void reprintFromTheArchive()
    {
        TemporaryQueue hold(u"Hold"_s, true), spare(u"Spare"_s, true);
        QVERIFY(hold.created() && spare.created());
        World world({u"Hold"_s, u"Spare"_s}, std::chrono::milliseconds(5000));
        const int since = lastJobId();
        world.send(u"Hold"_s, u"Soup"_s);
        QTRY_COMPARE_WITH_TIMEOUT(world.entry().state, ArchivedTicket::State::Printed, 30000);
        const qint64 original = world.entry().id;

        std::optional<QString> failure;
        world.follower.reprint(original, u"Spare"_s, [&](QString f) { failure = f; });
        QTRY_VERIFY_WITH_TIMEOUT(failure.has_value(), 20000);
        QCOMPARE(*failure, QString());
        QTRY_COMPARE_WITH_TIMEOUT(world.entry().state, ArchivedTicket::State::Printed, 30000);
        const ArchivedTicket copy = world.entry();
        QVERIFY(copy.reprint);
        QCOMPARE(copy.printer, u"Spare"_s);
        QCOMPARE(world.archive.find(original)->reprints, 1);
        QCOMPARE(jobsOn(u"Spare"_s, since), QStringList{u"REPRINT Soup"_s});

        // A printer that is not installed is refused, and nothing goes to another printer.
        failure.reset();
        world.follower.reprint(original, u"NoSuchPrinter"_s, [&](QString f) { failure = f; });
        QTRY_VERIFY_WITH_TIMEOUT(failure.has_value(), 20000);
        QVERIFY2(failure->contains(u"NoSuchPrinter"_s), qPrintable(*failure));
        QCOMPARE(world.archive.list().size(), std::size_t(2));
    }
};

QTEST_MAIN(TestFollowing)
#include "tst_following.moc"
