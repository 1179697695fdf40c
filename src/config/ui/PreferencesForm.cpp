/*
 * Lays out a small dialog around one whole-number editor; OK and Cancel just set the dialog's
 * result, and the caller passes the number in and out through setInterval and interval.
 */
#include "config/ui/PreferencesForm.h"

#include "config/ui/WholeNumberEdit.h"

#include <QLabel>
#include <QPushButton>

namespace kalvo::config {

TfrmPreferences::TfrmPreferences(QWidget* owner) : Dialog(owner)
{
    setWindowTitle(QStringLiteral("Preferences"));
    // A normal sizeable window: the controls keep their places.
    resize(clientWidth, clientHeight);

    cxLabel1 = addLabel(this, QStringLiteral("Check Order Every:"), 16, 28);
    editCheckOrderInterval = new WholeNumberEdit(this);
    editCheckOrderInterval->setGeometry(124, 28, 61, 21);
    cxLabel2 = addLabel(this, QStringLiteral("seconds"), 188, 28);
    cxButton1 = addButton(QStringLiteral("OK"), this, 76, 76);
    cxButton2 = addButton(QStringLiteral("Cancel"), this, 160, 76);

    setTabOrder(editCheckOrderInterval, cxButton1);
    setTabOrder(cxButton1, cxButton2);
    editCheckOrderInterval->setFocus();

    connect(cxButton1, &QPushButton::clicked, this, &QDialog::accept);
    connect(cxButton2, &QPushButton::clicked, this, &QDialog::reject);
    centreOnScreen();
}

qint32 TfrmPreferences::interval() const
{
    // The cast holds because the constructor creates a WholeNumberEdit. Its currentValue reads the
    // visible text, so an empty editor or a lone minus gives 0.
    return static_cast<const WholeNumberEdit*>(editCheckOrderInterval)->currentValue();
}

void TfrmPreferences::setInterval(qint32 seconds)
{
    // The editor's range is that of int, so no value is clamped here, not even a negative one.
    editCheckOrderInterval->setValue(seconds);
}

} // namespace kalvo::config
