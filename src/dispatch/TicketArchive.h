#pragma once

#include "report/Prepared.h"
#include "report/print/PrintOptions.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>
#include <vector>

struct sqlite3;

namespace kalvo::dispatch {

// A ticket the spooler accepted, as Recent Tickets lists it.
struct ArchivedTicket
{
    enum class State {
        Accepted,  // the spooler has the job; the printer has not finished it yet
        Printed,   // the printer finished the job
        Stuck,     // the job waits for a printer that is stopped, off-line or out of paper
        Withdrawn, // taken out of a stuck queue; not printed anywhere (yet)
        Failed,    // cancelled or aborted; not printed anywhere (yet)
        Unknown,   // the spooler forgot the job before it told: printed or not cannot be told
    };

    qint64 id = 0;
    QDateTime sentAt;
    // The printer row the ticket is for, and the printer its job is on: a backup's name when
    // one took it over, the current printer's when the row's printer is not installed.
    QString printer;
    QString printerUsed;
    // The backup printer that printed it in its printer's stead; empty when none.
    QString backup;
    QString invoices;
    int lines = 0;
    int jobId = 0;
    State state = State::Accepted;
    // A reprint of another ticket; and how often this one was printed again.
    bool reprint = false;
    int reprints = 0;
    QString title;
    // What the ticket's pages take on disk.
    qint64 bytes = 0;
};

QString stateText(const ArchivedTicket& ticket);

// What a ticket printed: its pages as prepared and the template's print options.
struct ArchivedPages
{
    QList<report::PreparedPage> pages;
    report::PrintOptions options;
    QString title;
};

// Every ticket the spooler accepted, with its prepared pages, in tickets.db in the user's
// application data folder, so that any of the day's tickets can be looked at and printed
// again. Capped by count and by the pages' size: the oldest go first. Nothing here touches
// the sales database.
//
// An archive that cannot be opened or written (a full or read-only disk) keeps the tickets in
// memory for the run and says so once in the activity log; printing goes on either way.
class TicketArchive : public QObject
{
    Q_OBJECT
public:
    struct Limits
    {
        int maxTickets = 1000;
        qint64 maxBytes = 100LL * 1024 * 1024;
    };

    explicit TicketArchive(QObject* parent = nullptr);
    ~TicketArchive() override;

    // tickets.db in the user's application data folder.
    static QString defaultPath();
    // Opens (or creates) the archive; an empty path keeps it in memory only.
    void open(const QString& path, Limits limits);
    void open(const QString& path) { open(path, Limits{}); }
    QString path() const { return m_path; }

    // Keeps a ticket; its id (ticket.id is ignored), or 0 when it could not be kept. The
    // oldest tickets past the limits go.
    qint64 add(ArchivedTicket ticket, const ArchivedPages& pages);
    // Writes what changed of a kept ticket (state, printer used, backup, job, reprints).
    void update(const ArchivedTicket& ticket);

    // Newest first.
    std::vector<ArchivedTicket> list() const;
    std::optional<ArchivedTicket> find(qint64 id) const;
    // The pages of a kept ticket; nothing when it is gone or its pages cannot be read.
    std::optional<ArchivedPages> pages(qint64 id) const;

signals:
    void changed();

private:
    void failed(const QString& what);
    void openMemory();
    void trim();

    QString m_path;
    Limits m_limits;
    sqlite3* m_db = nullptr;
    bool m_reportedFailure = false;
};

} // namespace kalvo::dispatch
