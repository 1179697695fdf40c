#include "shell/MainForm.h"

#include "dispatch/ui/RecentTicketsForm.h"

#include "common/ActivityLog.h"
#include "common/ProgramFolder.h"
#include "common/SecretMask.h"
#include "common/ui/Dialog.h"
#include "common/ui/Guard.h"
#include "common/ui/MessageBox.h"
#include "config/PrinterOptions.h"
#include "config/ui/ConnectionForm.h"
#include "config/ui/PreferencesForm.h"
#include "report/designer/ReportDesigner.h"
#include "report/worker/RenderWorkerClient.h"
#include "report/print/PrinterRegistry.h"
#include "routing/ui/PrintSettingForm.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QScopeGuard>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QSystemTrayIcon>

namespace kalvo {

namespace {

// The window's client area below its menu: the outer size less the frame, title and menu bar
// of the desktop the layout was drawn on.
constexpr int clientWidth = 323;
constexpr int clientHeight = 385;

QLabel* addLabel(QWidget* parent, const QString& text, int left, int top)
{
    auto* label = new QLabel(text, parent);
    label->move(left, top);
    label->adjustSize();
    return label;
}

QLabel* addDataLabel(QWidget* parent, int left, int top, int width, int height)
{
    auto* label = new QLabel(parent);
    label->setGeometry(left, top, width, height);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

} // namespace

TfrmMain::TfrmMain(Options options, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint),
      qryConfig(conSQLite, true), qryPrinter(conSQLite), m_options(std::move(options))
{
    if (m_options.programFolder.isEmpty())
        m_options.programFolder = kalvo::programFolder();
    if (!m_options.screenSize) {
        m_options.screenSize = [] {
            const QScreen* screen = QGuiApplication::primaryScreen();
            return screen ? screen->geometry().size() : QSize(1024, 768);
        };
    }

    buildWindow();
    buildMenu();

    Timer1 = new dispatch::PollTimer(this);
    connect(Timer1, &dispatch::PollTimer::timeout, this,
            [this] { serviceGuarded([this] { Timer1Timer(); }); });

    m_printers = std::make_unique<report::PrinterRegistry>(
        m_options.printerSource ? m_options.printerSource() : report::systemPrinterSource());
    m_tickets =
        std::make_unique<dispatch::TicketPrinter>(frxReport1, *m_printers, m_options.programFolder);
    // Until the first template is loaded the report holds no template, only these.
    frxReport1.printOptions().printerName = initialPrinterName;
    frxReport1.printOptions().showDialog = false;

    m_status =
        std::make_unique<StatusPanel>(lblDBStatus, lblNumOfPrinters, lblPrintingStatus, btnConnect);
    connect(&qryConfig, &config::ConfigQuery::changed, this, &TfrmMain::showConfiguration);
    conMain.setAfterConnectHandler([this](server::ServerConnection&) { conMainAfterConnect(); });
    conMain.setAfterDisconnectHandler(
        [this](server::ServerConnection&) { conMainAfterDisconnect(); });
    conMain.setErrorHandler([this](server::ServerConnection&, const server::ServerError& E,
                                   bool& Fail) { conMainError(E, Fail); });
    connect(btnConnect, &QPushButton::clicked, this, guard(this, [this] { btnConnectClick(); }));

    if (m_options.journalPath != QLatin1String("-"))
        m_journal.open(m_options.journalPath.isEmpty() ? dispatch::DeliveryJournal::defaultPath()
                                                       : m_options.journalPath);
    m_problems = new dispatch::ProblemList(this);
    connect(m_problems, &dispatch::ProblemList::changed, this, &TfrmMain::showProblems);
    connect(m_problems, &dispatch::ProblemList::appeared, this,
            [this](const dispatch::ProblemList::Entry& entry) {
                // Nobody may be looking: the taskbar entry (or the desktop's own way) asks
                // for a look, and the tray says what it is about.
                QApplication::alert(this);
                if (m_tray)
                    m_tray->showMessage(caption, dispatch::ProblemList::describe(entry),
                                        QSystemTrayIcon::Warning);
            });
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        // With the title bar's close minimising, the tray is where the window comes back from.
        m_tray = new QSystemTrayIcon(style()->standardIcon(QStyle::SP_ComputerIcon), this);
        m_tray->setToolTip(caption);
        connect(m_tray, &QSystemTrayIcon::activated, this, [this] {
            showNormal();
            raise();
            activateWindow();
        });
        m_tray->show();
    }
    m_cycle = std::make_unique<dispatch::DispatchCycle>(conMain, *m_tickets, tblOrderItem,
                                                        m_journal, *m_status, *m_problems);
    connect(m_cycle.get(), &dispatch::DispatchCycle::finished, this,
            [this] { serviceGuarded([this] { cycleFinished(); }); });
    m_archive = new dispatch::TicketArchive(this);
    if (m_options.journalPath == QLatin1String("-"))
        m_archive->open(QString());
    else if (m_options.journalPath.isEmpty())
        m_archive->open(dispatch::TicketArchive::defaultPath());
    else
        m_archive->open(QFileInfo(m_options.journalPath).dir().filePath(QStringLiteral("tickets.db")));
    m_jobWatcher = std::make_unique<report::JobWatcher>();
    m_follower = std::make_unique<dispatch::TicketFollower>(*m_jobWatcher, *m_printers,
                                                            *m_problems, *m_archive);
    connect(m_cycle.get(), &dispatch::DispatchCycle::ticketAccepted, this,
            [this](const dispatch::SentTicket& ticket) {
                m_follower->follow(ticket);
                ticketAccepted(ticket);
            });
    showLastTicket();
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::buildWindow()
{
    setWindowTitle(caption);
    setFont(windowFont());

    auto* client = new QWidget(this);
    client->setFixedSize(clientWidth, clientHeight);
    client->setAutoFillBackground(true);
    QPalette palette = client->palette();
    palette.setColor(QPalette::Window, Qt::white);
    client->setPalette(palette);
    setCentralWidget(client);

    cxGroupBox1 = new QGroupBox(QStringLiteral("Connection Information"), client);
    cxGroupBox1->setGeometry(8, 4, 309, 125);
    addLabel(cxGroupBox1, QStringLiteral("IP Server:"), 12, 20);
    editServer = addDataLabel(cxGroupBox1, 104, 20, 121, 21);
    addLabel(cxGroupBox1, QStringLiteral("Port:"), 12, 40);
    editPort = addDataLabel(cxGroupBox1, 104, 40, 57, 21);
    addLabel(cxGroupBox1, QStringLiteral("Nama Database:"), 12, 60);
    editDatabase = addDataLabel(cxGroupBox1, 104, 60, 121, 21);
    addLabel(cxGroupBox1, QStringLiteral("Status:"), 12, 80);
    lblDBStatus = addLabel(cxGroupBox1, QString(), 104, 80);
    QFont bold = lblDBStatus->font();
    bold.setBold(true);
    lblDBStatus->setFont(bold);
    addLabel(cxGroupBox1, QStringLiteral("Num of Printers:"), 12, 100);
    lblNumOfPrinters = addLabel(cxGroupBox1, QString(), 104, 100);

    Image1 = new QLabel(client);
    Image1->setGeometry(8, 148, 150, 213);

    btnConnect = new QPushButton(QStringLiteral("Connect"), client);
    btnConnect->setGeometry(164, 336, 75, 25);
    btnConnect->hide();

    lblPrintingStatus = addLabel(client, QString(), 4, 364);
    lblPrintingStatus->setFont(bold);

    // Beside the logo: what stops tickets right now. Empty while all is well.
    lblProblems = addLabel(client, QStringLiteral("Problems:"), 164, 148);
    lstProblems = new QListWidget(client);
    lstProblems->setGeometry(164, 164, 153, 118);
    lstProblems->setWordWrap(true);
    lstProblems->setFocusPolicy(Qt::NoFocus);
    lstProblems->setSelectionMode(QAbstractItemView::NoSelection);

    lblLastTicket = new QLabel(client);
    lblLastTicket->setGeometry(164, 284, 153, 50);
    lblLastTicket->setWordWrap(true);
    lblLastTicket->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TfrmMain::ticketAccepted(const dispatch::SentTicket& ticket)
{
    const QString printer = ticket.printerUsed;
    const QString invoices = ticket.invoices;
    const QDateTime now = QDateTime::currentDateTime();
    countFrom(now.date());
    ++m_ticketsToday;
    // The designer previews with the lines of the ticket printed last, as the staging table
    // holds them now.
    m_lastTicketLines =
        report::worker::tableFrom(dispatch::OrderItemTable::datasetName, tblOrderItem);
    m_lastTicket = QStringLiteral("Last ticket %1, %2: %3")
                       .arg(QLocale::system().toString(now.time(), QLocale::ShortFormat),
                            printer, invoices);
    showLastTicket();
}

void TfrmMain::countFrom(QDate today)
{
    if (m_countDay == today)
        return;
    // A new day (or the first look at this one): yesterday's tickets are not today's, and
    // the activity log knows today's printed before the service started.
    m_countDay = today;
    m_ticketsToday = ActivityLog::countLines(today, QStringLiteral("ticket accepted:"));
}

void TfrmMain::showLastTicket()
{
    countFrom(QDate::currentDate());
    const QString count = m_ticketsToday == 1
                              ? QStringLiteral("1 ticket today")
                              : QStringLiteral("%1 tickets today").arg(m_ticketsToday);
    lblLastTicket->setText(m_lastTicket.isEmpty() ? count : m_lastTicket + u'\n' + count);
}

void TfrmMain::showProblems()
{
    if (m_tray)
        m_tray->setToolTip(m_problems->entries().empty()
                               ? caption
                               : QStringLiteral("%1\n%2")
                                     .arg(caption, dispatch::ProblemList::describe(
                                                       m_problems->entries().front())));
    lstProblems->clear();
    for (const dispatch::ProblemList::Entry& entry : m_problems->entries()) {
        auto* item = new QListWidgetItem(dispatch::ProblemList::describe(entry), lstProblems);
        item->setForeground(QColor(128, 0, 0));
    }
    if (!m_cycle)
        return;
    for (const QString& name : m_cycle->standBy())
        new QListWidgetItem(
            QStringLiteral("Printer \"%1\": stand-by (served by another service)").arg(name),
            lstProblems);
}

void TfrmMain::buildMenu()
{
    // The menu's words with their mnemonics: Alt+F opens it, a letter picks a command, so
    // the window works without a mouse. No shortcut quits: an Exit by a stray key would stop
    // the kitchen's tickets.
    File1 = menuBar()->addMenu(QStringLiteral("&File"));
    DatabaseSetup1 = File1->addAction(QStringLiteral("&Database Setup..."));
    PrintSetting1 = File1->addAction(QStringLiteral("&Print Setting..."));
    Preferences1 = File1->addAction(QStringLiteral("Pr&eferences..."));
    ReportDesigner1 = File1->addAction(QStringLiteral("&Report Designer..."));
    RecentTickets1 = File1->addAction(QStringLiteral("Recent &Tickets..."));
    File1->addSeparator();
    About1 = File1->addAction(QStringLiteral("&About..."));
    File1->addSeparator();
    mniExit = File1->addAction(QStringLiteral("E&xit"));

    const auto command = [this](QAction* action, void (TfrmMain::*handler)()) {
        connect(action, &QAction::triggered, this, guard(this, [this, handler] {
                    if (!m_closed)
                        (this->*handler)();
                }));
    };
    command(DatabaseSetup1, &TfrmMain::DatabaseSetup1Click);
    command(PrintSetting1, &TfrmMain::PrintSetting1Click);
    command(Preferences1, &TfrmMain::Preferences1Click);
    command(ReportDesigner1, &TfrmMain::ReportDesigner1Click);
    command(RecentTickets1, &TfrmMain::RecentTickets1Click);
    command(About1, &TfrmMain::About1Click);
    connect(mniExit, &QAction::triggered, this, guard(this, [this] { mniExitClick(); }));
}

QPoint TfrmMain::placementFor(QSize screen)
{
    return {screen.width() - outerWidth, screen.height() - outerHeight - 40};
}

void TfrmMain::FormCreate()
{
    qCInfo(lcActivity).noquote() << QStringLiteral("service started in %1")
                                        .arg(QDir::toNativeSeparators(m_options.programFolder));
    guarded(this, [this] {
        move(placementFor(m_options.screenSize()));
        loadLogo();
        conSQLite.setDatabaseFile(joinPath(m_options.programFolder, QStringLiteral("config.db")));
        conSQLite.open();
        m_status->showPrintingStatus(QString());
        applyStoredInterval();
        // The timer runs from start-up, whatever the first connect does: a service that
        // booted before its server connects by itself once the server is there.
        Timer1->start();
        btnConnectClick();
    });
}

void TfrmMain::applyStoredInterval()
{
    // The stored poll interval applies from the start, not only once Preferences is
    // confirmed; a value of 0 or below keeps the initial 5 seconds.
    qryConfig.close();
    qryConfig.open();
    Timer1->setInterval(
        dispatch::PollTimer::intervalForStored(qryConfig.row().check_order_interval));
}

void TfrmMain::loadLogo()
{
    const QString path = joinPath(m_options.programFolder, QStringLiteral("Logo.jpg"));
    const QString shown = QDir::toNativeSeparators(path);
    if (!QFileInfo(path).isFile())
        throw Error(QStringLiteral("The logo \"%1\" does not exist.").arg(shown));
    QImageReader reader(path, "jpeg");
    // The file must be a JPEG, whatever else Qt could make of it.
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    if (image.isNull())
        throw Error(QStringLiteral("The logo \"%1\" cannot be read as a JPEG picture: %2")
                        .arg(shown, reader.errorString()));
    Image1->setPixmap(QPixmap::fromImage(image));
    Image1->resize(image.size());
}

void TfrmMain::showConfiguration()
{
    const config::ConfigRow& row = qryConfig.row();
    const bool shown = qryConfig.isOpen();
    editServer->setText(shown ? row.server : QString());
    editPort->setText(shown && qryConfig.hasRow() ? QString::number(row.port) : QString());
    editDatabase->setText(shown ? row.database : QString());
}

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
    std::map<qint32, config::PrinterOptionRow> options = config::readPrinterOptions(conSQLite);
    m_follower->setPrinters(qryPrinter.rows(), options);
    if (!m_resumed) {
        // What the last run left on its way to the paper, now that the printers are known.
        m_resumed = true;
        m_follower->resume();
    }
    FProcessing = m_cycle->start(qryPrinter.rows(), salesDatabase(), std::move(options));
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

void TfrmMain::DatabaseSetup1Click()
{
    // The dialog goes whatever happens: an error of the reconnect reaches the guard after it.
    auto dialog = std::make_unique<config::TfrmConnection>(conSQLite, this);
    // The new settings take over, and polling runs, whatever it did before: a first set-up
    // from the dialogs alone prints.
    if (dialog->exec() == QDialog::Accepted)
        ConnectServer([this] { startPolling(); });
}

void TfrmMain::PrintSetting1Click()
{
    // The dialog reads item types over a short-lived connection of its own: the service's
    // link carries the cycle's statements, one at a time, and a dialog's read must never run
    // inside a ticket's transaction. Its failures are logged; the dialog shows what it read.
    server::ServerConnection itemTypeLink;
    itemTypeLink.setSettings(conMain.settings());
    // The dialog waits for its reads in place: a server that does not answer costs it a few
    // seconds, not the link's half-minute.
    itemTypeLink.setConnectTimeout(std::chrono::seconds(5));
    itemTypeLink.setStatementTimeout(std::chrono::seconds(5));
    itemTypeLink.setAnswerTimeout(std::chrono::seconds(6));
    itemTypeLink.setErrorHandler(
        [](server::ServerConnection&, const server::ServerError& E, bool& Fail) {
            Fail = false;
            qCWarning(lcActivity).noquote() << E.message();
        });
    auto dialog =
        std::make_unique<routing::TfrmPrintSetting>(conSQLite, itemTypeLink, printers(), this);
    const bool ok = dialog->exec() == QDialog::Accepted;
    dialog.reset();
    // The changes are in config.db already, however the dialog was closed: the next poll
    // prints with the printer rows as they are stored now. When config.db cannot be read,
    // that is shown once the reconnect is on its way, and the poll reads the rows itself.
    std::exception_ptr notReloaded;
    try {
        qryPrinter.close();
        qryPrinter.open();
        m_status->showPrinterCount(qryPrinter.count());
    } catch (...) {
        notReloaded = std::current_exception();
    }
    // OK also reconnects, which polls at once.
    if (ok)
        ConnectServer([this] { startPolling(); });
    if (notReloaded)
        std::rethrow_exception(notReloaded);
}

void TfrmMain::Preferences1Click()
{
    auto dialog = std::make_unique<config::TfrmPreferences>(this);
    if (!qryConfig.isOpen())
        qryConfig.open();
    // The interval in force, whole seconds rounded up: what the stored value (none, 0 or
    // below, or a value of its own) made of it.
    dialog->setInterval(qint32((qint64(Timer1->interval()) + 999) / 1000));
    if (dialog->exec() != QDialog::Accepted)
        return;
    // A reconnect while the dialog was open reads the configuration again; when that failed
    // (config.db locked, say), this read says why, and the post goes to the row as it is now.
    if (!qryConfig.isOpen())
        qryConfig.open();
    config::ConfigRow row = qryConfig.row();
    row.check_order_interval = dialog->interval();
    // Updates the row, or inserts one holding only the interval when the table has none. A
    // failed post leaves the timer as it was.
    qryConfig.post(row, config::ConfigQuery::CheckOrderInterval);
    // The stored value, read back; a product beyond 32 bits waits as long as the timer can.
    Timer1->stop();
    Timer1->setInterval(
        dispatch::PollTimer::intervalForStored(qryConfig.row().check_order_interval));
    Timer1->start();
}

void TfrmMain::RecentTickets1Click()
{
    QStringList printers;
    if (!qryPrinter.isOpen())
        qryPrinter.open();
    for (const config::PrinterRow& row : qryPrinter.rows())
        printers << row.printer_name;
    dispatch::TfrmRecentTickets dialog(*m_archive, *m_follower, printers, this);
    dialog.exec();
}

void TfrmMain::About1Click()
{
    QString text = QStringLiteral("Kalvo Print Service\nBuild 190905");
    const QString log = ActivityLog::path();
    if (!log.isEmpty())
        text += QStringLiteral("\n\nActivity log:\n%1").arg(QDir::toNativeSeparators(log));
    MessageBox::information(this, text);
}

void TfrmMain::mniExitClick()
{
    m_exitRequested = true;
    close();
    m_exitRequested = false;
}

void TfrmMain::FormCloseQuery(bool& CanClose)
{
    CanClose = MessageBox::confirm(this, QStringLiteral("Are you sure?"));
}

void TfrmMain::FormClose()
{
    m_closed = true;
    qCInfo(lcActivity).noquote() << "service stopped by File -> Exit";
    Timer1->stop();
    // A ticket on its way is given up: the worker is killed, a job not yet accepted is
    // dropped, and the open transaction goes with the link: nothing is marked.
    m_reconnectAfterCycle.reset();
    m_cycle->stop();
    conSQLite.close();
    conMain.close();
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    if (!m_exitRequested) {
        // The title-bar close button, the system menu's Close and Alt+F4 only minimise: the
        // service keeps printing. File -> Exit is the one way out.
        event->ignore();
        showMinimized();
        return;
    }
    bool canClose = true;
    guarded(this, [&] { FormCloseQuery(canClose); });
    if (!canClose) {
        event->ignore();
        return;
    }
    guarded(this, [this] { FormClose(); });
    event->accept();
}

QList<report::worker::Table> TfrmMain::designerData() const
{
    // The lines of the last ticket printed; before any, what the staging table holds, and
    // before any order at all, made-up lines (the preview says so).
    if (m_lastTicketLines)
        return {*m_lastTicketLines};
    if (!tblOrderItem.isEmpty())
        return {report::worker::tableFrom(dispatch::OrderItemTable::datasetName, tblOrderItem)};
    return {report::worker::tableFrom(dispatch::OrderItemTable::datasetName,
                                      dispatch::OrderItemTable::samples())};
}

bool TfrmMain::designerDataIsSample() const
{
    return !m_lastTicketLines && tblOrderItem.isEmpty();
}

void TfrmMain::ReportDesigner1Click()
{
    if (m_designer || m_closed)
        return;
    // The report's target printer becomes current when it is installed.
    const QString target = frxReport1.printOptions().printerName;
    QString current;
    try {
        if (printers().printerNames().contains(target, Qt::CaseInsensitive))
            printers().resolve(target);
        current = printers().currentPrinter();
    } catch (const Error&) {
        // No printer: the designer works without one.
    }

    report::designer::ReportDesigner::Environment environment;
    environment.templateFolder = programFolder();
    environment.printerName = current;
    environment.previewData = [this] { return designerData(); };
    environment.previewDataIsSample = [this] { return designerDataIsSample(); };
    // Nothing of the service waits in place: a tick's cycle runs on in the designer's loop,
    // and what the designer opens holds no ticket.
    auto designer = std::make_unique<report::designer::ReportDesigner>(environment, this);

    report::ReportDefinition definition = frxReport1.definition();
    if (definition.pages.isEmpty()) {
        // An empty report gets one page with 10 mm margins on the current printer's default
        // paper (A4 when it names none), as it lies by default.
        report::Page page = report::newDefaultPage();
        if (const auto size = current.isEmpty() ? std::nullopt
                                                : report::defaultPaperSize(current)) {
            page.paper = QStringLiteral("Custom");
            page.width = size->width();
            page.height = size->height();
            page.orientation = size->width() > size->height() ? report::Orientation::Landscape
                                                              : report::Orientation::Portrait;
        }
        definition.pages = {page};
    }
    designer->setReport(definition, frxReport1.fileName());
    m_designer = designer.get();
    const auto release = qScopeGuard([this] { m_designer = nullptr; });
    designer->exec();
    // What it showed last stays with the report; no ticket prints it (each reads the file).
    frxReport1.setDefinition(designer->definition());
    frxReport1.setFileName(designer->fileName());
}

} // namespace kalvo
