// Windows names no make and model the way CUPS does; the Print Setting dialog then gives no
// hint about raw queues.

#include "report/print/QueueModel.h"

namespace kalvo::report {

std::optional<QString> queueMakeAndModel(const QString&, std::chrono::milliseconds)
{
    return std::nullopt;
}

bool isRawQueue(const QString& makeAndModel)
{
    return makeAndModel.contains(QLatin1String("raw"), Qt::CaseInsensitive);
}

} // namespace kalvo::report
