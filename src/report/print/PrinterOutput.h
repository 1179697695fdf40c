#pragma once

namespace kalvo::report {

struct EscPosOptions
{
    int dotsPerLine = 576; // printable dots per line: 576 on 80 mm paper, 384 on 58 mm
    bool cut = true;       // partial cut after the ticket
    bool beep = false;     // the buzzer with each ticket

    friend bool operator==(const EscPosOptions&, const EscPosOptions&) = default;
};

// How a printer is fed: through the spooler's driver (a PDF), or as ESC/POS through a raw
// queue that passes the bytes to the printer unchanged.
struct PrinterOutput
{
    enum class Kind { Driver, EscPos };
    Kind kind = Kind::Driver;
    EscPosOptions escpos;
    // Set for a ticket sent to a printer chosen for it (a backup, a reprint): a printer that
    // is not installed fails the job instead of passing it to the current printer, which may
    // be the very printer it is meant to stand in for.
    bool exactPrinter = false;

    friend bool operator==(const PrinterOutput&, const PrinterOutput&) = default;
};

} // namespace kalvo::report
