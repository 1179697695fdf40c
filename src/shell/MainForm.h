#pragma once

#include "config/ConfigDatabase.h"
#include "config/ConfigQueries.h"
#include "dispatch/OrderItemTable.h"
#include "dispatch/PollTimer.h"
#include "dispatch/ProcessOrders.h"
#include "dispatch/TicketPrinting.h"
#include "report/Report.h"
#include "report/print/PrinterRegistry.h"
#include "server/OrderQuery.h"
#include "server/ScratchQuery.h"
#include "server/ServerConnection.h"
#include "server/ServerError.h"
#include "shell/StatusPanel.h"

#include <QMainWindow>
#include <QSize>
#include <functional>
#include <memory>

class QAction;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;

namespace kalvo::report::designer {
class ReportDesigner;
}
namespace kalvo::report::worker {
struct Table;
}

namespace kalvo {

class CommandHold;

// The one main window. It lives for the whole run and owns everything the service needs:
// the connections, the queries, the timer and the status panel.
class TfrmMain : public QMainWindow
{
    Q_OBJECT
public:
    struct Options
    {
        // Where config.db, KitchenOrder.fr3 and Logo.jpg are found.
        QString programFolder;
        // The screen the window places itself on; the primary screen when empty.
        std::function<QSize()> screenSize;
        // Where the printers are listed from; the system's (CUPS, Windows) when empty.
        std::function<std::unique_ptr<report::PrinterSource>()> printerSource;
    };

    static constexpr int outerWidth = 339;
    static constexpr int outerHeight = 444;
    // The report's target printer before the first ticket.
    static inline const QString initialPrinterName = QStringLiteral("EPSON TM-T82 ReceiptSA4");
    static inline const QString caption = QStringLiteral("Kalvo Print Service  190905");

    explicit TfrmMain(Options options, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Start-up; runs before the window is first shown. Any error is shown in an error box and
    // skips the remaining steps; the window still opens.
    void FormCreate();

    // Menu handlers. Each dialog lives only while its command runs.
    //
    // Chosen from the menu while a cycle or a ticket waits (letting events through), a command
    // runs once that wait is over: a dialog opened on top of the wait would hold it, and with
    // it every ticket, until the operator closed the dialog. Preferences, Report Designer and
    // About also wait for a connect; Database Setup and Print Setting do not, as their OK
    // gives the connect up. Called directly, the handlers run at once.
    void DatabaseSetup1Click();
    void PrintSetting1Click();
    void Preferences1Click();
    // Opens the report designer modally on frxReport1 as the last ticket left it; nothing
    // happens while one is open. When it closes, frxReport1 holds what it showed last (saved
    // or not); tickets read the template file again whatever it holds.
    void ReportDesigner1Click();
    // True while a command chosen from the menu waits for the service to be idle.
    bool commandPending() const;
    // True while a cycle runs or a ticket waits for the render worker; both let window events
    // through, and a window opened then would hold them until it closed.
    bool ticketWaits() const;
    // The open designer, or null.
    report::designer::ReportDesigner* designer() const { return m_designer; }
    // The data the designer lists and previews: the staging table as the last cycle left it,
    // or a few sample lines when it is empty.
    QList<report::worker::Table> designerData() const;
    void mniExitClick();
    void About1Click();

    // The Connect action: connect with the stored settings.
    void btnConnectClick();
    // Re-reads the configuration row, reconnects and, only when that succeeds, reloads the
    // printer rows. Only an error of the configuration row leaves it.
    void ConnectServer();
    // ConnectServer for a poll tick: raises nothing.
    void TryReconnect();

    // The poll tick: reconnect when the link is down, otherwise one dispatch cycle unless
    // one is running.
    void Timer1Timer();
    // One dispatch cycle; does nothing while one is running.
    void ProcessOrders();

    // The window's place for a screen of the given size.
    static QPoint placementFor(QSize screen);

    // Members named as the service names them; public for the tests that drive the window.
    config::ConfigDatabase conSQLite;
    config::ConfigQuery qryConfig;
    config::PrinterQuery qryPrinter;
    server::ServerConnection conMain;
    server::OrderQuery qryOrder{conMain};
    server::ScratchQuery qryTemp{conMain};
    dispatch::OrderItemTable tblOrderItem;
    report::Report frxReport1;
    dispatch::PollTimer* Timer1 = nullptr;
    // Set while a dispatch cycle runs.
    bool FProcessing = false;

    QGroupBox* cxGroupBox1 = nullptr;
    QLabel* editServer = nullptr;
    QLabel* editPort = nullptr;
    QLabel* editDatabase = nullptr;
    QLabel* lblDBStatus = nullptr;
    QLabel* lblNumOfPrinters = nullptr;
    QLabel* Image1 = nullptr;
    QPushButton* btnConnect = nullptr;
    QLabel* lblPrintingStatus = nullptr;

    QMenu* File1 = nullptr;
    QAction* DatabaseSetup1 = nullptr;
    QAction* PrintSetting1 = nullptr;
    QAction* Preferences1 = nullptr;
    QAction* ReportDesigner1 = nullptr;
    QAction* About1 = nullptr;
    QAction* mniExit = nullptr;

    StatusView& status() { return *m_status; }
    const QString& programFolder() const { return m_options.programFolder; }
    report::PrinterRegistry& printers() { return *m_printers; }
    dispatch::TicketPrinter& tickets() { return *m_tickets; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    report::designer::ReportDesigner* m_designer = nullptr;
    // The menu command held back until nothing waits.
    CommandHold* m_hold = nullptr;
    // Runs a menu command now, or once nothing down the stack waits in a loop of its own (a
    // cycle, a ticket, and unless duringConnect a connect) and no modal window is up.
    void runWhenIdle(std::function<void()> command, bool duringConnect);
    void buildWindow();
    void buildMenu();
    void loadLogo();
    void showConfiguration();
    void connectFailed();
    // ConnectServer after a dialog's OK: an attempt still waiting with the settings from
    // before is given up first, so that the connect runs with what was just confirmed.
    void reconnectAfterSetup();
    void conMainAfterConnect();
    void conMainAfterDisconnect();
    void conMainError(const server::ServerError& E, bool& Fail);
    void FormCloseQuery(bool& CanClose);
    void FormClose();
    void applyStoredInterval();
    void onTimer1();
    void showTicketFailure(const QString& message);

    Options m_options;
    std::unique_ptr<StatusPanel> m_status;
    // Set only while File -> Exit runs, so that every other close request minimises instead.
    bool m_exitRequested = false;
    // Set once Exit has closed the connections: a cycle still on the stack stops.
    bool m_closed = false;
    // Counts the connects ConnectServer starts: one whose attempt another connect gave up
    // leaves the panel to that one.
    quint64 m_connects = 0;
    std::unique_ptr<report::PrinterRegistry> m_printers;
    std::unique_ptr<dispatch::TicketPrinter> m_tickets;
    std::unique_ptr<dispatch::ProcessOrders> m_cycle;
};

} // namespace kalvo
