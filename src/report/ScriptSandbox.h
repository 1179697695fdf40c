#pragma once

#include <QJSValue>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

class QJSEngine;

namespace kalvo::report {

// The time all JavaScript of one preparation may take together, and what it has taken.
struct ScriptBudget
{
    std::chrono::milliseconds limit;
    std::chrono::steady_clock::duration used{};
};

// The JavaScript engine a template's code runs in, and the guard around every run.
//
// A runaway script is stopped by the time budget: the script, every compilation and every
// evaluation draw on the same budget, and each one may run only for what is left of it.
// QJSEngine runs on our one thread, so no timer of ours could fire while it loops; a small
// watchdog thread therefore watches the clock and does exactly one thing,
// QJSEngine::setInterrupted(), which Qt allows from any thread. It touches nothing else.
//
// Script code runs only under that guard. A value becomes text (and a thrown value a
// message) inside the guarded call, in JavaScript, since an object's toString is script code;
// what comes back to C++ is a primitive or a Date, which C++ reads without running any.
// The objects C++ writes to (store()) are out of the script's reach; the script sees frozen
// views of them (view()), so no setter or getter of its own can sit where C++ writes.
//
// Scripts get the bare ECMAScript library: no console, no Qt object, no XMLHttpRequest, no
// module loading, so a template's script can reach neither files nor the network.
class ScriptSandbox
{
public:
    // What a guarded run gave: its value, or a failure (with the script line, 0 if unknown).
    struct Outcome
    {
        QJSValue value;
        QString failure; // empty on success
        int line = 0;
    };

    // Starts the engine and its helpers, before any code of the template; the budget is the
    // preparation's and must outlive this.
    explicit ScriptSandbox(ScriptBudget& budget);
    ~ScriptSandbox();
    ScriptSandbox(const ScriptSandbox&) = delete;
    ScriptSandbox& operator=(const ScriptSandbox&) = delete;

    QJSEngine& engine() { return *m_engine; }

    // A program (the script, or a function expression to compile), run under the guard; its
    // value is left as it is.
    Outcome evaluateProgram(const QString& program);
    // Calls a compiled expression under the guard; its value is a primitive or a Date, any
    // other object already turned into its text.
    Outcome call(const QJSValue& function);

    // The helpers that build what the script sees, made before any template code ran (so
    // not under the guard). An array of the names; a store of those names without a prototype
    // that C++ writes to; the frozen view the script reads a store through; a frozen object;
    // a constant on the global object.
    QJSValue nameArray(const QStringList& names);
    QJSValue store(const QJSValue& names);
    QJSValue view(const QJSValue& store, const QJSValue& names);
    QJSValue freeze(const QJSValue& value);
    void defineConstant(const QString& name, const QJSValue& value);
    // Gives the script its names, under the guard (arguments as the helper expose() in
    // ScriptSandbox.cpp takes them): a variable's expression may have run template code.
    Outcome expose(const QJSValueList& arguments);

private:
    // Runs f under what is left of the time budget. f returns what the engine's helpers
    // return: [true, value] or [false, message, line].
    Outcome runGuarded(const std::function<QJSValue()>& f);

    struct Watchdog;
    ScriptBudget& m_budget;
    std::unique_ptr<QJSEngine> m_engine;
    std::unique_ptr<Watchdog> m_watchdog;
    // The engine's helpers (see kHelpers); only C++ holds them.
    QJSValue m_call;   // call(f): runs f, its value made safe, or its failure described
    QJSValue m_settle; // settle(value, threw): a program's value, or its failure described
    QJSValue m_store;
    QJSValue m_view;
    QJSValue m_freeze;
    QJSValue m_constant;
    QJSValue m_expose;
};

} // namespace kalvo::report
