/*
 * Offers a blank report and the given templates in a list and closes on OK, Cancel or a double
 * click, leaving the caller to read the choice as a row number.
 */
#include "report/designer/NewReportDialog.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QVBoxLayout>

namespace kalvo::report::designer {

NewReportDialog::NewReportDialog(const QStringList& templates, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("NewDialog"));
    setWindowTitle(tr("New"));
    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("Templates"));
    // Added before the templates, so it takes row 0 and the first template lands on row 1, as
    // chosenRow() promises.
    m_list->addItem(tr("Blank report"));
    m_list->addItems(templates);
    m_list->setCurrentRow(0);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addWidget(buttons);
}

int NewReportDialog::chosenRow() const
{
    return m_list->currentItem() ? m_list->currentRow() : -1;
}

} // namespace kalvo::report::designer
