/*
 * Resolves printer rows once, in the constructor, into two lookups: by printer_id and by
 * lower-case name. The getters read a default Station for an unknown key, so they answer with
 * empty texts instead of failing. chain() walks from backup to backup through the name lookup.
 */
#include "dispatch/PrinterStations.h"

namespace kalvo::dispatch {

PrinterStations::PrinterStations(const std::vector<config::PrinterRow>& printers,
                                 const std::map<qint32, config::PrinterOptionRow>& options)
{
    // Gathered in a pass of its own because a backup may be a row that comes later in the list.
    QHash<qint32, QString> names;
    for (const config::PrinterRow& p : printers)
        names.insert(p.printer_id, p.printer_name);
    for (const config::PrinterRow& p : printers) {
        Station station{p.printer_name, {}, {}, {}};
        const auto row = options.find(p.printer_id);
        const config::PrinterOutputChoice choice = config::checkPrinterOption(
            row != options.end() ? std::optional(row->second) : std::nullopt, p.printer_name);
        station.invalid = choice.invalid;
        if (choice.invalid.isEmpty() &&
            choice.output == config::PrinterOutputChoice::Output::EscPos)
            station.output = {report::PrinterOutput::Kind::EscPos,
                              {choice.dotsPerLine, choice.cut, choice.beep}};
        // A row naming itself as backup gets none; an id without a row gives an empty name, which
        // also means none.
        if (choice.backupPrinterId && *choice.backupPrinterId != p.printer_id)
            station.backup = names.value(*choice.backupPrinterId);
        m_rows.insert(p.printer_id, station);
        // Rows whose names differ only in case share this key, and the last one wins; m_rows still
        // has each by its id.
        m_stations.insert(p.printer_name.toLower(), station);
    }
}

report::PrinterOutput PrinterStations::rowOutput(qint32 printerId) const
{
    return m_rows.value(printerId).output;
}

QString PrinterStations::rowInvalid(qint32 printerId) const
{
    return m_rows.value(printerId).invalid;
}

QString PrinterStations::name(const QString& printer) const
{
    return m_stations.value(printer.toLower()).name;
}

report::PrinterOutput PrinterStations::output(const QString& printer) const
{
    return m_stations.value(printer.toLower()).output;
}

QString PrinterStations::invalid(const QString& printer) const
{
    return m_stations.value(printer.toLower()).invalid;
}

QString PrinterStations::backup(const QString& printer) const
{
    return m_stations.value(printer.toLower()).backup;
}

QStringList PrinterStations::chain(const QString& printer, const QStringList& tried,
                                   bool withOwn) const
{
    QStringList list;
    // Starting with the printer itself ends a loop: with A backed by B and B by A, the chain from
    // A is just B.
    QStringList seen{printer};
    QString at = printer;
    for (;;) {
        const QString next = name(backup(at));
        if (next.isEmpty() || seen.contains(next, Qt::CaseInsensitive))
            break;
        seen << next;
        // A tried printer is left out but still followed: for A to B to C with B tried, the list
        // is C.
        if (!tried.contains(next, Qt::CaseInsensitive))
            list << next;
        at = next;
    }
    if (withOwn) {
        const QString own = name(printer);
        list << (own.isEmpty() ? printer : own);
    }
    return list;
}

} // namespace kalvo::dispatch
