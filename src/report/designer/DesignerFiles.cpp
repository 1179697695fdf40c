// The designer's file commands: New, New from Template, Open, Save, Save As, the question
// about unsaved changes, and the recent files.

#include "common/ui/MessageBox.h"
#include "report/Report.h"
#include "report/ReportError.h"
#include "report/TemplateFile.h"
#include "report/designer/NewReportDialog.h"
#include "report/designer/ReportDesigner.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>

namespace kalvo::report::designer {

namespace {

// Moves reports between files and the designer, and guards unsaved changes on the way. Loading
// ends in setReport, which gets the file's path, or an empty one for a report that has no file
// yet; saving ends in writeTo. newReport, newFromTemplate and openFile replace the report without
// asking, so a caller must first get true from maybeSave, as the choosing commands and the
// recent-files menu do. Opening and saving both put the path at the head of the recent list, kept
// in the settings, and rebuild its menu.
constexpr int kMaxRecent = 8;

} // namespace

void ReportDesigner::newReport()
{
    // The empty path makes the next save ask for a file name.
    setReport(newDefinition(m_env.settings), QString());
}

QStringList ReportDesigner::templateFiles() const
{
    // An empty path would make QDir list the program's working directory.
    if (m_env.templateFolder.isEmpty())
        return {};
    return QDir(m_env.templateFolder)
        .entryList({QStringLiteral("*.") + m_env.settings.templatesExt}, QDir::Files,
                   QDir::Name | QDir::IgnoreCase);
}

void ReportDesigner::chooseTemplate()
{
    if (!maybeSave())
        return;
    // The dialog's rows and the lookup below must use this same list, since the chosen row is an
    // index into it.
    const QStringList templates = templateFiles();
    NewReportDialog dialog(templates, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const int row = dialog.chosenRow();
    // Row 0 is the blank report and the templates follow, so row 3 means templates[2]. Any other
    // row, such as a negative one, does nothing.
    if (row == 0)
        newReport();
    else if (row > 0 && row <= templates.size())
        newFromTemplate(QDir(m_env.templateFolder).filePath(templates[row - 1]));
}

void ReportDesigner::newFromTemplate(const QString& path)
{
    try {
        // Reading comes before setReport, so a file that cannot be read leaves the current report
        // in place.
        const ReportDefinition definition = readTemplate(readTemplateFile(path));
        // A report begun from a template has no file of its own yet.
        setReport(definition, QString());
    } catch (const ReportError& e) {
        MessageBox::error(this, tr("New"), e.message());
    }
}

void ReportDesigner::chooseFileToOpen()
{
    if (!maybeSave())
        return;
    QFileDialog dialog(this, tr("Open Report"), QString(),
                       tr("Report templates (*.%1)").arg(m_env.settings.templatesExt));
    dialog.setObjectName(QStringLiteral("OpenDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        openFile(dialog.selectedFiles().first());
}

bool ReportDesigner::openFile(const QString& path)
{
    try {
        const ReportDefinition definition = readTemplate(readTemplateFile(path));
        // Made absolute so that one file opened by a relative and by a full path does not get two
        // recent entries.
        setReport(definition, QFileInfo(path).absoluteFilePath());
        addRecent(m_fileName);
        return true;
    } catch (const ReportError& e) {
        MessageBox::error(this, tr("Open Report"), e.message());
        return false;
    }
}

bool ReportDesigner::writeTo(const QString& path)
{
    // Checked before the file is touched; all the problems are shown in one message.
    const auto problems = m_document.violations();
    if (!problems.isEmpty()) {
        QStringList lines;
        for (const auto& p : problems)
            lines.append(p.violation.message());
        MessageBox::error(this, tr("Save Report"),
                          tr("The report cannot be saved: the template cannot hold these "
                             "values.\n\n%1")
                              .arg(lines.join(u'\n')));
        return false;
    }
    Report report;
    report.setDefinition(definition());
    try {
        report.saveToFile(path);
    } catch (const ReportError& e) {
        MessageBox::error(this, tr("Save Report"), e.message());
        return false;
    }
    // Reached only once the file is written. After a failure the old name and the modified state
    // remain, so maybeSave still asks.
    m_fileName = QFileInfo(path).absoluteFilePath();
    m_document.setUnmodified();
    addRecent(m_fileName);
    refreshTitle();
    return true;
}

bool ReportDesigner::save()
{
    if (m_fileName.isEmpty())
        return saveAs();
    return writeTo(m_fileName);
}

// Asks for a file only when path is empty; returns false when the dialog is cancelled or the write
// fails.
bool ReportDesigner::saveAs(const QString& path)
{
    QString target = path;
    if (target.isEmpty()) {
        QFileDialog dialog(this, tr("Save Report As"), m_fileName,
                           tr("Report templates (*.%1)").arg(m_env.settings.templatesExt));
        dialog.setObjectName(QStringLiteral("SaveDialog"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(m_env.settings.templatesExt);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return false;
        target = dialog.selectedFiles().first();
    }
    // Covers a path passed in by the caller too. "sales" gets the template extension, but
    // "sales.v2" already has a suffix and stays as it is.
    if (QFileInfo(target).suffix().isEmpty())
        target += u'.' + m_env.settings.templatesExt;
    return writeTo(target);
}

// True means the caller may replace the report.
bool ReportDesigner::maybeSave()
{
    if (!isModified())
        return true;
    const QString name =
        m_fileName.isEmpty() ? tr("the new report") : QFileInfo(m_fileName).fileName();
    switch (MessageBox::ask(this, tr("Report Designer"), tr("Save changes to %1?").arg(name))) {
    case MessageBox::Answer::Yes:
        // A cancelled Save As or a failed write gives false here, so Yes does not lose the
        // changes.
        return save();
    case MessageBox::Answer::No:
        return true;
    default:
        return false;
    }
}

void ReportDesigner::addRecent(const QString& path)
{
    QSettings settings;
    settings.beginGroup(m_env.settingsGroup);
    QStringList recent = settings.value(QStringLiteral("recent")).toStringList();
    // Removed before it is put in front, so a known file moves up instead of appearing twice: A,
    // B, C becomes C, A, B after opening C.
    recent.removeAll(path);
    recent.prepend(path);
    while (recent.size() > kMaxRecent)
        recent.removeLast();
    settings.setValue(QStringLiteral("recent"), recent);
    settings.endGroup();
    // refreshRecent reads the list back from the settings, so it has to come after setValue.
    refreshRecent();
}

void ReportDesigner::refreshRecent()
{
    m_recent->clear();
    QSettings settings;
    settings.beginGroup(m_env.settingsGroup);
    const QStringList recent = settings.value(QStringLiteral("recent")).toStringList();
    settings.endGroup();
    for (const QString& path : recent) {
        // The path is captured by value because the action outlives this loop. The question about
        // unsaved changes is asked here, as openFile does not ask it.
        connect(m_recent->addAction(QDir::toNativeSeparators(path)), &QAction::triggered, this,
                [this, path] {
                    if (maybeSave())
                        openFile(path);
                });
    }
    m_recent->setEnabled(!recent.isEmpty());
}

} // namespace kalvo::report::designer
