#pragma once

#include "server/ServerError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class QHostInfo;
class QObject;
class QSocketNotifier;
class QTimer;

// libpq's handle types, kept out of this header so that callers need no libpq headers.
struct pg_conn;
struct pg_result;

namespace kalvo::server {

// Where the sales database is. Filled from the configuration row before every connect.
struct ConnectionSettings
{
    // Host name or address. Empty means this machine, reached over TCP as "localhost" on
    // every platform (the same as the Windows service always did, and the way a configured
    // user name and password authenticate; libpq's own default would be a Unix-domain
    // socket on Linux, where servers usually authenticate by operating-system user).
    // Only one host over TCP: letters, digits and . - _ : % (IPv6 and its zone). A list
    // ("db1,db2"), a socket folder ("/var/run/postgresql"), an abstract socket ("@name") or
    // anything else libpq would read differently fails the connect before anything is sent.
    QString server;
    // 0 means the PostgreSQL default, 5432.
    int port = 0;
    // The database name, user name and password never hold a NUL character: libpq would cut
    // them there, so such a setting fails the connect before anything is sent.
    QString database;
    QString userName;
    // Empty lets libpq look in the user's password file (~/.pgpass on Linux,
    // %APPDATA%/postgresql/pgpass.conf on Windows). Never logged, printed, shown or put into
    // an error message: every message is masked with maskSecret (common/SecretMask.h), so
    // also a server's echo of it cut, folded or quoted.
    QString password;
};

namespace detail {
struct ConnectAttempt;
struct ConnectParams;
struct PgConnDeleter
{
    void operator()(pg_conn* conn) const noexcept;
};
struct PgResultDeleter
{
    void operator()(pg_result* result) const noexcept;
};
using PgConnPtr = std::unique_ptr<pg_conn, PgConnDeleter>;
using PgResultPtr = std::unique_ptr<pg_result, PgResultDeleter>;

// One parameter of an extended-protocol statement: a type OID and its value in the wire
// format that `binary` says.
struct StatementParam
{
    unsigned int typeOid = 0;
    QByteArray value;
    bool binary = false;
};
} // namespace detail

// The answer to a statement sent with ServerConnection::send(): a result, or the error it
// failed with (exactly one of the two).
struct Reply
{
    detail::PgResultPtr result;
    std::optional<ServerError> error;
};

namespace detail {
// A statement waiting in the connection's queue, or the one on the wire.
struct PendingStatement
{
    QByteArray sql;
    std::vector<StatementParam> params;
    bool binaryResult = false;
    std::function<void(Reply)> done;
};
} // namespace detail

// The connection to the sales system's PostgreSQL database (the main window's conMain).
//
// Settings are applied with setSettings() and stay until the next call; open() uses them,
// and so does a statement run while the connection is closed (the implicit connect).
// Fixed on every connect: no login prompt (libpq never asks), connect time-out 15 s for the
// whole attempt (all addresses of the host together), a lock time-out of 5 s for every
// statement of the session, client_encoding UTF8 (SQL_ASCII for a SQL_ASCII database, whose
// bytes the readers decode: UTF-8 when valid, else Windows-1252), application_name
// kalvo-print-service, TCP keepalives (idle 10 s, then 3 probes 5 s apart) and a TCP user
// time-out of 30 s, so that a server machine that vanishes turns into a broken link in
// about half a minute instead of hanging the window; a slow statement on a live link still
// waits as long as it takes (on Windows libpq sets only the keepalive idle time and
// interval, so there it takes about a minute). TLS is negotiated as libpq does by default (sslmode
// prefer). The database name is never read as a connection string, so nothing typed into a setting
// can add connection options.
//
// Events, each run synchronously inside the call that caused it:
// - after-connect: after every successful open, explicit or implicit;
// - after-disconnect: after close() of an open connection (not after a broken link);
// - error: for every failed connect and every failed statement, with Fail true on entry.
//   Before it runs, the connection is already in its final state: closed after a failed
//   connect or a broken link (connected() is false), still open after an ordinary statement
//   error. When the handler leaves Fail true, the caller gets the ServerError; when it sets
//   Fail false, the caller gets kalvo::SilentAbort. No handler behaves as Fail true.
//
// Two ways to use it, never both at once:
// - Asynchronously, as the service does on its own connection: connectAsync() starts a
//   connect and send() queues statements; a QSocketNotifier and a deadline timer drive them
//   and each caller hears back through its callback from the event loop, never from inside
//   the call that started the work. Nothing waits in place, so whatever event loop runs (the
//   main one, a dialog's, a message box's) carries the work on. One statement is on the
//   wire at a time; the others wait in the queue in the order they were sent.
// - Synchronously (open(), the query objects): each call blocks on the
//   socket until the server answers (a plain poll(), no event loop). For short-lived
//   connections of their own (the dialogs' item-type reads) and for tests.
// The asynchronous connect looks the server's name up on Qt's resolver threads first; the
// blocking one leaves it to libpq.
//
// A transaction is a matter of the asynchronous caller (the dispatch cycle sends BEGIN and
// COMMIT itself and watches closeCount()): statements sent never connect, so nothing meant
// for a transaction can run in autocommit on a new link.
//
// Errors that the service raises itself about a result (a column whose type does not fit
// its field) are plain kalvo::Error and never pass through the error event.

class ServerConnection
{
public:
    using ConnectHandler = std::function<void(ServerConnection& sender)>;
    using ErrorHandler =
        std::function<void(ServerConnection& sender, const ServerError& e, bool& fail)>;

    ServerConnection();
    // Closes the link, or abandons a waiting connect, without running any handler: the
    // window they report to may be gone.
    ~ServerConnection();
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    void setAfterConnectHandler(ConnectHandler handler) { m_afterConnect = std::move(handler); }
    void setAfterDisconnectHandler(ConnectHandler handler)
    {
        m_afterDisconnect = std::move(handler);
    }
    void setErrorHandler(ErrorHandler handler) { m_error = std::move(handler); }

    // Takes effect at the next open; an open connection stays as it is.
    void setSettings(const ConnectionSettings& settings) { m_settings = settings; }
    const ConnectionSettings& settings() const noexcept { return m_settings; }

    // How long a connect may take in all, from the first packet to the session being ready
    // (default 15 s); the next attempt uses it. A time-out of zero or less fails at once.
    void setConnectTimeout(std::chrono::milliseconds timeout) { m_connectTimeout = timeout; }
    // PostgreSQL's lock_timeout for the sessions opened from now on (default 5 s): a
    // statement that waits longer for a row lock fails with SQLSTATE 55P03 instead of
    // waiting for the sales program. Zero turns it off, as in PostgreSQL; less counts as zero.
    void setLockTimeout(std::chrono::milliseconds timeout) { m_lockTimeout = timeout; }
    // PostgreSQL's statement_timeout for the sessions opened from now on (default 30 s): a
    // statement the server has not finished by then fails instead of holding the service.
    void setStatementTimeout(std::chrono::milliseconds timeout) { m_statementTimeout = timeout; }
    // How long a statement, sent or blocking, waits for the server's answer (default 35 s,
    // beyond the statement time-out); past it the link counts as broken and is closed.
    void setAnswerTimeout(std::chrono::milliseconds timeout) { m_answerTimeout = timeout; }

    // Connects with the held settings, blocking until the server answered or the connect
    // time-out passed. Does nothing when already connected. On success the after-connect
    // handler runs; on failure the error handler runs (ConnectFailed) and the call throws
    // ServerError or kalvo::SilentAbort as the handler decides. While an asynchronous
    // attempt runs, it throws kalvo::SilentAbort at once: that attempt decides.
    void open();

    // Called once when a connect ends: with nothing on success, with the error otherwise.
    using ConnectDone = std::function<void(const ServerError* error)>;
    // Starts a connect with the held settings and returns at once. On success the
    // after-connect handler runs, then `done(nullptr)`; on failure the error handler runs
    // (its Fail flag is not looked at), then `done(&error)`. Already connected: `done(nullptr)`
    // follows from the event loop. While an attempt runs, `done` joins it.
    void connectAsync(ConnectDone done);

    // Called once with the statement's reply.
    using ReplyHandler = std::function<void(Reply reply)>;
    // Queues one statement; it goes out once the ones before it have their answers. Never
    // connects: on a closed connection the reply is a LinkBroken error. A failure runs the
    // error handler (Fail not looked at) and then `done` with the error; a broken link closes
    // the connection first, and every statement still queued then gets a LinkBroken reply
    // without the handler. `done` may send the next statement or close the connection.
    void send(const QString& sql, std::vector<detail::StatementParam> params, ReplyHandler done,
              bool binaryResult = false);
    // Statements sent and not yet answered, the one on the wire included.
    std::size_t pendingStatements() const noexcept;

    // Closes an open connection and runs the after-disconnect handler; does nothing on a
    // closed one. Every query result of the connection counts as closed afterwards. An
    // asynchronous attempt in progress is given up instead, and its callers never hear back.
    // Statements still queued or on the wire get a LinkBroken reply from the event loop.
    void close();
    bool connected() const noexcept;
    // True while an asynchronous connect runs.
    bool connecting() const noexcept { return m_attempt != nullptr; }

    // Changes whenever the connection closes (close() or a broken link). Query objects
    // compare it to tell whether their result is still open.
    std::uint64_t closeCount() const noexcept { return m_closeCount; }

private:
    friend class OrderQuery;
    friend class ClockAndMarkQuery;
    friend class ItemTypeQuery;

    // Runs one statement over the extended protocol (opening the connection first when it
    // is closed) and returns its result, or reports the failure through the error handler
    // and throws. Result columns come as text, or in binary when binaryResult is set.
    detail::PgResultPtr execute(const QString& sql, std::span<const detail::StatementParam> params,
                                bool binaryResult = false);
    void abandonAttempt() noexcept;

    // The libpq parameters for a connect with the held settings, or the settings' problem.
    // With addresses, libpq connects to them in turn and uses the server setting as the name.
    detail::ConnectParams connectParams(const QStringList& addresses = {}) const;
    std::optional<ServerError> settingsProblem() const;
    // Turns libpq's finished attempt into the link, or into the error it failed with.
    std::optional<ServerError> adopt(detail::PgConnPtr conn, bool succeeded, bool timedOut,
                                     const QString& passwordUsed);
    // The asynchronous connect's steps (ServerConnect.cpp).
    void attemptTimedOut();
    void hostLookedUp(const QHostInfo& info);
    void startAttempt(const QStringList& addresses);
    void pollAttempt();
    void armAttempt(bool forWrite);
    void endAttempt(const ServerError* error);
    // The asynchronous statements' steps.
    void startNextStatement();
    void onSocketReadable();
    void onSocketWritable();
    void finishStatement(detail::PgResultPtr result, bool linkLost);
    void failQueued(const ServerError& e);
    // Runs f from the event loop, unless the connection is gone by then.
    void later(std::function<void()> f);

    [[noreturn]] void raise(const ServerError& e);
    [[noreturn]] void raiseStatementFailure(const pg_result* result, bool linkLost);
    ServerError statementFailure(const pg_result* result, bool linkLost);
    void report(const ServerError& e);
    QString withoutPassword(QString text) const;
    void dropLink() noexcept;

    ConnectionSettings m_settings;
    std::chrono::milliseconds m_connectTimeout{15000};
    std::chrono::milliseconds m_lockTimeout{5000};
    std::chrono::milliseconds m_statementTimeout{30000};
    std::chrono::milliseconds m_answerTimeout{35000};
    detail::PgConnPtr m_conn;
    std::uint64_t m_closeCount = 0;
    // Owns the notifiers and timers, and the calls queued for the event loop: they go with it.
    std::unique_ptr<QObject> m_context;
    // The asynchronous connect in progress.
    std::unique_ptr<detail::ConnectAttempt> m_attempt;
    quint64 m_attempts = 0;
    // The link's socket, watched while a statement is on the wire.
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    std::unique_ptr<QTimer> m_answerTimer;
    // Set when the answer deadline ended the statement: the message says so.
    bool m_answerLate = false;
    std::deque<detail::PendingStatement> m_queue;
    std::unique_ptr<detail::PendingStatement> m_onWire;
    detail::PgResultPtr m_onWireResult;
    ConnectHandler m_afterConnect;
    ConnectHandler m_afterDisconnect;
    ErrorHandler m_error;
};

} // namespace kalvo::server
