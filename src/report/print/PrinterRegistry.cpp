#include "report/print/PrinterRegistry.h"

#include "report/print/PrintErrors.h"

namespace kalvo::report {

PrinterRegistry::PrinterRegistry(std::unique_ptr<PrinterSource> source)
    : m_source(std::move(source))
{
}

PrinterRegistry::~PrinterRegistry() = default;

QStringList PrinterRegistry::printerNames()
{
    ensureRead();
    return m_installed.names;
}

QStringList PrinterRegistry::listInstalled()
{
    if (!m_read) {
        // The first read of the run sets the current printer as any first need would.
        reread();
        return m_installed.names;
    }
    InstalledPrinters fresh = m_source->read();
    fresh.names.removeAll(QString());
    // Only the list changes: the current printer is left to the tickets, which read the list
    // again themselves when a target is not found.
    m_installed = std::move(fresh);
    return m_installed.names;
}

QString PrinterRegistry::currentPrinter()
{
    ensureRead();
    if (m_current.isEmpty()) {
        throw NoPrintersError();
    }
    return m_current;
}

QString PrinterRegistry::resolve(const QString& target)
{
    ensureRead();
    std::optional<QString> found = find(target);
    if (!found) {
        reread();
        found = find(target);
    }
    if (found) {
        m_current = *found;
        m_currentChosen = true;
        return m_current;
    }
    return currentPrinter();
}

void PrinterRegistry::invalidate()
{
    m_read = false;
}

void PrinterRegistry::ensureRead()
{
    if (!m_read) {
        reread();
    }
}

void PrinterRegistry::reread()
{
    m_installed = m_source->read();
    m_installed.names.removeAll(QString());
    m_read = true;
    if (m_installed.names.isEmpty()) {
        m_current.clear();
        m_currentChosen = false;
        return;
    }
    if (m_currentChosen) {
        // Keep the spelling the system uses now, if the printer is still there.
        if (const std::optional<QString> same = find(m_current)) {
            m_current = *same;
        }
        return;
    }
    const std::optional<QString> def = find(m_installed.defaultName);
    m_current = def ? *def : m_installed.names.constFirst();
}

std::optional<QString> PrinterRegistry::find(const QString& name) const
{
    if (name.isEmpty()) {
        return std::nullopt;
    }
    // An exact match wins over one that differs only in letter case.
    for (const QString& installed : m_installed.names) {
        if (installed == name) {
            return installed;
        }
    }
    for (const QString& installed : m_installed.names) {
        if (installed.compare(name, Qt::CaseInsensitive) == 0) {
            return installed;
        }
    }
    return std::nullopt;
}

} // namespace kalvo::report
