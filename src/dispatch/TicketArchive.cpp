/*
 * Stores sent tickets with their encoded pages in an SQLite table and reads them back singly or as
 * a list. open() must come first: it sets the connection m_db that the other methods work on, and
 * falls back to a database in memory when the file cannot be used. add() and update() write rows
 * and emit changed(), and add() also has trim() delete the oldest rows past the limits. list() and
 * find() read a ticket's details without its pages, which pages() decodes on request. While m_db
 * is null, prepare() yields no statement and the readers return empty results.
 */
#include "dispatch/TicketArchive.h"

#include "common/ActivityLog.h"
#include "common/ProgramFolder.h"
#include "report/worker/WorkerProtocol.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <memory>
#include <sqlite3.h>

namespace kalvo::dispatch {

namespace {

// Run at each opening, so it must leave an existing table alone. AUTOINCREMENT keeps the id of a
// deleted ticket from being given to a later one, so an id held by a caller cannot come to mean
// another ticket.
const char* const schema = R"(create table if not exists ticket (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sent_at TEXT NOT NULL,
  printer TEXT NOT NULL,
  printer_used TEXT NOT NULL,
  backup TEXT NOT NULL DEFAULT '',
  invoices TEXT NOT NULL,
  lines INTEGER NOT NULL,
  job_id INTEGER NOT NULL,
  state TEXT NOT NULL,
  reprint INTEGER NOT NULL DEFAULT 0,
  reprints INTEGER NOT NULL DEFAULT 0,
  title TEXT NOT NULL,
  options TEXT NOT NULL,
  bytes INTEGER NOT NULL,
  pages BLOB NOT NULL))";

// ticketAt() reads these by position, so a change of order here needs the same change there. The
// pages are left out so that a listing does not load every blob.
const char* const columns = "id, sent_at, printer, printer_used, backup, invoices, lines, job_id, "
                            "state, reprint, reprints, title, bytes";

// Ties a statement's life to its scope, so early returns finalize it too.
struct Finalizer
{
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, Finalizer>;

// Returns null both without a database and when SQLite rejects the statement; callers test the
// result before binding.
StatementPtr prepare(sqlite3* db, const QByteArray& sql)
{
    sqlite3_stmt* raw = nullptr;
    if (!db || sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &raw, nullptr) != SQLITE_OK)
        return nullptr;
    return StatementPtr(raw);
}

void bindText(sqlite3_stmt* s, int index, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    // SQLite must take its own copy, since bytes is gone when this function returns. An empty or
    // null QString is bound as empty text, not as NULL, which the NOT NULL columns would refuse.
    sqlite3_bind_text(s, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
}

QString textAt(sqlite3_stmt* s, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(s, column)) : QString();
}

// These words are stored in the table and also shown through stateText(). Renaming one would make
// rows already written with the old word read back as Accepted.
const char* stateKey(ArchivedTicket::State state)
{
    switch (state) {
    case ArchivedTicket::State::Accepted:
        return "accepted";
    case ArchivedTicket::State::Printed:
        return "printed";
    case ArchivedTicket::State::Stuck:
        return "stuck";
    case ArchivedTicket::State::Withdrawn:
        return "withdrawn";
    case ArchivedTicket::State::Failed:
        return "failed";
    case ArchivedTicket::State::Unknown:
        return "unknown";
    }
    return "accepted";
}

ArchivedTicket::State stateOf(const QString& key)
{
    for (const auto state : {ArchivedTicket::State::Printed, ArchivedTicket::State::Stuck,
                             ArchivedTicket::State::Withdrawn, ArchivedTicket::State::Failed,
                             ArchivedTicket::State::Unknown})
        if (key == QLatin1String(stateKey(state)))
            return state;
    // Accepted is missing from the loop because it is the fallback: "accepted" and a word not
    // known here both end up at this line.
    return ArchivedTicket::State::Accepted;
}

// Expects a statement that selects exactly the list in columns and stands on a row; id is column 0
// and bytes column 12.
ArchivedTicket ticketAt(sqlite3_stmt* s)
{
    ArchivedTicket t;
    t.id = sqlite3_column_int64(s, 0);
    t.sentAt = QDateTime::fromString(textAt(s, 1), Qt::ISODateWithMs);
    t.printer = textAt(s, 2);
    t.printerUsed = textAt(s, 3);
    t.backup = textAt(s, 4);
    t.invoices = textAt(s, 5);
    t.lines = sqlite3_column_int(s, 6);
    t.jobId = sqlite3_column_int(s, 7);
    t.state = stateOf(textAt(s, 8));
    t.reprint = sqlite3_column_int(s, 9) != 0;
    t.reprints = sqlite3_column_int(s, 10);
    t.title = textAt(s, 11);
    t.bytes = sqlite3_column_int64(s, 12);
    return t;
}

// showDialog is not stored, because optionsFrom() sets it to false for a ticket read back.
QString optionsText(const report::PrintOptions& options)
{
    const QJsonObject o{{QStringLiteral("copies"), options.copies},
                        {QStringLiteral("collate"), options.collate},
                        {QStringLiteral("pageRange"), options.pageRange},
                        {QStringLiteral("pageSet"), int(options.pageSet)},
                        {QStringLiteral("reverse"), options.reverse}};
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

report::PrintOptions optionsFrom(const QString& text)
{
    // Text that is not valid JSON gives an empty object, so each option below takes its default.
    const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
    report::PrintOptions options;
    // Stored values are brought into range: 0 copies become 1, 5000 become 999, and a missing
    // value counts as 1.
    options.copies = std::clamp(o.value(QStringLiteral("copies")).toInt(1), 1, 999);
    options.collate = o.value(QStringLiteral("collate")).toBool(true);
    options.pageRange = o.value(QStringLiteral("pageRange")).toString();
    const int set = o.value(QStringLiteral("pageSet")).toInt(0);
    // The number is checked before the cast, so a value outside the enumeration becomes All.
    options.pageSet = set >= 0 && set <= int(report::PrintOptions::PageSet::Even)
                          ? report::PrintOptions::PageSet(set)
                          : report::PrintOptions::PageSet::All;
    options.reverse = o.value(QStringLiteral("reverse")).toBool(false);
    options.showDialog = false;
    return options;
}

} // namespace

// A printed ticket that was reprinted three times reads "printed, reprinted 3 times"; with no
// reprints the state stands alone.
QString stateText(const ArchivedTicket& ticket)
{
    QString text = QLatin1String(stateKey(ticket.state));
    if (ticket.reprints == 1)
        text += QStringLiteral(", reprinted");
    else if (ticket.reprints > 1)
        text += QStringLiteral(", reprinted %1 times").arg(ticket.reprints);
    return text;
}

TicketArchive::TicketArchive(QObject* parent) : QObject(parent) {}

TicketArchive::~TicketArchive()
{
    // Statements live inside single methods, so none is left open that would make SQLite refuse to
    // close.
    if (m_db)
        sqlite3_close(m_db);
}

QString TicketArchive::defaultPath()
{
    return appDataFile(QStringLiteral("tickets.db"));
}

// Logs the first failure after each open() and stays quiet about later ones. The argument
// completes "could not be ...". SQLite's message describes the latest call on the connection, so
// call this directly after the one that failed.
void TicketArchive::failed(const QString& what)
{
    if (m_reportedFailure)
        return;
    m_reportedFailure = true;
    const QString reason =
        m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("it cannot be opened");
    qCWarning(lcActivity).noquote()
        << QStringLiteral("the recent tickets %1 could not be %2 (%3); tickets still print, "
                          "but those not kept cannot be printed again from the list")
               .arg(QDir::toNativeSeparators(m_path), what, reason);
}

void TicketArchive::openMemory()
{
    if (m_db)
        sqlite3_close(m_db);
    // Stays null if the database in memory cannot be made either; prepare() then turns the later
    // calls into no-ops.
    m_db = nullptr;
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) == SQLITE_OK &&
        sqlite3_exec(db, schema, nullptr, nullptr, nullptr) == SQLITE_OK) {
        m_db = db;
        return;
    }
    // A failed sqlite3_open usually still hands out a handle that must be closed; closing null
    // does nothing.
    sqlite3_close(db);
}

void TicketArchive::open(const QString& path, Limits limits)
{
    if (m_db)
        sqlite3_close(m_db);
    m_db = nullptr;
    // Set before anything can fail, since failed() names this path in its message.
    m_path = path;
    m_limits = limits;
    m_reportedFailure = false;
    if (path.isEmpty()) {
        openMemory();
        return;
    }
    // SQLite creates the file but not the folders above it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray file = path.toUtf8();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        // The handle never reached m_db, so failed() finds it null and gives its general reason
        // instead of SQLite's message.
        sqlite3_close(db);
        failed(QStringLiteral("opened"));
        openMemory();
        return;
    }
    m_db = db;
    // Waits up to 2000 ms for a lock held by another connection before a statement fails as busy.
    sqlite3_busy_timeout(m_db, 2000);
    sqlite3_exec(m_db, "pragma journal_mode = wal; pragma synchronous = normal", nullptr,
                 nullptr, nullptr);
    if (sqlite3_exec(m_db, schema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        // Reported before openMemory(), which closes the connection that holds the error message.
        failed(QStringLiteral("set up"));
        openMemory();
        return;
    }
    // Applies the limits to tickets already in the file, so a lowered limit takes effect at
    // opening and not at the next ticket.
    trim();
}

qint64 TicketArchive::add(ArchivedTicket ticket, const ArchivedPages& pages)
{
    QByteArray data;
    try {
        // Encoding comes before any SQL, so pages that cannot be encoded leave the table
        // untouched.
        data = report::worker::encodePages(pages.pages);
    } catch (const std::exception&) {
        return 0;
    }
    const StatementPtr s = prepare(
        m_db, "insert into ticket (sent_at, printer, printer_used, backup, invoices, lines, "
              "job_id, state, reprint, reprints, title, options, bytes, pages) "
              "values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
    if (!s) {
        failed(QStringLiteral("written"));
        return 0;
    }
    bindText(s.get(), 1, ticket.sentAt.toString(Qt::ISODateWithMs));
    bindText(s.get(), 2, ticket.printer);
    bindText(s.get(), 3, ticket.printerUsed);
    bindText(s.get(), 4, ticket.backup);
    bindText(s.get(), 5, ticket.invoices);
    sqlite3_bind_int(s.get(), 6, ticket.lines);
    sqlite3_bind_int(s.get(), 7, ticket.jobId);
    // The state words are string literals that outlive the statement, so SQLite may use them
    // without a copy.
    sqlite3_bind_text(s.get(), 8, stateKey(ticket.state), -1, SQLITE_STATIC);
    sqlite3_bind_int(s.get(), 9, ticket.reprint ? 1 : 0);
    sqlite3_bind_int(s.get(), 10, ticket.reprints);
    bindText(s.get(), 11, pages.title);
    bindText(s.get(), 12, optionsText(pages.options));
    // The size recorded is that of the encoded pages, not ticket.bytes; trim() adds up this
    // column.
    sqlite3_bind_int64(s.get(), 13, data.size());
    sqlite3_bind_blob64(s.get(), 14, data.constData(), sqlite3_uint64(data.size()),
                        SQLITE_TRANSIENT);
    if (sqlite3_step(s.get()) != SQLITE_DONE) {
        failed(QStringLiteral("written"));
        return 0;
    }
    // Read before changed() is emitted, because a slot that adds another ticket would replace the
    // last row id. The trim in between cannot delete this row, as it spares the highest id.
    const qint64 id = sqlite3_last_insert_rowid(m_db);
    trim();
    emit changed();
    return id;
}

// Finds the row by ticket.id, bound as ?1 although it stands last in the SQL. An id that has been
// trimmed away matches no row; that is not an error, and changed() is still emitted.
void TicketArchive::update(const ArchivedTicket& ticket)
{
    const StatementPtr s =
        prepare(m_db, "update ticket set printer_used = ?2, backup = ?3, job_id = ?4, "
                      "state = ?5, reprints = ?6 where id = ?1");
    if (!s)
        return;
    sqlite3_bind_int64(s.get(), 1, ticket.id);
    bindText(s.get(), 2, ticket.printerUsed);
    bindText(s.get(), 3, ticket.backup);
    sqlite3_bind_int(s.get(), 4, ticket.jobId);
    sqlite3_bind_text(s.get(), 5, stateKey(ticket.state), -1, SQLITE_STATIC);
    sqlite3_bind_int(s.get(), 6, ticket.reprints);
    if (sqlite3_step(s.get()) != SQLITE_DONE) {
        failed(QStringLiteral("written"));
        return;
    }
    emit changed();
}

void TicketArchive::trim()
{
    // The newest ticket always stays, whatever its size: it is the one just printed.
    const QByteArray sql =
        QByteArrayLiteral("delete from ticket where id in (select id from (select id, "
                          "row_number() over (order by id desc) as n, "
                          "sum(bytes) over (order by id desc) as total from ticket) "
                          "where n > 1 and (n > ?1 or total > ?2))");
    // Rows are numbered and their sizes summed from the newest down. With limits of 3 tickets and
    // 100 bytes, sizes 60, 30, 20 and 5 give totals 60, 90, 110 and 115: the third goes for its
    // total, the fourth for both reasons. A newest ticket of 150 bytes stays, but all older ones
    // go.
    const StatementPtr s = prepare(m_db, sql);
    if (!s)
        return;
    sqlite3_bind_int(s.get(), 1, std::max(m_limits.maxTickets, 1));
    sqlite3_bind_int64(s.get(), 2, m_limits.maxBytes);
    if (sqlite3_step(s.get()) != SQLITE_DONE)
        failed(QStringLiteral("trimmed"));
}

std::vector<ArchivedTicket> TicketArchive::list() const
{
    std::vector<ArchivedTicket> tickets;
    const StatementPtr s =
        prepare(m_db, QByteArray("select ") + columns + " from ticket order by id desc");
    // Without a statement the loop does not run, and the caller gets an empty list.
    while (s && sqlite3_step(s.get()) == SQLITE_ROW)
        tickets.push_back(ticketAt(s.get()));
    return tickets;
}

std::optional<ArchivedTicket> TicketArchive::find(qint64 id) const
{
    const StatementPtr s =
        prepare(m_db, QByteArray("select ") + columns + " from ticket where id = ?1");
    if (!s)
        return std::nullopt;
    sqlite3_bind_int64(s.get(), 1, id);
    // No row means the id was never given out or its ticket has been trimmed.
    if (sqlite3_step(s.get()) != SQLITE_ROW)
        return std::nullopt;
    return ticketAt(s.get());
}

std::optional<ArchivedPages> TicketArchive::pages(qint64 id) const
{
    const StatementPtr s = prepare(m_db, "select pages, options, title from ticket where id = ?1");
    if (!s)
        return std::nullopt;
    sqlite3_bind_int64(s.get(), 1, id);
    if (sqlite3_step(s.get()) != SQLITE_ROW)
        return std::nullopt;
    // Copies the blob, since SQLite's buffer lasts no longer than the statement's current row.
    const QByteArray data(static_cast<const char*>(sqlite3_column_blob(s.get(), 0)),
                          sqlite3_column_bytes(s.get(), 0));
    ArchivedPages pages;
    try {
        // Read with the worker protocol's checks: a damaged file shows no page rather than
        // a page of nonsense.
        pages.pages = report::worker::decodePages(data);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    pages.options = optionsFrom(textAt(s.get(), 1));
    pages.title = textAt(s.get(), 2);
    return pages;
}

} // namespace kalvo::dispatch
