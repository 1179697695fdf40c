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

signals:
    // The operator typed into the editor (not: the text was set by the program).
    void textEdited();
};

} // namespace kalvo::config
