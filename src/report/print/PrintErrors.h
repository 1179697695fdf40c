#pragma once

#include "common/Errors.h"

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

} // namespace kalvo::report
