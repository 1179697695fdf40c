#include "common/ui/ScreenFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace kalvo {

namespace {

// Room left for the title bar and the frame that the window manager adds around a window.
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 40;

QRect freeArea(const QWidget* window)
{
    const QScreen* screen = window ? window->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

} // namespace

QSize fitToScreen(const QWidget* window, QSize wanted)
{
    const QRect area = freeArea(window);
    if (area.isEmpty())
        return wanted;
    return wanted.boundedTo(
        QSize(std::max(1, area.width() - kFrameWidth), std::max(1, area.height() - kFrameHeight)));
}

void keepOnScreen(QWidget* window)
{
    const QRect area = freeArea(window);
    if (area.isEmpty())
        return;
    window->resize(fitToScreen(window, window->size()));
    QRect frame = window->frameGeometry();
    // The frame is known only once shown; until then, the room kept for it.
    if (frame.size() == window->size())
        frame.setSize(window->size() + QSize(kFrameWidth, kFrameHeight));
    QPoint to = frame.topLeft();
    to.setX(std::clamp(to.x(), area.left(), std::max(area.left(), area.right() - frame.width())));
    to.setY(std::clamp(to.y(), area.top(), std::max(area.top(), area.bottom() - frame.height())));
    if (to != frame.topLeft())
        window->move(to);
}

} // namespace kalvo
