#include "config/ui/WholeNumberEdit.h"

#include <QLineEdit>
#include <limits>

namespace kalvo::config {

WholeNumberEdit::WholeNumberEdit(QWidget* parent) : QSpinBox(parent)
{
    setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    setSingleStep(1);
    // Text that is not a number yet (empty, a lone minus) corrects to the nearest value of
    // the range to 0, which is 0 itself: the empty editor is worth 0, never the old value.
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] {
        m_blank = false;
        emit textEdited();
    });
    connect(this, &QSpinBox::valueChanged, this, [this] { m_blank = false; });
}

QString WholeNumberEdit::textFromValue(int value) const
{
    return m_blank && value == 0 ? QString() : QSpinBox::textFromValue(value);
}

qint32 WholeNumberEdit::currentValue() const
{
    const QString text = cleanText();
    if (text.isEmpty() || text == u"-" || text == u"+")
        return 0;
    bool ok = false;
    const int value = locale().toInt(text, &ok);
    return ok ? value : this->value();
}

void WholeNumberEdit::showBlank()
{
    setValue(0);
    m_blank = true;
    lineEdit()->clear();
}

} // namespace kalvo::config
