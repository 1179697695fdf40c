#include "report/ReportPrinting.h"

#include "common/Errors.h"
#include "report/Render.h"

#include <QDir>
#include <QPainter>
#include <QSaveFile>
#include <numeric>

namespace kalvo::report {

PrintDocument printDocumentFor(const QList<PreparedPage>& pages, const QString& title)
{
    PrintDocument document;
    document.title = title;
    document.pageCount = int(pages.size());
    document.pageSizeMm = [pages](int page) { return pages.at(page).sizeMm; };
    document.paintPage = [pages](QPainter& painter, int page) {
        renderPage(painter, pages.at(page));
    };
    return document;
}

PrintDocument printDocumentFor(const Report& report)
{
    return printDocumentFor(report.preparedPages(), report.jobTitle());
}

namespace {

QByteArray pdfOf(const QList<PreparedPage>& pages, const QString& title)
{
    QList<int> all(pages.size());
    std::iota(all.begin(), all.end(), 0);
    return renderPdf(printDocumentFor(pages, title), all);
}

} // namespace

void exportPdf(const QList<PreparedPage>& pages, QIODevice& device, const QString& title)
{
    const QByteArray pdf = pdfOf(pages, title);
    if (device.write(pdf) != pdf.size())
        throw kalvo::Error(
            QStringLiteral("The PDF could not be written: %1").arg(device.errorString()));
}

void exportPdf(const QList<PreparedPage>& pages, const QString& fileName, const QString& title)
{
    const QByteArray pdf = pdfOf(pages, title);
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size() || !file.commit())
        throw kalvo::Error(QStringLiteral("The PDF %1 cannot be written: %2")
                               .arg(QDir::toNativeSeparators(fileName), file.errorString()));
}

PrintResult printReport(const Report& report, PrinterRegistry& registry)
{
    return printDocument(printDocumentFor(report), report.printOptions(), registry);
}

} // namespace kalvo::report
