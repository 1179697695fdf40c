#pragma once

#include "report/Model.h"

class QIODevice;

namespace kalvo::report {

// The template file: versioned XML, lengths in millimetres, font sizes in points. The format
// is described in docs/template-format.md.
inline constexpr int kTemplateVersion = 1;

// Reads a whole template. A file that is not well-formed, is not a template, was written by a
// newer version or holds a value out of range raises ReportError(TemplateDamaged) naming the
// line and column; nothing of it is returned then.
ReportDefinition readTemplate(QIODevice& device);
ReportDefinition readTemplate(const QByteArray& data);

// Raises ReportError(TemplateWriteFailed) for text a template cannot hold (control
// characters), so that a save never leaves a file that cannot be read back.
QByteArray writeTemplate(const ReportDefinition& report);

} // namespace kalvo::report
