#pragma once

#include <QString>
#include <functional>

class QMessageBox;
class QWidget;

namespace kalvo {

// Every message box of the program goes through here. A test installs a hook that sees
// each box instead of a person and gives the answer.
class MessageBox
{
public:
    enum class Kind {
        Error,
        Warning,
        Information,
        // Yes/No; Escape answers No.
        Confirmation,
        // Yes/No/Cancel, Yes the default; Escape answers Cancel.
        Question
    };
    enum class Answer { Ok, Yes, No, Cancel };

    struct Request
    {
        Kind kind;
        QString title;
        QString text;
    };
    using Hook = std::function<Answer(const Request&)>;

    // Titled with the program's name.
    static void error(QWidget* parent, const QString& text);
    static void information(QWidget* parent, const QString& text);
    // Yes/No with the confirmation icon; Escape answers No.
    static bool confirm(QWidget* parent, const QString& text);

    // Titled with the command they answer ("Open Report", "Save Report", ...).
    static void error(QWidget* parent, const QString& title, const QString& text);
    static void warning(QWidget* parent, const QString& title, const QString& text);
    static void information(QWidget* parent, const QString& title, const QString& text);
    // Yes, No or Cancel: "Save changes to ...?". Anything but Yes or No counts as Cancel.
    static Answer ask(QWidget* parent, const QString& title, const QString& text);

    // A box with OK that is opened, not run: the call returns at once, and the box deletes
    // itself when it is closed. Null when a test hook has answered it instead.
    static QMessageBox* open(QWidget* parent, Kind kind, const QString& title, const QString& text);

    // Replaces the real boxes until reset with an empty hook. Returns the previous hook.
    static Hook setTestHook(Hook hook);

private:
    static Answer show(QWidget* parent, const Request& request);
};

} // namespace kalvo
