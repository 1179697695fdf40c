/*
 * Builds the messages of the print errors and keeps the printer name beside the text, so that a
 * handler need not parse it. A time-out is worded in two steps: describe makes a clause without
 * capital or full stop, and forJob sets it into a sentence.
 */
#include "report/print/PrintErrors.h"

namespace kalvo::report {

NoPrintersError::NoPrintersError() : PrintError(QStringLiteral("No printers installed.")) {}

// Without a detail the sentence ends after "valid", with no dangling colon. The two-argument arg()
// fills both places in one pass, so a "%2" inside a printer name stays as it is.
PrinterNotValidError::PrinterNotValidError(const QString& printerName, const QString& detail)
    : PrintError(detail.isEmpty()
                     ? QStringLiteral("The selected printer \"%1\" is not valid.").arg(printerName)
                     : QStringLiteral("The selected printer \"%1\" is not valid: %2")
                           .arg(printerName, detail)),
      m_printerName(printerName)
{
}

SpoolerRefusedError::SpoolerRefusedError(const QString& printerName, const QString& detail)
    : PrintError(QStringLiteral("The print spooler refused the job for printer \"%1\": %2")
                     .arg(printerName, detail)),
      m_printerName(printerName), m_detail(detail)
{
}

SpoolerTimeoutError::SpoolerTimeoutError(const QString& message, const QString& printerName)
    : PrintError(message), m_printerName(printerName)
{
}

QString SpoolerTimeoutError::describe(const QString& spooler, std::chrono::milliseconds waited)
{
    const qint64 ms = waited.count();
    // Three decimals keep every millisecond: 1500 gives "1.500" and then "1.5", 10000 gives "10".
    QString seconds = QString::number(ms / 1000.0, 'f', 3);
    while (seconds.endsWith(u'0'))
        seconds.chop(1);
    if (seconds.endsWith(u'.'))
        seconds.chop(1);
    const QString time = ms == 1000 ? QStringLiteral("1 second")
                                    : QStringLiteral("%1 seconds").arg(seconds);
    return QStringLiteral("the print spooler (%1) did not answer within %2").arg(spooler, time);
}

SpoolerTimeoutError SpoolerTimeoutError::forJob(const QString& spooler, const QString& printerName,
                                                std::chrono::milliseconds waited)
{
    const QString why = describe(spooler, waited);
    // An empty printer name selects the wording without a printer, and printerName() then returns
    // empty too.
    return SpoolerTimeoutError(
        printerName.isEmpty()
            ? QStringLiteral("The print job was given up: %1.").arg(why)
            : QStringLiteral("The job for printer \"%1\" was given up: %2.").arg(printerName, why),
        printerName);
}

} // namespace kalvo::report
