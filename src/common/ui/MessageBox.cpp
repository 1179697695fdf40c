/*
 * Shows the program's message boxes, or hands them to a test hook. The error, warning,
 * information, confirm and ask calls build a Request and pass it to show(), which blocks until
 * there is an answer; open() returns while its box is still up. Both look at the hook first and
 * build a real box with makeBox() only when none is set.
 */
#include "common/ui/MessageBox.h"

#include <QApplication>
#include <QMessageBox>

namespace kalvo {

namespace {

MessageBox::Hook& hook()
{
    // Built on first use and empty at first, which means real boxes.
    static MessageBox::Hook instance;
    return instance;
}

// The real box for a request, not yet shown.
QMessageBox* makeBox(QWidget* parent, const MessageBox::Request& request)
{
    auto* box = new QMessageBox(parent);
    box->setWindowTitle(request.title);
    box->setText(request.text);
    switch (request.kind) {
    case MessageBox::Kind::Error:
        box->setIcon(QMessageBox::Critical);
        box->setStandardButtons(QMessageBox::Ok);
        break;
    case MessageBox::Kind::Warning:
        box->setIcon(QMessageBox::Warning);
        box->setStandardButtons(QMessageBox::Ok);
        break;
    case MessageBox::Kind::Information:
        box->setIcon(QMessageBox::Information);
        box->setStandardButtons(QMessageBox::Ok);
        break;
    case MessageBox::Kind::Confirmation:
        box->setIcon(QMessageBox::Question);
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box->setDefaultButton(QMessageBox::Yes);
        // Closing the box without choosing a button also gives the escape button's answer, so
        // dismissing a confirmation never confirms.
        box->setEscapeButton(QMessageBox::No);
        break;
    case MessageBox::Kind::Question:
        box->setIcon(QMessageBox::Question);
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        box->setDefaultButton(QMessageBox::Yes);
        box->setEscapeButton(QMessageBox::Cancel);
        break;
    }
    return box;
}

} // namespace

MessageBox::Hook MessageBox::setTestHook(Hook newHook)
{
    return std::exchange(hook(), std::move(newHook));
}

MessageBox::Answer MessageBox::show(QWidget* parent, const Request& request)
{
    if (hook())
        return hook()(request);

    const std::unique_ptr<QMessageBox> box(makeBox(parent, request));
    switch (box->exec()) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    case QMessageBox::Ok:
        return Answer::Ok;
    default:
        // A confirmation offers no Cancel, so any other result counts as No there and as Cancel
        // for the other kinds.
        return request.kind == Kind::Confirmation ? Answer::No : Answer::Cancel;
    }
}

QMessageBox* MessageBox::open(QWidget* parent, Kind kind, const QString& title, const QString& text)
{
    const Request request{kind, title, text};
    if (hook()) {
        // The hook's answer is dropped: open() reports no answer to its caller.
        hook()(request);
        return nullptr;
    }
    QMessageBox* box = makeBox(parent, request);
    // The box deletes itself on closing, so the returned pointer must not be used after that.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return box;
}

void MessageBox::error(QWidget* parent, const QString& text)
{
    error(parent, QApplication::applicationDisplayName(), text);
}

void MessageBox::information(QWidget* parent, const QString& text)
{
    information(parent, QApplication::applicationDisplayName(), text);
}

bool MessageBox::confirm(QWidget* parent, const QString& text)
{
    return show(parent, {Kind::Confirmation, QApplication::applicationDisplayName(), text}) ==
           Answer::Yes;
}

void MessageBox::error(QWidget* parent, const QString& title, const QString& text)
{
    show(parent, {Kind::Error, title, text});
}

void MessageBox::warning(QWidget* parent, const QString& title, const QString& text)
{
    show(parent, {Kind::Warning, title, text});
}

void MessageBox::information(QWidget* parent, const QString& title, const QString& text)
{
    show(parent, {Kind::Information, title, text});
}

MessageBox::Answer MessageBox::ask(QWidget* parent, const QString& title, const QString& text)
{
    const Answer answer = show(parent, {Kind::Question, title, text});
    // show() passes a hook's answer on unchanged, so an Ok can arrive here; it becomes Cancel.
    return answer == Answer::Yes || answer == Answer::No ? answer : Answer::Cancel;
}

} // namespace kalvo
