// The service's own path: connecting, the poll tick, the dispatch cycle's start and end,
// and the link's handlers. None of it opens a box (serviceGuarded): faults go to the
// Problems list.

#include "shell/MainForm.h"

#include "common/ActivityLog.h"
#include "common/SecretMask.h"
#include "config/PrinterOptions.h"

namespace kalvo {

void TfrmMain::btnConnectClick()
{
    ConnectServer([this] { startPolling(); });
}

void TfrmMain::startPolling()
{
    if (m_closed)
        return;
    Timer1->start();
    serviceGuarded([this] { ProcessOrders(); });
}

QString TfrmMain::salesDatabase() const
{
    const server::ConnectionSettings& s = conMain.settings();
    return QStringLiteral("%1:%2/%3")
        .arg(s.server.isEmpty() ? QStringLiteral("localhost") : s.server)
        .arg(s.port == 0 ? 5432 : s.port)
        .arg(s.database);
}

void TfrmMain::ConnectServer(std::function<void()> then)
{
    if (m_closed)
        return;
    // Outside the guard: a configuration database that cannot be read is the operator's
    // business and reaches the caller, with the connection untouched.
    qryConfig.close();
    qryConfig.open();
    if (m_cycle->running()) {
        // The cycle's ticket and transaction belong to the link as it is: the new settings
        // take over once it ends (the last request asked for wins).
        m_reconnectAfterCycle = std::move(then);
        return;
    }
    const config::ConfigRow& row = qryConfig.row();
    server::ConnectionSettings settings;
    settings.server = row.server;
    settings.port = row.port;
    settings.database = row.database;
    settings.userName = row.username;
    settings.password = row.password;
    // A connect still on its way was made with the settings from before: given up.
    conMain.close();
    conMain.setSettings(settings);
    conMain.connectAsync([this, then](const server::ServerError* error) {
        serviceGuarded([&] {
            if (error || !conMain.connected()) {
                connectFailed(error);
                return;
            }
            connected(then);
        });
    });
}

void TfrmMain::connected(const std::function<void()>& then)
{
    qryPrinter.close();
    qryPrinter.open();
    m_status->showPrinterCount(qryPrinter.count());
    m_status->showConnectButton(false);
    m_problems->clear(dispatch::ProblemList::Subject::Server);
    if (then)
        then();
}

void TfrmMain::connectFailed(const server::ServerError* error)
{
    // A failure after the connection opened (reloading the printer rows) leaves it open:
    // the state shown stays true to the link.
    if (!conMain.connected())
        m_status->showConnectionState(false);
    m_status->showConnectButton(true);
    if (error)
        m_problems->report(dispatch::ProblemList::Subject::Server, QString(),
                           server::describeConnectFailure(*error));
}

void TfrmMain::TryReconnect()
{
    if (conMain.connecting())
        return;
    try {
        ConnectServer();
    } catch (...) {
        // Whatever the panel said before, it tells the link as it is. Nobody may be there to
        // read a box: the tick's guard puts the cause in the Problems list.
        m_status->showConnectionState(conMain.connected());
        throw;
    }
}

void TfrmMain::Timer1Timer()
{
    if (!conMain.connected()) {
        TryReconnect();
        return;
    }
    if (FProcessing)
        return;
    ProcessOrders();
}

void TfrmMain::ProcessOrders()
{
    // After Exit nothing starts at all; while a cycle runs, nothing more.
    if (m_closed || FProcessing || !conMain.connected())
        return;
    if (!qryPrinter.isOpen())
        qryPrinter.open();
    // How each printer is fed is read with its rows: a receipt printer must never be sent a
    // PDF because its options could not be read.
    dispatch::PrinterStations stations(qryPrinter.rows(), config::readPrinterOptions(conSQLite));
    m_follower->setStations(stations);
    if (!m_resumed) {
        // What the last run left on its way to the paper, now that the printers are known.
        m_resumed = true;
        m_follower->resume();
    }
    FProcessing = m_cycle->start(qryPrinter.rows(), salesDatabase(), std::move(stations));
}

void TfrmMain::serviceGuarded(const std::function<void()>& step) noexcept
{
    // What the service does by itself never opens a box: nobody may be there to close it,
    // and it would say the same on every tick. A fault of config.db goes to the Problems
    // list until the settings can be read again.
    try {
        step();
        m_problems->clear(dispatch::ProblemList::Subject::Settings);
    } catch (const SilentAbort&) {
    } catch (const std::exception& e) {
        qCWarning(lcActivity).noquote() << messageOf(e);
        m_problems->report(dispatch::ProblemList::Subject::Settings, QString(), messageOf(e));
    } catch (...) {
        m_problems->report(dispatch::ProblemList::Subject::Settings, QString(),
                           QStringLiteral("An unexpected error occurred."));
    }
}

void TfrmMain::cycleFinished()
{
    FProcessing = false;
    showProblems();
    showLastTicket();
    if (auto then = std::exchange(m_reconnectAfterCycle, std::nullopt)) {
        try {
            ConnectServer(*then);
        } catch (...) {
            // config.db could not be read: the reconnect stays asked for, and the next
            // cycle's end tries again, so the settings confirmed in a dialog are not lost.
            if (!m_reconnectAfterCycle)
                m_reconnectAfterCycle = std::move(then);
            throw;
        }
    }
}

void TfrmMain::conMainAfterConnect()
{
    // A password typed into the wrong box must not reach the log either. The settings are
    // masked, not the line's own words, which show nothing of the password.
    const server::ConnectionSettings& settings = conMain.settings();
    qCInfo(lcActivity).noquote() << QStringLiteral("connected to the server %1, database %2")
                                        .arg(maskSecret(settings.server, settings.password),
                                             maskSecret(settings.database, settings.password));
    m_status->showConnectionState(true);
    m_status->showPrintingStatus(status::waitingOrders);
}

void TfrmMain::conMainAfterDisconnect()
{
    m_status->showConnectionState(false);
}

void TfrmMain::conMainError(const server::ServerError& E, bool& Fail)
{
    // Server problems never open a box: the status panel says it, and the operation that
    // met the error ends without a word.
    Fail = false;
    // The connection has already taken the password out of every message.
    qCWarning(lcActivity).noquote() << E.message();
    m_status->showPrintingStatus(status::tryingConnect);
    // An ordinary statement error leaves the link up; the panel must not claim otherwise.
    if (!conMain.connected())
        m_status->showConnectionState(false);
}

} // namespace kalvo
