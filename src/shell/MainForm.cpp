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
    m_previewLines.keepLastTicket();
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

} // namespace kalvo
