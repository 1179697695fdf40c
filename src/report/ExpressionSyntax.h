#pragma once

// The expression language as templates write it, and its translation into JavaScript. Pure
// text work: nothing here runs an engine (that is Expressions.h and ScriptSandbox.h).

#include <QList>
#include <QString>
#include <QStringList>
#include <array>

namespace kalvo::report {

// Text of a text object, split into literal pieces and the expressions between [ and ].
struct TextSegment
{
    bool isExpression = false;
    QString text; // literal text, or the expression without its brackets
};
// Raises ReportError(ScriptError) for a "[" that is never closed.
QList<TextSegment> splitText(const QString& text);

// The expression whose value is exactly this text: it's -> 'it''s'. This is how a caller
// hands a value such as the print time to a variable.
QString textLiteral(const QString& text);

// Turns an expression as a template writes it into JavaScript: single-quoted literals with
// doubled quotes ('it''s') become JavaScript strings, and dataset, field, variable and
// built-in names are found without regard to letter case. Raises ReportError(ScriptError).
//
// In the JavaScript made, a variable is __v[i](), a dataset __d[i] (a field __d[i].name, with
// the field's own spelling) and a built-in __k.Name; the engine defines those three names.
struct NameTable
{
    QStringList datasets;      // canonical dataset names
    QList<QStringList> fields; // per dataset, its field names
    QStringList variables;     // canonical variable names
};
QString translateExpression(const QString& expression, const NameTable& names);

// The built-in values, in the order the engine numbers them.
inline constexpr std::array<const char16_t*, 5> kBuiltins{u"Page", u"TotalPages", u"Line", u"Date",
                                                          u"Time"};

// A JavaScript string literal ("...") whose value is s.
QString jsString(const QString& s);
// Whether s is a JavaScript identifier (letters, digits, _ and $, not starting with a digit).
bool isIdentifier(const QString& s);
// Raises ReportError(ScriptError): "The expression "<expression>" is not valid: <what>."
[[noreturn]] void syntaxError(const QString& expression, const QString& what);

} // namespace kalvo::report
