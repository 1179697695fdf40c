#pragma once

#include "common/Errors.h"

#include <QString>

namespace kalvo::server {

// What went wrong with the server, as the connection's error handler sees it.
enum class ServerErrorKind {
    // The connection could not be opened: unreachable, refused, no answer within the
    // connect time-out, wrong user name, password or database. The connection is closed.
    ConnectFailed,
    // An open link broke under a statement (socket failure, the backend or the server shut
    // down, a FATAL or PANIC report). The connection is closed; the statement is not repeated.
    // Also a statement or COMMIT of a transaction whose link has gone: nothing is sent, and
    // the connection is closed unless it was opened again explicitly since.
    LinkBroken,
    // The server rejected a statement and the link is intact. The connection stays open.
    StatementFailed,
};

// An error that the server or the link reported. It never carries the password: the
// connection masks it (maskSecret: also cut, folded or quoted) in every text it builds a
// message from.
class ServerError : public kalvo::Error
{
public:
    ServerError(ServerErrorKind kind, const QString& message, const QString& sqlState = {},
                const QString& severity = {});

    ServerErrorKind kind() const noexcept { return m_kind; }
    // True when an open link broke; a failed connect is ConnectFailed, not a broken link.
    bool linkBroken() const noexcept { return m_kind == ServerErrorKind::LinkBroken; }
    // Five-character SQLSTATE when the server sent one (never for a failed connect, whose
    // code libpq does not hand out), else empty.
    const QString& sqlState() const noexcept { return m_sqlState; }
    // The server's severity in English (ERROR, FATAL, PANIC), else empty.
    const QString& severity() const noexcept { return m_severity; }

private:
    ServerErrorKind m_kind;
    QString m_sqlState;
    QString m_severity;
};

// A failed connect in the operator's words: what to look at first (the server not reachable,
// the password refused, the database missing), then libpq's own words. Never the password:
// the error's message is masked already.
QString describeConnectFailure(const ServerError& e);

} // namespace kalvo::server
