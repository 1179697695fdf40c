#pragma once

#include "report/Model.h"

#include <QImage>
#include <QList>
#include <QRectF>
#include <QSizeF>

namespace kalvo::report {

// A prepared report: pages of drawing primitives in millimetres, page coordinates, ready for
// any device. Nothing in here refers back to the template or the data.

// Space between a text object's left and right edges and its text, in mm; measuring and
// drawing use the same value so that what was measured is what is drawn.
inline constexpr double kTextPaddingMm = 0.5;

struct PreparedItem
{
    enum class Kind { Text, Line, Rect, Picture };
    Kind kind = Kind::Text;
    QString objectName;
    // Text, Rect, Picture: the box. Line: from topLeft() to bottomRight().
    QRectF rect;

    QString text;
    FontSpec font;
    HAlign hAlign = HAlign::Left;
    VAlign vAlign = VAlign::Top;
    bool wordWrap = true;
    QColor color = Qt::black; // text, line and outline colour

    double lineWidth = 0.0; // mm
    QColor fill;            // Rect; invalid: not filled

    QImage image; // Picture; null when the template's data could not be decoded
    bool keepAspectRatio = true;
};

// Where a band landed, for the designer's preview and for tests.
struct PreparedBand
{
    QString name;
    BandKind kind = BandKind::MasterData;
    double top = 0.0;    // mm from the page's top edge
    double height = 0.0; // mm, after growing
};

struct PreparedPage
{
    QSizeF sizeMm; // a continuous page has the height of its content plus the bottom margin
    QList<PreparedItem> items;
    QList<PreparedBand> bands;
};

} // namespace kalvo::report
