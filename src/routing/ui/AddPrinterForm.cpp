#include "routing/ui/AddPrinterForm.h"

#include "common/Errors.h"
#include "common/ui/Guard.h"
#include "report/print/PrinterRegistry.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace kalvo::routing {

TfrmAddPrinter::TfrmAddPrinter(report::PrinterRegistry& printers, QWidget* owner) : Dialog(owner)
{
    // The same caption for adding and for giving a printer another name.
    setWindowTitle(QStringLiteral("Add Printer"));
    setFixedSize(clientWidth, clientHeight);

    cxLabel1 = new QLabel(QStringLiteral("Printer:"), this);
    cxLabel1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    cxLabel1->adjustSize();
    cxLabel1->setGeometry(24, 28, cxLabel1->width(), 21);
    cboPrinter = new QComboBox(this);
    cboPrinter->setEditable(false);
    cboPrinter->setGeometry(96, 28, 293, 21);
    btnOK = addButton(QStringLiteral("OK"), this, 132, 82);
    btnCancel = addButton(QStringLiteral("Cancel"), this, 216, 82);

    setTabOrder(cboPrinter, btnOK);
    setTabOrder(btnOK, btnCancel);
    cboPrinter->setFocus();

    connect(btnOK, &QPushButton::clicked, this, guard(this, [this] { btnOKClick(); }));
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    FormCreate(printers);
    centreOnScreen();
}

void TfrmAddPrinter::FormCreate(report::PrinterRegistry& printers)
{
    cboPrinter->clear();
    // A spooler that cannot be asked is shown; the list stays empty and only Cancel helps.
    guarded(this, [&] {
        m_installed = printers.listInstalled();
        m_listRead = true;
    });
    cboPrinter->addItems(m_installed);
    // Nothing is picked: the operator chooses, also when giving a printer another name.
    cboPrinter->setCurrentIndex(-1);
}

void TfrmAddPrinter::btnOKClick()
{
    if (cboPrinter->currentIndex() < 0 || cboPrinter->currentText().isEmpty())
        throw Error(QStringLiteral("Silakan pilih printer."));
    accept();
}

} // namespace kalvo::routing
