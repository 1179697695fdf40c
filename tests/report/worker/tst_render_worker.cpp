// The render worker and its client: the message protocol refuses what is malformed, the
// worker refuses template paths that are not plain files before reading them, and replies
// that are too large or lie about their contents are refused and cost only the worker. The
// client's request answers from the event loop, once, and never after it was given up.

#include "report/worker/RenderWorkerClient.h"
#include "support/RenderWait.h"
#include "support/ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#endif

using namespace kalvo;
using namespace kalvo::report;
using namespace kalvo::report::worker;
using namespace Qt::StringLiterals;

namespace {

QByteArray defaultTicket()
{
    QFile file(test::sourceFile(u"resources/KitchenOrder.fr3"_s));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

Table orderItems()
{
    Table table;
    table.name = u"OrderItem"_s;
    table.fields = {u"item_name"_s,   u"quantity"_s, u"arinvoice_id"_s, u"invoice_no"_s,
                    u"description"_s, u"room_no"_s,  u"guest_name"_s,   u"salesman_name"_s};
    table.rows = {{u"Fish soup"_s, 2.0, 7, u"INV-7"_s}, {u"Tea"_s, 1.0, 7, u"INV-7"_s}};
    return table;
}

RenderRequest inMemory(const QByteArray& data)
{
    RenderRequest request;
    request.templatePath = u"KitchenOrder.fr3"_s;
    request.hasData = true;
    request.templateData = data;
    request.datasets = {orderItems()};
    request.variables = {{u"PrintTime"_s, u"'16-Dec-2026 21:00'"_s}};
    request.printerName = u"Kitchen"_s;
    return request;
}

QString allText(const QList<PreparedPage>& pages)
{
    QStringList texts;
    for (const PreparedPage& page : pages) {
        for (const PreparedItem& item : page.items)
            texts << item.text;
    }
    return texts.join(u'\n');
}

QString binFile(const QString& name)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

// Collects what a request's `done` hears. Declared before the client it listens to, so that
// the client (whose destruction drops `done`) goes first.
struct Answers
{
    int calls = 0;
    std::optional<RenderOutcome> last;
    std::function<void(RenderOutcome)> sink()
    {
        return [this](RenderOutcome outcome) {
            ++calls;
            last = std::move(outcome);
        };
    }
};

// One request either way; nothing when the asynchronous one answered inside render() or not
// within the time.
std::optional<RenderOutcome> outcomeOf(RenderWorkerClient& client, const RenderRequest& request,
                                       bool async)
{
    if (!async) {
        try {
            return RenderOutcome{kalvo::test::renderAndWait(client, request), std::nullopt};
        } catch (const RenderError& e) {
            return RenderOutcome{std::nullopt, e};
        }
    }
    Answers answers;
    client.render(request, answers.sink());
    if (answers.calls > 0)
        return std::nullopt;
    const bool answered = QTest::qWaitFor([&] { return answers.calls > 0; }, 60000);
    // `done` must not outlive `answers`.
    if (!answered)
        client.cancel();
    return answers.calls == 1 ? answers.last : std::nullopt;
}

} // namespace

class RenderWorkerTest : public QObject
{
    Q_OBJECT

private slots:
    // Every kind of item, a band and a picture survive the trip; every shorter payload and a
    // longer one are refused.
    void replyRoundTripAndTruncation()
    {
        QImage picture(3, 2, QImage::Format_ARGB32);
        picture.fill(Qt::transparent);
        picture.setPixel(2, 1, qRgba(10, 20, 30, 255));
        PreparedPage page;
        page.sizeMm = QSizeF(80, 123.5);
        for (int kind = 0; kind <= int(PreparedItem::Kind::Picture); ++kind) {
            PreparedItem item;
            item.kind = PreparedItem::Kind(kind);
            item.objectName = u"Item%1"_s.arg(kind);
            item.rect = QRectF(1.5, 2.25 * kind, 70, 6);
            item.text = u"Soupe à l'oignon ✓"_s;
            item.font.bold = true;
            item.font.pointSize = 13;
            item.hAlign = HAlign::Right;
            item.vAlign = VAlign::Center;
            item.fill = kind == 2 ? QColor(Qt::red) : QColor();
            item.lineWidth = 0.4;
            if (item.kind == PreparedItem::Kind::Picture)
                item.image = picture;
            page.items.append(item);
        }
        page.bands.append({u"OrderLine"_s, BandKind::MasterData, 14.5, 12});
        RenderReply reply;
        reply.status = RenderReply::Status::Prepared;
        reply.templateData = "<kalvoReport/>";
        reply.fileName = u"/srv/KitchenOrder.fr3"_s;
        reply.pages = {page, page};

        const QByteArray payload = encodeReply(reply);
        const RenderReply back = decodeReply(payload);
        QCOMPARE(back.pages.size(), 2);
        QCOMPARE(back.fileName, reply.fileName);
        QCOMPARE(back.templateData, reply.templateData);
        const PreparedPage& p = back.pages[1];
        QCOMPARE(p.sizeMm, page.sizeMm);
        QCOMPARE(p.items.size(), page.items.size());
        for (qsizetype i = 0; i < p.items.size(); ++i) {
            QCOMPARE(p.items[i].kind, page.items[i].kind);
            QCOMPARE(p.items[i].rect, page.items[i].rect);
            QCOMPARE(p.items[i].text, page.items[i].text);
            QCOMPARE(p.items[i].font, page.items[i].font);
            QCOMPARE(p.items[i].hAlign, HAlign::Right);
            QCOMPARE(p.items[i].fill, page.items[i].fill);
            QCOMPARE(p.items[i].lineWidth, 0.4);
        }
        QCOMPARE(p.items.last().image.size(), QSize(3, 2));
        QCOMPARE(p.items.last().image.pixel(2, 1), qRgba(10, 20, 30, 255));
        QCOMPARE(p.bands.size(), 1);
        QCOMPARE(p.bands[0].top, 14.5);

        for (qsizetype n = 0; n < payload.size(); ++n)
            QVERIFY_THROWS_EXCEPTION(ProtocolError, decodeReply(payload.left(n)));
        QVERIFY_THROWS_EXCEPTION(ProtocolError, decodeReply(payload + '\0'));
    }

    // A text is taken up to its limit, not one character beyond.
    void replyTextLengthBounded()
    {
        PreparedItem item;
        item.text = QString(kMaxItemTextLength, u'x');
        PreparedPage page;
        page.sizeMm = QSizeF(80, 100);
        page.items = {item};
        RenderReply reply;
        reply.status = RenderReply::Status::Prepared;
        reply.pages = {page};
        QCOMPARE(decodeReply(encodeReply(reply)).pages[0].items[0].text.size(),
                 kMaxItemTextLength);
        reply.pages[0].items[0].text += u'x';
        QVERIFY_THROWS_EXCEPTION(ProtocolError, decodeReply(encodeReply(reply)));
    }

    // A frame longer than allowed is refused from its four length bytes alone.
    void frameLengthCheckedFirst()
    {
        QByteArray buffer = frame(QByteArray(100, 'x'));
        QByteArray payload;
        QByteArray partial = buffer.left(50);
        QVERIFY(!takeFrame(partial, 100, payload));
        QVERIFY(takeFrame(buffer, 100, payload));
        QCOMPARE(payload, QByteArray(100, 'x'));
        QVERIFY(buffer.isEmpty());
        QByteArray claim = frame(QByteArray(101, 'x')).left(4);
        QVERIFY_THROWS_EXCEPTION(ProtocolError, takeFrame(claim, 100, payload));
    }

    // The designer's way: the template's bytes go to the worker, the pages come back; the
    // worker stays for the next request.
    void templateInMemory()
    {
        RenderWorkerClient client;
        const RenderResult result =
            kalvo::test::renderAndWait(client, inMemory(defaultTicket()));
        QCOMPARE(result.pages.size(), 1);
        const QString text = allText(result.pages);
        QVERIFY2(text.contains(u"Fish soup"_s), qPrintable(text));
        QVERIFY(text.contains(u"16-Dec-2026 21:00"_s));
        QCOMPARE(result.templateData, defaultTicket());
        QVERIFY(client.workerProcessId() > 0);
        const qint64 pid = client.workerProcessId();
        kalvo::test::renderAndWait(client, inMemory(defaultTicket()));
        QCOMPARE(client.workerProcessId(), pid);
    }

    // The asynchronous request: busy until `done` runs, once, from the event loop, with the
    // pages; by then the client is idle and the worker is kept.
    void asynchronousReply()
    {
        Answers answers;
        RenderWorkerClient client;
        bool idleInDone = false;
        client.render(inMemory(defaultTicket()), [&](RenderOutcome outcome) {
            idleInDone = !client.busy();
            answers.sink()(std::move(outcome));
        });
        QCOMPARE(answers.calls, 0);
        QVERIFY(client.busy());
        QTRY_COMPARE_WITH_TIMEOUT(answers.calls, 1, 30000);
        QVERIFY(idleInDone);
        QVERIFY(!client.busy());
        QVERIFY(!answers.last->error);
        QVERIFY(allText(answers.last->result->pages).contains(u"Fish soup"_s));
        const qint64 pid = client.workerProcessId();
        QVERIFY(pid > 0);

        // Another request on the same worker; the first `done` is not heard from again.
        Answers second;
        client.render(inMemory(defaultTicket()), second.sink());
        QTRY_COMPARE_WITH_TIMEOUT(second.calls, 1, 30000);
        QVERIFY(second.last->result);
        QCOMPARE(client.workerProcessId(), pid);
        QCOMPARE(answers.calls, 1);
    }

    // One request at a time: another while one runs is refused at once, and the one
    // running still answers.
    void secondRequestWhileBusyRefused()
    {
        Answers answers;
        Answers refused;
        RenderWorkerClient client;
        client.render(inMemory(defaultTicket()), answers.sink());
        QVERIFY_THROWS_EXCEPTION(kalvo::Error,
                                 client.render(inMemory(defaultTicket()), refused.sink()));
        QVERIFY_THROWS_EXCEPTION(kalvo::Error,
                                 kalvo::test::renderAndWait(client, inMemory(defaultTicket())));
        QVERIFY(client.busy());
        QTRY_COMPARE_WITH_TIMEOUT(answers.calls, 1, 30000);
        QVERIFY(answers.last->result);
        QCOMPARE(refused.calls, 0);
    }

    // Paths that are no template file are refused before anything is read, without waiting
    // on a pipe or reading a device; the worker answers the next request.
    void templatePathsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("missing") << u"missing"_s << u"does not exist"_s;
        QTest::newRow("folder") << u"folder"_s << u"is a directory"_s;
        QTest::newRow("too large") << u"large"_s << u"larger than 16 MiB"_s;
#ifdef Q_OS_UNIX
        QTest::newRow("pipe") << u"fifo"_s << u"not a regular file"_s;
        QTest::newRow("link to /dev/zero") << u"zero"_s << u"not a regular file"_s;
#endif
    }

    void templatePathsRefused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"KitchenOrder.fr3"_s);
        if (kind == u"folder"_s) {
            QVERIFY(QDir(dir.path()).mkdir(u"KitchenOrder.fr3"_s));
        } else if (kind == u"large"_s) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(kMaxTemplateBytes + 1));
#ifdef Q_OS_UNIX
        } else if (kind == u"fifo"_s) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == u"zero"_s) {
            QVERIFY(QFile::link(u"/dev/zero"_s, path));
#endif
        }
        RenderWorkerClient client;
        RenderLimits limits;
        limits.time = std::chrono::seconds(20);
        client.setLimits(limits);
        RenderRequest request = inMemory({});
        request.hasData = false;
        request.templatePath = path;
        try {
            kalvo::test::renderAndWait(client, request);
            QFAIL("rendered");
        } catch (const RenderError& e) {
            QVERIFY2(e.message().contains(expected), qPrintable(e.message()));
            QCOMPARE(e.kind(), kind == u"missing"_s ? RenderError::Kind::NotFound
                                                    : RenderError::Kind::Template);
        }
        const qint64 pid = client.workerProcessId();
        QVERIFY(pid > 0);
        QVERIFY(!kalvo::test::renderAndWait(client, inMemory(defaultTicket())).pages.isEmpty());
        QCOMPARE(client.workerProcessId(), pid);
    }

    // A reply that is too large or lies about what it holds, a worker that never gets ready
    // or never answers: refused either way the request is made; the worker is killed and the
    // next request gets a fresh one.
    void badRepliesRefused_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<RenderError::Kind>("kind");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("async");
        const struct
        {
            const char* name;
            QString mode;
            RenderError::Kind kind;
            QString expected;
        } rows[] = {
            {"announces 4 GiB", u"oversize"_s, RenderError::Kind::WorkerFailed, u"more than the"_s},
            {"not a reply", u"garbage"_s, RenderError::Kind::WorkerFailed, u"reply was refused"_s},
            {"a million pages", u"pages"_s, RenderError::Kind::WorkerFailed,
             u"reply was refused"_s},
            {"picture without pixels", u"picture"_s, RenderError::Kind::WorkerFailed,
             u"reply was refused"_s},
            {"not ready", u"notready"_s, RenderError::Kind::WorkerFailed,
             u"not one this service can use"_s},
            {"never ready", u"mute"_s, RenderError::Kind::WorkerFailed,
             u"did not start within 2 s"_s},
            {"silent", u"silent"_s, RenderError::Kind::TimedOut, u"took longer than 2 s"_s},
            {"reply before the request", u"early"_s, RenderError::Kind::WorkerFailed,
             u"not one this service can use"_s},
        };
        for (const bool async : {false, true}) {
            for (const auto& row : rows)
                QTest::addRow("%s, %s", row.name, async ? "asynchronous" : "waited on a loop of its own")
                    << row.mode << row.kind << row.expected << async;
        }
    }

    void badRepliesRefused()
    {
        QFETCH(QString, mode);
        QFETCH(RenderError::Kind, kind);
        QFETCH(QString, expected);
        QFETCH(bool, async);
        RenderWorkerClient client;
        RenderLimits limits;
        limits.time = std::chrono::seconds(2);
        limits.startTime = std::chrono::seconds(2);
        client.setLimits(limits);
        client.setProgram(binFile(u"fake-render-worker"_s), {mode});
        const std::optional<RenderOutcome> outcome =
            outcomeOf(client, inMemory(defaultTicket()), async);
        QVERIFY(outcome);
        QVERIFY2(outcome->error, "a reply was taken");
        QVERIFY2(outcome->error->message().contains(expected),
                 qPrintable(outcome->error->message()));
        QCOMPARE(outcome->error->kind(), kind);
        QCOMPARE(client.workerProcessId(), 0);
        QVERIFY(!client.busy());
        client.setProgram(RenderWorkerClient::defaultProgram());
        const std::optional<RenderOutcome> next =
            outcomeOf(client, inMemory(defaultTicket()), async);
        QVERIFY(next && next->result);
        QVERIFY(!next->result->pages.isEmpty());
    }

    // A worker that dies on the request is reported by how it died, and the next request
    // gets a fresh worker.
    void workerDiesOnTheRequest_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<RenderError::Kind>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("crash") << u"crash"_s << RenderError::Kind::Crashed
                               << u"Preparing the report crashed the render worker"_s;
        QTest::newRow("out of memory")
            << u"oom"_s << RenderError::Kind::OutOfMemory << u"needed more than 384 MiB"_s;
#ifdef SIGXCPU
        QTest::newRow("processor time")
            << u"cpu"_s << RenderError::Kind::TimedOut << u"used more processor time"_s;
#endif
    }

    void workerDiesOnTheRequest()
    {
        QFETCH(QString, mode);
        QFETCH(RenderError::Kind, kind);
        QFETCH(QString, expected);
        Answers answers;
        RenderWorkerClient client;
        client.setProgram(binFile(u"fake-render-worker"_s), {mode});
        client.render(inMemory(defaultTicket()), answers.sink());
        QTRY_COMPARE_WITH_TIMEOUT(answers.calls, 1, 30000);
        QVERIFY(answers.last->error);
        QCOMPARE(answers.last->error->kind(), kind);
        QVERIFY2(answers.last->error->message().contains(expected),
                 qPrintable(answers.last->error->message()));
        QCOMPARE(client.workerProcessId(), 0);

        client.setProgram(RenderWorkerClient::defaultProgram());
        Answers next;
        client.render(inMemory(defaultTicket()), next.sink());
        QTRY_COMPARE_WITH_TIMEOUT(next.calls, 1, 30000);
        QVERIFY(next.last->result);
        QCOMPARE(answers.calls, 1);
    }

    // A request cancelled, or whose client is destroyed, never answers: not even by the
    // time a request begun after it, with the same deadline, has timed out. A cancelled
    // client takes the next request on a fresh worker.
    void abandonedRequestNeverAnswers_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("cancelled") << false;
        QTest::newRow("client destroyed") << true;
    }

    void abandonedRequestNeverAnswers()
    {
        QFETCH(bool, destroy);
        RenderLimits limits;
        limits.time = std::chrono::seconds(1);
        Answers abandoned;
        auto client = std::make_unique<RenderWorkerClient>();
        client->setLimits(limits);
        client->setProgram(binFile(u"fake-render-worker"_s), {u"silent"_s});
        client->render(inMemory(defaultTicket()), abandoned.sink());
        if (destroy) {
            client.reset();
        } else {
            client->cancel();
            QVERIFY(!client->busy());
            QCOMPARE(client->workerProcessId(), 0);
        }

        Answers later;
        RenderWorkerClient other;
        other.setLimits(limits);
        other.setProgram(binFile(u"fake-render-worker"_s), {u"silent"_s});
        other.render(inMemory(defaultTicket()), later.sink());
        QTRY_COMPARE_WITH_TIMEOUT(later.calls, 1, 30000);
        QCOMPARE(later.last->error->kind(), RenderError::Kind::TimedOut);
        QCOMPARE(abandoned.calls, 0);

        if (client) {
            client->setProgram(RenderWorkerClient::defaultProgram());
            Answers next;
            client->render(inMemory(defaultTicket()), next.sink());
            QTRY_COMPARE_WITH_TIMEOUT(next.calls, 1, 30000);
            QVERIFY(next.last->result);
            QCOMPARE(abandoned.calls, 0);
        }
    }

    // `done` may destroy the client: nothing touches it afterwards and its worker ends.
    void clientDestroyedInsideDone()
    {
        auto* client = new RenderWorkerClient;
        qint64 pid = 0;
        bool ran = false;
        client->render(inMemory(defaultTicket()), [&](RenderOutcome outcome) {
            QVERIFY(outcome.result);
            pid = client->workerProcessId();
            delete client;
            ran = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(ran, 30000);
        QVERIFY(pid > 0);
#ifdef Q_OS_UNIX
        QCOMPARE(::kill(pid_t(pid), 0), -1);
        QCOMPARE(errno, ESRCH);
#endif
    }

    // `done` may start the next request on the same client and worker.
    void nextRequestStartedInsideDone()
    {
        Answers second;
        RenderWorkerClient client;
        qint64 firstPid = 0;
        bool startedNext = false;
        client.render(inMemory(defaultTicket()), [&](RenderOutcome outcome) {
            QVERIFY(outcome.result);
            firstPid = client.workerProcessId();
            RenderRequest request = inMemory(defaultTicket());
            request.datasets[0].rows[0][0] = u"Nasi goreng"_s;
            client.render(request, second.sink());
            startedNext = second.calls == 0 && client.busy();
        });
        QTRY_COMPARE_WITH_TIMEOUT(second.calls, 1, 30000);
        QVERIFY(startedNext);
        QVERIFY(second.last->result);
        QVERIFY(allText(second.last->result->pages).contains(u"Nasi goreng"_s));
        QCOMPARE(client.workerProcessId(), firstPid);
    }

    // A worker program that is not there is an error naming it, heard from the event loop
    // although it is known at once.
    void missingWorker()
    {
        Answers answers;
        RenderWorkerClient client;
        client.setProgram(binFile(u"no-such-worker"_s));
        client.render(inMemory(defaultTicket()), answers.sink());
        QCOMPARE(answers.calls, 0);
        QTRY_COMPARE(answers.calls, 1);
        QCOMPARE(answers.last->error->kind(), RenderError::Kind::WorkerFailed);
        QVERIFY2(answers.last->error->message().contains(u"no-such-worker"_s),
                 qPrintable(answers.last->error->message()));
        try {
            kalvo::test::renderAndWait(client, inMemory(defaultTicket()));
            QFAIL("rendered");
        } catch (const RenderError& e) {
            QCOMPARE(e.kind(), RenderError::Kind::WorkerFailed);
            QVERIFY2(e.message().contains(u"no-such-worker"_s), qPrintable(e.message()));
        }
    }
};

QTEST_GUILESS_MAIN(RenderWorkerTest)
#include "tst_render_worker.moc"
