#pragma once

// What kind of queue a printer's name stands for, as the spooler describes it: the Print
// Setting dialog suggests ESC/POS output for a raw queue. CupsQueueModel.cpp on Linux,
// WindowsQueueModel.cpp on Windows.

#include <QString>
#include <chrono>
#include <optional>

namespace kalvo::report {

// The make and model the spooler reports for a queue ("Local Raw Printer" for a raw queue),
// nullopt when it cannot be read in time. An empty string when the spooler knows the queue
// but names no model. Asks over a connection of its own; never throws.
std::optional<QString> queueMakeAndModel(const QString& printerName,
                                         std::chrono::milliseconds answerWithin);

// True for the make and model of a queue that passes jobs to the printer unchanged: any that
// contains "raw", in any letter case.
bool isRawQueue(const QString& makeAndModel);

} // namespace kalvo::report
