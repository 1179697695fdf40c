/*
 * Runs SQL statements over one libpq link, either blocking in execute() or driven by the Qt event
 * loop after send(). A sent statement waits in m_queue, moves to m_onWire, is flushed and read
 * through socket notifiers, and ends in finishStatement(), which answers its caller and starts the
 * next one. Both paths turn a failure into a ServerError in statementFailure(), which also closes
 * a broken link before any handler runs. They share m_conn, so execute() refuses to run while a
 * sent statement is on the wire.
 */
#include "server/ServerConnection.h"

#include "common/SecretMask.h"
#include "common/TextDecoding.h"
#include "server/ConnectionInternals.h"
#include "server/Statements.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <libpq-fe.h>
#include <utility>
#include <vector>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX // std::min and std::max below, not the macros of windows.h
#endif
#include <winsock2.h>
#else
#include <cerrno>
#include <poll.h>
#endif

namespace kalvo::server {

using detail::pollSocket;
using detail::textOf;

namespace detail {
void PgConnDeleter::operator()(pg_conn* conn) const noexcept
{
    PQfinish(conn);
}
void PgResultDeleter::operator()(pg_result* result) const noexcept
{
    PQclear(result);
}
} // namespace detail

namespace {

// Statement parameters as libpq's four parallel arrays. The values point into the params,
// which must outlive this.
struct WireParams
{
    explicit WireParams(std::span<const detail::StatementParam> params)
    {
        for (const auto& p : params) {
            types.push_back(p.typeOid);
            values.push_back(p.value.constData());
            // libpq uses the length only for binary values; a text value is read up to its
            // terminating NUL.
            lengths.push_back(static_cast<int>(p.value.size()));
            formats.push_back(p.binary ? 1 : 0);
        }
    }
    std::vector<Oid> types;
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
};

// A null result gives an empty string, as does a field the server did not send, so callers can
// test isEmpty() for both.
QString resultField(const PGresult* result, int code)
{
    return result ? textOf(PQresultErrorField(result, code)) : QString();
}

// The link is gone, or the server is about to drop it: class 08 (connection exception),
// 57P01 admin shutdown, 57P02 crash shutdown, 57P03 cannot connect now, or a report that
// ends the session.
bool breaksLink(const QString& sqlState, const QString& severity)
{
    return sqlState.startsWith(QLatin1String("08")) || sqlState == QLatin1String("57P01") ||
           sqlState == QLatin1String("57P02") || sqlState == QLatin1String("57P03") ||
           severity == QLatin1String("FATAL") || severity == QLatin1String("PANIC");
}

QString scrubbed(const QString& text, const QString& password)
{
    return maskSecret(text, password);
}

} // namespace

namespace {

// The clamp makes the value fit the int that poll takes. A deadline that never expires reports -1
// and so comes out as 0, which pollSocket() treats as already passed.
qint64 remainingMs(const QDeadlineTimer& deadline)
{
    return std::clamp<qint64>(deadline.remainingTime(), 0, INT_MAX);
}

} // namespace

QString detail::textOf(const char* text)
{
    // libpq's messages end in a line break and may span lines; simplified() folds each run of
    // whitespace into one space, so "FATAL:  x\n" becomes "FATAL: x".
    return text ? decodeUtf8OrWindows1252(text).simplified() : QString();
}

// Returns false only when the deadline has passed. True means that the caller should go on to
// libpq, which then either reads data or finds and reports the socket's error itself.
bool detail::pollSocket(int fd, bool forWrite, const QDeadlineTimer& deadline)
{
    for (;;) {
        const qint64 remaining = remainingMs(deadline);
        if (remaining == 0)
            return false;
#ifdef Q_OS_WIN
        WSAPOLLFD p{};
        p.fd = static_cast<SOCKET>(fd);
        p.events = forWrite ? POLLWRNORM : POLLRDNORM;
        const int n = WSAPoll(&p, 1, static_cast<INT>(remaining));
        if (n == SOCKET_ERROR)
            return true;
#else
        pollfd p{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
        const int n = ::poll(&p, 1, static_cast<int>(remaining));
        // A signal cut the wait short; the next round waits only for the time still left, so
        // interruptions don't extend the deadline.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return true;
#endif
        // A hang-up or socket error also counts here. With n == 0 the loop goes round once more
        // and the deadline check at its top ends it.
        if (n > 0)
            return true;
    }
}

ServerConnection::ServerConnection() : m_context(std::make_unique<QObject>()) {}

ServerConnection::~ServerConnection()
{
    if (m_attempt)
        abandonAttempt();
    // The notifiers let go of the socket before libpq closes it; queued calls die with the
    // context, so no caller hears from a connection that is gone.
    m_readNotifier.reset();
    m_writeNotifier.reset();
    m_context.reset();
}

void ServerConnection::later(std::function<void()> f)
{
    // The queued connection posts the call even when the caller is already on the context's
    // thread, so f runs after the current call has returned to the event loop.
    QMetaObject::invokeMethod(m_context.get(), std::move(f), Qt::QueuedConnection);
}

bool ServerConnection::connected() const noexcept
{
    // Tells only whether a link is held. One that the server has dropped still counts as connected
    // until a read or a statement notices it.
    return m_conn != nullptr;
}

void ServerConnection::close()
{
    // During a connect there is no finished link to close, so the after-disconnect handler is not
    // run.
    if (m_attempt) {
        abandonAttempt();
        return;
    }
    if (!m_conn)
        return;
    dropLink();
    if (m_afterDisconnect)
        m_afterDisconnect(*this);
}

// Common end of the link for close() and for broken links. It runs no handler itself and only
// queues the replies for unanswered statements, so those callers find connected() already false
// unless something has reconnected by then.
void ServerConnection::dropLink() noexcept
{
    if (m_answerTimer)
        m_answerTimer->stop();
    // The notifiers must go before m_conn: PQfinish closes the descriptor they watch, and the
    // system may hand the same number to another socket.
    m_readNotifier.reset();
    m_writeNotifier.reset();
    m_conn.reset();
    ++m_closeCount;
    m_onWireResult.reset();
    if (m_onWire || !m_queue.empty()) {
        const ServerError closed(ServerErrorKind::LinkBroken,
                                 QStringLiteral("The connection to the server was closed before "
                                                "the statement was answered."));
        try {
            failQueued(closed);
        } catch (...) {
            // Out of memory while queueing the replies: their callers are not told, and the
            // link is gone all the same.
        }
    }
}

void ServerConnection::failQueued(const ServerError& e)
{
    std::vector<detail::PendingStatement> failed;
    // The statement on the wire goes first and the queue follows, so the replies arrive in the
    // order in which the statements were sent.
    if (m_onWire)
        failed.push_back(std::move(*std::exchange(m_onWire, nullptr)));
    for (detail::PendingStatement& pending : m_queue)
        failed.push_back(std::move(pending));
    m_queue.clear();
    for (detail::PendingStatement& pending : failed) {
        later([done = std::move(pending.done), e] {
            if (done)
                done(Reply{nullptr, e});
        });
    }
}

std::size_t ServerConnection::pendingStatements() const noexcept
{
    return m_queue.size() + (m_onWire ? 1 : 0);
}

void ServerConnection::send(const QString& sql, std::vector<detail::StatementParam> params,
                            ReplyHandler done, bool binaryResult)
{
    detail::PendingStatement pending{sql.toUtf8(), std::move(params), binaryResult,
                                     std::move(done)};
    // The refusal is posted rather than delivered here, and it does not run the error handler.
    if (!m_conn) {
        later([done = std::move(pending.done)] {
            if (done)
                done(Reply{nullptr, ServerError(ServerErrorKind::LinkBroken,
                                                QStringLiteral("There is no connection to the "
                                                               "server."))});
        });
        return;
    }
    m_queue.push_back(std::move(pending));
    if (!m_onWire)
        startNextStatement();
}

void ServerConnection::startNextStatement()
{
    // Calling this at any time is harmless: it does nothing while a statement is on the wire, the
    // queue is empty or the link is closed. finishStatement() relies on that after callbacks that
    // may have changed all three.
    if (m_onWire || m_queue.empty() || !m_conn)
        return;
    m_onWire = std::make_unique<detail::PendingStatement>(std::move(m_queue.front()));
    m_queue.pop_front();
    PGconn* conn = m_conn.get();
    // Created once per link, on its first sent statement. dropLink() deletes them, so a later link
    // gets notifiers for its own socket.
    if (!m_readNotifier) {
        const auto fd = static_cast<qintptr>(PQsocket(conn));
        m_readNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(m_readNotifier.get(), &QSocketNotifier::activated, m_context.get(),
                         [this] { onSocketReadable(); });
        m_writeNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        // A socket can nearly always take data, so an enabled write notifier would fire without
        // pause; onSocketWritable() enables it only while output is left over.
        m_writeNotifier->setEnabled(false);
        QObject::connect(m_writeNotifier.get(), &QSocketNotifier::activated, m_context.get(),
                         [this] { onSocketWritable(); });
    }
    // Never a blocking write on the window's thread: what the socket does not take now goes
    // out when it says it can.
    PQsetnonblocking(conn, 1);
    // Built from m_onWire's params, not the queue's, because the pointers must stay valid during
    // the send call. libpq copies the values into its own buffer there.
    const WireParams wire(m_onWire->params);
    if (PQsendQueryParams(conn, m_onWire->sql.constData(),
                          static_cast<int>(m_onWire->params.size()), wire.types.data(),
                          wire.values.data(), wire.lengths.data(), wire.formats.data(),
                          m_onWire->binaryResult ? 1 : 0) != 1) {
        // A statement that cannot even be handed to libpq is treated as a lost link, which closes
        // the connection and fails the rest of the queue.
        finishStatement(nullptr, true);
        return;
    }
    m_readNotifier->setEnabled(true);
    // A server process that stopped (not its machine) still acknowledges every packet, so
    // neither keepalives nor the TCP time-out would ever end the wait: our own deadline does.
    if (!m_answerTimer) {
        m_answerTimer = std::make_unique<QTimer>();
        m_answerTimer->setSingleShot(true);
        QObject::connect(m_answerTimer.get(), &QTimer::timeout, m_context.get(), [this] {
            if (!m_onWire)
                return;
            // Must be set before finishStatement(), since statementFailure() reads the flag to
            // word the error.
            m_answerLate = true;
            finishStatement(nullptr, true);
        });
    }
    // The time counts from here, not from send(), so waiting in the queue uses none of it. It is
    // not restarted when part of the answer arrives.
    m_answerTimer->start(static_cast<int>(std::clamp<qint64>(m_answerTimeout.count(), 0, INT_MAX)));
    // Pushes the first bytes out at once and lets the result decide whether the write notifier is
    // needed.
    onSocketWritable();
}

void ServerConnection::onSocketWritable()
{
    if (!m_conn || !m_onWire)
        return;
    const int flushed = PQflush(m_conn.get());
    if (flushed < 0) {
        finishStatement(nullptr, true);
        return;
    }
    // PQflush returns 1 while data remains in its buffer and 0 once everything is sent, so the
    // notifier switches itself off after the last byte.
    m_writeNotifier->setEnabled(flushed == 1);
}

void ServerConnection::onSocketReadable()
{
    if (!m_conn)
        return;
    PGconn* conn = m_conn.get();
    if (PQconsumeInput(conn) != 1) {
        if (m_onWire) {
            // A result that already arrived goes along, because it may hold the server's own
            // reason for ending the session.
            finishStatement(std::move(m_onWireResult), true);
        } else {
            // The server closed an idle link (a restart, a terminated backend).
            const ServerError lost(
                ServerErrorKind::LinkBroken,
                QStringLiteral("The connection to the server was lost: %1")
                    .arg(withoutPassword(textOf(PQerrorMessage(conn)))));
            // The error text had to be copied before this, as dropLink() frees the connection that
            // owns it. Reporting comes after, so the handler sees a closed connection.
            dropLink();
            report(lost);
        }
        return;
    }
    if (!m_onWire) {
        // Between statements only a notice or a parameter change can come; libpq keeps them.
        return;
    }
    // PQgetResult blocks when libpq is busy, so it is called only once a result is complete. Its
    // null return marks the end of the statement and frees the link for the next one.
    while (PQisBusy(conn) == 0) {
        detail::PgResultPtr result(PQgetResult(conn));
        if (!result) {
            finishStatement(std::move(m_onWireResult), PQstatus(conn) == CONNECTION_BAD);
            return;
        }
        // The first result that failed is the one to report; otherwise the last one.
        const bool keptFailed =
            m_onWireResult && PQresultStatus(m_onWireResult.get()) != PGRES_TUPLES_OK &&
            PQresultStatus(m_onWireResult.get()) != PGRES_COMMAND_OK;
        if (!keptFailed)
            m_onWireResult = std::move(result);
    }
    // No null result may ever come on a dead link, so the statement is ended here.
    if (PQstatus(conn) == CONNECTION_BAD)
        finishStatement(std::move(m_onWireResult), true);
}

void ServerConnection::finishStatement(detail::PgResultPtr result, bool linkLost)
{
    // Taken out of m_onWire first: otherwise dropLink(), reached through statementFailure(), would
    // queue a second reply for the same statement, and a callback could not start a new one.
    std::unique_ptr<detail::PendingStatement> done = std::move(m_onWire);
    if (m_answerTimer)
        m_answerTimer->stop();
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    Reply reply;
    // A good result is discarded when the link was lost with it; the caller then gets the error
    // alone.
    if (!linkLost && (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)) {
        reply.result = std::move(result);
    } else {
        ServerError error = statementFailure(result.get(), linkLost);
        // statementFailure dropped a broken link (and told the queue); the handler sees the
        // connection in its final state.
        report(error);
        reply.error = std::move(error);
    }
    // Back to blocking mode once nothing is left to send, because execute() never flushes and
    // relies on PQsendQueryParams writing everything. The error handler above may have sent a
    // statement already, hence the check of m_onWire.
    if (m_conn && !m_onWire && m_queue.empty()) {
        m_writeNotifier->setEnabled(false);
        PQsetnonblocking(m_conn.get(), 0);
    }
    if (done->done)
        done->done(std::move(reply));
    // Does nothing if the callback has already started a statement or closed the link.
    startNextStatement();
}

void ServerConnection::report(const ServerError& e)
{
    // The handler needs a flag to write to, but its choice has no effect here, as there is no
    // caller to throw to.
    bool fail = true;
    if (m_error)
        m_error(*this, e, fail);
}

QString ServerConnection::withoutPassword(QString text) const
{
    return scrubbed(std::move(text), m_settings.password);
}

void ServerConnection::raise(const ServerError& e)
{
    // Starts as true, so without a handler, or with one that leaves it alone, the ServerError
    // itself is thrown.
    bool fail = true;
    if (m_error)
        m_error(*this, e, fail);
    if (fail)
        throw e;
    throw kalvo::SilentAbort{};
}

detail::PgResultPtr ServerConnection::execute(const QString& sql,
                                              std::span<const detail::StatementParam> params,
                                              bool binaryResult)
{
    // Returns at once on an open link and throws on failure, so m_conn is set from here on.
    open();
    if (m_onWire)
        throw kalvo::Error(QStringLiteral("A statement is already on its way to the server."));

    const WireParams wire(params);
    const QByteArray text = sql.toUtf8();
    PGconn* conn = m_conn.get();
    // Sent, then waited for on the socket with a deadline: a server that stopped answering
    // (a hung machine, a stopped process) costs the caller this long at most, not the half
    // minute the keepalives take to call the link dead.
    const QDeadlineTimer deadline(std::max(m_answerTimeout, std::chrono::milliseconds(0)),
                                  Qt::PreciseTimer);
    if (PQsendQueryParams(conn, text.constData(), static_cast<int>(params.size()),
                          wire.types.data(), wire.values.data(), wire.lengths.data(),
                          wire.formats.data(), binaryResult ? 1 : 0) != 1)
        raiseStatementFailure(nullptr, true);
    detail::PgResultPtr first;
    for (;;) {
        // The one deadline covers the whole answer: each wait gets only what remains of it,
        // however many pieces the data comes in.
        while (PQisBusy(conn) != 0) {
            if (!pollSocket(PQsocket(conn), false, deadline)) {
                m_answerLate = true;
                raiseStatementFailure(nullptr, true);
            }
            if (PQconsumeInput(conn) != 1)
                raiseStatementFailure(first.get(), true);
        }
        detail::PgResultPtr result(PQgetResult(conn));
        // Reading must go on until null even after a failure, since libpq refuses a new statement
        // until the last one is read to its end.
        if (!result)
            break;
        // The first failure is the one to report; otherwise the last result.
        const bool firstFailed = first && PQresultStatus(first.get()) != PGRES_TUPLES_OK &&
                                 PQresultStatus(first.get()) != PGRES_COMMAND_OK;
        if (!firstFailed)
            first = std::move(result);
    }
    const ExecStatusType status = first ? PQresultStatus(first.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)
        return first;
    raiseStatementFailure(first.get(), PQstatus(conn) == CONNECTION_BAD);
}

void ServerConnection::raiseStatementFailure(const pg_result* result, bool linkLost)
{
    raise(statementFailure(result, linkLost));
}

// Builds the error and, when the link is broken, closes it before returning. m_conn must still be
// set on entry.
ServerError ServerConnection::statementFailure(const pg_result* result, bool linkLost)
{
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    const QString sqlState = resultField(result, PG_DIAG_SQLSTATE);
    QString severity = resultField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
    // Servers before PostgreSQL 9.6 do not send the untranslated severity. The fallback may be in
    // the server's language, and then breaksLink() has only the SQLSTATE to go by.
    if (severity.isEmpty())
        severity = resultField(result, PG_DIAG_SEVERITY);
    const bool broken =
        linkLost || PQstatus(m_conn.get()) == CONNECTION_BAD || breaksLink(sqlState, severity);

    QString reason = resultField(result, PG_DIAG_MESSAGE_PRIMARY);
    // Reading the flag also clears it, so the next failure is not called late too. A time-out of
    // 35000 ms gives "within 35 s", and this wording replaces any message of the server.
    if (std::exchange(m_answerLate, false))
        reason = QStringLiteral("the server did not answer within %1 s")
                     .arg(double(m_answerTimeout.count()) / 1000.0);
    if (reason.isEmpty())
        reason = textOf(result ? PQresultErrorMessage(result) : nullptr);
    // Falls back to the connection's own message, the usual source when no result came; it must be
    // read before dropLink() below.
    if (reason.isEmpty())
        reason = textOf(PQerrorMessage(m_conn.get()));
    if (reason.isEmpty())
        reason =
            QStringLiteral("unexpected reply (%1)").arg(QString::fromUtf8(PQresStatus(status)));
    // Masked after the last fallback, so the password is removed whichever source supplied the
    // text.
    reason = withoutPassword(reason);
    if (!sqlState.isEmpty())
        reason += QStringLiteral(" (SQLSTATE %1)").arg(sqlState);

    // For example, 57P01 closes the link and yields LinkBroken, while a unique violation (23505)
    // yields StatementFailed and the connection stays usable.
    if (broken) {
        ServerError lost(ServerErrorKind::LinkBroken,
                         QStringLiteral("The connection to the server was lost: %1").arg(reason),
                         sqlState, severity);
        dropLink();
        return lost;
    }
    return ServerError(ServerErrorKind::StatementFailed,
                       QStringLiteral("The server rejected a statement: %1").arg(reason), sqlState,
                       severity);
}

} // namespace kalvo::server
