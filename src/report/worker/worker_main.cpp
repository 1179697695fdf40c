// kalvo-render-worker: prepares report templates for the service in a process of its own, so
// that a template that crashes the script engine, loops for ever or eats memory takes down
// only this process. It reads requests on stdin and answers on stdout (WorkerProtocol.h),
// one at a time, until stdin closes. The service sets its memory limit before it starts and
// kills it when a request outruns its time.

#include "report/worker/RenderJob.h"
#include "report/worker/WorkerProtocol.h"

#include <QFile>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#ifdef Q_OS_UNIX
#include <unistd.h>
#else
#include <fcntl.h>
#include <io.h>
#endif

using namespace kalvo::report::worker;

namespace {

[[noreturn]] void outOfMemory()
{
    static const char text[] = "kalvo-render-worker: out of memory\n";
#ifdef Q_OS_UNIX
    [[maybe_unused]] const auto n = ::write(2, text, sizeof text - 1);
    ::_exit(kExitOutOfMemory);
#else
    ::_write(2, text, sizeof text - 1);
    ::_exit(kExitOutOfMemory);
#endif
}

// Qt reports a failed allocation of its own containers by throwing std::bad_alloc itself,
// past any new-handler; uncaught, it ends here.
[[noreturn]] void terminated()
{
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc&) {
            outOfMemory();
        } catch (...) {
        }
    }
    std::abort();
}

bool readExactly(QFile& in, char* data, qint64 size)
{
    qint64 got = 0;
    while (got < size) {
        const qint64 n = in.read(data + got, size - got);
        if (n <= 0)
            return false;
        got += n;
    }
    return true;
}

// One request's payload; false at the end of input.
bool readRequest(QFile& in, QByteArray& payload)
{
    QByteArray buffer(4, Qt::Uninitialized);
    if (!readExactly(in, buffer.data(), 4))
        return false;
    QByteArray unused;
    // Only the length is checked here; the payload is read once it is known to be allowed.
    try {
        takeFrame(buffer, kMaxRequestBytes, unused);
    } catch (const ProtocolError&) {
        std::_Exit(kExitProtocol);
    }
    const quint32 length = (quint32(quint8(buffer[0])) << 24) | (quint32(quint8(buffer[1])) << 16) |
                           (quint32(quint8(buffer[2])) << 8) | quint32(quint8(buffer[3]));
    payload = QByteArray(qsizetype(length), Qt::Uninitialized);
    return readExactly(in, payload.data(), length);
}

bool writeFrame(QFile& out, const QByteArray& payload)
{
    const QByteArray bytes = frame(payload);
    return out.write(bytes) == bytes.size() && out.flush();
}

} // namespace

int main(int argc, char** argv)
{
    std::set_new_handler(outOfMemory);
    std::set_terminate(terminated);
    // No window is ever shown; fonts come from fontconfig as in the service.
    qputenv("QT_QPA_PLATFORM", "offscreen");

    // The replies get a descriptor of their own and stdout becomes stderr: nothing printed
    // by a library can slip into the message stream.
#ifdef Q_OS_UNIX
    const int replyFd = ::dup(1);
    ::dup2(2, 1);
#else
    ::_setmode(0, _O_BINARY);
    ::_setmode(1, _O_BINARY);
    const int replyFd = ::_dup(1);
    ::_dup2(2, 1);
#endif

    QGuiApplication app(argc, argv);
    QFile in;
    QFile out;
    if (!in.open(0, QIODevice::ReadOnly | QIODevice::Unbuffered) ||
        !out.open(replyFd, QIODevice::WriteOnly | QIODevice::Unbuffered))
        return kExitProtocol;
    if (!writeFrame(out, encodeReady()))
        return kExitProtocol;

    QByteArray payload;
    while (readRequest(in, payload)) {
        RenderRequest request;
        try {
            request = decodeRequest(payload);
        } catch (const ProtocolError&) {
            return kExitProtocol;
        }
        payload.clear();
        limitProcessorTime(request.cpuSeconds);
        RenderReply reply = serveRequest(request);
        QByteArray answer = encodeReply(reply);
        if (quint32(answer.size()) > kMaxReplyBytes) {
            RenderReply tooLarge;
            tooLarge.status = RenderReply::Status::Failed;
            tooLarge.message = QStringLiteral("The prepared pages take more than %1 MiB.")
                                   .arg(kMaxReplyBytes >> 20);
            answer = encodeReply(tooLarge);
        }
        if (!writeFrame(out, answer))
            return kExitProtocol;
    }
    return 0;
}
