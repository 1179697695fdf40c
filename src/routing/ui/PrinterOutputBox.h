#pragma once

#include "routing/PrinterSetup.h"

#include <QWidget>
#include <chrono>
#include <map>
#include <optional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;

namespace kalvo::routing {

// The Print Setting dialog's "Output" group: how tickets reach the selected printer (through
// its driver, or as ESC/POS commands for a receipt printer), and under it what is wrong with
// the printer's stored options, or a hint when its queue is a raw one.
//
// A change the operator makes is stored at once, the printer's options as the controls show
// them; nothing is written while the options are only looked at. A store that is refused is
// raised to the dialog's guard, which shows it, and the controls go back to what config.db
// holds.
class PrinterOutputBox : public QWidget
{
    Q_OBJECT
public:
    static constexpr int boxWidth = 565;
    static constexpr int boxHeight = 122;
    // How long the spooler has to say what kind of queue a printer is.
    static constexpr std::chrono::milliseconds queueAnswerWithin{2000};

    PrinterOutputBox(PrinterSetup& data, QWidget* parent);

    QGroupBox* grpOutput = nullptr;
    QLabel* lblOutput = nullptr;
    QComboBox* cboOutput = nullptr;
    QLabel* lblPaper = nullptr;
    QComboBox* cboPaper = nullptr;
    QCheckBox* chkCut = nullptr;
    QCheckBox* chkBeep = nullptr;
    // The printer row that takes this printer's tickets when it refuses them or holds them
    // (stuck), for any output.
    QLabel* lblBackup = nullptr;
    QComboBox* cboBackup = nullptr;
    // What is wrong with the stored options, or the raw-queue hint; empty otherwise.
    QLabel* lblNote = nullptr;

    // Shows the selected printer's options as PrinterSetup holds them.
    void showOption();

private:
    void outputActivated();
    void paperEdited();
    void flagClicked();
    void backupActivated();
    void showBackups(const std::optional<config::PrinterOptionRow>& row);
    // Stores the options as the controls show them.
    void storeShown();
    // The dots per line the paper control shows; raises for a text that is not one.
    qint32 paperDots() const;
    void showPaper(const QString& text);
    void enableEscPosControls();
    // The hint for a printer without options whose queue is a raw one; empty otherwise.
    QString rawQueueHint(const QString& printerName);

    PrinterSetup& m_data;
    // What showOption() put in the controls, so that only a real change is stored.
    int m_shownOutput = -1;
    int m_shownBackup = -1;
    QString m_shownPaper;
    // Set while a store runs: the error box it may raise takes the focus from the paper
    // control, which must not try again.
    bool m_storing = false;
    // The spooler's make and model of each queue asked about while the dialog is open.
    std::map<QString, std::optional<QString>> m_makeAndModel;
};

} // namespace kalvo::routing
