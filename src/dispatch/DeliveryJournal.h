#pragma once

#include "server/LineKey.h"

#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

struct sqlite3;

namespace kalvo::dispatch {

// Which printer already has which order line. A line routed to several printers is marked
// printed on the server only once every one of them has accepted it; until then this
// journal keeps a printer that has the line from printing it again while another catches up.
// It lives in the user's application data folder (delivery.db) and survives a restart.
//
// Entries are kept per sales database (its server, port and name), so that a service moved
// to another database never takes a line of one for a line of the other. An entry goes once
// its line is printed on the server, or after a week at the latest.
//
// A journal that cannot be opened or written (a full or read-only disk) keeps its entries in
// memory for the run: the service goes on, and says so once in the activity log.
class DeliveryJournal
{
public:
    // One line by its key and the printer (lower case: printers are found without regard to
    // case).
    using Entry = std::pair<std::pair<std::int32_t, std::int32_t>, QString>;

    DeliveryJournal();
    ~DeliveryJournal();
    DeliveryJournal(const DeliveryJournal&) = delete;
    DeliveryJournal& operator=(const DeliveryJournal&) = delete;

    // delivery.db in the user's application data folder.
    static QString defaultPath();
    // Opens (or creates) the journal at path; an empty path keeps it in memory only.
    void open(const QString& path);
    QString path() const { return m_path; }

    // Loads the entries of the database; the calls below work on it from then on.
    void useDatabase(const QString& database);
    // Whether the printer has the line, or may have it (uncertain, below): it does not print
    // it again.
    bool has(const server::LineKey& line, const QString& printer) const;
    // Whether the printer's spooler surely accepted the line: only such a line may be marked
    // printed on the server, or one that turns out not to have come would never print.
    bool accepted(const server::LineKey& line, const QString& printer) const;
    // The printer accepted the lines (job id for the record).
    void record(const QString& printer, std::span<const server::LineKey> lines, int jobId);
    // Forgets every entry whose line is not among the unprinted ones: it was printed on the
    // server, or it is gone.
    void keepOnly(std::span<const server::LineKey> unprinted);

    // Lines a printer may have: the spooler did not answer in time, and the job may still
    // come. They count as had (the printer does not print them again) until settled, in
    // memory only: a restart meanwhile prints them again rather than never.
    void recordUncertain(quint64 ticket, const QString& printer,
                         std::span<const server::LineKey> lines);
    // The job came after all (its id), so the printer has the lines; or it did not, and they
    // are the printer's to print again.
    void settleUncertain(quint64 ticket, std::optional<int> jobId);

private:
    void failed(const QString& what);

    QString m_path;
    QString m_database;
    sqlite3* m_db = nullptr;
    bool m_reportedFailure = false;
    std::set<Entry> m_entries;
    struct Uncertain
    {
        QString database;
        QString printer;
        std::vector<server::LineKey> lines;
    };
    std::map<quint64, Uncertain> m_uncertain;
    void write(const QString& database, const QString& printer,
               std::span<const server::LineKey> lines, int jobId);
};

} // namespace kalvo::dispatch
