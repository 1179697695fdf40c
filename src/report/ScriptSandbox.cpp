#include "report/ScriptSandbox.h"

#include <QJSEngine>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace kalvo::report {

// Sleeps until an evaluation is armed, then until its deadline or its end, whichever comes
// first: no polling, whatever the budget.
struct ScriptSandbox::Watchdog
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

ScriptSandbox::ScriptSandbox(ScriptBudget& budget)
    : m_budget(budget), m_engine(std::make_unique<QJSEngine>()),
      m_watchdog(std::make_unique<Watchdog>(m_engine.get()))
{
    const QJSValue helpers = m_engine->evaluate(QString::fromUtf16(kHelpers));
    Q_ASSERT(helpers.isObject());
    m_call = helpers.property(QStringLiteral("call"));
    m_settle = helpers.property(QStringLiteral("settle"));
    m_store = helpers.property(QStringLiteral("store"));
    m_view = helpers.property(QStringLiteral("view"));
    m_freeze = helpers.property(QStringLiteral("freeze"));
    m_constant = helpers.property(QStringLiteral("constant"));
    m_expose = helpers.property(QStringLiteral("expose"));
}

ScriptSandbox::~ScriptSandbox()
{
    // The watchdog goes first: it must never touch an engine that is gone.
    m_watchdog.reset();
}

ScriptSandbox::Outcome ScriptSandbox::runGuarded(const std::function<QJSValue()>& f)
{
    Outcome out;
    const auto budgetSpent = [&] {
        out.failure = QStringLiteral("the report's scripts ran longer than %1 ms in all and were "
                                     "stopped")
                          .arg(m_budget.limit.count());
    };
    const auto left = std::chrono::steady_clock::duration(m_budget.limit) - m_budget.used;
    if (left <= std::chrono::steady_clock::duration::zero()) {
        budgetSpent();
        return out;
    }
    const auto started = std::chrono::steady_clock::now();
    m_watchdog->arm(left);
    const QJSValue result = f();
    const bool fired = m_watchdog->disarm();
    m_budget.used += std::chrono::steady_clock::now() - started;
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

ScriptSandbox::Outcome ScriptSandbox::evaluateProgram(const QString& program)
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

ScriptSandbox::Outcome ScriptSandbox::call(const QJSValue& function)
{
    return runGuarded([&] { return m_call.call({function}); });
}

ScriptSandbox::Outcome ScriptSandbox::expose(const QJSValueList& arguments)
{
    return runGuarded([&] { return m_expose.call(arguments); });
}

QJSValue ScriptSandbox::nameArray(const QStringList& names)
{
    QJSValue array = m_engine->newArray(uint(names.size()));
    for (qsizetype i = 0; i < names.size(); ++i)
        array.setProperty(quint32(i), names[i]);
    return array;
}

QJSValue ScriptSandbox::store(const QJSValue& names)
{
    return m_store.call({names});
}

QJSValue ScriptSandbox::view(const QJSValue& store, const QJSValue& names)
{
    return m_view.call({store, names});
}

QJSValue ScriptSandbox::freeze(const QJSValue& value)
{
    return m_freeze.call({value});
}

void ScriptSandbox::defineConstant(const QString& name, const QJSValue& value)
{
    m_constant.call({m_engine->globalObject(), name, value});
}

} // namespace kalvo::report
