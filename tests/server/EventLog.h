#pragma once

#include "server/ServerConnection.h"

#include <QStringList>
#include <vector>

namespace kalvo::test {

// Wires a connection's three events to a record of what happened, the way the main window
// wires them to its status panel.
struct EventLog
{
    QStringList events; // "after-connect", "after-disconnect", "error"
    std::vector<kalvo::server::ServerError> errors;
    std::vector<bool> connectedDuringError;
    // What the error handler leaves in Fail (the service's own handler sets it false).
    bool failResult = false;

    void attach(kalvo::server::ServerConnection& connection)
    {
        using kalvo::server::ServerConnection;
        using kalvo::server::ServerError;
        connection.setAfterConnectHandler(
            [this](ServerConnection&) { events << QStringLiteral("after-connect"); });
        connection.setAfterDisconnectHandler(
            [this](ServerConnection&) { events << QStringLiteral("after-disconnect"); });
        connection.setErrorHandler(
            [this](ServerConnection& sender, const ServerError& e, bool& fail) {
                events << QStringLiteral("error");
                errors.push_back(e);
                connectedDuringError.push_back(sender.connected());
                fail = failResult;
            });
    }
};

} // namespace kalvo::test
