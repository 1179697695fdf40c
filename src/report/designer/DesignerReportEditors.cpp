// The editors of the report's own values: its options, its variables and its script. Each is
// a modal dialog whose OK makes one undo step.

#include "report/ReportError.h"
#include "report/designer/ReportDesigner.h"
#include "report/worker/RenderWorkerClient.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kalvo::report::designer {

// Fills the fields from the report and writes them all back in a single editReport() call. The
// widgets are made without a parent; the layouts hand them to the dialog, which lives on the stack
// and deletes them when this function returns, so their values must be read before that.
void ReportDesigner::editReportOptions()
{
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("ReportOptions"));
    dialog.setWindowTitle(tr("Report Options"));
    const ReportDefinition& current = definition();
    auto* form = new QFormLayout;
    auto* name = new QLineEdit(current.name);
    name->setObjectName(QStringLiteral("name"));
    auto* copies = new QSpinBox;
    copies->setObjectName(QStringLiteral("copies"));
    // The range comes before the value: a spin box clamps to its range, whose upper end is 99 by
    // default, so a report with 250 copies would otherwise show 99.
    copies->setRange(0, 100000);
    copies->setValue(current.printOptions.copies);
    auto* collate = new QCheckBox;
    collate->setChecked(current.printOptions.collate);
    auto* range = new QLineEdit(current.printOptions.pageRange);
    range->setPlaceholderText(tr("all pages, or e.g. 1,3-5"));
    auto* set = new QComboBox;
    // The entries must stand in the order of PrintOptions::PageSet, because the index is cast from
    // it here and back to it on OK.
    set->addItems({tr("All pages"), tr("Odd pages"), tr("Even pages")});
    set->setCurrentIndex(int(current.printOptions.pageSet));
    auto* reverse = new QCheckBox;
    reverse->setChecked(current.printOptions.reverse);
    form->addRow(tr("Name"), name);
    form->addRow(tr("Copies"), copies);
    form->addRow(tr("Collate"), collate);
    form->addRow(tr("Page range"), range);
    form->addRow(tr("Print"), set);
    form->addRow(tr("Reverse order"), reverse);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // Cancel, Escape and closing the window all end here, with the document untouched and no undo
    // step made.
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_document.editReport(
        [&](ReportDefinition& r) {
            r.name = name->text();
            r.printOptions.copies = copies->value();
            r.printOptions.collate = collate->isChecked();
            // An entry of spaces only becomes empty, the same as a field left blank.
            r.printOptions.pageRange = range->text().trimmed();
            r.printOptions.pageSet = PrintOptions::PageSet(set->currentIndex());
            r.printOptions.reverse = reverse->isChecked();
        },
        tr("Change report options"));
}

// Edits a copy of the variables in a table. On OK the whole list is rebuilt from the rows, in
// their order, so adding, removing and renaming together make one change; Cancel drops them all.
void ReportDesigner::editVariables()
{
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("Variables"));
    dialog.setWindowTitle(tr("Variables"));
    dialog.resize(520, 320);
    auto* table = new QTableWidget(0, 2);
    table->setObjectName(QStringLiteral("table"));
    table->setHorizontalHeaderLabels({tr("Name"), tr("Value (expression)")});
    table->horizontalHeader()->setStretchLastSection(true);
    for (const Variable& v : definition().variables) {
        const int row = table->rowCount();
        table->insertRow(row);
        table->setItem(row, 0, new QTableWidgetItem(v.name));
        table->setItem(row, 1, new QTableWidgetItem(v.expression));
    }
    auto* addButton = new QPushButton(tr("Add"));
    auto* removeButton = new QPushButton(tr("Remove"));
    connect(addButton, &QPushButton::clicked, &dialog, [table] {
        const int row = table->rowCount();
        table->insertRow(row);
        // Numbered by its place in the table: with two rows already there, the new one is called
        // Variable3. Its name cell opens for editing at once.
        table->setItem(row, 0, new QTableWidgetItem(QStringLiteral("Variable%1").arg(row + 1)));
        table->setItem(row, 1, new QTableWidgetItem(QStringLiteral("''")));
        table->editItem(table->item(row, 0));
    });
    connect(removeButton, &QPushButton::clicked, &dialog, [table] {
        // The current row is -1 when no cell is current, as in an empty table.
        if (table->currentRow() >= 0)
            table->removeRow(table->currentRow());
    });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // Buttons with the action role set off neither accepted nor rejected, so a click on them
    // leaves the dialog open.
    buttons->addButton(addButton, QDialogButtonBox::ActionRole);
    buttons->addButton(removeButton, QDialogButtonBox::ActionRole);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(table);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return;
    QList<Variable> variables;
    for (int row = 0; row < table->rowCount(); ++row) {
        const auto text = [&](int column) {
            // A cell that never got an item gives a null pointer and is read as empty text.
            const QTableWidgetItem* item = table->item(row, column);
            return item ? item->text() : QString();
        };
        // Spaces around the name are dropped; the expression is kept exactly as typed.
        variables.append({text(0).trimmed(), text(1)});
    }
    m_document.editReport([&](ReportDefinition& r) { r.variables = variables; },
                          tr("Change variables"));
}

// Edits a copy of the script and can check it without closing. The check runs in the render worker
// while the dialog's own event loop goes on, so the answer reaches the label by a callback. OK
// does not wait for a check: the script is stored as it stands.
void ReportDesigner::editScript()
{
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("Script"));
    dialog.setWindowTitle(tr("Script"));
    dialog.resize(640, 480);
    auto* editor = new QPlainTextEdit(definition().script);
    editor->setObjectName(QStringLiteral("editor"));
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    // If the named family is not installed, the hint makes Qt look for another fixed-width font.
    mono.setStyleHint(QFont::Monospace);
    editor->setFont(mono);
    auto* result = new QLabel;
    result->setObjectName(QStringLiteral("result"));
    result->setWordWrap(true);
    auto* check = new QPushButton(tr("Check Syntax"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->addButton(check, QDialogButtonBox::ActionRole);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // An empty text means success and shows in green; anything else is the error's message, in
    // red.
    const auto say = [result](const QString& problem) {
        result->setStyleSheet(problem.isEmpty() ? QStringLiteral("color: #1b6e20;")
                                                : QStringLiteral("color: #b00020;"));
        result->setText(problem.isEmpty() ? tr("No errors.") : problem);
    };
    // The serial of the check this dialog started; it is given up with the dialog.
    quint64 checking = 0;
    connect(check, &QPushButton::clicked, &dialog, [this, editor, say, &checking] {
        // Checked where every script runs: in the render worker, on the report as it
        // would be with this script.
        ReportDefinition trial = definition();
        // Only the copy gets the new script, so a check changes neither the document nor its undo
        // steps.
        trial.script = editor->toPlainText();
        try {
            // The answer may come when the dialog is already gone, and the label with it; the
            // guarded pointer is then null and the answer is dropped.
            const QPointer<QWidget> dialog = editor->window();
            // False means that another preview or check is still running: nothing is started, the
            // label stays as it was and the noted serial is not touched.
            if (startRender(trial, QString(), [dialog, say](worker::RenderOutcome outcome) {
                    if (dialog)
                        say(outcome.error ? outcome.error->message() : QString());
                }))
                checking = m_renderSerial;
        } catch (const ReportError& e) {
            // Errors thrown before the request is on its way show in the same label as those the
            // worker reports.
            say(e.message());
        }
    });
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(editor, 1);
    layout->addWidget(result);
    layout->addWidget(buttons);
    const int answer = dialog.exec();
    // Both tests are needed. If preview number 4 was running when the dialog opened, a check asked
    // for here was refused and the noted serial is still 0, so the preview goes on. Only a check
    // started by this dialog is cancelled, whether by OK or Cancel.
    if (m_rendering && m_renderSerial == checking)
        cancelRender();
    if (answer != QDialog::Accepted)
        return;
    const QString script = editor->toPlainText();
    m_document.editReport([&](ReportDefinition& r) { r.script = script; }, tr("Change script"));
}

} // namespace kalvo::report::designer
