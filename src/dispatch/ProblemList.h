#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <vector>

namespace kalvo::dispatch {

// What stops tickets right now, in the operator's words: one entry per printer (and one for
// the server link, one for the settings), updated in place while the fault lasts and removed
// by itself when it ends. Nothing here waits for anyone: the service goes on with every
// other printer.
class ProblemList : public QObject
{
    Q_OBJECT
public:
    // Printer: the printer does not take tickets. Paper: it took them, but they do not come
    // out (a job stuck in its queue); kept apart, since a printer that is paused still takes
    // tickets.
    enum class Subject { Server, Settings, Printer, Paper };

    struct Entry
    {
        Subject subject = Subject::Printer;
        // The printer's name; empty for the server and the settings.
        QString printer;
        QString text;
        QDateTime since;
        // How often it came again after it first appeared.
        int retries = 0;
    };

    explicit ProblemList(QObject* parent = nullptr);

    // Opens the subject's entry, or updates the one it has: its text, and one more retry.
    // One entry per printer whatever the cause: the newest cause is the one to mend.
    void report(Subject subject, const QString& printer, const QString& text);
    void reportPrinter(const QString& printer, const QString& text)
    {
        report(Subject::Printer, printer, text);
    }
    // Removes the entry, if any, and logs that it recovered.
    void clear(Subject subject, const QString& printer = {});
    void clearPrinter(const QString& printer) { clear(Subject::Printer, printer); }

    const std::vector<Entry>& entries() const { return m_entries; }
    bool has(Subject subject, const QString& printer = {}) const;
    // The entry as one line for a list, with its time and retries.
    static QString describe(const Entry& entry);

signals:
    // Any change.
    void changed();
    // A new entry, not an update: the moment to ask for the operator's attention.
    void appeared(const kalvo::dispatch::ProblemList::Entry& entry);

private:
    std::vector<Entry>::const_iterator find(Subject subject, const QString& printer) const;
    std::vector<Entry> m_entries;
};

} // namespace kalvo::dispatch
