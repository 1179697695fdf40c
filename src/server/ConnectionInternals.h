#pragma once

// What the two source files of ServerConnection share, and no caller needs:
// ServerConnection.cpp (statements, failures, closing the link) and ServerConnect.cpp
// (connecting).

#include "server/ServerConnection.h"

#include <QString>
#include <QTimer>
#include <memory>
#include <vector>

class QDeadlineTimer;
class QSocketNotifier;

namespace kalvo::server::detail {

// An asynchronous connect in progress: libpq's half-open connection, the notifier on its
// current socket (libpq opens a new one for every address it tries) and the deadline.
struct ConnectAttempt
{
    PgConnPtr conn;
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<QTimer> deadline;
    // The settings may change while the attempt runs; its messages are cleaned of the
    // password it was made with.
    QString passwordUsed;
    QString host;
    // Tells this attempt's late answers (the name lookup's) from a later attempt's.
    quint64 id = 0;
    std::vector<ServerConnection::ConnectDone> done;
};

// Server texts come in the client encoding: UTF-8, or the bytes as stored when the database
// is SQL_ASCII.
QString textOf(const char* text);

// A plain wait on the socket until it is ready as libpq asked or the deadline passes; false
// on the deadline. A failure of poll() itself counts as ready: libpq then reads the socket's
// error and reports it.
bool pollSocket(int fd, bool forWrite, const QDeadlineTimer& deadline);

} // namespace kalvo::server::detail
