#pragma once

#include <QString>
#include <map>
#include <optional>

namespace kalvo::config {

class ConfigDatabase;

// One row of table printer_option: how the service talks to one printer row (printer_id),
// beyond its name and item types. The table is optional: a config.db without it, or a
// printer without a row, prints through the printer's driver as always.
struct PrinterOptionRow
{
    qint32 printer_id = 0;
    QString output; // "driver" or "escpos"
    std::optional<qint32> dots_per_line;
    std::optional<qint32> cut;
    std::optional<qint32> beep;
    std::optional<qint32> backup_printer_id;
    // The integer columns that hold no whole number in config.db (text, a fraction, a number
    // past 32 bits), by column name, with the value as found; their member above is nullopt.
    // Such a row is not valid (checkPrinterOption says so) and is never stored.
    std::map<QString, QString> unreadable;

    friend bool operator==(const PrinterOptionRow&, const PrinterOptionRow&) = default;
};

inline const QString outputDriver = QStringLiteral("driver");
inline const QString outputEscPos = QStringLiteral("escpos");

// Dots per line of the usual receipt papers, and the range a row may ask for.
inline constexpr int kDots58mm = 384;
inline constexpr int kDots80mm = 576;
inline constexpr int kMinDotsPerLine = 64;
inline constexpr int kMaxDotsPerLine = 2048;

// What a printer's row asks for, checked. A row with a value out of range is not guessed
// at: `invalid` says what is wrong, and the printer's tickets fail with it until the row is
// put right.
struct PrinterOutputChoice
{
    enum class Output { Driver, EscPos };
    Output output = Output::Driver;
    int dotsPerLine = kDots80mm; // escpos: a null column means 80 mm paper
    bool cut = true;             // escpos: a null column cuts
    bool beep = false;           // escpos: a null column keeps quiet
    std::optional<qint32> backupPrinterId;
    QString invalid;

    friend bool operator==(const PrinterOutputChoice&, const PrinterOutputChoice&) = default;
};

// Every row of printer_option by printer_id; empty when the table does not exist. Raises
// kalvo::Error when config.db cannot be read or the table lacks a column.
std::map<qint32, PrinterOptionRow> readPrinterOptions(ConfigDatabase& db);

// The output a printer prints with: its row checked, or the driver when it has none.
// printerName is for the message of an invalid row.
PrinterOutputChoice checkPrinterOption(const std::optional<PrinterOptionRow>& row,
                                       const QString& printerName);

// Writes one printer's row (insert or replace), creating the table the first time. A row
// whose values are out of range is refused (kalvo::Error), nothing stored.
void storePrinterOption(ConfigDatabase& db, const PrinterOptionRow& row);

// Deletes one printer's row, and takes the printer away as any other printer's backup;
// nothing happens when there is no table or no row.
void removePrinterOption(ConfigDatabase& db, qint32 printerId);

} // namespace kalvo::config
