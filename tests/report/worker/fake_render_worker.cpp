// A render worker that misbehaves on purpose, for the client's tests. It says it is ready,
// reads one request and answers as its argument says:
//   oversize   announces a reply of nearly 4 GiB and then sends nothing
//   garbage    a reply of the allowed size that is not a reply
//   pages      a reply claiming a million pages
//   picture    a reply with a picture of 20000 x 20000 pixels and no pixels
//   notready   a first message that is not the ready message
//   silent     no reply at all
//   early      a prepared reply right behind its ready message, before any request
//   mute       no ready message at all
//   crash      aborts on the request
//   oom        ends with the exit code of a worker out of memory on the request
//   cpu        is stopped by SIGXCPU on the request, as the processor-time backstop does

#include "report/worker/WorkerProtocol.h"

#include <QFile>
#include <QThread>
#include <QtEndian>
#include <csignal>
#include <cstdlib>

using namespace kalvo::report;
using namespace kalvo::report::worker;

namespace {

QByteArray be32(quint32 v)
{
    char b[4];
    qToBigEndian(v, b);
    return QByteArray(b, 4);
}

void send(QFile& out, const QByteArray& bytes)
{
    out.write(bytes);
    out.flush();
}

bool readRequest(QFile& in)
{
    QByteArray length;
    while (length.size() < 4) {
        const QByteArray part = in.read(4 - length.size());
        if (part.isEmpty())
            return false;
        length += part;
    }
    qint64 left = qFromBigEndian<quint32>(length.constData());
    while (left > 0) {
        const QByteArray part = in.read(left);
        if (part.isEmpty())
            return false;
        left -= part.size();
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    QFile in;
    QFile out;
    in.open(0, QIODevice::ReadOnly | QIODevice::Unbuffered);
    out.open(1, QIODevice::WriteOnly | QIODevice::Unbuffered);
    if (mode == "mute") {
        // Hangs on purpose: a worker that never says it is ready.
        QThread::sleep(60);
        return 0;
    }
    if (mode == "notready") {
        send(out, frame(QByteArray("\x03hello", 6)));
        // Hangs on purpose: a worker whose ready message is not one.
        QThread::sleep(60);
        return 0;
    }
    if (mode == "early") {
        // A reply no request asked for, in the same write as the ready message.
        RenderReply reply;
        reply.status = RenderReply::Status::Prepared;
        PreparedPage page;
        page.sizeMm = QSizeF(80, 100);
        reply.pages.append(page);
        send(out, frame(encodeReady()) + frame(encodeReply(reply)));
    } else {
        send(out, frame(encodeReady()));
    }
    if (!readRequest(in))
        return 0;
    if (mode == "crash")
        std::abort();
    if (mode == "oom")
        return kExitOutOfMemory;
#ifdef SIGXCPU
    if (mode == "cpu")
        std::raise(SIGXCPU);
#endif
    if (mode == "oversize") {
        send(out, be32(0xfffffff0u));
    } else if (mode == "garbage") {
        send(out, frame(QByteArray("\x03\x00garbage that is not a reply", 30)));
    } else if (mode == "pages") {
        RenderReply reply;
        reply.status = RenderReply::Status::Prepared;
        QByteArray payload = encodeReply(reply);
        // The page count is the last four bytes of a reply without pages.
        payload.chop(4);
        payload += be32(1000000);
        payload += QByteArray(4096, '\0');
        send(out, frame(payload));
    } else if (mode == "picture") {
        RenderReply reply;
        reply.status = RenderReply::Status::Prepared;
        PreparedPage page;
        page.sizeMm = QSizeF(80, 100);
        PreparedItem item;
        item.kind = PreparedItem::Kind::Picture;
        item.rect = QRectF(0, 0, 10, 10);
        item.image = QImage(1, 1, QImage::Format_ARGB32);
        page.items.append(item);
        reply.pages.append(page);
        QByteArray payload = encodeReply(reply);
        // The 1 x 1 picture becomes 20000 x 20000 with its four bytes of pixels.
        const QByteArray small = be32(1) + be32(1) + be32(4);
        const qsizetype at = payload.lastIndexOf(small);
        payload.replace(at, small.size(), be32(20000) + be32(20000) + be32(4));
        send(out, frame(payload));
    }
    // Every mode stays until it is killed or its input closes.
    while (in.read(1).size() > 0) {
    }
    // Lingers on purpose: the client ends a worker it is done with, and does not wait for it.
    QThread::sleep(60);
    return 0;
}
