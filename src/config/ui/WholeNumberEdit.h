#pragma once

#include <QSpinBox>

namespace kalvo::config {

// A spin editor for whole numbers without bounds of its own: the whole 32-bit range. The arrow
// keys and buttons step by 1, the page keys by 10. An empty text is worth 0.
class WholeNumberEdit : public QSpinBox
{
    Q_OBJECT
public:
    explicit WholeNumberEdit(QWidget* parent);

    // The value of the text as it stands, also while the editor still has the focus.
    qint32 currentValue() const;
    // Shows nothing, as an editor bound to a row that does not exist yet.
    void showBlank();

protected:
    QString textFromValue(int value) const override;

signals:
    // The operator typed into the editor (not: the text was set by the program).
    void textEdited();

private:
    // Set by showBlank() until the operator changes the value: 0 is then shown as nothing,
    // also when the spin box rewrites its text (on showing, on losing the focus).
    bool m_blank = false;
};

} // namespace kalvo::config
