#include "report/print/PrinterRegistry.h"

#include "report/print/PrintErrors.h"

#include <mutex>

namespace kalvo::report {

struct PrinterRegistry::State
{
    explicit State(std::unique_ptr<PrinterSource> s) : source(std::move(s)) {}

    // Read without the lock held (see the class comment).
    InstalledPrinters readSource()
    {
        InstalledPrinters fresh = source->read();
        fresh.names.removeAll(QString());
        return fresh;
    }

    // The rest is called with the lock held.

    // A fresh list with everything that follows from it for the current printer.
    void apply(InstalledPrinters fresh)
    {
        installed = std::move(fresh);
        read = true;
        if (installed.names.isEmpty()) {
            current.clear();
            currentChosen = false;
            return;
        }
        if (currentChosen) {
            // Keep the spelling the system uses now, if the printer is still there.
            if (const std::optional<QString> same = find(current)) {
                current = *same;
            }
            return;
        }
        const std::optional<QString> def = find(installed.defaultName);
        current = def ? *def : installed.names.constFirst();
    }

    std::optional<QString> find(const QString& name) const
    {
        if (name.isEmpty()) {
            return std::nullopt;
        }
        // An exact match wins over one that differs only in letter case.
        for (const QString& printer : installed.names) {
            if (printer == name) {
                return printer;
            }
        }
        for (const QString& printer : installed.names) {
            if (printer.compare(name, Qt::CaseInsensitive) == 0) {
                return printer;
            }
        }
        return std::nullopt;
    }

    QString currentOrThrow() const
    {
        if (current.isEmpty()) {
            throw NoPrintersError();
        }
        return current;
    }

    // Reads the list unless it was read.
    void ensureRead(std::unique_lock<std::mutex>& lock)
    {
        if (read)
            return;
        lock.unlock();
        InstalledPrinters fresh = readSource();
        lock.lock();
        // Another thread may have read it meanwhile; this list is as fresh as theirs.
        apply(std::move(fresh));
    }

    const std::unique_ptr<PrinterSource> source;
    std::mutex mutex;
    bool read = false;
    InstalledPrinters installed;
    QString current;
    bool currentChosen = false;
};

PrinterRegistry::PrinterRegistry(std::unique_ptr<PrinterSource> source)
    : m_state(std::make_shared<State>(std::move(source)))
{
}

PrinterRegistry::PrinterRegistry(std::shared_ptr<State> state) : m_state(std::move(state)) {}

PrinterRegistry::~PrinterRegistry() = default;

QStringList PrinterRegistry::printerNames()
{
    std::unique_lock lock(m_state->mutex);
    m_state->ensureRead(lock);
    return m_state->installed.names;
}

QStringList PrinterRegistry::listInstalled()
{
    InstalledPrinters fresh = m_state->readSource();
    std::lock_guard lock(m_state->mutex);
    if (!m_state->read) {
        // The first read of the run sets the current printer as any first need would.
        m_state->apply(std::move(fresh));
        return m_state->installed.names;
    }
    // Only the list changes: the current printer is left to the tickets, which read the list
    // again themselves when a target is not found.
    m_state->installed = std::move(fresh);
    return m_state->installed.names;
}

QString PrinterRegistry::currentPrinter()
{
    std::unique_lock lock(m_state->mutex);
    m_state->ensureRead(lock);
    return m_state->currentOrThrow();
}

QString PrinterRegistry::resolve(const QString& target)
{
    State& s = *m_state;
    std::unique_lock lock(s.mutex);
    s.ensureRead(lock);
    if (const std::optional<QString> found = s.find(target)) {
        s.current = *found;
        s.currentChosen = true;
        return s.current;
    }
    lock.unlock();
    InstalledPrinters fresh = s.readSource();
    lock.lock();
    s.apply(std::move(fresh));
    if (const std::optional<QString> found = s.find(target)) {
        s.current = *found;
        s.currentChosen = true;
        return s.current;
    }
    return s.currentOrThrow();
}

std::optional<QString> PrinterRegistry::expected(const QString& target) const
{
    State& s = *m_state;
    const std::lock_guard lock(s.mutex);
    if (!s.read)
        return std::nullopt;
    if (const std::optional<QString> found = s.find(target))
        return found;
    if (s.current.isEmpty())
        return std::nullopt;
    return s.current;
}

void PrinterRegistry::invalidate()
{
    std::lock_guard lock(m_state->mutex);
    m_state->read = false;
}

} // namespace kalvo::report
