#pragma once

#include "report/Render.h"
#include "report/Report.h"

#include <QPainter>

namespace kalvo::report {

// Fills a print library's document (title, pageCount, pageSizeMm, paintPage) from a prepared
// report. A template, so that the engine does not depend on the print library: any struct with
// those members will do. The document holds its own (implicitly shared) copy of the pages, so
// it stays valid when the report prepares again.
template <typename Document> Document printDocumentFor(const Report& report)
{
    const QList<PreparedPage> pages = report.preparedPages();
    Document document;
    document.title = report.jobTitle();
    document.pageCount = int(pages.size());
    document.pageSizeMm = [pages](int page) { return pages.at(page).sizeMm; };
    document.paintPage = [pages](QPainter& painter, int page) {
        renderPage(painter, pages.at(page));
    };
    return document;
}

} // namespace kalvo::report
