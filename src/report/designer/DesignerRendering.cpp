// Preview and Check: the report is prepared by the real engine in the render worker, out of
// the designer's process. A request is sent and the designer goes on; what the worker answers
// opens as a window of its own (the preview, a box) that the designer does not wait for.

#include "common/ui/Guard.h"
#include "common/ui/MessageBox.h"
#include "report/ReportError.h"
#include "report/TemplateFile.h"
#include "report/designer/PreviewWindow.h"
#include "report/designer/ReportDesigner.h"
#include "report/worker/RenderWorkerClient.h"

#include <QApplication>
#include <QMessageBox>

namespace kalvo::report::designer {

worker::RenderWorkerClient& ReportDesigner::worker()
{
    if (m_env.worker)
        return *m_env.worker;
    if (!m_ownWorker)
        m_ownWorker = std::make_unique<worker::RenderWorkerClient>();
    return *m_ownWorker;
}

bool ReportDesigner::startRender(const ReportDefinition& report, const QString& fileName,
                                 std::function<void(worker::RenderOutcome)> then)
{
    // A second preview or check chosen meanwhile leaves the first to finish.
    if (m_rendering || worker().busy())
        return false;
    worker::RenderRequest request;
    request.templateData = writeTemplate(report);
    request.hasData = true;
    request.templatePath = fileName;
    request.printerName = m_env.printerName;
    if (m_env.previewData)
        request.datasets = m_env.previewData();
    worker().render(std::move(request),
                    [this, then = std::move(then)](worker::RenderOutcome outcome) {
                        renderEnded();
                        guarded(this, [&] { then(std::move(outcome)); });
                    });
    m_rendering = true;
    ++m_renderSerial;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    return true;
}

void ReportDesigner::renderEnded() noexcept
{
    if (!m_rendering)
        return;
    m_rendering = false;
    QApplication::restoreOverrideCursor();
}

void ReportDesigner::cancelRender() noexcept
{
    if (!m_rendering)
        return;
    worker().cancel();
    renderEnded();
}

void ReportDesigner::openResult(QDialog* window)
{
    // Opened, not run: the designer's commands return at once, and the designer closing
    // takes the window with it. A box a test has answered opens nothing; a box is open
    // already (MessageBox::open).
    if (!window)
        return;
    m_result = window;
    if (window->isVisible())
        return;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->open();
}

void ReportDesigner::showPreview()
{
    const auto problem = [this](const QString& text) {
        openResult(MessageBox::open(this, MessageBox::Kind::Warning, tr("Preview"), text));
    };
    try {
        startRender(definition(), m_fileName, [this, problem](worker::RenderOutcome outcome) {
            if (outcome.error) {
                problem(outcome.error->message());
                return;
            }
            auto* preview = new PreviewWindow(std::move(outcome.result->pages), this);
            if (m_env.previewDataIsSample && m_env.previewDataIsSample())
                preview->setWindowTitle(tr("Preview (sample lines: no ticket printed yet)"));
            openResult(preview);
        });
    } catch (const ReportError& e) {
        problem(e.message());
    }
}

void ReportDesigner::checkReport()
{
    const auto say = [this](MessageBox::Kind kind, const QString& text) {
        openResult(MessageBox::open(this, kind, tr("Check"), text));
    };
    try {
        startRender(definition(), m_fileName, [say](worker::RenderOutcome outcome) {
            if (outcome.error)
                say(MessageBox::Kind::Warning, outcome.error->message());
            else
                say(MessageBox::Kind::Information, tr("The report has no errors."));
        });
    } catch (const ReportError& e) {
        say(MessageBox::Kind::Warning, e.message());
    }
}

} // namespace kalvo::report::designer
