#pragma once

#include <QString>
#include <memory>

struct sqlite3;

namespace kalvo::config {

// The connection to config.db. It opens an existing file only: the service never creates
// the file, a table or a column. Every write is in the file when the call returns; there is
// no transaction of the service's own.
class ConfigDatabase
{
public:
    ConfigDatabase();
    ~ConfigDatabase();
    ConfigDatabase(const ConfigDatabase&) = delete;
    ConfigDatabase& operator=(const ConfigDatabase&) = delete;

    void setDatabaseFile(const QString& path) { m_path = path; }
    const QString& databaseFile() const { return m_path; }

    void open();
    void close();
    bool isOpen() const { return m_db != nullptr; }

    // The raw handle for the queries over this connection; raises when closed.
    sqlite3* handle() const;

private:
    struct Closer
    {
        void operator()(sqlite3* db) const;
    };
    QString m_path;
    std::unique_ptr<sqlite3, Closer> m_db;
};

} // namespace kalvo::config
