#pragma once

#include "report/Model.h"

class QIODevice;

namespace kalvo::report {

// The template file: versioned XML, lengths in millimetres, font sizes in points. The format
// is described in docs/template-format.md.
inline constexpr int kTemplateVersion = 1;

// Reads a whole template. A file that is not well-formed, is not a template, was written by a
// newer version or holds a value beyond the bounds of TemplateBounds.h raises
// ReportError(TemplateDamaged) naming the line and column; nothing of it is returned then.
// More than bounds::kMaxTemplateFileBytes is damaged too (a device is read no further).
ReportDefinition readTemplate(QIODevice& device);
ReportDefinition readTemplate(const QByteArray& data);

// Raises ReportError(TemplateWriteFailed), listing templateViolations(report), for a report
// the reader would refuse (a value beyond the bounds, text a template cannot hold), or when
// the file would be larger than bounds::kMaxTemplateFileBytes: a save never leaves a file
// that cannot be read back.
QByteArray writeTemplate(const ReportDefinition& report);

// The bytes of the template file at path, for readTemplate(). Looks at what path is before
// opening it and never waits or reads past the limit: a directory, anything but a regular
// file (a FIFO, a device, a link to one) and a file larger than
// bounds::kMaxTemplateFileBytes raise ReportError(TemplateUnreadable) saying so ("is a
// directory", "is not a regular file", "is larger than 16 MiB"), as does a file that cannot
// be opened or read; nothing at path raises TemplateNotFound. Messages name the full path.
QByteArray readTemplateFile(const QString& path);

} // namespace kalvo::report
