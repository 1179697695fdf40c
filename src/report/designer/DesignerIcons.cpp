/*
 * Paints the designer's toolbar pictures in code and hands each back as a QIcon. designerIcon()
 * picks a drawing by its enum value and passes it to painted(), which runs it once per pixmap size
 * with the painter already scaled, so the drawings deal in grid units alone. The small helpers
 * give them one set of colours and strokes. Nothing is cached: each call paints its pixmaps
 * afresh, and QPixmap needs a running GUI application.
 */
#include "report/designer/DesignerIcons.h"

#include <QPainter>
#include <QPixmap>
#include <functional>

namespace kalvo::report::designer {

namespace {

const QColor kInk(0x30, 0x30, 0x30);
const QColor kBox(0x3A, 0x6E, 0xC0);
const QColor kGuide(0xC0, 0x30, 0x30);

// A picture drawn on a 16 x 16 grid, at 16 and 32 pixels.
QIcon painted(const std::function<void(QPainter&)>& draw)
{
    QIcon icon;
    for (int size : {16, 32}) {
        QPixmap pixmap(size, size);
        // A new QPixmap holds undefined pixels, so it is cleared before the drawing, which covers
        // only part of it.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing, false);
        // At 32 pixels the scale is 2: a box at (3, 3) of 10 x 4 units covers pixels 6 to 26
        // across and 6 to 14 down.
        painter.scale(size / 16.0, size / 16.0);
        draw(painter);
        // Painting ends before the icon takes the pixmap; otherwise the painter would stay active
        // on it until the end of the loop body.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void box(QPainter& p, const QRectF& r)
{
    p.fillRect(r, kBox);
}

void guide(QPainter& p, QPointF from, QPointF to)
{
    // The width is in grid units and scales with the painter: one pixel at 16, two at 32.
    p.setPen(QPen(kGuide, 1.0));
    p.drawLine(from, to);
}

// Lines of text as bars, aligned as a text object aligns them.
QIcon textLines(Qt::Alignment alignment)
{
    return painted([alignment](QPainter& p) {
        const double widths[] = {12, 8, 12, 6};
        for (int i = 0; i < 4; ++i) {
            double left = 2;
            if (alignment & Qt::AlignRight)
                left = 14 - widths[i];
            else if (alignment & Qt::AlignHCenter)
                left = 8 - widths[i] / 2;
            // The bars start at 2.5, 6, 9.5 and 13, so the last ends at 15. The bar 8 wide runs
            // from 2 to 10 on the left, 4 to 12 centred and 6 to 14 on the right.
            p.fillRect(QRectF(left, 2.5 + i * 3.5, widths[i], 2), kInk);
        }
    });
}

} // namespace

// Long as a list is: one short drawing per picture, each read on its own.
QIcon designerIcon(DesignerIcon icon)
{
    switch (icon) {
    case DesignerIcon::Grid:
        return painted([](QPainter& p) {
            for (int x = 2; x <= 14; x += 3)
                for (int y = 2; y <= 14; y += 3)
                    p.fillRect(QRectF(x - 0.5, y - 0.5, 1.5, 1.5), kInk);
        });
    case DesignerIcon::AlignLeft:
        return painted([](QPainter& p) {
            box(p, QRectF(3, 3, 10, 4));
            box(p, QRectF(3, 9, 6, 4));
            guide(p, QPointF(2, 1), QPointF(2, 15));
        });
    case DesignerIcon::AlignRight:
        return painted([](QPainter& p) {
            box(p, QRectF(3, 3, 10, 4));
            box(p, QRectF(7, 9, 6, 4));
            guide(p, QPointF(14, 1), QPointF(14, 15));
        });
    case DesignerIcon::AlignTop:
        return painted([](QPainter& p) {
            box(p, QRectF(3, 3, 4, 10));
            box(p, QRectF(9, 3, 4, 6));
            guide(p, QPointF(1, 2), QPointF(15, 2));
        });
    case DesignerIcon::AlignBottom:
        return painted([](QPainter& p) {
            box(p, QRectF(3, 3, 4, 10));
            box(p, QRectF(9, 7, 4, 6));
            guide(p, QPointF(1, 14), QPointF(15, 14));
        });
    case DesignerIcon::CentreHorizontally:
        return painted([](QPainter& p) {
            box(p, QRectF(3, 3, 10, 4));
            box(p, QRectF(5, 9, 6, 4));
            guide(p, QPointF(8, 1), QPointF(8, 15));
        });
    case DesignerIcon::CentreVertically:
        return painted([](QPainter& p) {
            box(p, QRectF(3, 3, 4, 10));
            box(p, QRectF(9, 5, 4, 6));
            guide(p, QPointF(1, 8), QPointF(15, 8));
        });
    case DesignerIcon::DistributeHorizontally:
        return painted([](QPainter& p) {
            // Boxes 4 wide at 1, 6 and 11 leave equal gaps of 1 and end at 15, one unit from the
            // edge as at the start.
            for (int x : {1, 6, 11})
                box(p, QRectF(x, 4, 4, 8));
            guide(p, QPointF(1, 14), QPointF(15, 14));
        });
    case DesignerIcon::DistributeVertically:
        return painted([](QPainter& p) {
            for (int y : {1, 6, 11})
                box(p, QRectF(4, y, 8, 4));
            guide(p, QPointF(14, 1), QPointF(14, 15));
        });
    case DesignerIcon::SameWidth:
        return painted([](QPainter& p) {
            box(p, QRectF(3, 2, 10, 4));
            box(p, QRectF(3, 10, 10, 4));
            guide(p, QPointF(2, 8), QPointF(14, 8));
        });
    case DesignerIcon::SameHeight:
        return painted([](QPainter& p) {
            box(p, QRectF(2, 3, 4, 10));
            box(p, QRectF(10, 3, 4, 10));
            guide(p, QPointF(8, 2), QPointF(8, 14));
        });
    case DesignerIcon::Bold:
    case DesignerIcon::Italic: {
        const bool bold = icon == DesignerIcon::Bold;
        return painted([bold](QPainter& p) {
            QFont font(QStringLiteral("DejaVu Serif"));
            // A size in pixels is taken in grid units here, so the letter grows with the painter's
            // scale and does not depend on the screen's resolution.
            font.setPixelSize(14);
            font.setBold(bold);
            font.setItalic(!bold);
            p.setFont(font);
            p.setPen(kInk);
            p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter,
                       bold ? QStringLiteral("B") : QStringLiteral("I"));
        });
    }
    case DesignerIcon::TextLeft:
        return textLines(Qt::AlignLeft);
    case DesignerIcon::TextCentre:
        return textLines(Qt::AlignHCenter);
    case DesignerIcon::TextRight:
        return textLines(Qt::AlignRight);
    }
    // Reached only with a value outside the enumerators; the caller then gets a null icon. Without
    // a default label the compiler can warn when a new enumerator has no case.
    return {};
}

} // namespace kalvo::report::designer
