#include "report/ReportPrinting.h"

#include "report/Render.h"

#include <QPainter>

namespace kalvo::report {

PrintDocument printDocumentFor(const Report& report)
{
    const QList<PreparedPage> pages = report.preparedPages();
    PrintDocument document;
    document.title = report.jobTitle();
    document.pageCount = int(pages.size());
    document.pageSizeMm = [pages](int page) { return pages.at(page).sizeMm; };
    document.paintPage = [pages](QPainter& painter, int page) {
        renderPage(painter, pages.at(page));
    };
    return document;
}

PrintResult printReport(const Report& report, PrinterRegistry& registry)
{
    return printDocument(printDocumentFor(report), report.printOptions(), registry);
}

} // namespace kalvo::report
