#pragma once

#include "common/ui/Dialog.h"

class QLabel;
class QPushButton;
class QSpinBox;

namespace kalvo::config {

// The Preferences dialog: the poll interval in whole seconds. It has no logic of its own; the
// main window's menu command fills it, reads it after OK, stores the value and re-times the
// poll timer.
class TfrmPreferences : public Dialog
{
    Q_OBJECT
public:
    static constexpr int clientWidth = 296;
    static constexpr int clientHeight = 117;

    explicit TfrmPreferences(QWidget* owner);

    // The value as the operator left it: text still being typed counts, an empty editor is 0.
    qint32 interval() const;
    void setInterval(qint32 seconds);

    QLabel* cxLabel1 = nullptr;
    QSpinBox* editCheckOrderInterval = nullptr;
    QLabel* cxLabel2 = nullptr;
    QPushButton* cxButton1 = nullptr;
    QPushButton* cxButton2 = nullptr;
};

} // namespace kalvo::config
