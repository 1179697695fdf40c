#include "common/ui/MessageBox.h"

#include <QApplication>
#include <QMessageBox>

namespace kalvo {

namespace {
MessageBox::Hook& hook()
{
    static MessageBox::Hook instance;
    return instance;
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

    QMessageBox box(parent);
    box.setWindowTitle(request.title);
    box.setText(request.text);
    switch (request.kind) {
    case Kind::Error:
        box.setIcon(QMessageBox::Critical);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case Kind::Information:
        box.setIcon(QMessageBox::Information);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case Kind::Confirmation:
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    case QMessageBox::Ok:
        return Answer::Ok;
    default:
        return request.kind == Kind::Confirmation ? Answer::No : Answer::Cancel;
    }
}

void MessageBox::error(QWidget* parent, const QString& text)
{
    show(parent, {Kind::Error, QApplication::applicationDisplayName(), text});
}

void MessageBox::information(QWidget* parent, const QString& text)
{
    show(parent, {Kind::Information, QApplication::applicationDisplayName(), text});
}

bool MessageBox::confirm(QWidget* parent, const QString& text)
{
    return show(parent, {Kind::Confirmation, QApplication::applicationDisplayName(), text}) ==
           Answer::Yes;
}

} // namespace kalvo
