#pragma once

// What the CUPS sources share: a connection to the scheduler whose every call has a time
// limit, and the scheduler's address of a queue. Internal to this library.

#include <QByteArray>
#include <algorithm>
#include <chrono>
#include <cups/cups.h>
#include <memory>

namespace kalvo::report {

struct HttpDeleter
{
    void operator()(http_t* http) const { httpClose(http); }
};
using HttpPtr = std::unique_ptr<http_t, HttpDeleter>;

// A connection to the scheduler on which each call has answerWithin to be answered. libcups
// asks stillWaiting whenever a wait on the socket (for the answer, or for room to write) has
// lasted a slice; past the call's deadline it says no and libcups gives the call up.
class Connection
{
public:
    explicit Connection(std::chrono::milliseconds answerWithin)
        : m_answerWithin(std::max(answerWithin, std::chrono::milliseconds(1)))
    {
        // Connecting is one call as well: a remote scheduler that never accepts is given up
        // as a deaf one is.
        m_http.reset(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(),
                                  1, int(m_answerWithin.count()), nullptr));
        if (m_http) {
            // Short slices, so that a call ends soon after its deadline.
            const double slice = std::min(0.25, double(m_answerWithin.count()) / 1000);
            httpSetTimeout(m_http.get(), slice, &Connection::stillWaiting, this);
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool isOpen() const { return bool(m_http); }
    // The connection, with the clock started for one call on it.
    http_t* call()
    {
        m_deadline = std::chrono::steady_clock::now() + m_answerWithin;
        return m_http.get();
    }
    // A call was given up for want of an answer; the connection is of no more use.
    bool timedOut() const { return m_timedOut; }
    std::chrono::milliseconds answerWithin() const { return m_answerWithin; }

private:
    static int stillWaiting(http_t*, void* self)
    {
        auto* connection = static_cast<Connection*>(self);
        if (std::chrono::steady_clock::now() < connection->m_deadline)
            return 1;
        connection->m_timedOut = true;
        return 0;
    }

    std::chrono::milliseconds m_answerWithin;
    std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::now();
    bool m_timedOut = false;
    HttpPtr m_http;
};

// The queue's address at the scheduler ("ipp://host/printers/Kitchen"), with the
// scheduler's own host, so that libcups sees a request goes to the scheduler and not to a
// printer. Empty when the name makes no address.
inline QByteArray queueUri(const QByteArray& name)
{
    const char* server = cupsServer();
    const char* host = server && *server && *server != '/' ? server : "localhost";
    char uri[HTTP_MAX_URI];
    if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, host, ippPort(),
                         "/printers/%s", name.constData()) < HTTP_URI_STATUS_OK)
        return {};
    return QByteArray(uri);
}

} // namespace kalvo::report
