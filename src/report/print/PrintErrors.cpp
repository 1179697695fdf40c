#include "report/print/PrintErrors.h"

namespace kalvo::report {

NoPrintersError::NoPrintersError() : PrintError(QStringLiteral("No printers installed.")) {}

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

} // namespace kalvo::report
