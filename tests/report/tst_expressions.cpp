/*
 * Runs report expressions through ExpressionEngine and compares their text, value or error with
 * what a table row expects. Each test builds its own engine and walks the same path: setup() takes
 * the datasets, the variables and the template's script, compile() turns an expression into a
 * handle, and evaluate() or evaluateText() reads it for the row chosen with setRow(). A new engine
 * per run matters because JavaScript time adds up over an engine's life and scripts change its
 * globals. Besides plain results, the tests cover the time budget, scripts that replace
 * JavaScript's own functions, and the path that reads simple values without starting JavaScript.
 */
#include "ReportTestSupport.h"
#include "report/Expressions.h"
#include "report/ReportError.h"

#include <QtTest>

using namespace kalvo::report;
using namespace kalvo::report::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// "Name=expression" pairs, so that a table row stays one line.
QList<Variable> variables(const QStringList& pairs)
{
    // Only the first '=' separates name from value, so an expression may hold more of them. "V="
    // gives an empty value; a pair without '=' would give its whole text as both name and value.
    QList<Variable> vars;
    for (const QString& p : pairs) {
        const qsizetype eq = p.indexOf(u'=');
        setVariable(vars, p.left(eq), p.mid(eq + 1));
    }
    return vars;
}

// Row 0 has quantity 1.5 and invoice 7, row 1 has quantity 2 and invoice 8. One fraction and one
// whole number let the tables check how both are shown. The item_type_id that the tests expect to
// read as empty is not set here.
MemoryDataset orderItems()
{
    MemoryDataset d(stagingFields());
    d.appendRow(stagingRow(QStringLiteral("Nasi Goreng"), 1.5, 7, QStringLiteral("INV-7"),
                           QStringLiteral("no chili")));
    d.appendRow(stagingRow(QStringLiteral("Es Teh"), 2, 8, QStringLiteral("INV-8")));
    return d;
}

// Evaluates a text object's content the way preparation does: each [ ] compiled once.
QString evaluate(ExpressionEngine& js, const QString& text)
{
    // Compiling and evaluating alternate, so an error in a later bracket is thrown after the
    // earlier ones have run. The ReportError passes through to the caller and the text gathered so
    // far is dropped.
    QString out;
    for (const TextSegment& s : splitText(text))
        out += s.isExpression ? js.evaluateText(js.compile(s.text)) : s.text;
    return out;
}

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the table for the slot of
// the same name, which then runs once per row.
class ExpressionTest : public QObject
{
    Q_OBJECT

private slots:
    void table_data()
    {
        // Column names and types must match the QFETCH calls in table(), and each row must stream
        // its values in this order.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("vars");
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("expected");
        // -1: no error; otherwise the ReportError kind, and expected is a word of its message
        QTest::addColumn<int>("error");

        // The kinds are stored as int beside -1, and table() takes any negative number as "no
        // error", so a kind with a negative value could not be told from success.
        const int none = -1;
        const int script = int(ReportError::Kind::ScriptError);
        const int failed = int(ReportError::Kind::ExpressionFailed);
        const QStringList noVars;
        const QString noScript;

        // dataset fields
        QTest::newRow("field") << u"[OrderItem.item_name]"_s << noVars << noScript << 0
                               << u"Nasi Goreng"_s << none;
        // Dataset and field names are matched without regard to case.
        QTest::newRow("field, other case")
            << u"[orderitem.ITEM_NAME]"_s << noVars << noScript << 0 << u"Nasi Goreng"_s << none;
        QTest::newRow("fraction") << u"[OrderItem.quantity]"_s << noVars << noScript << 0
                                  << u"1.5"_s << none;
        // Row 1 holds 2 as its quantity, which has to show as "2", without a decimal point.
        QTest::newRow("whole number")
            << u"[OrderItem.quantity]"_s << noVars << noScript << 1 << u"2"_s << none;
        QTest::newRow("text around") << u"Qty [OrderItem.quantity] x [OrderItem.item_name]!"_s
                                     << noVars << noScript << 1 << u"Qty 2 x Es Teh!"_s << none;
        // The angle brackets are plain text around the expression; they show that an unset field
        // adds nothing, not even a word such as "null".
        QTest::newRow("empty field")
            << u"<[OrderItem.item_type_id]>"_s << noVars << noScript << 0 << u"<>"_s << none;
        // Row 0: 1.5 * 2 + 7 = 10, which only comes out if both fields reach JavaScript as numbers
        // and not as text.
        QTest::newRow("arithmetic") << u"[OrderItem.quantity * 2 + OrderItem.arinvoice_id]"_s
                                    << noVars << noScript << 0 << u"10"_s << none;
        QTest::newRow("no expression") << u"plain text ] with a bracket"_s << noVars << noScript
                                       << 0 << u"plain text ] with a bracket"_s << none;
        // The inner brackets are counted, so the expression is [1,2,3][1], the element at index 1,
        // and not the part up to the first closing bracket.
        QTest::newRow("brackets nest")
            << u"[[1,2,3][1]]"_s << noVars << noScript << 0 << u"2"_s << none;

        // variables and text literals
        QTest::newRow("quoted time")
            << u"[PrintTime]"_s << QStringList{u"PrintTime='05-Sep-2019 14:07'"_s} << noScript << 0
            << u"05-Sep-2019 14:07"_s << none;
        QTest::newRow("variable, other case")
            << u"[printtime]"_s << QStringList{u"PrintTime='00:05'"_s} << noScript << 0
            << u"00:05"_s << none;
        QTest::newRow("doubled quote")
            << u"[V]"_s << QStringList{u"V='it''s'"_s} << noScript << 0 << u"it's"_s << none;
        // A doubled quote inside single quotes stands for one quote, which plain JavaScript would
        // not accept: 'it''s' gives it's, and ' ''quoted''' gives a blank and 'quoted'.
        QTest::newRow("doubled quote in text") << u"['it''s' + ' ''quoted''']"_s << noVars
                                               << noScript << 0 << u"it's 'quoted'"_s << none;
        // Six quotes: the outer two delimit the text and the four inside make two.
        QTest::newRow("only quotes")
            << u"[V]"_s << QStringList{u"V=''''''"_s} << noScript << 0 << u"''"_s << none;
        // A closing bracket inside quotes does not end the expression, and a quote after a
        // backslash does not end the text.
        QTest::newRow("double quotes and brackets")
            << u"[\"a]b\\\"c\"]"_s << noVars << noScript << 0 << u"a]b\"c"_s << none;
        // A is declared before the variable it uses and spells it in another case, so neither
        // order nor case may matter: 2 * 3 = 6.
        QTest::newRow("variable uses variable")
            << u"[A]"_s << QStringList{u"A=B * 3"_s, u"b=2"_s} << noScript << 0 << u"6"_s << none;
        QTest::newRow("variable uses field")
            << u"[Label]"_s << QStringList{u"Label=OrderItem.item_name + '!'"_s} << noScript << 1
            << u"Es Teh!"_s << none;
        // The value begins and ends with a quote but runs over a line end. It comes out verbatim,
        // quotes and plus sign included, where evaluating it would give "ab".
        QTest::newRow("text on two lines stays text")
            << u"[V]"_s << QStringList{u"V='a'\n+'b'"_s} << noScript << 0 << u"'a'\n+'b'"_s << none;
        // An empty value is no expression at all, yet it reads as empty text instead of failing to
        // compile.
        QTest::newRow("empty variable")
            << u"<[V]>"_s << QStringList{u"V="_s} << noScript << 0 << u"<>"_s << none;

        // built-ins
        QTest::newRow("page of pages")
            << u"[Page] of [TotalPages]"_s << noVars << noScript << 0 << u"2 of 5"_s << none;
        // '#' cannot follow a name like this in JavaScript, so these forms have to be recognised
        // before the script engine sees them.
        QTest::newRow("hash forms") << u"[Page#]/[TotalPages#] line [Line#]"_s << noVars << noScript
                                    << 0 << u"2/5 line 4"_s << none;
        QTest::newRow("line") << u"[line]"_s << noVars << noScript << 0 << u"4"_s << none;
        QTest::newRow("time") << u"[Time]"_s << noVars << noScript << 0 << u"00:05:09"_s << none;
        // How names are read: spaces around a dot, a member or a function that shares a
        // variable's or a built-in's name, an exponent, a comment at the end.
        QTest::newRow("field after space")
            << u"[OrderItem . quantity]"_s << noVars << noScript << 1 << u"2"_s << none;
        // The field in its own spelling, though a blank stands between it and its dataset.
        QTest::newRow("field after space, other case")
            << u"[OrderItem . QUANTITY]"_s << noVars << noScript << 1 << u"2"_s << none;
        // After a dot the name belongs to x, so the member is read and the variable PrintTime is
        // left out of it.
        QTest::newRow("member named like a variable")
            << u"[x.PrintTime]"_s << QStringList{u"PrintTime='variable'"_s}
            << u"var x = { PrintTime: 'member' };"_s << 0 << u"member"_s << none;
        // With a parenthesis after it, the name is a call to the script's function; read as the
        // built-in it would be the number 4.
        QTest::newRow("function named like a built-in")
            << u"[line(1)]"_s << noVars << u"function line(n) { return 'fn' + n; }"_s << 0
            << u"fn1"_s << none;
        // The e5 is part of the number and not a name: 100000 + 4.
        QTest::newRow("number with exponent")
            << u"[1e5+Line]"_s << noVars << noScript << 0 << u"100004"_s << none;
        // A line comment runs to the end of its line, so anything placed behind the expression on
        // that line would be lost with it.
        QTest::newRow("comment at the end")
            << u"[1 // Page]"_s << noVars << noScript << 0 << u"1"_s << none;
        // A comment is left as it is: a field named in it need not exist.
        QTest::newRow("unknown field in a comment")
            << u"[1 /* OrderItem.price */ + 1 // OrderItem.price]"_s << noVars << noScript << 0
            << u"2"_s << none;
        // Months count from 0 in JavaScript, so this is 2 January 2020.
        QTest::newRow("JavaScript's Date still works")
            << u"[new Date(2020, 0, 2).getFullYear()]"_s << noVars << noScript << 0 << u"2020"_s
            << none;

        // script
        QTest::newRow("script function")
            << u"[twice(OrderItem.quantity)]"_s << noVars
            << u"function twice(x) { return x * 2; }"_s << 0 << u"3"_s << none;
        // Fields and variables are visible inside the script's functions too, not only in the
        // bracketed expression.
        QTest::newRow("script reads fields and variables")
            << u"[label()]"_s << QStringList{u"PrintTime='14:07'"_s}
            << u"function label() { return OrderItem.item_name + ' @ ' + PrintTime; }"_s << 0
            << u"Nasi Goreng @ 14:07"_s << none;
        QTest::newRow("script reads built-ins")
            << u"[where()]"_s << noVars << u"function where() { return Page + '/' + Line; }"_s << 0
            << u"2/4"_s << none;
        // typeof gives "undefined" for an unknown name instead of throwing, so five missing host
        // objects join into the word five times over.
        QTest::newRow("sandbox") << u"[typeof XMLHttpRequest + typeof Qt + typeof require + "_s
                                    u"typeof console + typeof print]"_s
                                 << noVars << noScript << 0
                                 << u"undefinedundefinedundefinedundefinedundefined"_s << none;

        // errors found before any page is built
        QTest::newRow("syntax error")
            << u"[1 +]"_s << noVars << noScript << 0 << u"not valid"_s << script;
        QTest::newRow("bracket never closed")
            << u"[OrderItem.item_name"_s << noVars << noScript << 0 << u"never closed"_s << script;
        // The closing bracket lies inside the open quote and so does not end the expression.
        QTest::newRow("quote never closed")
            << u"['abc]"_s << noVars << noScript << 0 << u"never closed"_s << script;
        // Quoted text the script engine refuses is refused without it too.
        QTest::newRow("escape with a sign")
            << u"[\"\\u+041\"]"_s << noVars << noScript << 0 << u"not valid"_s << script;
        QTest::newRow("escape with blanks")
            << u"[\"\\u 41 \"]"_s << noVars << noScript << 0 << u"not valid"_s << script;
        QTest::newRow("line end inside quotes")
            << u"[\"a\nb\"]"_s << noVars << noScript << 0 << u"not valid"_s << script;
        // An unknown field is refused as a script error, whereas the unknown function further down
        // fails only when it is evaluated.
        QTest::newRow("unknown field")
            << u"[OrderItem.price]"_s << noVars << noScript << 0 << u"no field"_s << script;
        // The message has to name the variable, since the text being evaluated only says [V].
        QTest::newRow("variable does not compile")
            << u"[V]"_s << QStringList{u"V=(1"_s} << noScript << 0 << u"variable V"_s << script;
        QTest::newRow("script does not compile")
            << u"[1]"_s << noVars << u"function ("_s << 0 << u"script"_s << script;
        // The script's top level runs during setup(), so a failure there is a script error and not
        // a failed expression.
        QTest::newRow("script fails at the top")
            << u"[1]"_s << noVars << u"nothing.here = 1;"_s << 0 << u"nothing"_s << script;
        QTest::newRow("script runs away at the top")
            << u"[1]"_s << noVars << u"for (;;) {}"_s << 0 << u"stopped"_s << script;
        QTest::newRow("script imports") << u"[1]"_s << noVars << u"import x from '/etc/passwd';"_s
                                        << 0 << u"script"_s << script;
        // The text closes the function it is wrapped in, calls it and then loops, so it runs
        // during compile(). Expecting ScriptError rather than ExpressionFailed pins down that the
        // loop is stopped there.
        QTest::newRow("expression runs code while compiling")
            << u"[1);})(); for (;;) {} (function(){return (1]"_s << noVars << noScript << 0
            << u"stopped"_s << script;

        // errors while pages are built
        QTest::newRow("unknown function")
            << u"[nothing(1)]"_s << noVars << noScript << 0 << u"nothing"_s << failed;
        // The thrown value is a bare text and not an Error object; its text still has to reach the
        // message.
        QTest::newRow("thrown text")
            << u"[boom()]"_s << noVars << u"function boom() { throw 'boom'; }"_s << 0 << u"boom"_s
            << failed;
        QTest::newRow("runaway function")
            << u"[spin()]"_s << noVars << u"function spin() { while (true) {} }"_s << 0
            << u"stopped"_s << failed;
        // Each variable evaluates the other until the stack is used up, and the message must speak
        // of that rather than of the time budget.
        QTest::newRow("variables in a circle")
            << u"[A]"_s << QStringList{u"A=B"_s, u"B=A"_s} << noScript << 0 << u"stack"_s << failed;
    }

    void table()
    {
        // One body serves both outcomes: expected is the whole result for a row without an error,
        // and a word of the message for a row with one.
        QFETCH(QString, text);
        QFETCH(QStringList, vars);
        QFETCH(QString, script);
        QFETCH(int, row);
        QFETCH(QString, expected);
        QFETCH(int, error);

        // The engine is given the dataset's address, so the dataset is declared first and outlives
        // the engine.
        const MemoryDataset items = orderItems();
        // A short budget keeps the endless loops in the table from holding up the run.
        ExpressionEngine js(200ms);
        // The clock, page numbers and line are set before setup(), and must still hold when the
        // expressions are read.
        js.setNow(QDateTime(QDate(2019, 9, 5), QTime(0, 5, 9)));
        js.setPageNumbers(2, 5);
        js.setLine(4);
        try {
            // setup() stands inside the try because broken scripts and variables are reported from
            // it, before any text is evaluated.
            js.setup({{QStringLiteral("OrderItem"), &items}}, variables(vars), script);
            js.setRow(0, row);
            const QString result = evaluate(js, text);
            // An expected error that never came ends up here; the message shows the result that
            // was returned in its place.
            QVERIFY2(error < 0, qPrintable(QStringLiteral("no error, result: ") + result));
            QCOMPARE(result, expected);
        } catch (const ReportError& e) {
            QVERIFY2(error >= 0, qPrintable(e.message()));
            QCOMPARE(int(e.kind()), error);
            QVERIFY2(e.message().contains(expected, Qt::CaseInsensitive), qPrintable(e.message()));
        }
    }

    // A stopped evaluation must not spoil the engine. The field is a plain value that needs no
    // JavaScript, so it still reads after the budget is gone, while spin() is stopped each time.
    void engineWorksAfterAnInterrupt()
    {
        const MemoryDataset items = orderItems();
        ExpressionEngine js(100ms);
        js.setup({{QStringLiteral("OrderItem"), &items}}, {},
                 QStringLiteral("function spin() { for (;;) {} }"));
        // Both handles are made before the first interrupt and used after it, so they have to
        // survive it.
        const int spin = js.compile(QStringLiteral("spin()"));
        const int name = js.compile(QStringLiteral("OrderItem.item_name"));
        QVERIFY_THROWS_EXCEPTION(ReportError, js.evaluate(spin));
        // No row was chosen yet, so this reads row 0.
        QCOMPARE(js.evaluateText(name), QStringLiteral("Nasi Goreng"));
        QVERIFY_THROWS_EXCEPTION(ReportError, js.evaluate(spin));
        // Changing the row after two interrupts must still reach the field.
        js.setRow(0, 1);
        QCOMPARE(js.evaluateText(name), QStringLiteral("Es Teh"));
    }

    // A template's script cannot make the engine run its code outside the time guard: not
    // through a value's or an error's text, nor through a setter or getter put where the
    // engine writes rows and page numbers. Each case ends, with its value or with an error.
    void hostileScriptCannotHoldUpTheEngine_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("text");
        // the text, or for an error a word of its message
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("error"); // -1: none
        const int none = -1;
        const int script = int(ReportError::Kind::ScriptError);
        const int failed = int(ReportError::Kind::ExpressionFailed);
        // Put in for %1 below, as a function that never returns wherever the engine might call it.
        const QString loop = u"function () { for (;;) {} }"_s;

        // The parentheses make the braces an object and not a block. Its toString() runs only when
        // the value is turned into text, after the evaluation proper, so that step needs the guard
        // as well.
        QTest::newRow("value whose text never ends")
            << QString() << u"[({toString(){while(true){}}})]"_s << u"stopped"_s << failed;
        QTest::newRow("value whose text is fine")
            << QString() << u"[({toString(){return 'fine'}})]"_s << u"fine"_s << none;
        QTest::newRow("thrown value whose text never ends")
            << u"function f() { throw {toString: %1}; }"_s.arg(loop) << u"[f()]"_s << u"stopped"_s
            << failed;
        // Making the message fails in its own right here: toString() throws too, so a fixed
        // wording has to stand in for the text.
        QTest::newRow("thrown value whose text throws")
            << u"function f() { throw {toString: function () { throw {}; }}; }"_s << u"[f()]"_s
            << u"cannot be shown"_s << failed;
        // The error itself is ordinary, but reading its lineNumber runs the script's getter.
        QTest::newRow("line number that never ends")
            << u"function f() { var e = new Error('x'); Object.defineProperty(e, 'lineNumber', "
               "{get: %1}); throw e; }"_s.arg(loop)
            << u"[f()]"_s << u"stopped"_s << failed;
        // Calling an unknown function raises a ReferenceError, whose text now comes from the
        // script's loop.
        QTest::newRow("error text replaced")
            << u"ReferenceError.prototype.toString = %1;"_s.arg(loop) << u"[nothing()]"_s
            << u"stopped"_s << failed;
        // Same as above, but met while compiling, hence the other error kind.
        QTest::newRow("syntax error text replaced")
            << u"SyntaxError.prototype.toString = %1;"_s.arg(loop) << u"[1 +]"_s << u"stopped"_s
            << script;
        QTest::newRow("script throws a value whose text never ends")
            << u"throw {toString: %1};"_s.arg(loop) << u"[1]"_s << u"stopped"_s << script;
        // The try lets the script go on if the definition is refused. "Es Teh" is row 1, chosen
        // after the script ran, so the result also shows that the new row was really written.
        // Adding '' makes it an expression for JavaScript, not a plain field read.
        QTest::newRow("setter on a row's field")
            << u"try { Object.defineProperty(OrderItem, 'item_name', {set: %1}); } catch (e) {}"_s
                   .arg(loop)
            << u"[OrderItem.item_name + '']"_s << u"Es Teh"_s << none;
        QTest::newRow("setter on the rows")
            << u"try { Object.defineProperty(__d, '0', {set: %1}); } catch (e) {}"_s.arg(loop)
            << u"[OrderItem.item_name + '']"_s << u"Es Teh"_s << none;
        // In JavaScript, assigning to a property the object does not have itself calls a setter
        // found on its prototype, so a row filled by plain assignment would run this loop.
        QTest::newRow("setter inherited by a row")
            << u"Object.defineProperty(Object.prototype, 'item_name', {set: %1});"_s.arg(loop)
            << u"[OrderItem.item_name + '']"_s << u"Es Teh"_s << none;
        // Page + 0 needs JavaScript, unlike Page alone; 3 is the page number set after the script.
        QTest::newRow("setter on the page number")
            << u"try { Object.defineProperty(__k, 'Page', {set: %1}); } catch (e) {}"_s.arg(loop)
            << u"[Page + 0]"_s << u"3"_s << none;
        // The same inheritance applies to arrays: storing element 0 in an empty array by
        // assignment would call this setter.
        QTest::newRow("setter on array elements")
            << u"Object.defineProperty(Array.prototype, '0', {set: %1});"_s.arg(loop)
            << u"[1 + 1]"_s << u"2"_s << none;
        // The value is the array [1, 2], and its text must be made without calling the global
        // String, which the script has replaced.
        QTest::newRow("String replaced")
            << u"String = %1;"_s.arg(loop) << u"[[1, 2]]"_s << u"1,2"_s << none;
        QTest::newRow("getTime replaced") << u"Date.prototype.getTime = %1;"_s.arg(loop)
                                          << u"[({})]"_s << u"[object Object]"_s << none;
    }

    void hostileScriptCannotHoldUpTheEngine()
    {
        // A loop that escaped the guard would show as a test that hangs, not as a failed
        // comparison.
        QFETCH(QString, script);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QFETCH(int, error);
        const MemoryDataset items = orderItems();
        ExpressionEngine js(300ms);
        try {
            js.setup({{QStringLiteral("OrderItem"), &items}}, {}, script);
            // The engine writes rows, page numbers and lines after the script ran.
            js.setRow(0, 1);
            js.setPageNumbers(3, 4);
            js.setLine(2);
            const QString result = evaluate(js, text);
            QVERIFY2(error < 0, qPrintable(u"no error, result: "_s + result));
            QCOMPARE(result, expected);
        } catch (const ReportError& e) {
            QVERIFY2(error >= 0, qPrintable(e.message()));
            QCOMPARE(int(e.kind()), error);
            QVERIFY2(e.message().contains(expected, Qt::CaseInsensitive), qPrintable(e.message()));
        }
    }

    // A variable's expression can break out of the function it is compiled into and run code
    // while the engine is still being set up. What the engine does after that cannot run that
    // code outside the guard: a replaced function, an inherited getter or setter, or a trap
    // on the global object's prototype is either never called or stopped with the budget.
    // The code (g is the global object) takes a second, then leaves a mark, which only a run
    // outside the guard (which a 300 ms budget would have stopped) can leave.
    void hostileVariableCannotRunOutsideTheGuard_data()
    {
        QTest::addColumn<QString>("code");
        // It runs for 1000 ms, over three times the 300 ms budget, and sets the mark last, so a
        // run that was stopped leaves none.
        const QString slow = u"function () { var t = Date.now(); while (Date.now() - t < 1000) {} "
                             "g.ranOutside = 1; }"_s;
        QTest::newRow("defineProperty replaced") << u"Object.defineProperty = %1"_s.arg(slow);
        // Any mention of the global name Object would run this getter, even without a call.
        QTest::newRow("Object replaced by a getter")
            << u"Object.defineProperty(g, 'Object', {get: %1})"_s.arg(slow);
        // defineProperty reads a descriptor's fields through its prototype, so a descriptor that
        // leaves out "enumerable" would run this getter.
        QTest::newRow("getter inherited by descriptors")
            << u"Object.defineProperty(Object.prototype, 'enumerable', {get: %1})"_s.arg(slow);
        // Here the danger is in building a descriptor: assigning its "get" would call the
        // inherited setter.
        QTest::newRow("setter inherited by descriptors")
            << u"Object.defineProperty(Object.prototype, 'get', {set: %1})"_s.arg(slow);
        QTest::newRow("setter on array elements")
            << u"Object.defineProperty(Array.prototype, '0', {set: %1})"_s.arg(slow);
        // A name not found on the global object is looked for on its prototype, which asks the
        // proxy's has trap.
        QTest::newRow("trap on the global object's prototype")
            << u"Object.setPrototypeOf(g, new Proxy({}, {has: %1}))"_s.arg(slow);
    }

    void hostileVariableCannotRunOutsideTheGuard()
    {
        QFETCH(QString, code);
        const MemoryDataset items = orderItems();
        ExpressionEngine js(300ms);
        // The text closes the function V is wrapped in, stores the global object in g, runs the
        // code, and opens another function so that the wrapper's own ending still fits. W is an
        // ordinary variable set up after it, to show that setup went on correctly.
        const QList<Variable> vars{{u"V"_s, u"0);}, (g = this), (%1), function(){return (0"_s.arg(code)},
                                   {u"W"_s, u"1 + 1"_s}};
        try {
            js.setup({{QStringLiteral("OrderItem"), &items}}, vars, QString());
        } catch (const ReportError& e) {
            // Being stopped during setup is one of the two accepted outcomes, but only with the
            // budget's own message; another error would mean the case did not test what it claims.
            QCOMPARE(int(e.kind()), int(ReportError::Kind::ScriptError));
            QVERIFY2(e.message().contains(u"300 ms in all and were stopped"_s),
                     qPrintable(e.message()));
            return;
        }
        // The other outcome: setup finished, the mark is absent and W still gives 1 + 1 = 2.
        QCOMPARE(evaluate(js, u"[typeof ranOutside] [W]"_s), u"undefined 2"_s);
    }

    // The budget is for all the engine's JavaScript together: evaluations that each stay
    // under it are stopped once together they are over it, and so is every one after.
    void budgetCoversAllEvaluations()
    {
        // Each call is busy for 200 ms of the 300 ms allowed: the first can finish, the second is
        // stopped about 100 ms in, and the remaining three are stopped as well.
        const MemoryDataset items = orderItems();
        ExpressionEngine js(300ms);
        js.setup({{QStringLiteral("OrderItem"), &items}}, {},
                 u"function slow() { var t = Date.now(); while (Date.now() - t < 200) {} "
                 "return 1; }"_s);
        const int slow = js.compile(u"slow()"_s);
        int finished = 0;
        QString message;
        for (int i = 0; i < 5; ++i) {
            try {
                js.evaluate(slow);
                ++finished;
            } catch (const ReportError& e) {
                // Later errors overwrite earlier ones, so the check below sees the message of the
                // last call that was refused.
                message = e.message();
            }
        }
        // At most one, not exactly one: on a busy machine even the first call may run over.
        QVERIFY2(finished <= 1, qPrintable(QString::number(finished)));
        QVERIFY2(message.contains(u"stopped"_s), qPrintable(message));
        QVERIFY(js.timeUsed() >= 300ms);
        // Expressions that need no JavaScript still read.
        QCOMPARE(js.evaluateText(js.compile(u"OrderItem.item_name"_s)), u"Nasi Goreng"_s);
    }

    void sameValue_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("7 and 7.0") << u"7"_s << u"7.0"_s << true;
        QTest::newRow("7 and 7.0 in JavaScript") << u"7 * 1"_s << u"14 / 2"_s << true;
        QTest::newRow("texts built apart") << u"'a' + 'b'"_s << u"'ab'"_s << true;
        // A String object is not strictly equal to a text in JavaScript, but here it counts as the
        // text it holds.
        QTest::newRow("text object") << u"new String('ab')"_s << u"'ab'"_s << true;
        // Two Date objects are never equal to JavaScript's own operators; these are the same
        // because they hold the same moment.
        QTest::newRow("dates") << u"new Date(0)"_s << u"new Date(0)"_s << true;
        QTest::newRow("other dates") << u"new Date(0)"_s << u"new Date(1)"_s << false;
        // Unlike in JavaScript, NaN is the same as NaN.
        QTest::newRow("not a number") << u"0 / 0"_s << u"NaN"_s << true;
        QTest::newRow("null and undefined") << u"null"_s << u"undefined"_s << true;
        // No conversion between types takes place, though JavaScript's loose == would call these
        // equal.
        QTest::newRow("number and text") << u"7"_s << u"'7'"_s << false;
        QTest::newRow("empty and zero") << u"null"_s << u"0"_s << false;
    }

    void sameValue()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        ExpressionEngine js;
        js.setup({}, {}, {});
        const QJSValue x = js.evaluate(js.compile(a));
        const QJSValue y = js.evaluate(js.compile(b));
        // Compared in both orders, since the answer may not depend on which value comes first.
        QCOMPARE(ExpressionEngine::sameValue(x, y), same);
        QCOMPARE(ExpressionEngine::sameValue(y, x), same);
    }

    void textLiteralEvaluatesToItsText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("time") << u"05-Sep-2019 14:07"_s;
        QTest::newRow("quotes") << u"it's ''twice'' '"_s;
        // The backslash and the n are two characters here, and must come back as two, not as a
        // line end.
        QTest::newRow("brackets and backslash") << u"[a] \\n \"b\""_s;
        QTest::newRow("empty") << QString();
    }

    void textLiteralEvaluatesToItsText()
    {
        QFETCH(QString, text);
        ExpressionEngine js;
        // The round trip goes the way a report uses it: the text becomes a variable's expression,
        // and evaluating the variable must give the text back.
        js.setup({}, {{u"PrintTime"_s, textLiteral(text)}}, {});
        QCOMPARE(js.evaluateText(js.compile(u"PrintTime"_s)), text);
        QCOMPARE(textLiteral(u"it's"_s), u"'it''s'"_s);
    }

    // As the ticket's variables get their values (dispatch/TicketPrinting.cpp).
    void textLiteralDoublesQuotes()
    {
        QCOMPARE(textLiteral(u"05-Sep-2019 14:07"_s), u"'05-Sep-2019 14:07'"_s);
        // Three quotes inside become six, and the two around the text make eight.
        QCOMPARE(textLiteral(u"it's 'x'"_s), u"'it''s ''x'''"_s);
        // Even an empty text gets its two quotes, which makes it an empty literal and not an empty
        // expression.
        QCOMPARE(textLiteral(QString()), u"''"_s);
    }

    // The table has rows 0 and 1. Row 5 gives empty text without an error, and nothing of the row
    // read before.
    void rowOutsideTheTableReadsEmpty()
    {
        const MemoryDataset items = orderItems();
        ExpressionEngine js;
        js.setup({{QStringLiteral("OrderItem"), &items}}, {}, {});
        const int name = js.compile(QStringLiteral("OrderItem.item_name"));
        js.setRow(0, 5);
        QCOMPARE(js.evaluateText(name), QString());
    }

    // Fields, variables, built-ins and literals are evaluated without starting JavaScript,
    // to the very values JavaScript gives them (a script in the report makes it run).
    void plainValuesAreJavaScriptsOwn_data()
    {
        // Rows whose expression does not use Row.value still have to fill this column; what they
        // put there has no effect.
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("expression");
        QTest::addColumn<bool>("withoutEngine");

        const QString field = u"Row.value"_s;
        QTest::newRow("text") << QVariant(u"Nasi Goreng"_s) << field << true;
        QTest::newRow("null text") << QVariant(QString()) << field << true;
        QTest::newRow("fraction") << QVariant(1.5) << field << true;
        QTest::newRow("whole double") << QVariant(2.0) << field << true;
        // From 1e21 on JavaScript writes numbers with an exponent, so the plain path has to switch
        // at the same point.
        QTest::newRow("large double") << QVariant(1e21) << field << true;
        QTest::newRow("inexact double") << QVariant(0.1 + 0.2) << field << true;
        QTest::newRow("int") << QVariant(501) << field << true;
        // This is 2^53 + 1, which a double cannot hold. JavaScript numbers are doubles, so both
        // paths have to lose the same digit.
        QTest::newRow("int64 beyond doubles")
            << QVariant(qlonglong(9007199254740993LL)) << field << true;
        // A float widened to double is no longer exactly 1.1, and the extra digits must be the
        // same on both paths.
        QTest::newRow("float") << QVariant(1.1f) << field << true;
        QTest::newRow("bool") << QVariant(true) << field << true;
        QTest::newRow("no value") << QVariant() << field << true;
        QTest::newRow("date: the engine's") << QVariant(QDate(2019, 9, 5)) << field << false;
        QTest::newRow("variable") << QVariant(7) << u"Alias"_s << true;
        QTest::newRow("variable of a text") << QVariant(7) << u"Quoted"_s << true;
        QTest::newRow("built-in") << QVariant() << u"Page"_s << true;
        QTest::newRow("time") << QVariant() << u"Time"_s << true;
        // Holds a double quote, a backslash and a doubled quote, each of which must be read alike
        // by the plain path and by JavaScript.
        QTest::newRow("literal with escapes") << QVariant() << u"'a\"b\\c''d'"_s << true;
        QTest::newRow("number") << QVariant() << u"12.50"_s << true;
        QTest::newRow("joined text: the engine's") << QVariant() << u"'a' + 'b'"_s << false;
        QTest::newRow("arithmetic: the engine's") << QVariant(2) << u"Row.value * 2"_s << false;
    }

    void plainValuesAreJavaScriptsOwn()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, expression);
        QFETCH(bool, withoutEngine);

        // A table of one field and one row, so the value under test is all that Row.value can
        // read.
        MemoryDataset rows({u"value"_s});
        rows.appendRow({value});
        const QList<Variable> vars{{u"Alias"_s, u"Row.value"_s}, {u"Quoted"_s, u"'x ''y'''"_s}};
        // Both engines get the same input; they differ only in the script passed to setup(), whose
        // unused variable is enough to start JavaScript in the second.
        ExpressionEngine plain;
        ExpressionEngine engine;
        for (ExpressionEngine* js : {&plain, &engine}) {
            js->setNow(QDateTime(QDate(2019, 9, 5), QTime(0, 5, 9)));
            js->setPageNumbers(2, 5);
        }
        plain.setup({{u"Row"_s, &rows}}, vars, {});
        engine.setup({{u"Row"_s, &rows}}, vars, u"var unused;"_s);
        const QJSValue a = plain.evaluate(plain.compile(expression));
        const QJSValue b = engine.evaluate(engine.compile(expression));
        // Checks the path as well as the result: equal values would prove nothing if the plain
        // engine had quietly started JavaScript.
        QCOMPARE(plain.startedEngine(), !withoutEngine);
        QVERIFY(engine.startedEngine());
        QCOMPARE(ExpressionEngine::display(a), ExpressionEngine::display(b));
        // Equal display text is not enough, as 7 and '7' look alike, so type and value must match
        // too. Dates are objects and never strictly equal to one another; for them the display
        // text compared above decides.
        QVERIFY2(a.strictlyEquals(b) || (a.isDate() && b.isDate()),
                 qPrintable(a.toString() + u" / "_s + b.toString()));
    }

    // Two fields of one name (a join's "id" twice): the plain path reads the one the script
    // engine reads, the last.
    void repeatedFieldNameReadsAsTheEngineDoes()
    {
        // "dup" is both the first and the third field. In a JavaScript object a later value of the
        // same name replaces the earlier one, so "second" is the one to read.
        MemoryDataset rows({u"dup"_s, u"other"_s, u"dup"_s});
        rows.appendRow({u"first"_s, u"x"_s, u"second"_s});
        ExpressionEngine plain;
        ExpressionEngine engine;
        plain.setup({{u"Row"_s, &rows}}, {}, {});
        engine.setup({{u"Row"_s, &rows}}, {}, u"var unused;"_s);
        QCOMPARE(ExpressionEngine::display(plain.evaluate(plain.compile(u"Row.dup"_s))),
                 u"second"_s);
        QCOMPARE(ExpressionEngine::display(engine.evaluate(engine.compile(u"Row.dup"_s))),
                 u"second"_s);
        // Without this the plain engine could have found "second" by starting JavaScript.
        QVERIFY(!plain.startedEngine());
    }
};

// The tests draw nothing, so a core application without a GUI is enough. The moc file is included
// below because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(ExpressionTest)
#include "tst_expressions.moc"
