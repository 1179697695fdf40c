#pragma once

// A program folder for the service against the PostgreSQL fixture (tests/server/PgTestServer.h).

#include "PgTestServer.h"
#include "support/ProgramFolder.h"

#include <QList>
#include <QString>
#include <optional>

namespace kalvo::test {

// One row of table printer: its name and its item_type_ids (a null string stores null).
struct FolderPrinter
{
    QString name;
    QString itemTypeIds;
};

// What writeServiceFolder puts into a program folder. What is left out is the fixture's:
// its host and port, its user and password.
struct ServiceFolder
{
    QString database{};
    QList<FolderPrinter> printers{};
    QString host{}; // empty: the fixture's
    int port = 0; // 0: the fixture's
    // check_order_interval in seconds; none keeps writeConfig's 5.
    std::optional<int> interval{};
    // The installed ticket template, KitchenOrder.fr3, beside config.db.
    bool ticketTemplate = false;
};

// The logo, config.db pointing at a database of the fixture's server, the printer rows in
// the order given and, when asked, the ticket template.
inline void writeServiceFolder(ProgramFolderFixture& folder, const PgTestServer& server,
                               const ServiceFolder& setup)
{
    folder.writeLogo();
    folder.writeConfig(setup.host.isEmpty() ? server.host : setup.host,
                       setup.port != 0 ? setup.port : server.port, setup.database, server.user,
                       server.password);
    if (setup.interval)
        sqliteExec(
            folder.configDb(),
            QStringLiteral("update config set check_order_interval = %1").arg(*setup.interval));
    for (const FolderPrinter& printer : setup.printers)
        folder.addPrinter(printer.name, printer.itemTypeIds);
    if (setup.ticketTemplate)
        folder.writeTemplate();
}

} // namespace kalvo::test
