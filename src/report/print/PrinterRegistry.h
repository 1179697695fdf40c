#pragma once

#include "report/print/PrintErrors.h"

#include <QSizeF>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

namespace kalvo::report {

// What the operating system says is installed: the printers by the names printing addresses
// them with, in the system's order, and the system's default printer (empty when none).
struct InstalledPrinters
{
    QStringList names;
    QString defaultName;
};

// Where the registry reads the installed printers from. The system source asks CUPS on Linux
// and QPrinterInfo on Windows; tests give the registry a list of their own. read() is called
// from whichever thread needs the list (the window's, a PrintQueue's), at times from two at
// once; it must not rely on being called from one thread.
class PrinterSource
{
public:
    virtual ~PrinterSource() = default;
    virtual InstalledPrinters read() = 0;
};

// The installed printers of this machine, read afresh on every call: CUPS destinations
// (local queues and printer connections, without lpoptions instances) on Linux, QPrinterInfo
// on Windows. No printer gives an empty list, not an error. On Linux a scheduler that does
// not answer within answerWithin is a SpoolerTimeoutError, one that cannot be reached a
// PrintError.
std::unique_ptr<PrinterSource> systemPrinterSource(
    std::chrono::milliseconds answerWithin = kSpoolerAnswerTimeout);

// The size of a printer's default paper (width × length), or nothing when the printer names
// none, is not known or cannot be asked. Never throws. (CupsSpooler.cpp, WindowsSpooler.cpp)
std::optional<QSizeF> defaultPaperSize(const QString& printerName);

// The printers a ticket can go to and the current printer, for one run of the program.
//
// The list is read when it is first needed. The current printer is at first the system
// default, or the first printer when the default is not in the list. A target name found in
// the list (letter case ignored; an exact spelling wins) becomes the current printer; a name
// not found leaves the current printer in place and says nothing. Before falling back, a name
// not found makes the registry read the installed printers once more, so a printer installed
// while the program runs is found without a restart (every miss costs one read).
//
// After a fresh read: with no printer at all, NoPrintersError until one is installed; a
// current printer that no ticket chose follows the new system default; a printer that a
// ticket chose stays current even if it has gone, so that sending to it fails loudly
// (PrinterNotValidError) instead of the ticket coming out elsewhere unasked.
//
// Reading the list can also throw PrintError when the spooler cannot be reached at all.
//
// Thread-safe: the window lists printers while a PrintQueue's thread resolves a ticket's
// printer. A mutex guards the list and the current printer; the source is read outside it,
// so a listing that takes the spooler's whole time-out on one thread never holds the other.
// The state lives on with a PrintQueue thread that still runs after the registry is gone.
class PrinterRegistry
{
public:
    explicit PrinterRegistry(std::unique_ptr<PrinterSource> source = systemPrinterSource());
    ~PrinterRegistry();
    PrinterRegistry(const PrinterRegistry&) = delete;
    PrinterRegistry& operator=(const PrinterRegistry&) = delete;

    // The installed printers' names as last read (reads them on first use).
    QStringList printerNames();

    // The installed printers' names read afresh, for a list the operator picks from. Reading
    // them never changes which printer is current for tickets.
    QStringList listInstalled();

    // The current printer's name. Throws NoPrintersError when none is installed.
    QString currentPrinter();

    // Chooses the printer for a job addressed to target and returns its installed name.
    // Throws NoPrintersError when none is installed (after the re-read).
    QString resolve(const QString& target);

    // The printer a job for target would go to as far as the registry knows now, without
    // asking the spooler: target's installed name, or the current printer in its stead;
    // nothing while the list has not been read (or holds no printer).
    std::optional<QString> expected(const QString& target) const;

    // Forgets the list so the next need reads it again; the chosen printer is kept.
    void invalidate();

private:
    friend class PrintQueue;
    struct State;
    // Another registry on the same state, for a print thread.
    explicit PrinterRegistry(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

} // namespace kalvo::report
