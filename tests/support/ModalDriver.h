#pragma once

// Drives real modal dialogs as an operator would: a callback waits for the dialog of a given
// class to be the active modal window and then clicks and types into it.

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

namespace kalvo::test {

// Runs act on the next modal dialog of class T once it is shown (polling every 10 ms, for up
// to timeoutMs). A dialog that act leaves open is cancelled after a further 30 s, so that a
// failing check inside act cannot hang the test in exec(). Returns a flag that turns true
// once act has run.
template <class T>
std::shared_ptr<bool> whenModal(std::function<void(T*)> act, int timeoutMs = 20000)
{
    auto ran = std::make_shared<bool>(false);
    auto* timer = new QTimer(qApp);
    timer->setObjectName(QStringLiteral("kalvo::test::whenModal"));
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        T* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (dialog && dialog->isVisible()) {
            timer->stop();
            timer->deleteLater();
            *ran = true;
            QPointer<T> guard(dialog);
            QTimer::singleShot(30000, dialog, [guard] {
                if (guard && guard->isVisible()) {
                    if constexpr (requires { guard->reject(); })
                        guard->reject();
                    else
                        guard->close();
                }
            });
            act(dialog);
        } else if (clock->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
    return ran;
}

// Gives up every whenModal still waiting. After a check that no dialog opened (a dialog
// would have been modal inside the call, and answered before it returned), so that a later
// dialog of the same class is not taken for it.
inline void forgetModalWaits()
{
    for (QTimer* timer : qApp->findChildren<QTimer*>(QStringLiteral("kalvo::test::whenModal"),
                                                     Qt::FindDirectChildrenOnly))
        delete timer;
}

// Keeps a picture of a window in $KALVO_SHOTS_DIR/<name>.png when that variable is set, for
// looking at a layout by eye; does nothing otherwise.
inline void keepPicture(QWidget* window, const QString& name)
{
    const QString folder = qEnvironmentVariable("KALVO_SHOTS_DIR");
    if (!folder.isEmpty())
        window->grab().save(folder + u'/' + name + QStringLiteral(".png"));
}

// Clicks a button as the mouse would.
inline void click(QWidget* button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

} // namespace kalvo::test
