#pragma once

#include <QWidget>

class QGraphicsView;

namespace kalvo::report::designer {

// A ruler in millimetres along the top or the left of the design page: 0 at the paper's
// edge, a tick every millimetre (as the zoom allows), numbers every 10 mm. It follows the
// view's zoom and scrolling.
class Ruler : public QWidget
{
    Q_OBJECT
public:
    Ruler(Qt::Orientation orientation, QGraphicsView* view, QWidget* parent = nullptr);
    QSize sizeHint() const override;

    // Where the ruler says a millimetre is, in its own pixels: for tests.
    double pixelFor(double mm) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::Orientation m_orientation;
    QGraphicsView* m_view;
};

} // namespace kalvo::report::designer
