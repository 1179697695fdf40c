#include "report/worker/RenderJob.h"

#include "report/Dataset.h"
#include "report/Report.h"
#include "report/ReportError.h"
#include "report/ReportPrinting.h"
#include "report/TemplateFile.h"
#include "report/print/PrintErrors.h"
#include "report/print/PrintJob.h"

#include <QDir>
#include <QFileInfo>
#include <chrono>
#include <memory>
#include <numeric>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace kalvo::report::worker {

namespace {

bool refuse(RenderReply& reply, const QString& path, const QString& why)
{
    reply.status = RenderReply::Status::Failed;
    reply.errorKind = int(ReportError::Kind::TemplateUnreadable);
    reply.message = QStringLiteral("The report template %1 cannot be used: %2.")
                        .arg(QDir::toNativeSeparators(path), why);
    return false;
}

QString tooLarge()
{
    return QStringLiteral("it is larger than %1 MiB").arg(kMaxTemplateBytes >> 20);
}

} // namespace

#ifdef Q_OS_UNIX
void limitProcessorTime(int seconds)
{
    if (seconds <= 0)
        return;
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return;
    const rlim_t used = rlim_t(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1;
    rlimit limit{};
    if (getrlimit(RLIMIT_CPU, &limit) != 0)
        return;
    rlim_t wanted = used + rlim_t(seconds);
    if (limit.rlim_max != RLIM_INFINITY && wanted > limit.rlim_max)
        wanted = limit.rlim_max;
    limit.rlim_cur = wanted;
    setrlimit(RLIMIT_CPU, &limit);
}
#else
void limitProcessorTime(int) {}
#endif

bool readTemplateFile(const QString& path, RenderReply& reply)
{
    reply.fileName = QFileInfo(path).absoluteFilePath();
    try {
        reply.templateData = report::readTemplateFile(path);
        return true;
    } catch (const ReportError& e) {
        reply.status = e.kind() == ReportError::Kind::TemplateNotFound
                           ? RenderReply::Status::NotFound
                           : RenderReply::Status::Failed;
        reply.errorKind = int(e.kind());
        reply.message = e.message();
        return false;
    }
}

RenderReply serveRequest(const RenderRequest& request)
{
    RenderReply reply;
    if (request.hasData) {
        if (request.templateData.size() > kMaxTemplateBytes) {
            refuse(reply, request.templatePath, tooLarge());
            return reply;
        }
        reply.templateData = request.templateData;
        reply.fileName = request.templatePath;
    } else if (!readTemplateFile(request.templatePath, reply)) {
        return reply;
    }

    Report report;
    std::vector<std::unique_ptr<MemoryDataset>> tables;
    try {
        report.loadFromData(reply.templateData, reply.fileName);
        for (const Variable& v : request.variables)
            report.setVariable(v.name, v.expression);
        report.printOptions().printerName = request.printerName;
        report.printOptions().showDialog = false;
        for (const Table& table : request.datasets) {
            auto dataset = std::make_unique<MemoryDataset>(table.fields);
            for (const QVariantList& row : table.rows)
                dataset->appendRow(row);
            report.registerDataset(table.name, dataset.get());
            tables.push_back(std::move(dataset));
        }
        report.setScriptTimeBudget(std::chrono::milliseconds(request.scriptBudgetMs));
        report.prepare();
    } catch (const ReportError& e) {
        reply.status = RenderReply::Status::Failed;
        reply.errorKind = int(e.kind());
        reply.message = e.message();
        // Half a ticket is never printed: pages built before a failure stay here.
        return reply;
    }
    // The service draws these pages with this same code, outside any limit. A text is laid out
    // only when it is drawn (unless its object grows), so a text of millions of characters
    // prepares at once and then holds the service up for many seconds; it fails here.
    const QList<PreparedPage>& pages = report.preparedPages();
    for (qsizetype p = 0; p < pages.size(); ++p) {
        for (const PreparedItem& item : pages[p].items) {
            if (item.text.size() <= kMaxItemTextLength)
                continue;
            reply.status = RenderReply::Status::Failed;
            reply.errorKind = int(ReportError::Kind::ExpressionFailed);
            reply.message = QStringLiteral("The text of %1 on page %2 has %3 characters; a text "
                                           "can have at most %4.")
                                .arg(item.objectName)
                                .arg(p + 1)
                                .arg(item.text.size())
                                .arg(kMaxItemTextLength);
            return reply;
        }
    }
    // The pages are drawn here once, under the worker's time and memory limits, so that pages
    // that would take the service long to draw (a great many texts) fail here instead. Pages
    // the service refuses before drawing them (none, no size, too large) it reports itself.
    QList<int> all(pages.size());
    std::iota(all.begin(), all.end(), 0);
    try {
        renderPdf(printDocumentFor(pages, report.jobTitle()), all);
    } catch (const PrintError&) {
    }
    reply.status = RenderReply::Status::Prepared;
    reply.pages = pages;
    return reply;
}

} // namespace kalvo::report::worker
