#pragma once

#include "config/ConfigQueries.h"
#include "config/PrinterOptions.h"
#include "report/print/PrinterOutput.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <map>
#include <vector>

namespace kalvo::dispatch {

// The printer rows as stations a ticket can go to: each one's output (its driver, or ESC/POS)
// and the backup printer row that takes its tickets when it fails (printer_option). Names
// are found without regard to letter case.
class PrinterStations
{
public:
    PrinterStations() = default;
    PrinterStations(const std::vector<config::PrinterRow>& printers,
                    const std::map<qint32, config::PrinterOptionRow>& options);

    // The row's name as stored; empty when there is no such row.
    QString name(const QString& printer) const;
    // How the row's printer is fed; its driver when its options are missing.
    report::PrinterOutput output(const QString& printer) const;
    // Why the row's output options in config.db cannot be used, or empty. Such a printer is
    // sent nothing: which output it takes cannot be told, and a receipt printer sent a PDF
    // prints garbage.
    QString invalid(const QString& printer) const;
    // The row's backup, or empty.
    QString backup(const QString& printer) const;
    // The same for the printer row itself, by its printer_id: a row's own tickets go by its
    // own printer_option, even where another row (config.db may be written by another tool)
    // bears the same name, in another letter case or the very same. A row unknown here
    // prints through its driver.
    report::PrinterOutput rowOutput(qint32 printerId) const;
    QString rowInvalid(qint32 printerId) const;
    int size() const { return int(m_stations.size()); }

    // Where a ticket for `printer` may go when it cannot print where it is, in order: the
    // printer's backup, that one's backup and so on, each printer once and none of `tried`
    // (the chain ends where it would come back), then `printer` itself when withOwn is set.
    QStringList chain(const QString& printer, const QStringList& tried, bool withOwn) const;

private:
    struct Station
    {
        QString name;
        report::PrinterOutput output;
        QString backup;
        QString invalid;
    };
    QHash<QString, Station> m_stations; // by lower-case name
    QHash<qint32, Station> m_rows;       // by printer_id
};

} // namespace kalvo::dispatch
