#include "common/ui/Dialog.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace kalvo {

QFont windowFont()
{
    QString family = QStringLiteral("Tahoma");
    if (!QFontDatabase::families().contains(family))
        family = QStringLiteral("Liberation Sans");
    QFont font(family);
    font.setPointSize(8);
    return font;
}

Dialog::Dialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setFont(windowFont());
    setModal(true);
}

QPushButton* Dialog::addButton(const QString& text, QWidget* parent, int left, int top)
{
    auto* button = new QPushButton(text, parent);
    button->setGeometry(left, top, 75, 25);
    // A QPushButton in a dialog is an auto-default button unless told otherwise: Enter
    // would then click whichever button has the focus.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QLabel* Dialog::addLabel(QWidget* parent, const QString& text, int left, int top)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->adjustSize();
    label->setGeometry(left, top, label->width(), 21);
    return label;
}

void Dialog::centreOnScreen()
{
    const QScreen* screen = parentWidget() ? parentWidget()->screen() : this->screen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
}

void Dialog::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Enter:
    case Qt::Key_Return:
        // QDialog would take Escape for Cancel and Enter for the default button; these
        // dialogs end only through their own buttons and the title bar.
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

} // namespace kalvo
