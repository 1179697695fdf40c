#pragma once

#include "common/Errors.h"

namespace kalvo::report {

// Every problem the report engine meets travels as one of these; the caller decides what the
// operator sees. The engine itself never opens a window.
class ReportError : public kalvo::Error
{
public:
    enum class Kind {
        TemplateNotFound,   // only when the caller asks for it; otherwise a load just reports it
        TemplateUnreadable, // the file exists but cannot be opened or read
        TemplateDamaged,    // not well-formed, not a template, or a value out of range
        TemplateWriteFailed,
        UnknownDataset,   // the template uses a dataset nobody registered: nothing prepared
        ScriptError,      // the report script (or an expression) does not compile: nothing prepared
        ExpressionFailed, // an expression failed while pages were built: pages so far are kept
    };

    ReportError(Kind kind, const QString& message, qint64 line = 0, qint64 column = 0)
        : kalvo::Error(message), m_kind(kind), m_line(line), m_column(column)
    {
    }

    Kind kind() const noexcept { return m_kind; }
    // Position in the template file for TemplateDamaged; 0 when not known.
    qint64 line() const noexcept { return m_line; }
    qint64 column() const noexcept { return m_column; }

private:
    Kind m_kind;
    qint64 m_line;
    qint64 m_column;
};

} // namespace kalvo::report
