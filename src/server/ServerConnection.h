#pragma once

#include "server/ServerError.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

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
// A connect waits for the server inside a local event loop when a QCoreApplication exists,
// so timer ticks, clicks and repaints go on while it waits (a plain poll() without one);
// only the host name lookup at its start still blocks. What such an event may do to the
// connection while an attempt waits (connecting() is true):
// - open(), or a statement that would connect: throws kalvo::SilentAbort at once; the attempt
//   already waiting decides, no handler runs;
// - close(): abandons the attempt; the waiting open() throws kalvo::SilentAbort and no handler
//   runs at all (after-disconnect neither: the connection never opened);
// - destroying the connection: the same as close(), and the waiting open() returns without
//   touching the object again. The code that called open() must not touch it either: a
//   window destroyed under its own ConnectServer() is not supported, only its connection.
// When the application quits while an attempt waits, the attempt is abandoned the same way.
//
// Statements run inside a ServerTransaction while one is open (see ServerTransaction.h).
// While it is open, the implicit connect never happens: once its link is gone, every
// statement raises LinkBroken through the error event until the transaction object ends,
// so nothing meant for the transaction runs in autocommit on a new link.
//
// Errors that the service raises itself about a result (a column whose type does not fit
// its field) are plain kalvo::Error and never pass through the error event.
class ServerTransaction;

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

    // Connects with the held settings. Does nothing when already connected. On success the
    // after-connect handler runs; on failure the error handler runs (ConnectFailed) and the
    // call throws ServerError or kalvo::SilentAbort as the handler decides. While another
    // attempt waits, it throws kalvo::SilentAbort at once (see above).
    void open();
    // Closes an open connection and runs the after-disconnect handler; does nothing on a
    // closed one. Every query result of the connection counts as closed afterwards. While a
    // connect waits, abandons it instead, without any handler.
    void close();
    bool connected() const noexcept;
    // True while a connect waits for the server.
    bool connecting() const noexcept { return m_attempt != nullptr; }
    // True while a ServerTransaction is open on the link as it is now; false again once
    // that link has closed.
    bool inTransaction() const noexcept;

    // Changes whenever the connection closes (close() or a broken link). Query objects
    // compare it to tell whether their result is still open.
    std::uint64_t closeCount() const noexcept { return m_closeCount; }

private:
    friend class OrderQuery;
    friend class ScratchQuery;
    friend class ItemTypeQuery;
    friend class ServerTransaction;

    // Runs one statement over the extended protocol (opening the connection first when it
    // is closed) and returns its result, or reports the failure through the error handler
    // and throws. Result columns come as text, or in binary when binaryResult is set.
    detail::PgResultPtr execute(const QString& sql, std::span<const detail::StatementParam> params,
                                bool binaryResult = false);
    // Runs sql once for each consecutive group of paramsPerStatement parameters, in order,
    // pipelined, inside the open transaction. Returns false when a statement ran into the
    // session's lock time-out (the transaction is then aborted and waits for its rollback);
    // any other failure goes through the error handler as in execute().
    bool executeBatch(const QString& sql, std::span<const detail::StatementParam> params,
                      std::size_t paramsPerStatement);

    void beginTransaction(ServerTransaction& transaction);
    void commitTransaction(ServerTransaction& transaction);
    void rollbackTransaction(ServerTransaction& transaction) noexcept;
    // Raises LinkBroken when a transaction is open whose link is gone.
    void checkTransactionLink();
    void abandonAttempt() noexcept;

    [[noreturn]] void raise(const ServerError& e);
    [[noreturn]] void raiseStatementFailure(const pg_result* result, bool linkLost);
    QString withoutPassword(QString text) const;
    void dropLink() noexcept;

    ConnectionSettings m_settings;
    std::chrono::milliseconds m_connectTimeout{15000};
    std::chrono::milliseconds m_lockTimeout{5000};
    detail::PgConnPtr m_conn;
    std::uint64_t m_closeCount = 0;
    // The connect in progress; it lives in the frame of the open() that waits for it.
    detail::ConnectAttempt* m_attempt = nullptr;
    ServerTransaction* m_transaction = nullptr;
    ConnectHandler m_afterConnect;
    ConnectHandler m_afterDisconnect;
    ErrorHandler m_error;
};

} // namespace kalvo::server
