#pragma once

// What the source files of the template file share, and no caller needs: TemplateReader.cpp
// (reading the format), TemplateWriter.cpp (writing it) and TemplateFile.cpp (the bytes of a
// template file on disk).

#include "report/TemplateBounds.h"

#include <QString>

namespace kalvo::report::detail {

inline QString mib(qint64 bytes)
{
    return QString::number(bytes / bounds::kMiB);
}

} // namespace kalvo::report::detail
