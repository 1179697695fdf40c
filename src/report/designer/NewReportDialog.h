#pragma once

#include <QDialog>

class QListWidget;

namespace kalvo::report::designer {

// New from Template: a blank report, or one of the templates offered (file names).
class NewReportDialog : public QDialog
{
    Q_OBJECT
public:
    NewReportDialog(const QStringList& templates, QWidget* parent);

    // What is chosen: 0 the blank report, 1 and on the templates in the order given; -1 for
    // nothing.
    int chosenRow() const;

private:
    QListWidget* m_list = nullptr;
};

} // namespace kalvo::report::designer
