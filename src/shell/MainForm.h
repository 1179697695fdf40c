#pragma once

#include "config/ConfigDatabase.h"
#include "config/ConfigQueries.h"
#include "dispatch/DeliveryJournal.h"
#include "dispatch/DispatchCycle.h"
#include "dispatch/OrderItemTable.h"
#include "dispatch/PollTimer.h"
#include "dispatch/PreviewLines.h"
#include "dispatch/ProblemList.h"
#include "dispatch/TicketArchive.h"
#include "dispatch/TicketFollower.h"
#include "dispatch/TicketPrinting.h"
#include "report/Report.h"
#include "report/print/PrinterRegistry.h"
#include "report/worker/WorkerProtocol.h"
#include "server/ClockAndMarkQuery.h"
#include "server/OrderQuery.h"
#include "server/ServerConnection.h"
#include "server/ServerError.h"
#include "shell/StatusPanel.h"

#include <QDate>
#include <QMainWindow>
#include <QSize>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QGroupBox;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class QSystemTrayIcon;

namespace kalvo::report::designer {
class ReportDesigner;
}
namespace kalvo::report::worker {
struct Table;
}

namespace kalvo::test {
class MainWindowParts;
}

namespace kalvo {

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
        // The delivery journal's file; DeliveryJournal::defaultPath() when empty, and "-"
        // keeps it in memory. Recent Tickets (tickets.db) lives beside it, or in memory too.
        QString journalPath;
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

    // Menu handlers. Each dialog lives only while its command runs. Nothing of the service
    // waits in place, so a dialog opened at any moment holds no ticket: its own loop carries
    // the cycle on.
    void DatabaseSetup1Click();
    void PrintSetting1Click();
    void Preferences1Click();
    // Opens the report designer modally on frxReport1 as the last ticket left it; nothing
    // happens while one is open. When it closes, frxReport1 holds what it showed last (saved
    // or not); tickets read the template file again whatever it holds.
    void ReportDesigner1Click();
    // File -> Recent Tickets: the tickets sent, to look at and print again.
    void RecentTickets1Click();
    void mniExitClick();
    void About1Click();

    // The Connect action: connect with the stored settings; once connected, the poll timer
    // runs and a cycle starts at once.
    void btnConnectClick();
    // Re-reads the configuration row and starts a reconnect; once it succeeds the printer rows
    // are reloaded and `then` runs. Returns at once. While a cycle runs, the reconnect waits
    // for its end: the cycle's ticket and transaction belong to the link as it is. Only an
    // error of the configuration row leaves it.
    void ConnectServer(std::function<void()> then = {});
    // ConnectServer for a poll tick; nothing while a connect is on its way. A configuration
    // row that cannot be read leaves the panel telling the link as it is and reaches the
    // caller: the tick's guard shows it in the Problems list, never in a box.
    void TryReconnect();

    // The poll tick: reconnect when the link is down, otherwise one dispatch cycle unless
    // one is running.
    void Timer1Timer();
    // Starts one dispatch cycle; does nothing while one is running.
    void ProcessOrders();

    // The window's place for a screen of the given size.
    static QPoint placementFor(QSize screen);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Its parts, named as the service names them. The tests reach them through
    // test::MainWindowParts (tests/support/MainWindowParts.h), nothing else does.
    friend class test::MainWindowParts;

    config::ConfigDatabase conSQLite;
    config::ConfigQuery qryConfig;
    config::PrinterQuery qryPrinter;
    server::ServerConnection conMain;
    server::OrderQuery qryOrder{conMain};
    server::ClockAndMarkQuery qryTemp{conMain};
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
    // What stops tickets right now: one line per printer (and the server link).
    QLabel* lblProblems = nullptr;
    QListWidget* lstProblems = nullptr;
    // Under the problems: the last ticket (time, printer, invoices) and today's count.
    QLabel* lblLastTicket = nullptr;

    QMenu* File1 = nullptr;
    QAction* DatabaseSetup1 = nullptr;
    QAction* PrintSetting1 = nullptr;
    QAction* Preferences1 = nullptr;
    QAction* ReportDesigner1 = nullptr;
    QAction* RecentTickets1 = nullptr;
    QAction* About1 = nullptr;
    QAction* mniExit = nullptr;

    StatusView& status() { return *m_status; }
    const QString& programFolder() const { return m_options.programFolder; }
    report::PrinterRegistry& printers() { return *m_printers; }
    dispatch::TicketPrinter& tickets() { return *m_tickets; }
    dispatch::ProblemList& problems() { return *m_problems; }
    dispatch::DispatchCycle& cycle() { return *m_cycle; }
    dispatch::DeliveryJournal& journal() { return m_journal; }
    dispatch::TicketArchive& archive() { return *m_archive; }
    dispatch::TicketFollower& follower() { return *m_follower; }

    // The open designer, or null.
    report::designer::ReportDesigner* designer() const { return m_designer; }
    // The data the designer lists and previews: the lines of the last ticket printed, or the
    // staging table as the last cycle left it, or a few sample lines before any order.
    QList<report::worker::Table> designerData() const;
    // True when designerData() holds made-up lines.
    bool designerDataIsSample() const;

    report::designer::ReportDesigner* m_designer = nullptr;
    void buildWindow();
    void buildMenu();
    void loadLogo();
    void showConfiguration();
    void showProblems();
    void connectFailed(const server::ServerError* error);
    void connected(const std::function<void()>& then);
    // The Connect action's second half, and the dialogs' OK: the timer runs and a cycle
    // starts at once.
    void startPolling();
    void cycleFinished();
    void ticketAccepted(const dispatch::SentTicket& ticket);
    void showLastTicket();
    // Starts the count of the day's tickets when today is not the day counted.
    void countFrom(QDate today);
    // The guard of what the service does by itself (ticks, connects, the cycle's end).
    void serviceGuarded(const std::function<void()>& step) noexcept;
    void conMainAfterConnect();
    void conMainAfterDisconnect();
    void conMainError(const server::ServerError& E, bool& Fail);
    void FormCloseQuery(bool& CanClose);
    void FormClose();
    void applyStoredInterval();
    // The sales database's identity for the delivery journal.
    QString salesDatabase() const;

    Options m_options;
    std::unique_ptr<StatusPanel> m_status;
    // Set only while File -> Exit runs, so that every other close request minimises instead.
    bool m_exitRequested = false;
    // Set once Exit has closed the connections: nothing starts any more.
    bool m_closed = false;
    // The last ticket as the window shows it, and the tickets of the day counted.
    QString m_lastTicket;
    dispatch::PreviewLines m_previewLines{tblOrderItem};
    QDate m_countDay;
    int m_ticketsToday = 0;
    // A reconnect asked for while a cycle ran; it starts when the cycle ends.
    std::optional<std::function<void()>> m_reconnectAfterCycle;
    std::unique_ptr<report::PrinterRegistry> m_printers;
    std::unique_ptr<dispatch::TicketPrinter> m_tickets;
    dispatch::DeliveryJournal m_journal;
    dispatch::ProblemList* m_problems = nullptr;
    // Not a child of the window: the window's children outlive its members, and the cycle
    // works with the tickets, the journal and the link up to its last moment (it gives up
    // the ticket on its way when it goes).
    std::unique_ptr<dispatch::DispatchCycle> m_cycle;
    // Every accepted ticket is kept and followed until it is on paper.
    std::unique_ptr<report::JobWatcher> m_jobWatcher;
    dispatch::TicketArchive* m_archive = nullptr;
    std::unique_ptr<dispatch::TicketFollower> m_follower;
    // Set once the follower has taken up what the last run left unprinted.
    bool m_resumed = false;
    // Where the desktop has a tray: the service's state at a glance, and the way back to the
    // window.
    QSystemTrayIcon* m_tray = nullptr;
};

} // namespace kalvo
