#pragma once

#include "common/ui/Dialog.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace kalvo::report {
class PrinterRegistry;
}

namespace kalvo::routing {

// The Add Printer dialog: one of the installed printers, picked from a fixed list. It touches
// no data; after OK, cboPrinter's text is the picked name, never the empty text.
class TfrmAddPrinter : public Dialog
{
    Q_OBJECT
public:
    static constexpr int clientWidth = 410;
    static constexpr int clientHeight = 127;

    // printers is the registry printing uses; the list is read afresh for every dialog.
    TfrmAddPrinter(report::PrinterRegistry& printers, QWidget* owner);

    QLabel* cxLabel1 = nullptr;
    QComboBox* cboPrinter = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

    // The names the list was filled with; empty when none could be read.
    const QStringList& installed() const { return m_installed; }
    // False when the installed printers could not be read at all.
    bool listRead() const { return m_listRead; }

    void btnOKClick();

private:
    void FormCreate(report::PrinterRegistry& printers);

    QStringList m_installed;
    bool m_listRead = false;
};

} // namespace kalvo::routing
