/*
 * Keeps a sorted list of current faults and signals when it changes. report() and clear() both
 * look for an entry with same(), which decides whether two faults count as one: report() updates
 * the match or inserts a new entry where before() places it, and clear() removes the match and
 * logs the recovery. The vector has to stay sorted by before(), because the insertion relies on a
 * binary search.
 */
#include "dispatch/ProblemList.h"

#include "common/ActivityLog.h"

#include <algorithm>

namespace kalvo::dispatch {

namespace {

// The printer name counts for Printer and Paper and is ignored for the other subjects. "Bar" and
// "BAR" share one Printer entry, while a Paper entry for "Bar" is separate from both.
bool same(const ProblemList::Entry& e, ProblemList::Subject subject, const QString& printer)
{
    const bool byPrinter =
        subject == ProblemList::Subject::Printer || subject == ProblemList::Subject::Paper;
    return e.subject == subject &&
           (!byPrinter || e.printer.compare(printer, Qt::CaseInsensitive) == 0);
}

// The server first, then the settings, then the printers by name: the list reads the same
// on every update.
bool before(const ProblemList::Entry& a, const ProblemList::Entry& b)
{
    // The order of the enumerators in Subject is the order of the list, so moving one there
    // reorders the entries.
    if (a.subject != b.subject)
        return int(a.subject) < int(b.subject);
    return a.printer.compare(b.printer, Qt::CaseInsensitive) < 0;
}

} // namespace

ProblemList::ProblemList(QObject* parent) : QObject(parent) {}

std::vector<ProblemList::Entry>::const_iterator ProblemList::find(Subject subject,
                                                                  const QString& printer) const
{
    return std::find_if(m_entries.begin(), m_entries.end(),
                        [&](const Entry& e) { return same(e, subject, printer); });
}

bool ProblemList::has(Subject subject, const QString& printer) const
{
    return find(subject, printer) != m_entries.end();
}

void ProblemList::report(Subject subject, const QString& printer, const QString& text)
{
    for (Entry& e : m_entries) {
        if (same(e, subject, printer)) {
            // The time in since is left alone, so the entry keeps telling when the fault began.
            e.text = text;
            ++e.retries;
            emit changed();
            return;
        }
    }
    const bool byPrinter = subject == Subject::Printer || subject == Subject::Paper;
    Entry entry{subject, byPrinter ? printer : QString(), text,
                QDateTime::currentDateTime(), 0};
    // An update changes neither subject nor printer, so the sort order this search needs survives
    // it.
    m_entries.insert(std::upper_bound(m_entries.begin(), m_entries.end(), entry, before), entry);
    // The signal carries the local copy, which stays valid even if a slot changes m_entries.
    emit appeared(entry);
    emit changed();
}

void ProblemList::clear(Subject subject, const QString& printer)
{
    const auto it = find(subject, printer);
    if (it == m_entries.end())
        return;
    const QString since = it->since.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    // Erasing invalidates the iterator, so the entry is copied first for the messages below.
    const Entry gone = *it;
    m_entries.erase(it);
    switch (subject) {
    case Subject::Server:
        qCInfo(lcActivity).noquote()
            << QStringLiteral("recovered: the server is reachable again (down since %1)").arg(since);
        break;
    case Subject::Settings:
        qCInfo(lcActivity).noquote()
            << QStringLiteral("recovered: the settings can be read again (failing since %1)")
                   .arg(since);
        break;
    case Subject::Printer:
        qCInfo(lcActivity).noquote()
            << QStringLiteral("recovered: printer \"%1\" accepts tickets again (failing since %2)")
                   .arg(gone.printer, since);
        break;
    case Subject::Paper:
        qCInfo(lcActivity).noquote()
            << QStringLiteral("recovered: printer \"%1\" has no ticket stuck any more (since %2)")
                   .arg(gone.printer, since);
        break;
    }
    emit changed();
}

QString ProblemList::describe(const Entry& entry)
{
    QString who;
    switch (entry.subject) {
    case Subject::Server:
        who = QStringLiteral("Server");
        break;
    case Subject::Settings:
        who = QStringLiteral("Settings");
        break;
    case Subject::Printer:
    case Subject::Paper:
        who = QStringLiteral("Printer \"%1\"").arg(entry.printer);
        break;
    }
    // All three values go into one arg() call, so a "%1" inside a printer name or fault text is
    // not taken for a placeholder.
    QString line = QStringLiteral("%1, since %2: %3")
                       .arg(who, entry.since.toString(QStringLiteral("hh:mm")), entry.text);
    // With retries at 2 the line ends in "(tried 2 more times)", with 1 in "(tried 1 more time)".
    if (entry.retries > 0)
        line += QStringLiteral(" (tried %1 more %2)")
                    .arg(entry.retries)
                    .arg(entry.retries == 1 ? QStringLiteral("time") : QStringLiteral("times"));
    return line;
}

} // namespace kalvo::dispatch
