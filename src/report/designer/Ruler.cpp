/*
 * Paints a millimetre scale beside a graphics view and keeps it in step with that view. Positions
 * come from the view itself: pixelFor takes scene units as millimetres and maps them through the
 * viewport and the screen to the ruler's own pixels, so no zoom or offset is stored here.
 * paintEvent derives scale and visible range from that mapping, and scroll bar signals request the
 * repaints.
 */
#include "report/designer/Ruler.h"

#include <QGraphicsView>
#include <QPainter>
#include <QScrollBar>
#include <cmath>

namespace kalvo::report::designer {

namespace {
constexpr int kThickness = 20;
}

Ruler::Ruler(Qt::Orientation orientation, QGraphicsView* view, QWidget* parent)
    : QWidget(parent), m_orientation(orientation), m_view(view)
{
    QFont small = font();
    small.setPointSizeF(7);
    setFont(small);
    if (orientation == Qt::Horizontal)
        setFixedHeight(kThickness);
    else
        setFixedWidth(kThickness);
    const auto repaint = [this] { update(); };
    connect(view->horizontalScrollBar(), &QScrollBar::valueChanged, this, repaint);
    connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, repaint);
    // A zoom can change a bar's range while its value stays put, so valueChanged alone would miss
    // it.
    connect(view->horizontalScrollBar(), &QScrollBar::rangeChanged, this, repaint);
    connect(view->verticalScrollBar(), &QScrollBar::rangeChanged, this, repaint);
}

QSize Ruler::sizeHint() const
{
    return m_orientation == Qt::Horizontal ? QSize(200, kThickness) : QSize(kThickness, 200);
}

double Ruler::pixelFor(double mm) const
{
    const QPointF scene = m_orientation == Qt::Horizontal ? QPointF(mm, 0) : QPointF(0, mm);
    // mapFromScene rounds to whole pixels; paintEvent therefore measures over 10 mm, which spreads
    // the rounding over ten units.
    const QPoint viewport = m_view->mapFromScene(scene);
    const QPoint global = m_view->viewport()->mapToGlobal(viewport);
    const QPoint local = mapFromGlobal(global);
    return m_orientation == Qt::Horizontal ? local.x() : local.y();
}

void Ruler::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    painter.setPen(palette().windowText().color());
    const bool horizontal = m_orientation == Qt::Horizontal;
    const int length = horizontal ? width() : height();
    // The millimetres the ruler spans.
    const double perMm = std::abs(pixelFor(10) - pixelFor(0)) / 10.0;
    if (perMm <= 0)
        return;
    double from = 0;
    double to = 0;
    {
        // The millimetres at the ruler's two ends: with 0 mm at pixel 40, 2 pixels per mm and a
        // length of 200, a is -20 and b is 80.
        const double a = (0 - pixelFor(0)) / perMm;
        const double b = (length - pixelFor(0)) / perMm;
        from = std::floor(std::min(a, b));
        to = std::ceil(std::max(a, b));
    }
    // Ticks no closer than 4 pixels.
    const int step = perMm >= 4 ? 1 : perMm * 5 >= 4 ? 5 : 10;
    // Keeps numbers at least 24 pixels apart down to 0.48 pixels per mm: at 0.5, 10 mm is only 5
    // pixels but 50 mm is 25, so every 50 is labelled.
    const int labelEvery = perMm * 10 >= 24 ? 10 : perMm * 50 >= 24 ? 50 : 100;
    // Starts on a multiple of step, or the modulo tests below would miss their marks: with step 5,
    // 7 becomes 5 and -7 becomes -5.
    for (long mm = long(from) - long(from) % step; mm <= long(to); mm += step) {
        const double p = pixelFor(double(mm));
        const int tick = mm % 10 == 0 ? kThickness / 2 : mm % 5 == 0 ? kThickness / 3
                                                                      : kThickness / 5;
        if (horizontal)
            painter.drawLine(QPointF(p, kThickness - tick), QPointF(p, kThickness));
        else
            painter.drawLine(QPointF(kThickness - tick, p), QPointF(kThickness, p));
        if (mm % labelEvery == 0) {
            const QString label = QString::number(mm);
            if (horizontal) {
                painter.drawText(QPointF(p + 2, 9), label);
            } else {
                painter.save();
                // The origin moves to the label's start before turning, so the number reads
                // upwards; restore undoes both for the next tick.
                painter.translate(9, p - 2);
                painter.rotate(-90);
                painter.drawText(QPointF(0, 0), label);
                painter.restore();
            }
        }
    }
    painter.drawLine(horizontal ? QLineF(0, kThickness - 0.5, width(), kThickness - 0.5)
                                : QLineF(kThickness - 0.5, 0, kThickness - 0.5, height()));
}

} // namespace kalvo::report::designer
