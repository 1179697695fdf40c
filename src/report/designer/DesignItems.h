#pragma once

#include "report/Model.h"
#include "report/Prepared.h"
#include "report/ReportDocument.h"

#include <QGraphicsItem>
#include <QImage>

namespace kalvo::report::designer {

class DesignScene;

// The band tags left of the paper, in millimetres.
inline constexpr double kCaptionWidthMm = 42.0;

// The paper of the page shown: white, with its margins and the grid.
class PageItem : public QGraphicsItem
{
public:
    explicit PageItem(const Page& page);
    QRectF boundingRect() const override;
    void setHeight(double height);
    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override;

private:
    Page m_page;
    double m_height = 0;
};

// A band where it prints, tinted by its kind, with its name on a tag left of the paper.
class BandItem : public QGraphicsItem
{
public:
    BandItem(ItemId id, const Band& band, const QRectF& rect);
    ItemId id() const { return m_id; }
    QRectF pageRect() const { return m_rect; }
    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*) override;

private:
    ItemId m_id;
    Band m_band;
    QRectF m_rect;
};

// An object drawn by the engine's own routine, moved and sized with the mouse: a drag moves
// the selection, one of eight handles sizes it; both snap against the band and end in
// DesignScene::finishGesture().
class ObjectItem : public QGraphicsItem
{
public:
    ObjectItem(DesignScene& scene, ItemId id, const ReportObject& object, QPointF bandOrigin);

    ItemId id() const { return m_id; }
    QSizeF size() const { return m_size; }
    QRectF pageRect() const { return QRectF(pos(), m_size); }
    void setObject(const ReportObject& object, QPointF bandOrigin);

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*) override;

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void hoverMoveEvent(QGraphicsSceneHoverEvent* event) override;

private:
    // Eight handles: the corners and the middles of the edges, top row first.
    QList<QRectF> handles() const;
    int handleAt(QPointF local) const;

    DesignScene& m_scene;
    ItemId m_id;
    ReportObject m_object;
    QPointF m_origin;
    QSizeF m_size;
    QList<PreparedItem> m_items;
    QImage m_picture;
    bool m_settingPos = false;
    int m_handle = -1;
    QRectF m_pressRect;
};

} // namespace kalvo::report::designer
