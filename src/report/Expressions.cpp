/*
 * Evaluates the expressions of a report, with a script engine where one is needed and without it
 * where the value can be read directly. setup() records datasets, variables and script and must
 * run before compile(), because translated expressions refer to datasets and variables by index.
 * compile() returns a handle; evaluate() first tries the plain form of that handle (a literal,
 * field, variable or built-in) and otherwise calls the compiled function in the sandbox. The
 * current row, line, page numbers and time live in members here and are copied into the sandbox
 * once it exists, so both ways read the same state.
 */
#include "report/Expressions.h"

#include "report/Dataset.h"
#include "report/ReportError.h"

#include <QDateTime>
#include <QJSEngine>
#include <QLocale>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace kalvo::report {

namespace {

// The body of a variable's function: text on several lines is text, not an expression.
QString variableBody(const Variable& v, const NameTable& names)
{
    if (v.expression.contains(u'\n') || v.expression.contains(u'\r'))
        return jsString(v.expression);
    // An expression of blanks has the empty text as its value; wrapped by functionOf() as it
    // stands, it would be a syntax error.
    if (v.expression.trimmed().isEmpty())
        return QStringLiteral("\"\"");
    return translateExpression(v.expression, names);
}

// A string literal as jsString writes it; empty when it holds anything else.
std::optional<QString> plainString(QStringView js)
{
    // "a" + "b" also begins and ends with a quote; the raw quotes inside make it fail below, and
    // it goes to the engine.
    if (js.size() < 2 || js.front() != u'"' || js.back() != u'"')
        return std::nullopt;
    QString text;
    for (qsizetype i = 1; i + 1 < js.size(); ++i) {
        const QChar c = js[i];
        // A raw quote or line end is not a literal the script engine would read either.
        if (c == u'"' || c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029))
            return std::nullopt;
        if (c != u'\\') {
            text += c;
            continue;
        }
        if (++i + 1 >= js.size())
            return std::nullopt;
        switch (js[i].unicode()) {
        case u'"':
        case u'\\':
            text += js[i];
            break;
        case u'n':
            text += u'\n';
            break;
        case u'r':
            text += u'\r';
            break;
        case u'u': {
            // Exactly four hex digits: toUShort alone would take a sign or blanks.
            if (i + 5 >= js.size())
                return std::nullopt;
            const QStringView digits = js.mid(i + 1, 4);
            if (!std::all_of(digits.begin(), digits.end(), [](QChar d) {
                    return (d >= u'0' && d <= u'9') || (d.toLower() >= u'a' && d.toLower() <= u'f');
                }))
                return std::nullopt;
            bool ok = false;
            const ushort code = digits.toUShort(&ok, 16);
            if (!ok)
                return std::nullopt;
            text += QChar(code);
            i += 4;
            break;
        }
        // Valid escapes such as \t end up here too and are left to the engine.
        default:
            return std::nullopt;
        }
    }
    return text;
}

// A decimal number without a leading zero before digits (JavaScript reads 010 as eight).
std::optional<double> plainNumber(QStringView js)
{
    // 12 and 0.5 match; 010, .5, 1e3 and -1 do not and go to the engine.
    static const QRegularExpression number(QStringLiteral("^(0|[1-9][0-9]*)(\\.[0-9]+)?$"));
    if (!number.match(js).hasMatch())
        return std::nullopt;
    return js.toDouble();
}

// The value JavaScript gives a field (QJSEngine::toScriptValue); empty for the types whose
// value only the engine can make (dates and the like).
std::optional<QJSValue> plainValue(const QVariant& v)
{
    if (!v.isValid())
        return QJSValue();
    switch (v.metaType().id()) {
    case QMetaType::QString:
        return QJSValue(v.toString());
    case QMetaType::Bool:
        return QJSValue(v.toBool());
    case QMetaType::Int:
        return QJSValue(v.toInt());
    case QMetaType::UInt:
        return QJSValue(v.toUInt());
    case QMetaType::LongLong:
        // JavaScript numbers are doubles, so whole numbers above 2^53 may be rounded:
        // 9007199254740993 becomes 9007199254740992.
        return QJSValue(double(v.toLongLong()));
    case QMetaType::ULongLong:
        return QJSValue(double(v.toULongLong()));
    case QMetaType::Float:
        return QJSValue(double(v.toFloat()));
    case QMetaType::Double:
        return QJSValue(v.toDouble());
    case QMetaType::Nullptr:
        return QJSValue(QJSValue::NullValue);
    // No value here is no error: evaluate() then goes through the engine.
    default:
        return std::nullopt;
    }
}

// A program whose value is a function that returns the expression js (translated already).
QString functionOf(const QString& js)
{
    // The line break before the closing bracket ends a // comment at the end of the expression,
    // which would otherwise swallow the bracket. Running the program makes the function without
    // calling it, so a syntax error shows now and a failing expression when it is used.
    return QStringLiteral("(function(){return (%1\n);})").arg(js);
}

// The value of a guarded run of the script or a variable; its failure as a ScriptError that
// says what failed.
QJSValue valueOrThrow(const ScriptSandbox::Outcome& outcome, const QString& what)
{
    if (!outcome.failure.isEmpty()) {
        QString message = QStringLiteral("%1: %2").arg(what, outcome.failure);
        if (outcome.line > 0)
            message += QStringLiteral(" (line %1)").arg(outcome.line);
        throw ReportError(ReportError::Kind::ScriptError, message + u'.');
    }
    return outcome.value;
}

} // namespace

ExpressionEngine::ExpressionEngine(std::chrono::milliseconds budget,
                                   std::chrono::steady_clock::duration spent)
    : m_budget{budget, spent}
{
    // Date and Time are fixed here and stay the same until setNow() is called again, however long
    // the report takes.
    setNow(QDateTime::currentDateTime());
}

// The sandbox (and with it the watchdog, then the engine) goes after every value it made.
ExpressionEngine::~ExpressionEngine() = default;

void ExpressionEngine::setup(const QList<DatasetBinding>& datasets,
                             const QList<Variable>& variables, const QString& script)
{
    // The dataset pointers are kept, not the data: the datasets must not be null and must live as
    // long as expressions are evaluated. Each starts at row 0 until setRow() moves it.
    m_names = {};
    m_datasets.clear();
    m_rows.clear();
    for (const DatasetBinding& b : datasets) {
        m_names.datasets.append(b.name);
        m_names.fields.append(b.dataset->fieldNames());
        m_datasets.append(b.dataset);
        m_rows.append(0);
    }
    // The names are complete before the first variable is translated below, because a variable may
    // refer to one that is listed after it.
    for (const Variable& v : variables)
        m_names.variables.append(v.name);
    m_variables = variables;
    m_script = script;

    // A script runs now, and a variable that is more than a plain value is compiled now, so
    // that their errors come from setup as ever.
    bool needsEngine = !script.trimmed().isEmpty();
    m_variableForms.clear();
    for (const Variable& v : variables) {
        Compiled form;
        form.js = variableBody(v, m_names);
        form.plain = plainForm(form.js, m_names);
        needsEngine = needsEngine || !form.plain;
        m_variableForms.append(form);
    }
    if (needsEngine)
        startEngine();
}

// Can be reached from setup(), compile() and evaluate(), so also in the middle of a report; the
// binding steps therefore copy in the current row, line and page numbers. m_sandbox is set first
// because setRow(), setLine() and setPageNumbers() send nothing to the engine without it. The
// script runs last, when the names it may use are defined.
void ExpressionEngine::startEngine()
{
    if (m_sandbox)
        return;
    m_sandbox = std::make_unique<ScriptSandbox>(m_budget);
    const QJSValue builtinView = bindBuiltins();
    const QList<QJSValue> datasetViews = bindDatasets();
    const QList<QJSValue> variableFunctions = compileVariables();
    exposeNames(builtinView, variableFunctions, datasetViews);
    if (!m_script.trimmed().isEmpty())
        valueOrThrow(m_sandbox->evaluateProgram(m_script),
                     QStringLiteral("The report script does not run"));
}

QJSValue ExpressionEngine::bindBuiltins()
{
    const QJSValue builtinNames = m_sandbox->nameArray(
        {QStringLiteral("Page"), QStringLiteral("TotalPages"), QStringLiteral("Line"),
         QStringLiteral("Date"), QStringLiteral("Time")});
    m_builtins = m_sandbox->store(builtinNames);
    const QJSValue builtinView = m_sandbox->view(m_builtins, builtinNames);
    m_sandbox->defineConstant(QStringLiteral("__k"), builtinView);
    // Sends the values set before the engine started; m_builtins has to be in place by now.
    setPageNumbers(m_page, m_totalPages);
    setLine(m_line);
    m_builtins.setProperty(QStringLiteral("Date"), m_date);
    m_builtins.setProperty(QStringLiteral("Time"), m_time);
    return builtinView;
}

QList<QJSValue> ExpressionEngine::bindDatasets()
{
    m_datasetObjects.clear();
    QJSValue datasetArray = m_sandbox->engine().newArray(uint(m_datasets.size()));
    QList<QJSValue> views;
    // The index here is the i of __d[i] in translated expressions, so the order must stay that of
    // m_names.datasets.
    for (qsizetype i = 0; i < m_datasets.size(); ++i) {
        const QJSValue fieldNames = m_sandbox->nameArray(m_names.fields[i]);
        m_datasetObjects.append(m_sandbox->store(fieldNames));
        views.append(m_sandbox->view(m_datasetObjects[i], fieldNames));
        datasetArray.setProperty(quint32(i), views[i]);
        setRow(int(i), m_rows[i]);
    }
    m_sandbox->defineConstant(QStringLiteral("__d"), m_sandbox->freeze(datasetArray));
    return views;
}

// Variables: each one a function, so that its expression runs when it is used. From the
// first one on, code of the template may have run: everything after it that could reach
// that code is the expose helper's, under the guard.
QList<QJSValue> ExpressionEngine::compileVariables()
{
    QList<QJSValue> variableFunctions;
    for (qsizetype i = 0; i < m_variables.size(); ++i) {
        const QJSValue f =
            valueOrThrow(m_sandbox->evaluateProgram(functionOf(m_variableForms[i].js)),
                         QStringLiteral("The variable %1 is not valid").arg(m_variables[i].name));
        if (!f.isCallable())
            throw ReportError(ReportError::Kind::ScriptError,
                              QStringLiteral("The variable %1 is not valid: not an expression.")
                                  .arg(m_variables[i].name));
        variableFunctions.append(f);
    }
    return variableFunctions;
}

// The same names for the script, where they do not hide a name JavaScript already has.
void ExpressionEngine::exposeNames(const QJSValue& builtinView,
                                   const QList<QJSValue>& variableFunctions,
                                   const QList<QJSValue>& datasetViews)
{
    // A name that is no identifier goes in as null and is not left out, so that names and
    // functions keep matching positions.
    const auto nameOrNull = [](const QString& name) {
        return isIdentifier(name) ? QJSValue(name) : QJSValue(QJSValue::NullValue);
    };
    // The argument list is flat and the two counts tell where each run ends: with 2 variables and
    // 1 dataset there are 4 + 2 + 2 + 1 + 1 = 10 arguments. The order must match what the
    // sandbox's helper reads.
    QJSValueList arguments{m_sandbox->engine().globalObject(), builtinView,
                           QJSValue(int(m_variables.size())), QJSValue(int(m_datasets.size()))};
    for (const Variable& v : std::as_const(m_variables))
        arguments.append(nameOrNull(v.name));
    arguments += variableFunctions;
    for (const QString& name : std::as_const(m_names.datasets))
        arguments.append(nameOrNull(name));
    arguments += datasetViews;
    valueOrThrow(m_sandbox->expose(arguments), QStringLiteral("The report script does not run"));
}

// Recognises expressions that need no script engine. Order.QTY, translated to __d[0].qty, becomes
// a Field with index 0 and the position of qty; __d[0].qty * 2 matches nothing and gives no plain
// form. The pattern follows what the translator writes, so a change there must be made here too.
std::optional<ExpressionEngine::Plain> ExpressionEngine::plainForm(const QString& js,
                                                                   const NameTable& names)
{
    const QStringView e = QStringView(js).trimmed();
    Plain plain;
    if (const auto text = plainString(e)) {
        plain.literal = QJSValue(*text);
        return plain;
    }
    if (const auto number = plainNumber(e)) {
        plain.literal = QJSValue(*number);
        return plain;
    }
    // What translateExpression makes of a field, a variable and a built-in.
    static const QRegularExpression reference(
        QStringLiteral("^(?:__d\\[(\\d+)\\]\\s*\\.\\s*([A-Za-z_$][A-Za-z0-9_$]*)"
                       "|__v\\[(\\d+)\\]\\(\\)|__k\\.(Page|TotalPages|Line|Date|Time))$"));
    const QRegularExpressionMatch match = reference.match(e);
    if (!match.hasMatch())
        return std::nullopt;
    if (match.hasCaptured(1)) {
        plain.kind = Plain::Kind::Field;
        plain.index = match.captured(1).toInt();
        // The last of equal names, as the script engine sees a row whose fields it assigned
        // in order.
        plain.field = int(names.fields.value(plain.index).lastIndexOf(match.captured(2)));
    } else if (match.hasCaptured(3)) {
        plain.kind = Plain::Kind::Variable;
        plain.index = match.captured(3).toInt();
    } else {
        plain.kind = Plain::Kind::Builtin;
        const QString name = match.captured(4);
        // The pattern admits just the names in kBuiltins, so the search finds one; its position is
        // the number evaluatePlain() switches on, Page 0 to Time 4.
        plain.index = int(std::find_if(kBuiltins.begin(), kBuiltins.end(),
                                       [&](const char16_t* b) { return name == b; }) -
                          kBuiltins.begin());
    }
    return plain;
}

// No value means that the engine must be asked; an empty field does have a value, namely
// undefined.
std::optional<QJSValue> ExpressionEngine::evaluatePlain(const Plain& plain, int depth) const
{
    switch (plain.kind) {
    case Plain::Kind::Literal:
        return plain.literal;
    case Plain::Kind::Field: {
        const Dataset* d = m_datasets.value(plain.index);
        if (!d || plain.field < 0)
            return std::nullopt;
        const int row = m_rows[plain.index];
        // A row outside the dataset reads as empty, as setRow() makes it in the engine.
        if (row < 0 || row >= d->rowCount())
            return QJSValue();
        return plainValue(d->value(row, plain.field));
    }
    case Plain::Kind::Variable: {
        // A circle of variables is JavaScript's to report (it runs out of stack).
        if (depth > 32 || plain.index >= m_variableForms.size())
            return std::nullopt;
        const Compiled& variable = m_variableForms[plain.index];
        // The expression itself is at depth 0 and each variable it passes through adds 1, so a =
        // b, b = a stops with no value at depth 33. A variable without a plain form leaves the
        // whole expression to the engine.
        return variable.plain ? evaluatePlain(*variable.plain, depth + 1) : std::nullopt;
    }
    case Plain::Kind::Builtin:
        switch (plain.index) {
        case 0:
            return QJSValue(m_page);
        case 1:
            return QJSValue(m_totalPages);
        case 2:
            return QJSValue(m_line);
        case 3:
            return QJSValue(m_date);
        case 4:
            return QJSValue(m_time);
        default:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

QJSValue ExpressionEngine::compileInEngine(const QString& js, const QString& expression)
{
    const ScriptSandbox::Outcome outcome = m_sandbox->evaluateProgram(functionOf(js));
    if (!outcome.failure.isEmpty() || !outcome.value.isCallable())
        syntaxError(expression, outcome.failure.isEmpty() ? QStringLiteral("not an expression")
                                                          : outcome.failure);
    return outcome.value;
}

int ExpressionEngine::compile(const QString& expression)
{
    Compiled compiled;
    compiled.js = expression.trimmed().isEmpty() ? QStringLiteral("\"\"")
                                                 : translateExpression(expression, m_names);
    compiled.plain = plainForm(compiled.js, m_names);
    // Compiled at once, so that a syntax error comes up here and not on the first record. An
    // expression with a plain form gets no function until evaluate() needs one.
    if (!compiled.plain) {
        startEngine();
        compiled.function = compileInEngine(compiled.js, expression);
    }
    m_compiled.append(compiled);
    return int(m_compiled.size()) - 1;
}

std::optional<QJSValue> ExpressionEngine::pureValue(const Compiled& compiled) const
{
    return compiled.plain ? evaluatePlain(*compiled.plain, 0) : std::nullopt;
}

// Asks for the value now, so the answer can change with the row: an empty date field is pure, a
// filled one is not.
bool ExpressionEngine::isPure(int handle) const
{
    return pureValue(m_compiled[handle]).has_value();
}

QJSValue ExpressionEngine::evaluate(int handle)
{
    Compiled& compiled = m_compiled[handle];
    if (std::optional<QJSValue> value = pureValue(compiled))
        return *value;
    // A plain form without a value, such as a date field, is compiled on first use and the
    // function kept for the next call. Neither call here appends to m_compiled, so the reference
    // stays valid.
    if (!compiled.function.isCallable()) {
        startEngine();
        compiled.function = compileInEngine(compiled.js, compiled.js);
    }
    const ScriptSandbox::Outcome outcome = m_sandbox->call(compiled.function);
    if (!outcome.failure.isEmpty())
        throw ReportError(ReportError::Kind::ExpressionFailed, outcome.failure);
    // The helper hands back only primitives and dates; anything else is not read.
    if (outcome.value.isObject() && !outcome.value.isDate())
        throw ReportError(ReportError::Kind::ExpressionFailed,
                          QStringLiteral("the value cannot be shown"));
    return outcome.value;
}

// Compares without converting: 1 and "1" differ. Undefined and null count as the same empty value,
// while an empty text is not empty in this sense.
bool ExpressionEngine::sameValue(const QJSValue& a, const QJSValue& b)
{
    const auto empty = [](const QJSValue& v) { return v.isUndefined() || v.isNull(); };
    if (empty(a) || empty(b))
        return empty(a) && empty(b);
    if (a.isNumber() && b.isNumber()) {
        const double x = a.toNumber();
        const double y = b.toNumber();
        // NaN is not equal to itself in floating point, so two of them are matched by hand.
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    if (a.isString() && b.isString())
        return a.toString() == b.toString();
    if (a.isBool() && b.isBool())
        return a.toBool() == b.toBool();
    if (a.isDate() && b.isDate())
        return a.toDateTime() == b.toDateTime();
    return false;
}

void ExpressionEngine::setRow(int dataset, int row)
{
    m_rows[dataset] = row;
    if (!m_sandbox)
        return;
    const Dataset* d = m_datasets[dataset];
    QJSValue& object = m_datasetObjects[dataset];
    const QStringList& fields = m_names.fields[dataset];
    const bool valid = row >= 0 && row < d->rowCount();
    // Fields are written in order, so of two with the same name the last one stays, which
    // plainForm() matches with lastIndexOf(). A row out of range clears every field, so that no
    // value of the row before remains.
    for (int f = 0; f < fields.size(); ++f) {
        if (!valid) {
            object.setProperty(fields[f], QJSValue());
            continue;
        }
        const QVariant v = d->value(row, f);
        object.setProperty(fields[f],
                           v.isValid() ? m_sandbox->engine().toScriptValue(v) : QJSValue());
    }
}

void ExpressionEngine::setPageNumbers(int page, int totalPages)
{
    m_page = page;
    m_totalPages = totalPages;
    if (!m_sandbox)
        return;
    m_builtins.setProperty(QStringLiteral("Page"), page);
    m_builtins.setProperty(QStringLiteral("TotalPages"), totalPages);
}

void ExpressionEngine::setLine(int line)
{
    m_line = line;
    if (m_sandbox)
        m_builtins.setProperty(QStringLiteral("Line"), line);
}

void ExpressionEngine::setNow(const QDateTime& now)
{
    // Both are stored as text: the date in the short form of the default locale, the time with 24
    // hours whatever the locale, so five past three in the afternoon is 15:05:00.
    m_date = QLocale().toString(now.date(), QLocale::ShortFormat);
    m_time = now.time().toString(QStringLiteral("HH:mm:ss"));
    if (!m_sandbox)
        return;
    m_builtins.setProperty(QStringLiteral("Date"), m_date);
    m_builtins.setProperty(QStringLiteral("Time"), m_time);
}

QString ExpressionEngine::display(const QJSValue& value)
{
    if (value.isUndefined() || value.isNull())
        return {};
    if (value.isDate())
        return QLocale().toString(value.toDateTime(), QLocale::ShortFormat);
    // Numbers take JavaScript's form, without regard to locale: 12.50 shows as 12.5.
    return value.toString();
}

} // namespace kalvo::report
