/*
 * Remembers which printer has accepted which order line, in a set in memory that answers the
 * lookups and in an SQLite table that outlives the process. open() comes first and sets up the
 * table; useDatabase() then fills the set with the rows of one sales database. Later changes go to
 * the set before the table, so a failed write costs only what a restart would have read back.
 * Lines whose job is still in doubt stay apart, by ticket number, and reach the table only when
 * settled with a job id.
 */
#include "dispatch/DeliveryJournal.h"

#include "common/ActivityLog.h"
#include "common/ProgramFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <functional>
#include <sqlite3.h>

namespace kalvo::dispatch {

namespace {

// The primary key lets a repeated delivery replace its row instead of adding one. The closing
// delete runs whenever open() executes this text; both times are UTC in the same text format, so
// comparing them as text orders them by age.
const char* const schema =
    "create table if not exists delivered (\n"
    "  sales_database TEXT NOT NULL,\n"
    "  arinvoice_id INTEGER NOT NULL,\n"
    "  seq INTEGER NOT NULL,\n"
    "  printer TEXT NOT NULL,\n"
    "  job_id INTEGER,\n"
    "  delivered_at TEXT NOT NULL DEFAULT (datetime('now')),\n"
    "  PRIMARY KEY (sales_database, arinvoice_id, seq, printer));\n"
    "delete from delivered where delivered_at < datetime('now', '-7 days');";

// Finalizes a statement on every way out of a function; sqlite3_close() refuses to close a
// connection that still has one.
struct Finalizer
{
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, Finalizer>;

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

} // namespace

DeliveryJournal::DeliveryJournal() = default;

DeliveryJournal::~DeliveryJournal()
{
    if (m_db)
        sqlite3_close(m_db);
}

QString DeliveryJournal::defaultPath()
{
    return appDataFile(QStringLiteral("delivery.db"));
}

void DeliveryJournal::failed(const QString& what)
{
    // The message belongs to the connection's latest call, so callers report before they roll back
    // or close.
    const QString reason =
        m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("it cannot be opened");
    // One warning for each open(), however many writes fail after it.
    if (!m_reportedFailure)
        qCWarning(lcActivity).noquote()
            << QStringLiteral("the delivery journal %1 could not be %2 (%3); until it can, it "
                              "is kept in memory only")
                   .arg(QDir::toNativeSeparators(m_path), what, reason);
    m_reportedFailure = true;
}

void DeliveryJournal::open(const QString& path)
{
    if (m_db) {
        sqlite3_close(m_db);
        m_db = nullptr;
    }
    m_path = path;
    m_entries.clear();
    m_reportedFailure = false;
    if (path.isEmpty())
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray file = utf8(path);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails, and it must be closed too. m_db
        // stays null, which is what keeps the journal in memory only.
        sqlite3_close(db);
        failed(QStringLiteral("opened"));
        return;
    }
    m_db = db;
    // Another connection's lock is waited for up to two seconds before a statement fails as busy.
    sqlite3_busy_timeout(m_db, 2000);
    // Written on the window's thread before every commit: without a wait for the disk on
    // each ticket (the write-ahead log syncs at its checkpoints). A power cut may take the
    // last entries back; a printer then prints those lines once more, never none.
    sqlite3_exec(m_db, "pragma journal_mode = wal; pragma synchronous = normal", nullptr,
                 nullptr, nullptr);
    if (sqlite3_exec(m_db, schema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        failed(QStringLiteral("set up"));
        sqlite3_close(m_db);
        m_db = nullptr;
    }
}

void DeliveryJournal::useDatabase(const QString& database)
{
    // Called again for the same database, this keeps the set as it is. Without a file the set is
    // the only copy, and clearing it would lose what the printers have.
    if (database == m_database && (m_db || !m_entries.empty()))
        return;
    m_database = database;
    m_entries.clear();
    if (!m_db)
        return;
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(m_db,
                           "select arinvoice_id, seq, printer from delivered "
                           "where sales_database = ?1",
                           -1, &raw, nullptr) != SQLITE_OK) {
        failed(QStringLiteral("read"));
        return;
    }
    const StatementPtr statement(raw);
    const QByteArray name = utf8(database);
    sqlite3_bind_text(raw, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
    int step;
    while ((step = sqlite3_step(raw)) == SQLITE_ROW) {
        // The text belongs to SQLite and is valid only until the next step, so it is copied into a
        // QString here.
        const auto* printer = reinterpret_cast<const char*>(sqlite3_column_text(raw, 2));
        m_entries.insert({{sqlite3_column_int(raw, 0), sqlite3_column_int(raw, 1)},
                          QString::fromUtf8(printer ? printer : "")});
    }
    // The loop also ends on an error; the rows read up to then stay in the set.
    if (step != SQLITE_DONE)
        failed(QStringLiteral("read"));
}

bool DeliveryJournal::accepted(const server::LineKey& line, const QString& printer) const
{
    return m_entries.count({{line.arinvoiceId, line.seq}, printer.toLower()}) > 0;
}

bool DeliveryJournal::has(const server::LineKey& line, const QString& printer) const
{
    const QString key = printer.toLower();
    if (accepted(line, printer))
        return true;
    // The set has no doubtful lines, so the open tickets are searched one by one, counting only
    // those recorded under the current sales database.
    for (const auto& [ticket, u] : m_uncertain) {
        if (u.database != m_database || u.printer != key)
            continue;
        for (const server::LineKey& l : u.lines)
            if (l.arinvoiceId == line.arinvoiceId && l.seq == line.seq)
                return true;
    }
    return false;
}

void DeliveryJournal::recordUncertain(quint64 ticket, const QString& printer,
                                      std::span<const server::LineKey> lines)
{
    // The database is stored with the ticket because another one may be in use when the answer
    // comes. The lines are copied, as the span only borrows them.
    m_uncertain[ticket] = {m_database, printer.toLower(), {lines.begin(), lines.end()}};
}

void DeliveryJournal::settleUncertain(quint64 ticket, std::optional<int> jobId)
{
    const auto it = m_uncertain.find(ticket);
    if (it == m_uncertain.end())
        return;
    // Taken out before the erase, which destroys the map's element.
    const Uncertain u = std::move(it->second);
    m_uncertain.erase(it);
    if (!jobId)
        return;
    // The set holds the current database only; a ticket of another one goes to the table alone.
    if (u.database == m_database)
        for (const server::LineKey& line : u.lines)
            m_entries.insert({{line.arinvoiceId, line.seq}, u.printer});
    write(u.database, u.printer, u.lines, *jobId);
}

void DeliveryJournal::record(const QString& printer, std::span<const server::LineKey> lines,
                             int jobId)
{
    const QString key = printer.toLower();
    for (const server::LineKey& line : lines)
        m_entries.insert({{line.arinvoiceId, line.seq}, key});
    write(m_database, key, lines, jobId);
}

void DeliveryJournal::write(const QString& salesDatabase, const QString& key,
                            std::span<const server::LineKey> lines, int jobId)
{
    if (!m_db || lines.empty())
        return;
    // All of a ticket's lines or none, in one write.
    if (sqlite3_exec(m_db, "begin immediate", nullptr, nullptr, nullptr) != SQLITE_OK) {
        failed(QStringLiteral("written"));
        return;
    }
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(m_db,
                           "insert or replace into delivered "
                           "(sales_database, arinvoice_id, seq, printer, job_id) "
                           "values (?1, ?2, ?3, ?4, ?5)",
                           -1, &raw, nullptr) != SQLITE_OK) {
        // Reported before the rollback, which would replace the error message.
        failed(QStringLiteral("written"));
        sqlite3_exec(m_db, "rollback", nullptr, nullptr, nullptr);
        return;
    }
    const StatementPtr statement(raw);
    const QByteArray database = utf8(salesDatabase);
    const QByteArray name = utf8(key);
    bool ok = true;
    for (const server::LineKey& line : lines) {
        // A statement that has run must be reset before it takes new values and runs again.
        sqlite3_reset(raw);
        sqlite3_bind_text(raw, 1, database.constData(), int(database.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(raw, 2, line.arinvoiceId);
        sqlite3_bind_int(raw, 3, line.seq);
        sqlite3_bind_text(raw, 4, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(raw, 5, jobId);
        if (sqlite3_step(raw) != SQLITE_DONE) {
            ok = false;
            break;
        }
    }
    // The commit is tried only when every insert succeeded. After a rollback the set still has the
    // lines, so they count as delivered until the program ends.
    if (!ok || sqlite3_exec(m_db, "commit", nullptr, nullptr, nullptr) != SQLITE_OK) {
        failed(QStringLiteral("written"));
        sqlite3_exec(m_db, "rollback", nullptr, nullptr, nullptr);
    }
}

// With only line (7, 1) unprinted, entries (7, 1, "bar"), (7, 2, "bar") and (7, 2, "kitchen")
// shrink to the first. An empty list forgets every entry of the current database.
void DeliveryJournal::keepOnly(std::span<const server::LineKey> unprinted)
{
    std::set<std::pair<std::int32_t, std::int32_t>> open;
    for (const server::LineKey& line : unprinted)
        open.insert({line.arinvoiceId, line.seq});
    // Collected first, because erasing from the set while looping over it would invalidate the
    // loop's iterator.
    std::vector<Entry> gone;
    for (const Entry& entry : m_entries)
        if (!open.count(entry.first))
            gone.push_back(entry);
    if (gone.empty())
        return;
    for (const Entry& entry : gone)
        m_entries.erase(entry);
    if (!m_db)
        return;
    sqlite3_stmt* raw = nullptr;
    // Deletes by line, whatever the printer: for a line two printers had, the second pass finds
    // nothing left.
    if (sqlite3_prepare_v2(m_db,
                           "delete from delivered where sales_database = ?1 and "
                           "arinvoice_id = ?2 and seq = ?3",
                           -1, &raw, nullptr) != SQLITE_OK) {
        failed(QStringLiteral("written"));
        return;
    }
    const StatementPtr statement(raw);
    const QByteArray database = utf8(m_database);
    sqlite3_exec(m_db, "begin immediate", nullptr, nullptr, nullptr);
    for (const Entry& entry : gone) {
        sqlite3_reset(raw);
        sqlite3_bind_text(raw, 1, database.constData(), int(database.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(raw, 2, entry.first.first);
        sqlite3_bind_int(raw, 3, entry.first.second);
        sqlite3_step(raw);
    }
    if (sqlite3_exec(m_db, "commit", nullptr, nullptr, nullptr) != SQLITE_OK) {
        failed(QStringLiteral("written"));
        sqlite3_exec(m_db, "rollback", nullptr, nullptr, nullptr);
    }
}

} // namespace kalvo::dispatch
