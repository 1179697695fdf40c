#pragma once

#include <QString>
#include <chrono>
#include <memory>

struct sqlite3;

namespace kalvo::config {

namespace detail {
class TimeLimit;
}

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

    // How long one statement may run before it is stopped with an error; start-up must never
    // hang on config.db (a "config" view over an endless query).
    static constexpr std::chrono::milliseconds defaultTimeLimit{5000};
    // Takes effect at once, also on an open connection (tests).
    void setTimeLimit(std::chrono::milliseconds limit);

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
    std::unique_ptr<detail::TimeLimit> m_timeLimit;
    // Declared last, so that it closes before the time limit it reports to goes.
    std::unique_ptr<sqlite3, Closer> m_db;
};

} // namespace kalvo::config
