/*
 * Forwards each request to a live main window and hands back the window's own object, so a test
 * acts on the same state the program uses. A test passes its window to the free function at the
 * end, gets a small handle by value and calls accessors on it. The handle holds only a reference,
 * so it must not outlive the window.
 */
#pragma once

// The tests' one way into the main window. The window keeps its parts private; a test names
// them through partsOf(window), by the names the service gives them.

#include "shell/MainForm.h"

// Declared outside the namespace, because inside it these would name new, unrelated types instead
// of Qt's. Pointers need no more than this, but calling a widget's methods needs its full header.
class QAction;
class QGroupBox;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;

namespace kalvo::test {

// Reaching private members takes friendship from the window's class, which is tied to this exact
// name and namespace.
class MainWindowParts
{
public:
    explicit MainWindowParts(TfrmMain& window) : w(window) {}

    // Const covers only the handle: constness does not pass through a reference member, so callers
    // get a part they can modify.
    config::ConfigDatabase& conSQLite() const { return w.conSQLite; }
    config::ConfigQuery& qryConfig() const { return w.qryConfig; }
    config::PrinterQuery& qryPrinter() const { return w.qryPrinter; }
    server::ServerConnection& conMain() const { return w.conMain; }
    server::OrderQuery& qryOrder() const { return w.qryOrder; }
    server::ClockAndMarkQuery& qryTemp() const { return w.qryTemp; }
    dispatch::OrderItemTable& tblOrderItem() const { return w.tblOrderItem; }
    report::Report& frxReport1() const { return w.frxReport1; }
    dispatch::PollTimer* Timer1() const { return w.Timer1; }
    QGroupBox* cxGroupBox1() const { return w.cxGroupBox1; }
    QLabel* editServer() const { return w.editServer; }
    QLabel* editPort() const { return w.editPort; }
    QLabel* editDatabase() const { return w.editDatabase; }
    QLabel* lblDBStatus() const { return w.lblDBStatus; }
    QLabel* lblNumOfPrinters() const { return w.lblNumOfPrinters; }
    QLabel* Image1() const { return w.Image1; }
    QPushButton* btnConnect() const { return w.btnConnect; }
    QLabel* lblPrintingStatus() const { return w.lblPrintingStatus; }
    QLabel* lblProblems() const { return w.lblProblems; }
    QListWidget* lstProblems() const { return w.lstProblems; }
    QLabel* lblLastTicket() const { return w.lblLastTicket; }
    QMenu* File1() const { return w.File1; }
    QAction* DatabaseSetup1() const { return w.DatabaseSetup1; }
    QAction* PrintSetting1() const { return w.PrintSetting1; }
    QAction* Preferences1() const { return w.Preferences1; }
    QAction* ReportDesigner1() const { return w.ReportDesigner1; }
    QAction* RecentTickets1() const { return w.RecentTickets1; }
    QAction* About1() const { return w.About1; }
    QAction* mniExit() const { return w.mniExit; }
    // Set while a dispatch cycle runs.
    bool FProcessing() const { return w.FProcessing; }

    // From here on the calls go through the window's member functions, not straight to its fields.
    StatusView& status() const { return w.status(); }
    report::PrinterRegistry& printers() const { return w.printers(); }
    dispatch::TicketPrinter& tickets() const { return w.tickets(); }
    dispatch::ProblemList& problems() const { return w.problems(); }
    dispatch::DispatchCycle& cycle() const { return w.cycle(); }
    dispatch::DeliveryJournal& journal() const { return w.journal(); }
    dispatch::TicketArchive& archive() const { return w.archive(); }
    dispatch::TicketFollower& follower() const { return w.follower(); }
    // A pointer, unlike the references above, passed on with no null check.
    report::designer::ReportDesigner* designer() const { return w.designer(); }
    QList<report::worker::Table> designerData() const { return w.designerData(); }
    bool designerDataIsSample() const { return w.designerDataIsSample(); }

private:
    TfrmMain& w;
};

inline MainWindowParts partsOf(TfrmMain& window)
{
    return MainWindowParts(window);
}

} // namespace kalvo::test
