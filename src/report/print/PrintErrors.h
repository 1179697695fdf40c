#pragma once

#include "common/Errors.h"

#include <chrono>

namespace kalvo::report {

// Every reason a document did not reach the spooler. Callers that only need "was the ticket
// accepted or not" catch this; the subclasses let them tell the operator why.
class PrintError : public kalvo::Error
{
public:
    using Error::Error;
};

// The template's page range cannot be read ("1,x", "5-3", "0").
class PageRangeError : public PrintError
{
public:
    using PrintError::PrintError;
};

// The machine has no printer at all, so there is nowhere to send the job.
class NoPrintersError : public PrintError
{
public:
    NoPrintersError();
};

// The printer exists in our list but the spooler cannot open it (removed since the list was
// read, or its driver is broken).
class PrinterNotValidError : public PrintError
{
public:
    PrinterNotValidError(const QString& printerName, const QString& detail);
    const QString& printerName() const noexcept { return m_printerName; }

private:
    QString m_printerName;
};

// The spooler was reached but did not take the job; detail is the spooler's own text.
class SpoolerRefusedError : public PrintError
{
public:
    SpoolerRefusedError(const QString& printerName, const QString& detail);
    const QString& printerName() const noexcept { return m_printerName; }
    const QString& detail() const noexcept { return m_detail; }

private:
    QString m_printerName;
    QString m_detail;
};

// How long the spooler may take to answer one call before the call is given up.
inline constexpr std::chrono::milliseconds kSpoolerAnswerTimeout{10000};

// The spooler did not answer in the time allowed (a scheduler that hangs, or one stopped by a
// debugger or SIGSTOP). The request may still reach it later; a job that is created after
// all is cancelled, so the ticket does not come out once its lines were left unprinted.
class SpoolerTimeoutError : public PrintError
{
public:
    // printerName may be empty when no printer was involved (listing the printers).
    SpoolerTimeoutError(const QString& message, const QString& printerName);
    const QString& printerName() const noexcept { return m_printerName; }

    // "the print spooler (CUPS at /run/cups/cups.sock) did not answer within 10 seconds"
    static QString describe(const QString& spooler, std::chrono::milliseconds waited);
    // The error for a job that was given up: "The job for printer "Kitchen" was given up:
    // the print spooler (...) did not answer within 10 seconds."
    static SpoolerTimeoutError forJob(const QString& spooler, const QString& printerName,
                                      std::chrono::milliseconds waited);

private:
    QString m_printerName;
};

} // namespace kalvo::report
