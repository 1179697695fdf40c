#pragma once

#include <QDialog>
#include <QFont>

class QLabel;
class QPushButton;

namespace kalvo {

// The font of every window: Tahoma 8 pt where installed, otherwise Liberation Sans 8 pt
// (Arial's metrics, about as narrow as Tahoma), so that the fixed layouts' captions fit.
QFont windowFont();

// The base of the service's modal dialogs. They end with OK or Cancel only through their
// buttons: Enter and Escape end nothing (no default button, Escape is not Cancel), and the
// title-bar close button counts as Cancel.
class Dialog : public QDialog
{
    Q_OBJECT
public:
    explicit Dialog(QWidget* parent);

    // A push button that never becomes the default button, so Enter does not click it.
    QPushButton* addButton(const QString& text, QWidget* parent, int left, int top);

    // A label as tall as the editor beside it (21 px), its text centred vertically, so that
    // both read on one line.
    static QLabel* addLabel(QWidget* parent, const QString& text, int left, int top);

    // Places the window so that its client area sits in the middle of the screen.
    void centreOnScreen();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace kalvo
