/*
 * Opens an existing SQLite file and owns the connection until close() or destruction. The path
 * comes first through setDatabaseFile(); open() then checks it, opens it and reads the schema. The
 * handle moves into m_db only when all of that has worked, so a failed open() leaves the object
 * closed. The queries borrow the connection through handle(), and one time limit object serves
 * each connection opened in turn.
 */
#include "config/ConfigDatabase.h"

#include "common/Errors.h"
#include "config/Sqlite.h"

#include <QDir>
#include <QFileInfo>
#include <sqlite3.h>

namespace kalvo::config {

void ConfigDatabase::Closer::operator()(sqlite3* db) const
{
    // With statements still unfinalized, the v2 close puts off the closing until the last one is
    // finalized instead of refusing.
    sqlite3_close_v2(db);
}

ConfigDatabase::ConfigDatabase() : m_timeLimit(std::make_unique<detail::TimeLimit>())
{
    m_timeLimit->setLimit(defaultTimeLimit);
}

// Defined here because the header only forward-declares detail::TimeLimit, and unique_ptr needs
// the complete type to delete it.
ConfigDatabase::~ConfigDatabase() = default;

void ConfigDatabase::setTimeLimit(std::chrono::milliseconds limit)
{
    m_timeLimit->setLimit(limit);
}

void ConfigDatabase::open()
{
    // A path set while the connection is open has no effect until close() and another open().
    if (m_db)
        return;
    const QString shown = QDir::toNativeSeparators(QFileInfo(m_path).absoluteFilePath());
    // Said as it is: a folder or a device in its place is not a missing file.
    const QFileInfo info(m_path);
    if (m_path.isEmpty() || !info.exists())
        throw Error(QStringLiteral("The configuration database \"%1\" does not exist.").arg(shown));
    if (info.isDir())
        throw Error(QStringLiteral("The configuration database \"%1\" is a directory, not a "
                                   "file.")
                        .arg(shown));
    if (!info.isFile())
        throw Error(
            QStringLiteral("The configuration database \"%1\" is not a regular file.").arg(shown));

    sqlite3* raw = nullptr;
    // Read-write and never create: a missing file must stay missing.
    const int rc = sqlite3_open_v2(QFile::encodeName(m_path).constData(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    // Owned before the result is looked at: SQLite usually hands out a handle on failure too, and
    // it must be closed.
    std::unique_ptr<sqlite3, Closer> db(raw);
    if (rc != SQLITE_OK) {
        const QString reason =
            raw ? QString::fromUtf8(sqlite3_errmsg(raw)) : QStringLiteral("out of memory");
        throw Error(
            QStringLiteral("Cannot open the configuration database \"%1\": %2").arg(shown, reason));
    }
    // SQLite opens lazily; reading the schema now tells a foreign file from a database.
    sqlite3_busy_timeout(db.get(), 2000);
    m_timeLimit->attach(db.get());
    if (sqlite3_exec(db.get(), "select count(*) from sqlite_schema", nullptr, nullptr, nullptr) !=
        SQLITE_OK)
        throw Error(QStringLiteral("Cannot open the configuration database \"%1\": %2")
                        .arg(shown, QString::fromUtf8(sqlite3_errmsg(db.get()))));
    m_db = std::move(db);
}

void ConfigDatabase::close()
{
    m_db.reset();
}

sqlite3* ConfigDatabase::handle() const
{
    if (!m_db)
        throw Error(QStringLiteral("The configuration database is not open."));
    return m_db.get();
}

} // namespace kalvo::config
