// The render worker and its client: the message protocol refuses what is malformed, the
// worker refuses template paths that are not plain files before reading them, and replies
// that are too large or lie about their contents are refused and cost only the worker.

#include "report/worker/RenderWorkerClient.h"
#include "support/ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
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

    // The designer's way: the template's bytes go to the worker, the pages come back.
    void templateInMemory()
    {
        RenderWorkerClient client;
        const RenderResult result = client.render(inMemory(defaultTicket()));
        QCOMPARE(result.pages.size(), 1);
        const QString text = allText(result.pages);
        QVERIFY2(text.contains(u"Fish soup"_s), qPrintable(text));
        QVERIFY(text.contains(u"16-Dec-2026 21:00"_s));
        QCOMPARE(result.templateData, defaultTicket());
        QVERIFY(client.workerProcessId() > 0);
        // The worker stays for the next request.
        const qint64 pid = client.workerProcessId();
        client.render(inMemory(defaultTicket()));
        QCOMPARE(client.workerProcessId(), pid);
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
            client.render(request);
            QFAIL("rendered");
        } catch (const RenderError& e) {
            QVERIFY2(e.message().contains(expected), qPrintable(e.message()));
            QCOMPARE(e.kind(), kind == u"missing"_s ? RenderError::Kind::NotFound
                                                    : RenderError::Kind::Template);
        }
        const qint64 pid = client.workerProcessId();
        QVERIFY(pid > 0);
        QVERIFY(!client.render(inMemory(defaultTicket())).pages.isEmpty());
        QCOMPARE(client.workerProcessId(), pid);
    }

    // A reply that is too large or lies about what it holds is refused; the worker is killed
    // and the next request gets a fresh one.
    void badRepliesRefused_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("expected");
        QTest::newRow("announces 4 GiB") << u"oversize"_s << u"more than the"_s;
        QTest::newRow("not a reply") << u"garbage"_s << u"reply was refused"_s;
        QTest::newRow("a million pages") << u"pages"_s << u"reply was refused"_s;
        QTest::newRow("picture without pixels") << u"picture"_s << u"reply was refused"_s;
        QTest::newRow("not ready") << u"notready"_s << u"not one this service can use"_s;
        QTest::newRow("silent") << u"silent"_s << u"took longer than 2 s"_s;
        QTest::newRow("reply before the request") << u"early"_s << u"not one this service can use"_s;
    }

    void badRepliesRefused()
    {
        QFETCH(QString, mode);
        QFETCH(QString, expected);
        RenderWorkerClient client;
        RenderLimits limits;
        limits.time = std::chrono::seconds(2);
        client.setLimits(limits);
        client.setProgram(binFile(u"fake-render-worker"_s), {mode});
        try {
            client.render(inMemory(defaultTicket()));
            QFAIL("a reply was taken");
        } catch (const RenderError& e) {
            QVERIFY2(e.message().contains(expected), qPrintable(e.message()));
        }
        QCOMPARE(client.workerProcessId(), 0);
        client.setProgram(RenderWorkerClient::defaultProgram());
        QVERIFY(!client.render(inMemory(defaultTicket())).pages.isEmpty());
    }

    // A worker program that is not there is an error naming it.
    void missingWorker()
    {
        RenderWorkerClient client;
        client.setProgram(binFile(u"no-such-worker"_s));
        try {
            client.render(inMemory(defaultTicket()));
            QFAIL("rendered");
        } catch (const RenderError& e) {
            QCOMPARE(e.kind(), RenderError::Kind::WorkerFailed);
            QVERIFY2(e.message().contains(u"no-such-worker"_s), qPrintable(e.message()));
        }
    }
};

QTEST_GUILESS_MAIN(RenderWorkerTest)
#include "tst_render_worker.moc"
