// Any text as a text object's content, with a dataset, variables and a script around it:
// splitting, translating, compiling and evaluating either give a text or raise ReportError,
// and a runaway expression is stopped by the time budget. Run with -max_len=4096 (see
// CMakeLists.txt): hostile inputs (a toString that loops, setters on the engine's objects, long
// words) need more than the seeds' length.
#include "report/Dataset.h"
#include "report/Expressions.h"
#include "report/ReportError.h"

#include <QCoreApplication>
#include <memory>

using namespace kalvo::report;
using namespace std::chrono_literals;

// Short, so that the many runaway inputs a fuzzer finds do not slow it to a crawl.
constexpr auto kBudget = 250ms;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    static MemoryDataset items = [] {
        MemoryDataset d({QStringLiteral("item_name"), QStringLiteral("quantity"),
                         QStringLiteral("arinvoice_id")});
        d.appendRow({QStringLiteral("Nasi Goreng"), 1.5, 7});
        d.appendRow({QStringLiteral("Es Teh"), 2, 8});
        return d;
    }();
    const QList<Variable> variables{
        {QStringLiteral("PrintTime"), QStringLiteral("'05-Sep-2019 14:07'")},
        {QStringLiteral("Twice"), QStringLiteral("OrderItem.quantity * 2")},
        // The input as a variable too: a variable's value is an expression.
        {QStringLiteral("Fuzz"), text},
    };
    const QString script = QStringLiteral("function twice(x) { return x * 2; }");
    auto js = std::make_unique<ExpressionEngine>(kBudget);
    try {
        js->setup({{QStringLiteral("OrderItem"), &items}}, variables, script);
    } catch (const ReportError&) {
        // The input did not compile as a variable: go on without it. On a loaded machine
        // even the plain script can overrun the short budget; that is the budget working.
        js = std::make_unique<ExpressionEngine>(kBudget);
        try {
            js->setup({{QStringLiteral("OrderItem"), &items}}, variables.mid(0, 2), script);
        } catch (const ReportError&) {
            return 0;
        }
    }
    try {
        QList<int> compiled;
        for (const TextSegment& s : splitText(text)) {
            if (s.isExpression)
                compiled.append(js->compile(s.text));
        }
        for (int row = 0; row < 2; ++row) {
            js->setRow(0, row);
            for (int handle : compiled) {
                try {
                    (void)js->evaluateText(handle);
                } catch (const ReportError&) {
                }
            }
        }
    } catch (const ReportError&) {
    }
    return 0;
}
