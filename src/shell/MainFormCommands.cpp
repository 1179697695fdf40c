// The File menu's commands: the dialogs, Recent Tickets and the report designer. Each
// dialog lives only while its command runs; nothing of the service waits for it.

#include "shell/MainForm.h"

#include "common/ActivityLog.h"
#include "common/ui/MessageBox.h"
#include "config/ui/ConnectionForm.h"
#include "config/ui/PreferencesForm.h"
#include "dispatch/ui/RecentTicketsForm.h"
#include "report/ReportPrinting.h"
#include "report/designer/ReportDesigner.h"
#include "report/print/PrinterRegistry.h"
#include "routing/ui/PrintSettingForm.h"

#include <QDir>
#include <QScopeGuard>

namespace kalvo {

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

QList<report::worker::Table> TfrmMain::designerData() const
{
    return m_previewLines.tables();
}

bool TfrmMain::designerDataIsSample() const
{
    return m_previewLines.isSample();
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
    if (definition.pages.isEmpty())
        definition.pages = {report::newPageForPrinter(current)};
    designer->setReport(definition, frxReport1.fileName());
    m_designer = designer.get();
    const auto release = qScopeGuard([this] { m_designer = nullptr; });
    designer->exec();
    // What it showed last stays with the report; no ticket prints it (each reads the file).
    frxReport1.setDefinition(designer->definition());
    frxReport1.setFileName(designer->fileName());
}

} // namespace kalvo
