#pragma once

#include "report/Model.h"
#include "report/Prepared.h"

#include <QList>

namespace kalvo::report {

// Which band of a page plays which part when the page is prepared. Each list holds indices
// into Page::bands, in the order they print.
//
// The group headers belong to the first master data band, the outermost group first; the
// group footers close them from the innermost out, so footer i closes header
// (headers - 1 - i), and a footer without a header is left out. Master data bands after the
// first print one after the other without groups.
struct BandArrangement
{
    QList<int> titles;
    QList<int> pageHeaders;
    QList<int> groupHeaders;
    QList<int> masters;
    QList<int> groupFooters;
    QList<int> summaries;
    QList<int> pageFooters;
};

BandArrangement arrangeBands(const Page& page);

// The top of a page's footer stack of the given height: it ends on the bottom margin.
double pageFooterTop(const Page& page, double footerHeight);

// Where a band sits on the design page: millimetres from the page's top edge; a band spans
// the page between its left and right margins.
struct BandPlacement
{
    int band = -1; // index into Page::bands
    double top = 0;
    double height = 0;
};

// The bands of a page as the first page of output places them when every master data band
// prints one record and nothing grows: from the top margin down the report title, page
// headers, group headers, the first master data band, group footers, the other master data
// bands and the report summary; the page footers end on the bottom margin. Where the stack
// reaches into the footers (or on a continuous page) the footers follow it instead, so that
// no two bands overlap on the design page. Bands that never print (a group footer without a
// header) come last, after everything else. Every band of the page is in the list once, in
// the order they stand on the page.
QList<BandPlacement> designPlacement(const Page& page);

// An object as the design page draws it, in rect (millimetres): what preparation would
// print, with a text's expressions shown as they stand in the template ("[OrderItem.qty]").
// A picture decoded as picture, a picture already decoded (designPicture) when given.
QList<PreparedItem> designItems(const ReportObject& object, const QRectF& rect,
                                const QImage* picture = nullptr);

// A picture's data decoded for the design page at no more than it shows there (8 pixels a
// millimetre of sizeMm), so that the service keeps little of even a large picture; pictures
// over 4096 × 4096 pixels, or not pictures at all, give a null image.
QImage designPicture(const QByteArray& data, QSizeF sizeMm);

} // namespace kalvo::report
