/*
 * Shows the selected printer's output options and stores each change the operator makes at once
 * through PrinterSetup. Data comes in by showOption(), run at construction and on optionChanged,
 * which fills the controls and remembers the output, width and backup it put there. The handlers
 * for those three compare the control with what was remembered, so picking the same value again
 * stores nothing. A real change reaches storeShown(), which lays the controls over a copy of the
 * stored row and hands it to storeOutput(). When that fails, the controls go back to the stored
 * values and the error passes on to guard().
 */
#include "routing/ui/PrinterOutputBox.h"

#include "common/Errors.h"
#include "common/ui/Dialog.h"
#include "common/ui/Guard.h"
#include "config/PrinterOptions.h"
#include "report/print/QueueModel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

namespace kalvo::routing {

namespace {

using config::PrinterOptionRow;

// Positions in cboOutput, fixed by the order in which the constructor adds the two items; both
// must change together.
constexpr int kDriverIndex = 0;
constexpr int kEscPosIndex = 1;

// The ESC/POS values a row's controls show. A row that prints through the driver shows its
// stored values where they are right and the defaults otherwise: they are not in use, and
// choosing ESC/POS stores what is shown.
struct EscPosShown
{
    QString paper; // a number of dots, or the unreadable text as found
    bool cut = true;
    bool beep = false;
};

// Without a row, the defaults are shown: 80 mm, cut on, buzzer off.
EscPosShown escPosShown(const std::optional<PrinterOptionRow>& row)
{
    EscPosShown shown;
    shown.paper = QString::number(config::kDots80mm);
    if (!row)
        return shown;
    const bool inUse = row->output == config::outputEscPos;
    // A null flag gives the fallback. A stored 2 gives the fallback while the driver is in use,
    // but counts as off under ESC/POS, where only 1 is on. So a cut of 2 shows ticked on a driver
    // row and unticked on an ESC/POS row.
    const auto flag = [&](const std::optional<qint32>& value, bool fallback) {
        if (!value || (!inUse && *value != 0 && *value != 1))
            return fallback;
        return *value == 1;
    };
    shown.cut = flag(row->cut, true);
    shown.beep = flag(row->beep, false);
    // A width in use is shown even when it is out of range, so that the operator sees what is
    // stored; on a driver row it gives way to the 80 mm default.
    if (row->dots_per_line) {
        const qint32 dots = *row->dots_per_line;
        if (inUse || (dots >= config::kMinDotsPerLine && dots <= config::kMaxDotsPerLine))
            shown.paper = QString::number(dots);
    } else if (inUse) {
        const auto unreadable = row->unreadable.find(QStringLiteral("dots_per_line"));
        if (unreadable != row->unreadable.end())
            shown.paper = unreadable->second;
    }
    return shown;
}

} // namespace

// The box keeps a reference to data and reads it in its slots, so data must outlive it.
PrinterOutputBox::PrinterOutputBox(PrinterSetup& data, QWidget* parent)
    : QWidget(parent), m_data(data)
{
    resize(boxWidth, boxHeight);

    grpOutput = new QGroupBox(QStringLiteral("Output"), this);
    grpOutput->setGeometry(0, 0, boxWidth, 76);

    lblOutput = Dialog::addLabel(grpOutput, QStringLiteral("&Output:"), 10, 22);
    cboOutput = new QComboBox(grpOutput);
    cboOutput->setGeometry(64, 22, 170, 21);
    // The item data is the value stored in the row's output; the label is only for display.
    cboOutput->addItem(QStringLiteral("Printer driver"), config::outputDriver);
    cboOutput->addItem(QStringLiteral("ESC/POS receipt printer"), config::outputEscPos);
    lblOutput->setBuddy(cboOutput);

    lblPaper = Dialog::addLabel(grpOutput, QStringLiteral("Paper &width:"), 250, 22);
    cboPaper = new QComboBox(grpOutput);
    cboPaper->setGeometry(322, 22, 160, 21);
    // The usual papers, or the printable dots per line typed in.
    cboPaper->setEditable(true);
    // An editable combo box would otherwise add typed text to its list on Enter, and its completer
    // would turn typed digits into one of the labels.
    cboPaper->setInsertPolicy(QComboBox::NoInsert);
    cboPaper->setCompleter(nullptr);
    cboPaper->addItem(QStringLiteral("58 mm (%1 dots)").arg(config::kDots58mm), config::kDots58mm);
    cboPaper->addItem(QStringLiteral("80 mm (%1 dots)").arg(config::kDots80mm), config::kDots80mm);
    cboPaper->setToolTip(QStringLiteral("The paper's printable dots per line: choose one, or "
                                        "type a number from %1 to %2.")
                             .arg(config::kMinDotsPerLine)
                             .arg(config::kMaxDotsPerLine));
    lblPaper->setBuddy(cboPaper);

    chkCut = new QCheckBox(QStringLiteral("&Cut after each ticket"), grpOutput);
    chkCut->setGeometry(64, 48, 150, 21);
    chkBeep = new QCheckBox(QStringLiteral("Sound the &buzzer"), grpOutput);
    chkBeep->setGeometry(216, 48, 130, 21);

    lblBackup = Dialog::addLabel(grpOutput, QStringLiteral("Bac&kup:"), 352, 50);
    cboBackup = new QComboBox(grpOutput);
    cboBackup->setGeometry(400, 48, 155, 21);
    cboBackup->setToolTip(QStringLiteral("The printer that prints this printer's tickets when it "
                                         "refuses them or holds them for 30 seconds (stopped, "
                                         "off-line or out of paper)."));
    lblBackup->setBuddy(cboBackup);

    lblNote = new QLabel(this);
    lblNote->setGeometry(0, 80, boxWidth, boxHeight - 80);
    lblNote->setWordWrap(true);
    lblNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // The form's own tab chain enters at cboOutput and leaves from cboBackup; these links join the
    // two.
    setTabOrder(cboOutput, cboPaper);
    setTabOrder(cboPaper, chkCut);
    setTabOrder(chkCut, chkBeep);
    setTabOrder(chkBeep, cboBackup);

    // Only what the operator does: activated and clicked are not emitted when showOption()
    // sets the controls.
    connect(cboOutput, &QComboBox::activated, this, guard(this, [this] { outputActivated(); }));
    connect(cboPaper, &QComboBox::activated, this, guard(this, [this] { paperEdited(); }));
    // A typed width counts once it is finished: Enter, or the focus moving on.
    connect(cboPaper->lineEdit(), &QLineEdit::editingFinished, this,
            guard(this, [this] { paperEdited(); }));
    connect(chkCut, &QCheckBox::clicked, this, guard(this, [this] { flagClicked(); }));
    connect(chkBeep, &QCheckBox::clicked, this, guard(this, [this] { flagClicked(); }));
    connect(cboBackup, &QComboBox::activated, this, guard(this, [this] { backupActivated(); }));
    connect(&m_data, &PrinterSetup::optionChanged, this, &PrinterOutputBox::showOption);

    showOption();
}

void PrinterOutputBox::showOption()
{
    // Both may be missing: without a printer the whole group is disabled, and a printer without a
    // row is shown as printing through the driver.
    const config::PrinterRow* printer = m_data.currentRow();
    const std::optional<PrinterOptionRow>& row = m_data.currentOption();
    grpOutput->setEnabled(printer != nullptr);

    // An output that is neither known value selects nothing (-1). storeShown() then leaves that
    // value alone until the operator picks an output.
    int output = kDriverIndex;
    if (row)
        output = row->output == config::outputDriver   ? kDriverIndex
                 : row->output == config::outputEscPos ? kEscPosIndex
                                                       : -1;
    cboOutput->setCurrentIndex(output);
    m_shownOutput = output;
    const EscPosShown shown = escPosShown(row);
    showPaper(shown.paper);
    chkCut->setChecked(shown.cut);
    chkBeep->setChecked(shown.beep);
    // Reads cboOutput's index, so it comes after the output has been set.
    enableEscPosControls();
    showBackups(row);

    QString problem;
    QString hint;
    if (printer) {
        // One note at a time: a read error comes first, then what is invalid in the row, and the
        // hint last. The queue is asked only for a printer without stored options, as a stored row
        // means the output was already chosen.
        problem = m_data.optionReadError();
        if (problem.isEmpty())
            problem = config::checkPrinterOption(row, printer->printer_name).invalid;
        if (problem.isEmpty() && !row)
            hint = rawQueueHint(printer->printer_name);
    }
    lblNote->setText(problem.isEmpty() ? hint : problem);
    lblNote->setStyleSheet(problem.isEmpty() ? QString()
                                             : QStringLiteral("QLabel { color: #b00000; }"));
}

void PrinterOutputBox::showBackups(const std::optional<PrinterOptionRow>& row)
{
    // Every other printer row; "None" first.
    const config::PrinterRow* printer = m_data.currentRow();
    cboBackup->clear();
    // "None" carries no data, which storeShown() reads as no backup.
    cboBackup->addItem(QStringLiteral("None"));
    if (printer)
        for (const config::PrinterRow& other : m_data.qryPrinter.rows())
            if (other.printer_id != printer->printer_id)
                cboBackup->addItem(other.printer_name, other.printer_id);
    int shown = 0;
    if (row && row->backup_printer_id) {
        // The printer itself is not offered, so a row naming its own id also ends up in the branch
        // below.
        shown = cboBackup->findData(*row->backup_printer_id);
        if (shown < 0) {
            // A row that names no printer of the list (removed since): shown as it is, so
            // that choosing "None" or another printer mends it.
            cboBackup->addItem(QStringLiteral("(printer_id %1, not in the list)")
                                   .arg(*row->backup_printer_id),
                               *row->backup_printer_id);
            shown = cboBackup->count() - 1;
        }
    }
    cboBackup->setCurrentIndex(shown);
    m_shownBackup = shown;
}

void PrinterOutputBox::backupActivated()
{
    if (cboBackup->currentIndex() == m_shownBackup)
        return;
    storeShown();
}

void PrinterOutputBox::showPaper(const QString& text)
{
    // Text that is no number becomes 0 here, and "0600" becomes 600. Comparing the text again
    // makes sure that an item is chosen only for exactly its own number; other text is shown as
    // found.
    const int item = cboPaper->findData(text.toInt());
    if (item >= 0 && QString::number(cboPaper->itemData(item).toInt()) == text) {
        cboPaper->setCurrentIndex(item);
    } else {
        cboPaper->setCurrentIndex(-1);
        cboPaper->setEditText(text);
    }
    // Taken from the control, not from text, because a chosen item shows its label and
    // paperEdited() compares with the label.
    m_shownPaper = cboPaper->currentText();
}

void PrinterOutputBox::enableEscPosControls()
{
    const bool escPos = m_data.currentRow() && cboOutput->currentIndex() == kEscPosIndex;
    lblPaper->setEnabled(escPos);
    cboPaper->setEnabled(escPos);
    chkCut->setEnabled(escPos);
    chkBeep->setEnabled(escPos);
}

QString PrinterOutputBox::rawQueueHint(const QString& printerName)
{
    // The answer is kept by printer name for later calls, an empty one included, so showing the
    // same printer again does not wait for its queue.
    auto known = m_makeAndModel.find(printerName);
    if (known == m_makeAndModel.end())
        known = m_makeAndModel
                    .emplace(printerName, report::queueMakeAndModel(printerName, queueAnswerWithin))
                    .first;
    if (!known->second || !report::isRawQueue(*known->second))
        return {};
    return QStringLiteral("The queue \"%1\" is a raw queue: it passes tickets to the printer "
                          "unchanged. If this is a receipt printer, choose ESC/POS receipt "
                          "printer.")
        .arg(printerName);
}

void PrinterOutputBox::outputActivated()
{
    if (cboOutput->currentIndex() == m_shownOutput)
        return;
    storeShown();
}

void PrinterOutputBox::paperEdited()
{
    // editingFinished can come more than once for one entry, and also when the field loses the
    // focus by being disabled during a store. The remembered text stops the first kind, m_storing
    // the second.
    if (m_storing || !cboPaper->isEnabled() || cboPaper->currentText() == m_shownPaper)
        return;
    storeShown();
}

void PrinterOutputBox::flagClicked()
{
    // Each click changes the tick, so there is no earlier value to compare with.
    storeShown();
}

qint32 PrinterOutputBox::paperDots() const
{
    const QString text = cboPaper->currentText().trimmed();
    // A chosen paper leaves its whole label in the field, which would not parse as a number; the
    // label is looked up first.
    const int item = cboPaper->findText(text);
    if (item >= 0)
        return cboPaper->itemData(item).toInt();
    // "600 dots" loses its last four characters and the space, leaving 600; "600" alone is read
    // the same way.
    QString number = text;
    if (number.endsWith(QLatin1String("dots"), Qt::CaseInsensitive))
        number = number.chopped(4).trimmed();
    bool ok = false;
    const int dots = number.toInt(&ok);
    if (!ok)
        throw Error(QStringLiteral("The paper width \"%1\" is not a number of dots. Choose 58 mm "
                                   "or 80 mm, or type the printable dots per line (%2 to %3).")
                        .arg(text)
                        .arg(config::kMinDotsPerLine)
                        .arg(config::kMaxDotsPerLine));
    if (dots < config::kMinDotsPerLine || dots > config::kMaxDotsPerLine)
        throw Error(QStringLiteral("The paper width must be between %1 and %2 dots per line; "
                                   "%3 was not stored.")
                        .arg(config::kMinDotsPerLine)
                        .arg(config::kMaxDotsPerLine)
                        .arg(dots));
    return dots;
}

void PrinterOutputBox::storeShown()
{
    const config::PrinterRow* printer = m_data.currentRow();
    if (!printer || m_storing)
        return;
    // Storing leads back to showOption() through optionChanged, and the focus may move meanwhile;
    // the flag keeps either from starting a second store.
    m_storing = true;
    try {
        PrinterOptionRow row;
        row.output = config::outputDriver;
        // Starting from the stored row keeps the columns that no control changes, such as the
        // ESC/POS values of a driver row.
        if (m_data.currentOption())
            row = *m_data.currentOption();
        row.printer_id = printer->printer_id;
        if (cboOutput->currentIndex() >= 0)
            row.output = cboOutput->currentData().toString();
        // The ESC/POS values are stored as shown once they are in use; a row that prints
        // through the driver keeps its own.
        if (row.output == config::outputEscPos) {
            // Throws on a width that cannot be used, whichever control was changed; nothing has
            // been stored by then.
            row.dots_per_line = paperDots();
            row.cut = chkCut->isChecked() ? 1 : 0;
            row.beep = chkBeep->isChecked() ? 1 : 0;
            // These columns now hold proper values, so the text found in them before is dropped.
            for (const char* column : {"dots_per_line", "cut", "beep"})
                row.unreadable.erase(QLatin1String(column));
        }
        const QVariant backup = cboBackup->currentData();
        if (backup.isValid())
            row.backup_printer_id = backup.toInt();
        else
            row.backup_printer_id.reset();
        row.unreadable.erase(QStringLiteral("backup_printer_id"));
        m_data.storeOutput(row);
    } catch (...) {
        // Back to what config.db holds before the error is shown.
        showOption();
        // Cleared only after showOption(), which can itself take the focus from the width field.
        m_storing = false;
        throw;
    }
    m_storing = false;
}

} // namespace kalvo::routing
