/*
 * Holds the details of a server failure and turns a failed connect into a sentence for the
 * operator. The sentence is chosen by searching the message text, because a failed connect carries
 * no SQLSTATE to decide by.
 */
#include "server/ServerError.h"

namespace kalvo::server {

ServerError::ServerError(ServerErrorKind kind, const QString& message, const QString& sqlState,
                         const QString& severity)
    : kalvo::Error(message), m_kind(kind), m_sqlState(sqlState), m_severity(severity)
{
}

// The first matching test wins, so their order matters: a message like 'role "anna" does not
// exist' lacks the word "database", falls past the second test and matches the third.
QString describeConnectFailure(const ServerError& e)
{
    const QString m = e.message();
    const auto has = [&](const char* text) { return m.contains(QLatin1String(text), Qt::CaseInsensitive); };
    QString what;
    if (has("password authentication failed") || has("no password supplied") ||
        has("authentication failed"))
        what = QStringLiteral("The server refused the user name or password.");
    else if (has("does not exist") && has("database"))
        what = QStringLiteral("The database does not exist on the server.");
    else if (has("role") && has("does not exist"))
        what = QStringLiteral("The server does not know the user name.");
    else if (has("could not translate host name") || has("Name or service not known") ||
             has("nodename nor servname"))
        what = QStringLiteral("The server's name cannot be found on the network.");
    else if (has("Connection refused") || has("timeout expired") || has("No route to host") ||
             has("Network is unreachable") || has("could not connect") ||
             has("server closed the connection"))
        what = QStringLiteral("The server cannot be reached.");
    else if (has("not one host name") || has("NUL character"))
        what = QStringLiteral("The connection settings cannot be used.");
    else if (has("no pg_hba.conf entry"))
        what = QStringLiteral("The server does not let this computer in.");
    else if (has("starting up") || has("shutting down") || has("recovery mode"))
        what = QStringLiteral("The server is starting or stopping.");
    else
        what = QStringLiteral("The server cannot be used.");
    // The error's own message follows the sentence in every case, so a text that no test
    // recognises still reaches the operator whole.
    return what + u' ' + m;
}

} // namespace kalvo::server
