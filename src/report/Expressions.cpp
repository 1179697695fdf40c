#include "report/Expressions.h"

#include "report/Dataset.h"
#include "report/ReportError.h"

#include <QDateTime>
#include <QJSEngine>
#include <QLocale>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace kalvo::report {

namespace {

[[noreturn]] void syntaxError(const QString& expression, const QString& what)
{
    throw ReportError(
        ReportError::Kind::ScriptError,
        QStringLiteral("The expression \"%1\" is not valid: %2.").arg(expression, what));
}

QString jsString(const QString& s)
{
    QString out;
    out.reserve(s.size() + 2);
    out += u'"';
    for (const QChar c : s) {
        switch (c.unicode()) {
        case u'"':
            out += QStringLiteral("\\\"");
            break;
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x2028 || c.unicode() == 0x2029)
                out += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += u'"';
    return out;
}

bool isIdentStart(QChar c)
{
    return c.isLetter() || c == u'_' || c == u'$';
}
bool isIdentPart(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'$';
}

bool isIdentifier(const QString& s)
{
    if (s.isEmpty() || !isIdentStart(s[0]))
        return false;
    return std::all_of(s.begin(), s.end(), isIdentPart);
}

int indexOf(const QStringList& list, QStringView name)
{
    for (int i = 0; i < list.size(); ++i) {
        if (QStringView(list[i]).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

constexpr std::array<const char16_t*, 5> kBuiltins{u"Page", u"TotalPages", u"Line", u"Date",
                                                   u"Time"};

} // namespace

QString textLiteral(const QString& text)
{
    QString quoted = text;
    quoted.replace(u'\'', QStringLiteral("''"));
    return u'\'' + quoted + u'\'';
}

QList<TextSegment> splitText(const QString& text)
{
    QList<TextSegment> segments;
    QString literal;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        if (text[i] != u'[') {
            literal += text[i++];
            continue;
        }
        // Brackets nest (an expression may index an array), and quotes hide brackets.
        qsizetype j = i + 1;
        int depth = 1;
        QChar quote;
        while (j < n) {
            const QChar c = text[j];
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
                else if (c == u'\\' && quote == u'"')
                    ++j;
            } else if (c == u'\'' || c == u'"') {
                quote = c;
            } else if (c == u'[') {
                ++depth;
            } else if (c == u']' && --depth == 0) {
                break;
            }
            ++j;
        }
        if (j >= n)
            syntaxError(text, QStringLiteral("a \"[\" at position %1 is never closed").arg(i + 1));
        if (!literal.isEmpty()) {
            segments.append({false, literal});
            literal.clear();
        }
        segments.append({true, text.mid(i + 1, j - i - 1)});
        i = j + 1;
    }
    if (!literal.isEmpty())
        segments.append({false, literal});
    return segments;
}

QString translateExpression(const QString& e, const NameTable& names)
{
    QString out;
    out.reserve(e.size() + 16);
    const qsizetype n = e.size();
    qsizetype i = 0;
    bool afterDot = false;
    int datasetBeforeDot = -1; // the dataset whose "." we just passed
    int lastDataset = -1;      // the token just emitted was this dataset
    QString lastIdent;

    auto nextNonSpace = [&](qsizetype from) {
        while (from < n && e[from].isSpace())
            ++from;
        return from < n ? e[from] : QChar();
    };

    while (i < n) {
        const QChar c = e[i];
        if (c == u'\'') {
            // A text literal as templates write it: a quote inside is doubled.
            QString literal;
            ++i;
            bool closed = false;
            while (i < n) {
                if (e[i] == u'\'') {
                    if (i + 1 < n && e[i + 1] == u'\'') {
                        literal += u'\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                literal += e[i++];
            }
            if (!closed)
                syntaxError(e, QStringLiteral("a text in single quotes is never closed"));
            out += jsString(literal);
            afterDot = false;
            lastDataset = -1;
            lastIdent.clear();
            continue;
        }
        if (c == u'"' || c == u'`') {
            const qsizetype start = i++;
            bool closed = false;
            while (i < n) {
                if (e[i] == u'\\') {
                    i += 2;
                    continue;
                }
                if (e[i++] == c) {
                    closed = true;
                    break;
                }
            }
            if (!closed)
                syntaxError(e, QStringLiteral("a text in double quotes is never closed"));
            out += e.mid(start, std::min(i, n) - start);
            afterDot = false;
            lastDataset = -1;
            lastIdent.clear();
            continue;
        }
        if (c == u'/' && i + 1 < n && (e[i + 1] == u'/' || e[i + 1] == u'*')) {
            const bool line = e[i + 1] == u'/';
            const qsizetype end =
                line ? e.indexOf(u'\n', i) : e.indexOf(QStringLiteral("*/"), i + 2);
            const qsizetype stop = end < 0 ? n : (line ? end : end + 2);
            out += e.mid(i, stop - i);
            i = stop;
            continue;
        }
        if (c.isDigit()) {
            const qsizetype start = i;
            while (i < n && (isIdentPart(e[i]) || e[i] == u'.'))
                ++i;
            out += e.mid(start, i - start);
            afterDot = false;
            lastDataset = -1;
            lastIdent.clear();
            continue;
        }
        if (isIdentStart(c)) {
            const qsizetype start = i;
            while (i < n && isIdentPart(e[i]))
                ++i;
            const QString ident = e.mid(start, i - start);
            if (afterDot) {
                if (datasetBeforeDot >= 0) {
                    const QStringList& fields = names.fields.value(datasetBeforeDot);
                    const int f = indexOf(fields, ident);
                    if (f < 0)
                        syntaxError(e, QStringLiteral("the dataset %1 has no field \"%2\"")
                                           .arg(names.datasets[datasetBeforeDot], ident));
                    out += fields[f];
                } else {
                    out += ident;
                }
                afterDot = false;
                datasetBeforeDot = -1;
                lastDataset = -1;
                lastIdent = ident;
                continue;
            }
            lastDataset = -1;
            const bool hash = i < n && e[i] == u'#';
            const QChar next = hash ? QChar() : nextNonSpace(i);
            const bool called = next == u'(';
            if (const int v = indexOf(names.variables, ident); v >= 0 && !hash) {
                out += QStringLiteral("__v[%1]()").arg(v);
            } else if (const int d = indexOf(names.datasets, ident); d >= 0 && !hash) {
                out += QStringLiteral("__d[%1]").arg(d);
                lastDataset = d;
            } else {
                QString builtin;
                for (const char16_t* b : kBuiltins) {
                    if (QStringView(b).compare(ident, Qt::CaseInsensitive) == 0)
                        builtin = QString::fromUtf16(b);
                }
                // "Date" alone is today's date; Date(...), new Date and Date.now() stay
                // JavaScript's.
                const bool jsDate =
                    builtin == u"Date" && (called || next == u'.' || lastIdent == u"new");
                if (!builtin.isEmpty() && !called && !jsDate) {
                    out += QStringLiteral("__k.") + builtin;
                    if (hash)
                        ++i;
                } else {
                    out += ident;
                }
            }
            lastIdent = ident;
            continue;
        }
        if (c == u'.') {
            afterDot = true;
            datasetBeforeDot = lastDataset;
            out += c;
            ++i;
            continue;
        }
        if (c.isSpace()) {
            out += c;
            ++i;
            continue;
        }
        out += c;
        ++i;
        afterDot = false;
        lastDataset = -1;
        lastIdent.clear();
    }
    return out;
}

// Sleeps until an evaluation is armed, then until its deadline or its end, whichever comes
// first: no polling, whatever the budget.
struct ExpressionEngine::Watchdog
{
    explicit Watchdog(QJSEngine* engine) : m_engine(engine)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    // Interrupts the engine once limit has passed from now.
    void arm(std::chrono::steady_clock::duration limit)
    {
        {
            std::lock_guard lock(m_mutex);
            m_armed = true;
            m_fired = false;
            m_deadline = std::chrono::steady_clock::now() + limit;
        }
        m_wake.notify_one();
    }
    // True when the budget ran out during the evaluation that just ended.
    bool disarm()
    {
        std::lock_guard lock(m_mutex);
        m_armed = false;
        return std::exchange(m_fired, false);
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            if (!m_armed || m_fired) {
                m_wake.wait(lock);
                continue;
            }
            m_wake.wait_until(lock, m_deadline);
            // Under the lock, so that an interrupt always belongs to the evaluation that
            // was armed when it was raised.
            if (m_armed && !m_fired && std::chrono::steady_clock::now() >= m_deadline) {
                m_engine->setInterrupted(true);
                m_fired = true;
            }
        }
    }

    QJSEngine* m_engine;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_armed = false;
    bool m_fired = false;
    std::chrono::steady_clock::time_point m_deadline;
    std::thread m_thread;
};

// The engine's helpers, evaluated before any template code runs, so that what they hold
// (String, Reflect.apply, Date.prototype.getTime, Object.freeze, ...) is JavaScript's own
// and not what a script may later put in its place. Only C++ holds them.
//
// call(f) runs a compiled expression and hands back [true, value] with the value made safe
// for C++ to read: a primitive, or a real Date; any other object is turned into its text here,
// since its toString is script code. settle(value, threw) does the same for a program
// (the script, a compilation) but leaves a value as it is. A failure is [false, message,
// line], the message made here as well. store(names) makes an object without a prototype
// that C++ writes to, and view(store, names) the frozen object the script reads it through.
constexpr char16_t kHelpers[] = uR"JS((function () {
    'use strict';
    const S = String, apply = Reflect.apply, getTime = Date.prototype.getTime;
    const create = Object.create, define = Object.defineProperty, freeze = Object.freeze;
    function isDate(v) {
        try { apply(getTime, v, []); return true; } catch (e) { return false; }
    }
    function describe(e) {
        let message, line = 0;
        try { message = S(e); } catch (inner) { message = 'a value was thrown that cannot be shown as text'; }
        try {
            if (e !== null && (typeof e === 'object' || typeof e === 'function')) {
                const n = e.lineNumber;
                if (typeof n === 'number' && n > 0 && n < 1e9) line = n;
            }
        } catch (inner) {}
        return [false, message, line];
    }
    function safe(v) {
        const t = typeof v;
        if (v === null || (t !== 'object' && t !== 'function' && t !== 'symbol')) return v;
        return t !== 'symbol' && isDate(v) ? v : S(v);
    }
    return {
        call: function (f) {
            let v;
            try { v = f(); } catch (e) { return describe(e); }
            try { return [true, safe(v)]; } catch (e) { return describe(e); }
        },
        settle: function (v, threw) { return threw ? describe(v) : [true, v]; },
        store: function (names) {
            const o = create(null);
            for (let i = 0; i < names.length; ++i) o[names[i]] = undefined;
            return o;
        },
        view: function (store, names) {
            const o = {};
            for (let i = 0; i < names.length; ++i) {
                const name = names[i];
                define(o, name, { get: function () { return store[name]; }, enumerable: true });
            }
            return freeze(o);
        },
        freeze: freeze,
        constant: function (global, name, value) {
            define(global, name, { value: value, writable: false, configurable: false });
        },
        // expose(global, k, nv, nd, nv variable names, nv variables, nd dataset names, nd
        // views): the names the script reads, once the variables are compiled. A variable's
        // expression may have run code of the template by then (it can break out of the
        // function it is compiled into), so C++ calls this under the guard, and nothing here
        // reads a descriptor's inherited properties or writes where a setter may sit. A name
        // given as null, or one the global object already answers to, is left alone.
        expose: function (global, k, nv, nd) {
            const a = arguments;
            function data(value, open) {
                const d = create(null);
                d.value = value; d.writable = open; d.enumerable = open; d.configurable = open;
                return d;
            }
            function getter(get) {
                const d = create(null);
                d.get = get; d.configurable = true;
                return d;
            }
            try {
                const variables = [];
                for (let i = 0; i < nv; ++i) define(variables, i, data(a[4 + nv + i], true));
                freeze(variables);
                define(global, '__v', data(variables, false));
                for (let i = 0; i < nv; ++i) {
                    const name = a[4 + i];
                    if (name !== null && !(name in global)) define(global, name, getter(variables[i]));
                }
                for (let i = 0; i < nd; ++i) {
                    const name = a[4 + 2 * nv + i];
                    if (name !== null && !(name in global))
                        define(global, name, data(a[4 + 2 * nv + nd + i], true));
                }
                const builtins = ['Page', 'TotalPages', 'Line'];
                for (let i = 0; i < builtins.length; ++i) {
                    const name = builtins[i];
                    if (!(name in global)) define(global, name, getter(function () { return k[name]; }));
                }
            } catch (e) {
                return describe(e);
            }
            return [true, undefined];
        }
    };
})())JS";

namespace {

// The body of a variable's function: text on several lines is text, not an expression.
QString variableBody(const Variable& v, const NameTable& names)
{
    if (v.expression.contains(u'\n') || v.expression.contains(u'\r'))
        return jsString(v.expression);
    if (v.expression.trimmed().isEmpty())
        return QStringLiteral("\"\"");
    return translateExpression(v.expression, names);
}

// A string literal as jsString writes it; empty when it holds anything else.
std::optional<QString> plainString(QStringView js)
{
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
        default:
            return std::nullopt;
        }
    }
    return text;
}

// A decimal number without a leading zero before digits (JavaScript reads 010 as eight).
std::optional<double> plainNumber(QStringView js)
{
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
        return QJSValue(double(v.toLongLong()));
    case QMetaType::ULongLong:
        return QJSValue(double(v.toULongLong()));
    case QMetaType::Float:
        return QJSValue(double(v.toFloat()));
    case QMetaType::Double:
        return QJSValue(v.toDouble());
    case QMetaType::Nullptr:
        return QJSValue(QJSValue::NullValue);
    default:
        return std::nullopt;
    }
}

} // namespace

ExpressionEngine::ExpressionEngine(std::chrono::milliseconds budget,
                                   std::chrono::steady_clock::duration spent)
    : m_budget(budget), m_used(spent)
{
    setNow(QDateTime::currentDateTime());
}

ExpressionEngine::~ExpressionEngine()
{
    // The watchdog goes first: it must never touch an engine that is gone.
    m_watchdog.reset();
}

ExpressionEngine::Outcome ExpressionEngine::runGuarded(const std::function<QJSValue()>& f)
{
    Outcome out;
    const auto budgetSpent = [&] {
        out.failure = QStringLiteral("the report's scripts ran longer than %1 ms in all and were "
                                     "stopped")
                          .arg(m_budget.count());
    };
    const auto left = std::chrono::steady_clock::duration(m_budget) - m_used;
    if (left <= std::chrono::steady_clock::duration::zero()) {
        budgetSpent();
        return out;
    }
    const auto started = std::chrono::steady_clock::now();
    m_watchdog->arm(left);
    const QJSValue result = f();
    const bool fired = m_watchdog->disarm();
    m_used += std::chrono::steady_clock::now() - started;
    if (fired)
        m_engine->setInterrupted(false);
    // Past the guard nothing that can run script code touches a value: the helpers return a
    // fresh array of primitives (or a Date), and a failure outside them is described here
    // without asking the value anything.
    if (m_engine->hasError())
        m_engine->catchError();
    if (fired) {
        budgetSpent();
        return out;
    }
    if (result.isError() || !result.isArray()) {
        out.failure = QStringLiteral("the script failed");
        return out;
    }
    if (result.property(0).toBool()) {
        out.value = result.property(1);
        return out;
    }
    const QJSValue message = result.property(1);
    out.failure = message.isString() ? message.toString() : QString();
    if (out.failure.isEmpty())
        out.failure = QStringLiteral("an empty error was thrown");
    const QJSValue line = result.property(2);
    out.line = line.isNumber() ? line.toInt() : 0;
    return out;
}

ExpressionEngine::Outcome ExpressionEngine::evaluateProgram(const QString& program)
{
    return runGuarded([&] {
        // Only the stack trace tells a thrown plain value ("throw 'x'") from a result.
        QStringList trace;
        const QJSValue result = m_engine->evaluate(program, QString(), 1, &trace);
        if (m_engine->isInterrupted())
            return result;
        return m_settle.call({result, !trace.isEmpty() || result.isError()});
    });
}

void ExpressionEngine::setup(const QList<DatasetBinding>& datasets,
                             const QList<Variable>& variables, const QString& script)
{
    m_names = {};
    m_datasets.clear();
    m_rows.clear();
    for (const DatasetBinding& b : datasets) {
        m_names.datasets.append(b.name);
        m_names.fields.append(b.dataset->fieldNames());
        m_datasets.append(b.dataset);
        m_rows.append(0);
    }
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

void ExpressionEngine::startEngine()
{
    if (m_engine)
        return;
    m_engine = std::make_unique<QJSEngine>();
    m_watchdog = std::make_unique<Watchdog>(m_engine.get());
    const QJSValue helpers = m_engine->evaluate(QString::fromUtf16(kHelpers));
    Q_ASSERT(helpers.isObject());
    m_call = helpers.property(QStringLiteral("call"));
    m_settle = helpers.property(QStringLiteral("settle"));
    const QJSValue makeStore = helpers.property(QStringLiteral("store"));
    const QJSValue makeView = helpers.property(QStringLiteral("view"));
    const QJSValue freeze = helpers.property(QStringLiteral("freeze"));
    const QJSValue constant = helpers.property(QStringLiteral("constant"));
    const QJSValue expose = helpers.property(QStringLiteral("expose"));
    auto nameArray = [&](const QStringList& names) {
        QJSValue array = m_engine->newArray(uint(names.size()));
        for (qsizetype i = 0; i < names.size(); ++i)
            array.setProperty(quint32(i), names[i]);
        return array;
    };
    QJSValue global = m_engine->globalObject();

    const QJSValue builtinNames =
        nameArray({QStringLiteral("Page"), QStringLiteral("TotalPages"), QStringLiteral("Line"),
                   QStringLiteral("Date"), QStringLiteral("Time")});
    m_builtins = makeStore.call({builtinNames});
    const QJSValue builtinView = makeView.call({m_builtins, builtinNames});
    constant.call({global, QStringLiteral("__k"), builtinView});
    setPageNumbers(m_page, m_totalPages);
    setLine(m_line);
    m_builtins.setProperty(QStringLiteral("Date"), m_date);
    m_builtins.setProperty(QStringLiteral("Time"), m_time);

    m_datasetObjects.clear();
    QJSValue datasetArray = m_engine->newArray(uint(m_datasets.size()));
    QList<QJSValue> views;
    for (qsizetype i = 0; i < m_datasets.size(); ++i) {
        const QJSValue fieldNames = nameArray(m_names.fields[i]);
        m_datasetObjects.append(makeStore.call({fieldNames}));
        views.append(makeView.call({m_datasetObjects[i], fieldNames}));
        datasetArray.setProperty(quint32(i), views[i]);
        setRow(int(i), m_rows[i]);
    }
    constant.call({global, QStringLiteral("__d"), freeze.call({datasetArray})});

    const auto check = [](const Outcome& outcome, const QString& what) {
        if (!outcome.failure.isEmpty()) {
            QString message = QStringLiteral("%1: %2").arg(what, outcome.failure);
            if (outcome.line > 0)
                message += QStringLiteral(" (line %1)").arg(outcome.line);
            throw ReportError(ReportError::Kind::ScriptError, message + u'.');
        }
        return outcome.value;
    };
    auto evaluateGuarded = [&](const QString& program, const QString& what) {
        return check(evaluateProgram(program), what);
    };

    // Variables: each one a function, so that its expression runs when it is used. From the
    // first one on, code of the template may have run: everything after it that could reach
    // that code is the expose helper's, under the guard.
    QList<QJSValue> variableFunctions;
    for (qsizetype i = 0; i < m_variables.size(); ++i) {
        const QJSValue f = evaluateGuarded(
            QStringLiteral("(function(){return (%1\n);})").arg(m_variableForms[i].js),
            QStringLiteral("The variable %1 is not valid").arg(m_variables[i].name));
        if (!f.isCallable())
            throw ReportError(ReportError::Kind::ScriptError,
                              QStringLiteral("The variable %1 is not valid: not an expression.")
                                  .arg(m_variables[i].name));
        variableFunctions.append(f);
    }

    // The same names for the script, where they do not hide a name JavaScript already has.
    const auto nameOrNull = [](const QString& name) {
        return isIdentifier(name) ? QJSValue(name) : QJSValue(QJSValue::NullValue);
    };
    QJSValueList arguments{global, builtinView, QJSValue(int(m_variables.size())),
                           QJSValue(int(m_datasets.size()))};
    for (const Variable& v : std::as_const(m_variables))
        arguments.append(nameOrNull(v.name));
    arguments += variableFunctions;
    for (const QString& name : std::as_const(m_names.datasets))
        arguments.append(nameOrNull(name));
    arguments += views;
    check(runGuarded([&] { return expose.call(arguments); }),
          QStringLiteral("The report script does not run"));

    if (!m_script.trimmed().isEmpty())
        evaluateGuarded(m_script, QStringLiteral("The report script does not run"));
}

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
        plain.index = int(std::find_if(kBuiltins.begin(), kBuiltins.end(),
                                       [&](const char16_t* b) { return name == b; }) -
                          kBuiltins.begin());
    }
    return plain;
}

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
        if (row < 0 || row >= d->rowCount())
            return QJSValue();
        return plainValue(d->value(row, plain.field));
    }
    case Plain::Kind::Variable: {
        // A circle of variables is JavaScript's to report (it runs out of stack).
        if (depth > 32 || plain.index >= m_variableForms.size())
            return std::nullopt;
        const Compiled& variable = m_variableForms[plain.index];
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
    const Outcome outcome = evaluateProgram(QStringLiteral("(function(){return (%1\n);})").arg(js));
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

bool ExpressionEngine::isPure(int handle) const
{
    return pureValue(m_compiled[handle]).has_value();
}

QJSValue ExpressionEngine::evaluate(int handle)
{
    Compiled& compiled = m_compiled[handle];
    if (std::optional<QJSValue> value = pureValue(compiled))
        return *value;
    if (!compiled.function.isCallable()) {
        startEngine();
        compiled.function = compileInEngine(compiled.js, compiled.js);
    }
    const Outcome outcome = runGuarded([&] { return m_call.call({compiled.function}); });
    if (!outcome.failure.isEmpty())
        throw ReportError(ReportError::Kind::ExpressionFailed, outcome.failure);
    // The helper hands back only primitives and dates; anything else is not read.
    if (outcome.value.isObject() && !outcome.value.isDate())
        throw ReportError(ReportError::Kind::ExpressionFailed,
                          QStringLiteral("the value cannot be shown"));
    return outcome.value;
}

bool ExpressionEngine::sameValue(const QJSValue& a, const QJSValue& b)
{
    const auto empty = [](const QJSValue& v) { return v.isUndefined() || v.isNull(); };
    if (empty(a) || empty(b))
        return empty(a) && empty(b);
    if (a.isNumber() && b.isNumber()) {
        const double x = a.toNumber();
        const double y = b.toNumber();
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
    if (!m_engine)
        return;
    const Dataset* d = m_datasets[dataset];
    QJSValue& object = m_datasetObjects[dataset];
    const QStringList& fields = m_names.fields[dataset];
    const bool valid = row >= 0 && row < d->rowCount();
    for (int f = 0; f < fields.size(); ++f) {
        if (!valid) {
            object.setProperty(fields[f], QJSValue());
            continue;
        }
        const QVariant v = d->value(row, f);
        object.setProperty(fields[f], v.isValid() ? m_engine->toScriptValue(v) : QJSValue());
    }
}

void ExpressionEngine::setPageNumbers(int page, int totalPages)
{
    m_page = page;
    m_totalPages = totalPages;
    if (!m_engine)
        return;
    m_builtins.setProperty(QStringLiteral("Page"), page);
    m_builtins.setProperty(QStringLiteral("TotalPages"), totalPages);
}

void ExpressionEngine::setLine(int line)
{
    m_line = line;
    if (m_engine)
        m_builtins.setProperty(QStringLiteral("Line"), line);
}

void ExpressionEngine::setNow(const QDateTime& now)
{
    m_date = QLocale().toString(now.date(), QLocale::ShortFormat);
    m_time = now.time().toString(QStringLiteral("HH:mm:ss"));
    if (!m_engine)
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
    return value.toString();
}

} // namespace kalvo::report
