// Tickets prepared in the render worker, printed through the fixture's CUPS: a template that
// crashes the script engine, loops for ever, eats memory or is no file at all fails its own
// ticket with a message, the test process (the service) goes on, and the next ticket with
// the default template prints on a fresh worker.

#include "dispatch/OrderItemTable.h"
#include "dispatch/TicketPrinting.h"
#include "report/Report.h"
#include "report/print/PrinterRegistry.h"
#include "report/worker/RenderWorkerClient.h"
#include "support/CupsJobs.h"
#include "support/ProgramFolder.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <csignal>
#include <sys/stat.h>

using namespace kalvo;
using namespace kalvo::dispatch;
using namespace kalvo::test;
using namespace Qt::StringLiterals;

namespace {

QString defaultTicket()
{
    QFile file(sourceFile(u"resources/KitchenOrder.fr3"_s));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

// The default ticket with its title replaced by an expression and a script added.
QString ticketWith(const QString& expression, const QString& script = {})
{
    QString text = defaultTicket();
    text.replace(u"<content>[PrinterName.toUpperCase()] ORDER</content>"_s,
                 u"<content>["_s + escaped(expression) + u"]</content>"_s);
    if (!script.isEmpty())
        text.replace(u"  <page "_s, u"  <script>"_s + escaped(script) + u"</script>\n  <page "_s);
    return text;
}

// The default ticket with its title as count objects of that expression.
QString manyTitles(int count, const QString& expression)
{
    QString text = ticketWith(expression);
    const qsizetype from = text.indexOf(u"<text name=\"TitleText\""_s);
    const qsizetype to = text.indexOf(u"</text>"_s, from) + 7;
    const QString one = text.mid(from, to - from);
    QString all;
    for (int i = 0; i < count; ++i)
        all += QString(one).replace(u"TitleText"_s, u"TitleText%1"_s.arg(i));
    return text.replace(from, to - from, all);
}

} // namespace

class TicketWorkerTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    report::Report m_report;
    std::unique_ptr<report::PrinterRegistry> m_printers;
    std::unique_ptr<TicketPrinter> m_tickets;
    OrderItemTable m_items;

    QString templatePath() const { return m_folder.filePath(templateFileName); }

    // The two steps as the cycle runs them, each waited for on the event loop: the failure,
    // or nothing.
    std::optional<QString> prepare(const QString& printer = u"Kitchen"_s)
    {
        std::optional<std::optional<QString>> answer;
        m_tickets->prepareTicket(m_items, printer, QDateTime::currentDateTime(),
                                 [&](std::optional<QString> failure) { answer = failure; });
        QDeadlineTimer deadline(std::chrono::seconds(60));
        while (!answer && !deadline.hasExpired())
            QTest::qWait(5);
        if (!answer)
            return u"no answer"_s;
        return *answer;
    }
    TicketOutcome print(const QString& printer = u"Kitchen"_s)
    {
        std::optional<TicketOutcome> answer;
        m_tickets->printTicket(printer, {}, [&](TicketOutcome outcome) { answer = outcome; });
        QDeadlineTimer deadline(std::chrono::seconds(60));
        while (!answer && !deadline.hasExpired())
            QTest::qWait(5);
        return answer ? *answer : TicketOutcome{std::nullopt, u"no answer"_s};
    }

    void writeTemplate(const QString& text)
    {
        QFile::remove(templatePath());
        QDir(m_folder.path()).rmdir(templateFileName);
        QFile file(templatePath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }

    // The default ticket prints on the Kitchen queue, with its lines.
    void goodTicketPrints()
    {
        writeTemplate(defaultTicket());
        const int since = lastJobId();
        const std::optional<QString> failure = prepare();
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
        const TicketOutcome printed = print();
        QVERIFY2(printed.printed && printed.printed->jobId > 0, qPrintable(printed.failure));
        const QList<CapturedTicket> tickets = ticketsSince(since);
        QCOMPARE(tickets.size(), 1);
        QCOMPARE(tickets[0].printer, u"Kitchen"_s);
        QVERIFY2(tickets[0].text.contains(u"Fish soup"_s), qPrintable(tickets[0].text));
    }

private slots:
    void initTestCase()
    {
        if (!cupsFixtureRunning())
            QFAIL("The CUPS fixture is not running: run the tests through scripts/test.sh.");
        m_printers = std::make_unique<report::PrinterRegistry>(report::systemPrinterSource());
        m_tickets = std::make_unique<TicketPrinter>(m_report, *m_printers, m_folder.path(),
                                                    QLocale(QLocale::English));
        // Short limits keep the test quick; the hostile templates outrun them by far.
        report::worker::RenderLimits limits;
        limits.time = std::chrono::seconds(3);
        limits.memoryMiB = 256;
        m_tickets->worker().setLimits(limits);
        m_items.open();
        server::OrderLine line;
        line.arinvoice_id = 7;
        line.invoice_no = u"INV-7"_s;
        line.item_name = u"Fish soup"_s;
        line.quantity = 2;
        m_items.append(line);
    }

    void hostileTemplate_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("content");
        // A failure must say this; empty: the template may also prepare (it crashed or
        // exhausted an engine in some builds only), but never takes the service down.
        QTest::addColumn<QString>("expected");
        const QString crashOrMemory =
            u"crashed the render worker|needed more than 256 MiB|took longer than 3 s"_s;
        QTest::newRow("spread of 600,000 arguments")
            << u"text"_s << ticketWith(u"Math.max(...new Array(600000).fill(0))"_s)
            << u"ran longer than|crashed the render worker|needed more than 256 MiB"_s;
        QTest::newRow("toString that never returns")
            << u"text"_s << ticketWith(u"({toString(){while(true){}}})"_s)
            // The engine's own budget stops it now; the worker's time limit is the backstop.
            << u"ran longer than|took longer than 3 s"_s;
        QTest::newRow("array of 4294967295 elements")
            << u"text"_s << ticketWith(u"new Array(4294967295).fill(0)"_s) << crashOrMemory;
        QTest::newRow("string of 512 Mi characters")
            << u"text"_s << ticketWith(u"'x'.repeat(1<<29)"_s) << crashOrMemory;
        QTest::newRow("array literal of 520,000 elements")
            << u"text"_s
            << ticketWith(u"big.length"_s,
                          u"var big = ["_s + QStringList(520000, u"0"_s).join(u',') + u"];"_s)
            << QString();
        QTest::newRow("value nested 50,000 deep")
            << u"text"_s
            << ticketWith(u"deep.length"_s,
                          u"var deep = "_s + QString(50000, u'[') + QString(50000, u']') + u';')
            << crashOrMemory + u"|ran longer than|error"_s;
        QTest::newRow("regexp of 50,000 nested groups")
            << u"text"_s
            << ticketWith(u"new RegExp('('.repeat(50000) + ')'.repeat(50000)).test('x')"_s)
            << crashOrMemory + u"|ran longer than|error"_s;
        QTest::newRow("200,000 nested proxies")
            << u"text"_s
            << ticketWith(u"(function(){var p={};for(var i=0;i<200000;i++)p=new Proxy(p,{});"
                          "return String(p.x)})()"_s)
            << crashOrMemory + u"|ran longer than|error"_s;
        QTest::newRow("setter on the engine's own object")
            << u"text"_s
            << ticketWith(u"Line"_s, u"Object.defineProperty(__k, 'Line', {set: function(v) { "
                                     "while (true) {} }, get: function() { return 1; }});"_s)
            << u"took longer than 3 s|ran longer than|error"_s;
        // Quick to prepare, but laid out only when drawn: the service would draw them for
        // many seconds, with hundreds of MiB, while the ticket's lines are locked.
        QTest::newRow("text of 12 million characters in an object that does not grow")
            << u"text"_s << ticketWith(u"'x '.repeat(6000000)"_s)
            << u"has 12000000 characters; a text can have at most 100000"_s;
        QTest::newRow("200 texts of 100,000 characters")
            << u"text"_s << manyTitles(200, u"'x '.repeat(50000)"_s) << crashOrMemory;
        QTest::newRow("pipe") << u"fifo"_s << QString() << u"not a regular file"_s;
        QTest::newRow("link to /dev/zero") << u"zero"_s << QString() << u"not a regular file"_s;
        QTest::newRow("folder") << u"folder"_s << QString() << u"is a directory"_s;
    }

    // Each fails its own ticket with a message naming the printer and the template; the next
    // ticket prints.
    void hostileTemplate()
    {
        QFETCH(QString, kind);
        QFETCH(QString, content);
        QFETCH(QString, expected);
        QFile::remove(templatePath());
        QDir(m_folder.path()).rmdir(templateFileName);
        if (kind == u"text"_s)
            writeTemplate(content);
        else if (kind == u"fifo"_s)
            QCOMPARE(::mkfifo(QFile::encodeName(templatePath()).constData(), 0600), 0);
        else if (kind == u"zero"_s)
            QVERIFY(QFile::link(u"/dev/zero"_s, templatePath()));
        else
            QVERIFY(QDir(m_folder.path()).mkdir(templateFileName));

        const int since = lastJobId();
        const std::optional<QString> failure = prepare();
        if (!failure) {
            if (!expected.isEmpty())
                QFAIL("the ticket was prepared");
            const TicketOutcome printed = print();
            QVERIFY2(printed.printed && printed.printed->jobId > 0, qPrintable(printed.failure));
            goodTicketPrints();
            return;
        }
        // What the operator reads, in the test's log.
        qInfo().noquote() << failure->section(u'\n', 0, 0);
        QVERIFY2(failure->contains(u"\"Kitchen\" was not printed"_s), qPrintable(*failure));
        QVERIFY2(failure->contains(templatePath()), qPrintable(*failure));
        const QRegularExpression pattern(expected, QRegularExpression::CaseInsensitiveOption);
        QVERIFY2(failure->contains(pattern), qPrintable(*failure));
        // Nothing of the failed ticket can be printed.
        const TicketOutcome printed = print();
        QVERIFY(!printed.printed);
        QVERIFY2(printed.failure.contains(u"\"Kitchen\" was not printed"_s),
                 qPrintable(printed.failure));
        QCOMPARE(ticketsSince(since).size(), 0);

        goodTicketPrints();
    }

    // A worker killed between tickets is replaced by a fresh one for the next ticket.
    // A ticket says which station it is for (PrinterName, the row's printer) and which printer
    // it went to (PrinterUsed): the row's printer, or the current printer when that one is not
    // installed.
    void stationVariables_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<bool>("installed");
        QTest::newRow("installed") << u"Kitchen"_s << true;
        QTest::newRow("not installed") << u"Nowhere"_s << false;
    }
    void stationVariables()
    {
        QFETCH(QString, row);
        QFETCH(bool, installed);
        writeTemplate(ticketWith(u"'for ' + PrinterName + ' on ' + PrinterUsed"_s));
        const QString current = m_printers->currentPrinter();
        const int since = lastJobId();
        const std::optional<QString> failure = prepare(row);
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
        const TicketOutcome printed = print(row);
        QVERIFY2(printed.printed, qPrintable(printed.failure));
        const QString used = installed ? row : current;
        QCOMPARE(printed.printed->printerUsed, used);
        const QList<CapturedTicket> tickets = ticketsSince(since);
        QCOMPARE(tickets.size(), 1);
        QVERIFY2(tickets[0].text.contains(u"for %1 on %2"_s.arg(row, used)),
                 qPrintable(tickets[0].text));
    }

    void workerKilledBetweenTickets()
    {
        goodTicketPrints();
        const qint64 pid = m_tickets->worker().workerProcessId();
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        // The client hears of the worker's end by signal and lets it go.
        QTRY_COMPARE_WITH_TIMEOUT(m_tickets->worker().workerProcessId(), qint64(0), 10000);
        goodTicketPrints();
        QVERIFY(m_tickets->worker().workerProcessId() > 0);
        QVERIFY(m_tickets->worker().workerProcessId() != pid);
    }

    // A render worker missing from the program folder is named as what is missing, with the
    // place it must be; the template is not blamed. Once it is back, tickets print.
    void missingWorkerIsNamed()
    {
        // A worker kept running from an earlier ticket goes first: the program is looked for
        // when a worker starts.
        if (const qint64 pid = m_tickets->worker().workerProcessId(); pid > 0) {
            QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
            QTRY_COMPARE_WITH_TIMEOUT(m_tickets->worker().workerProcessId(), qint64(0), 10000);
        }
        const QString program = m_tickets->worker().program();
        const QString missing = m_folder.filePath(u"kalvo-render-worker"_s);
        m_tickets->worker().setProgram(missing);
        const auto restore = qScopeGuard([&] { m_tickets->worker().setProgram(program); });
        writeTemplate(defaultTicket());
        const std::optional<QString> failure = prepare();
        QVERIFY(failure);
        QVERIFY2(failure->contains(u"render worker"_s) &&
                     failure->contains(QDir::toNativeSeparators(missing)) &&
                     !failure->contains(u"template"_s),
                 qPrintable(*failure));
        m_tickets->worker().setProgram(program);
        goodTicketPrints();
    }
};

QTEST_MAIN(TicketWorkerTest)
#include "tst_ticket_worker.moc"
