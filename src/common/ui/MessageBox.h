#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace kalvo {

// Every message box of the program goes through here. A test installs a hook that sees
// each box instead of a person and gives the answer.
class MessageBox
{
public:
    enum class Kind { Error, Information, Confirmation };
    enum class Answer { Ok, Yes, No, Cancel };

    struct Request
    {
        Kind kind;
        QString title;
        QString text;
    };
    using Hook = std::function<Answer(const Request&)>;

    static void error(QWidget* parent, const QString& text);
    static void information(QWidget* parent, const QString& text);
    // Yes/No with the confirmation icon; Escape answers No.
    static bool confirm(QWidget* parent, const QString& text);

    // Replaces the real boxes until reset with an empty hook. Returns the previous hook.
    static Hook setTestHook(Hook hook);

private:
    static Answer show(QWidget* parent, const Request& request);
};

} // namespace kalvo
