#pragma once

#include "report/ExpressionSyntax.h"
#include "report/Model.h"
#include "report/ScriptSandbox.h"

#include <QJSValue>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace kalvo::report {

class Dataset;

// The JavaScript engine for one preparation: it holds the report's script, its variables and
// the datasets' current rows, and evaluates compiled expressions. Expressions are translated
// as ExpressionSyntax.h says, and JavaScript runs in a ScriptSandbox (ScriptSandbox.h), under
// one time budget for the whole preparation.
//
// The objects the engine writes to (rows, page numbers) are the sandbox's stores, which the
// script cannot reach; the script sees frozen views of them.
//
// Starting a JavaScript engine costs more than preparing a whole ticket, and most templates
// hold nothing but fields, variables, built-ins and literals. Those are evaluated directly,
// to the very values JavaScript gives; the engine is started only when the report has a
// script, or when an expression or a value needs it. Every engine belongs to one
// preparation, so its state is always fresh.
class ExpressionEngine
{
public:
    struct DatasetBinding
    {
        QString name; // canonical, as the report lists it
        const Dataset* dataset = nullptr;
    };

    // budget: the time all JavaScript of this preparation may take together; spent: what
    // earlier engines of the same preparation have already taken of it.
    explicit ExpressionEngine(std::chrono::milliseconds budget = std::chrono::milliseconds(2000),
                              std::chrono::steady_clock::duration spent = {});
    ~ExpressionEngine();
    ExpressionEngine(const ExpressionEngine&) = delete;
    ExpressionEngine& operator=(const ExpressionEngine&) = delete;

    // Runs the script (its functions become callable from expressions) and compiles the
    // variables. Raises ReportError(ScriptError) when either does not compile or the script
    // fails or runs away.
    void setup(const QList<DatasetBinding>& datasets, const QList<Variable>& variables,
               const QString& script);

    // Compiles once; returns a handle for evaluate(). Raises ReportError(ScriptError).
    int compile(const QString& expression);
    // Raises ReportError(ExpressionFailed) with the engine's message; the caller adds where.
    // The value is a primitive or a Date: any other object has already become its text.
    QJSValue evaluate(int handle);
    QString evaluateText(int handle) { return display(evaluate(handle)); }
    // Whether evaluating the expression runs no JavaScript (a literal, a field, a built-in, or
    // a variable that is one of these), so that evaluating it again has no side effect.
    bool isPure(int handle) const;
    // Whether two values that evaluate() gave are the same value: equal numbers (7 and 7.0),
    // equal texts, equal dates, or both empty.
    static bool sameValue(const QJSValue& a, const QJSValue& b);

    // Moves a dataset to a row; a row outside the table reads as empty fields.
    void setRow(int dataset, int row);
    void setPageNumbers(int page, int totalPages);
    void setLine(int line);
    void setNow(const QDateTime& now);

    // How a value shows in a text: numbers as JavaScript writes them (1.5, 2), empty for
    // null and undefined.
    static QString display(const QJSValue& value);

    const NameTable& names() const { return m_names; }

    // Whether this preparation needed JavaScript at all.
    bool startedEngine() const { return m_sandbox != nullptr; }
    // The time JavaScript has taken so far, of the budget (with what the engine was given as
    // spent).
    std::chrono::milliseconds timeUsed() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(m_budget.used);
    }
    std::chrono::steady_clock::duration timeSpent() const { return m_budget.used; }

private:
    // An expression evaluated without JavaScript.
    struct Plain
    {
        enum class Kind { Literal, Field, Variable, Builtin };
        Kind kind = Kind::Literal;
        QJSValue literal;
        int index = 0; // dataset, variable or built-in
        int field = 0;
    };
    struct Compiled
    {
        QString js; // the expression translated to JavaScript
        std::optional<Plain> plain;
        QJSValue function; // the compiled JavaScript, once needed
    };
    static std::optional<Plain> plainForm(const QString& js, const NameTable& names);
    // Empty when the value needs JavaScript after all.
    std::optional<QJSValue> evaluatePlain(const Plain& plain, int depth) const;
    // Starts the engine with the datasets, variables, script and state of this preparation.
    void startEngine();
    QJSValue compileInEngine(const QString& js, const QString& expression);

    std::optional<QJSValue> pureValue(const Compiled& compiled) const;
    // startEngine's steps: what the script sees of the built-ins, of the datasets (their
    // views), and of the variables (their functions); then the names it reads them by.
    QJSValue bindBuiltins();
    QList<QJSValue> bindDatasets();
    QList<QJSValue> compileVariables();
    void exposeNames(const QJSValue& builtinView, const QList<QJSValue>& variableFunctions,
                     const QList<QJSValue>& datasetViews);

    ScriptBudget m_budget;
    std::unique_ptr<ScriptSandbox> m_sandbox; // once JavaScript is needed
    NameTable m_names;
    QList<const Dataset*> m_datasets;
    QList<Variable> m_variables;
    QList<Compiled> m_variableForms;
    QString m_script;
    // Stores the script cannot reach: the rows' fields and the built-ins, which C++ writes.
    QList<QJSValue> m_datasetObjects;
    QJSValue m_builtins;
    QList<Compiled> m_compiled;

    // The state expressions read, kept here and handed to the engine while it runs.
    QList<int> m_rows;
    int m_page = 1;
    int m_totalPages = 1;
    int m_line = 0;
    QString m_date;
    QString m_time;
};

} // namespace kalvo::report
