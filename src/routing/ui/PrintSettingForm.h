#pragma once

#include "common/ui/Dialog.h"
#include "routing/PrinterSetup.h"

class QLabel;
class QPushButton;
class QTableView;

namespace kalvo::report {
class PrinterRegistry;
}

namespace kalvo::routing {

class ItemTypeListModel;
class PrinterListModel;
class PrinterOutputBox;

// The Print Setting dialog: the printers the service prints on, each one's item types and
// how its tickets are sent (its output options). Every Add, Edit, Remove, item-type and
// output change is in config.db when its click returns; Cancel takes nothing back. Tab moves
// from control to control, the grids included; a button is enabled only while it can act.
class TfrmPrintSetting : public Dialog
{
    Q_OBJECT
public:
    static constexpr int clientWidth = 581;
    static constexpr int clientHeight = 520;
    // Where the window stands on the screen, as it was drawn (not centred).
    static constexpr int screenLeft = 329;
    static constexpr int screenTop = 193;

    // conSQLite is the main window's configuration database; conMain is the link the item
    // types are read over, blocking without an event loop, so no click can act on the dialog
    // while a read waits; printers is the registry printing uses, so the printers offered are
    // the ones tickets can reach.
    TfrmPrintSetting(config::ConfigDatabase& conSQLite, server::ServerConnection& conMain,
                     report::PrinterRegistry& printers, QWidget* owner);
    // The grids and the Output box go first: they read `data`, which dies with the members,
    // before the window's children would.
    ~TfrmPrintSetting() override;

    QLabel* cxLabel1 = nullptr;
    QTableView* cxGrid1 = nullptr;
    QLabel* cxLabel2 = nullptr;
    QTableView* cxGrid2 = nullptr;
    QPushButton* btnAdd = nullptr;
    QPushButton* btnEdit = nullptr;
    QPushButton* btnRemove = nullptr;
    QPushButton* cxButton1 = nullptr;
    QPushButton* cxButton2 = nullptr;
    // The selected printer's output options.
    PrinterOutputBox* outputBox = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

    PrinterSetup data;
    PrinterListModel* printerModel() const { return m_printers; }

    void btnAddClick();
    void btnEditClick();
    void btnRemoveClick();
    void cxButton1Click();
    void cxButton2Click();
    void btnOKClick();
    void btnCancelClick();

private:
    void FormCreate();
    void dsPrinterDataChange();
    // Enables each button that can act on what is selected now.
    void enableButtons();
    // The item-type row shown selected, -1 when none is.
    int selectedItemType() const;
    void qryPrinterAfterScroll(int index);
    void showCurrentPrinter(int index);
    void showItemTypes();
    // Asks the operator for an installed printer; empty after Cancel.
    QString pickPrinter();
    void readInstalled();

    server::ServerConnection& m_conMain;
    report::PrinterRegistry& m_registry;
    PrinterListModel* m_printers = nullptr;
    ItemTypeListModel* m_itemTypes = nullptr;
    // Set while the grid follows a selection made by the dialog itself.
    bool m_following = false;
};

} // namespace kalvo::routing
