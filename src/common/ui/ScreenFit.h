#pragma once

#include <QSize>

class QWidget;

namespace kalvo {

// A window's size as wanted, but no larger than what the screen it opens on leaves free
// (panels and task bars excluded), with room for the window's frame: a window taller than a
// 768-pixel screen hides its own buttons.
QSize fitToScreen(const QWidget* window, QSize wanted);

// Shrinks and moves a top-level window so that it lies wholly on its screen's free area: a
// size remembered from a larger screen must not open a window half off this one.
void keepOnScreen(QWidget* window);

} // namespace kalvo
