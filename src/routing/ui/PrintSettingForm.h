#pragma once

#include <QPointer>
#include <functional>
#include <utility>
#include <vector>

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

// The Print Setting dialog: the printers the service prints on and each one's item types.
// Every Add, Edit, Remove and item-type change is in config.db when its click returns;
// Cancel takes nothing back.
class TfrmPrintSetting : public Dialog
{
    Q_OBJECT
public:
    static constexpr int clientWidth = 581;
    static constexpr int clientHeight = 400;
    // Where the window stands on the screen, as it was drawn (not centred).
    static constexpr int screenLeft = 329;
    static constexpr int screenTop = 193;

    // conSQLite and conMain are the main window's connections; printers is the registry
    // printing uses, so the printers offered are the ones tickets can reach.
    TfrmPrintSetting(config::ConfigDatabase& conSQLite, server::ServerConnection& conMain,
                     report::PrinterRegistry& printers, QWidget* owner);

    QLabel* cxLabel1 = nullptr;
    QTableView* cxGrid1 = nullptr;
    QLabel* cxLabel2 = nullptr;
    QTableView* cxGrid2 = nullptr;
    QPushButton* btnAdd = nullptr;
    QPushButton* btnEdit = nullptr;
    QPushButton* btnRemove = nullptr;
    QPushButton* cxButton1 = nullptr;
    QPushButton* cxButton2 = nullptr;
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

    // Runs what a button does (a dialog, or an error box when it fails); the main window holds
    // it back while a ticket waits under this dialog. Unset, it runs at once.
    void setWindowRunner(std::function<void(std::function<void()>)> runner)
    {
        m_windowRunner = std::move(runner);
    }

private:
    void FormCreate();
    void dsPrinterDataChange();
    void qryPrinterAfterScroll(int index);
    void showCurrentPrinter(int index);
    void showItemTypes();
    // Asks the operator for an installed printer; empty after Cancel.
    QString pickPrinter();
    void readInstalled();

    // Runs a button's handler through the window runner.
    void runButton(std::function<void()> handler);
    // While a button's command is held back: the grids and the buttons but Cancel take no
    // input, and each gets its own state back before the command runs.
    void pauseInput();
    void resumeInput();

    server::ServerConnection& m_conMain;
    std::function<void(std::function<void()>)> m_windowRunner;
    std::vector<std::pair<QWidget*, bool>> m_paused;
    QPointer<QWidget> m_focusBeforePause;
    report::PrinterRegistry& m_registry;
    PrinterListModel* m_printers = nullptr;
    ItemTypeListModel* m_itemTypes = nullptr;
    // Set while the grid follows a selection made by the dialog itself.
    bool m_following = false;
};

} // namespace kalvo::routing
