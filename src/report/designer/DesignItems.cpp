#include "report/designer/DesignItems.h"

#include "report/BandLayout.h"
#include "report/Render.h"
#include "report/designer/DesignScene.h"

#include <QCursor>
#include <QFontMetricsF>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QPaintDevice>
#include <QPainter>
#include <QStyleOptionGraphicsItem>

namespace kalvo::report::designer {

namespace {

constexpr double kHandleMm = 1.2;
constexpr double kPickMm = 1.0; // how far from a line a click still picks it

// Page coordinates are millimetres; the engine's routine draws in device units of the
// painter's device. Scaled back so that both meet.
void drawItems(QPainter& painter, const QList<PreparedItem>& items)
{
    const QPaintDevice* device = painter.device();
    if (!device)
        return;
    painter.save();
    painter.scale(25.4 / device->logicalDpiX(), 25.4 / device->logicalDpiY());
    renderItems(painter, items);
    painter.restore();
}

QColor bandTint(BandKind kind)
{
    switch (kind) {
    case BandKind::ReportTitle:
    case BandKind::ReportSummary:
        return QColor(0xE8, 0xF0, 0xFA);
    case BandKind::PageHeader:
    case BandKind::PageFooter:
        return QColor(0xEE, 0xEE, 0xEE);
    case BandKind::GroupHeader:
    case BandKind::GroupFooter:
        return QColor(0xEA, 0xF6, 0xE8);
    case BandKind::MasterData:
        return QColor(0xFD, 0xF5, 0xE2);
    }
    return Qt::white;
}

QString bandCaption(const Band& band)
{
    QString caption = bandKindTitle(band.kind);
    caption += QStringLiteral(": ") + band.name;
    if (band.kind == BandKind::GroupHeader && !band.condition.isEmpty())
        caption += QStringLiteral("  [") + band.condition + u']';
    if (band.kind == BandKind::MasterData && !band.dataset.isEmpty())
        caption += QStringLiteral("  (") + band.dataset + u')';
    return caption;
}

// Whether the scene an item is on shows its grid.
bool gridShown(const QGraphicsItem& item)
{
    const auto* scene = qobject_cast<const DesignScene*>(item.scene());
    return scene && scene->snapsToGrid();
}

// The snap grid over area (item coordinates, its top-left corner on the grid), as far as it
// is exposed: a faint dot every millimetre where the zoom leaves room between them, a
// stronger one every 5 mm.
void drawGrid(QPainter& painter, const QRectF& area, const QRectF& exposed)
{
    const double pixelsPerMm =
        QStyleOptionGraphicsItem::levelOfDetailFromTransform(painter.worldTransform());
    const QRectF shown = area.intersected(exposed);
    if (shown.isEmpty() || pixelsPerMm <= 0)
        return;
    const int step = pixelsPerMm * kGridMm >= 5 ? 1 : 5;
    QList<QPointF> fine;
    QList<QPointF> coarse;
    const int firstX = int(std::ceil((shown.left() - area.left()) / kGridMm));
    const int lastX = int(std::floor((shown.right() - area.left()) / kGridMm));
    const int firstY = int(std::ceil((shown.top() - area.top()) / kGridMm));
    const int lastY = int(std::floor((shown.bottom() - area.top()) / kGridMm));
    for (int i = firstX; i <= lastX; ++i) {
        if (i % step != 0)
            continue;
        for (int j = firstY; j <= lastY; ++j) {
            if (j % step != 0)
                continue;
            const QPointF p(area.left() + i * kGridMm, area.top() + j * kGridMm);
            (i % 5 == 0 && j % 5 == 0 ? coarse : fine).append(p);
        }
    }
    painter.save();
    painter.setPen(QPen(QColor(0, 0, 0, 60), 0));
    painter.drawPoints(fine.constData(), int(fine.size()));
    painter.setPen(QPen(QColor(0, 0, 0, 130), 0));
    painter.drawPoints(coarse.constData(), int(coarse.size()));
    painter.restore();
}

} // namespace

PageItem::PageItem(const Page& page) : m_page(page)
{
    setZValue(-2);
    setFlag(ItemUsesExtendedStyleOption);
}

QRectF PageItem::boundingRect() const
{
    return QRectF(0, 0, m_page.width, m_height).adjusted(0, 0, 1.5, 1.5);
}

void PageItem::setHeight(double height)
{
    prepareGeometryChange();
    m_height = height;
}

void PageItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*)
{
    const QRectF paper(0, 0, m_page.width, m_height);
    painter->fillRect(paper.translated(1, 1), QColor(0, 0, 0, 60));
    painter->fillRect(paper, Qt::white);
    const Margins& m = m_page.margins;
    const QRectF content = paper.adjusted(m.left, m.top, -m.right, -m.bottom);
    // The bands draw the grid as it lies for their objects; here it shows on a page with
    // room left below them.
    if (gridShown(*this))
        drawGrid(*painter, content, option->exposedRect);
    QPen margin(QColor(0x9A, 0xB4, 0xD8), 0, Qt::DashLine);
    painter->setPen(margin);
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(content);
}

BandItem::BandItem(ItemId id, const Band& band, const QRectF& rect)
    : m_id(id), m_band(band), m_rect(rect)
{
    setFlags(ItemIsSelectable | ItemUsesExtendedStyleOption);
    setZValue(-1);
    setPos(rect.topLeft());
}

QRectF BandItem::boundingRect() const
{
    return QRectF(-m_rect.left() - kCaptionWidthMm, 0,
                  m_rect.width() + m_rect.left() + kCaptionWidthMm, m_rect.height());
}

QPainterPath BandItem::shape() const
{
    QPainterPath path;
    path.addRect(QRectF(QPointF(), m_rect.size()));
    path.addRect(QRectF(-m_rect.left() - kCaptionWidthMm, 0, kCaptionWidthMm - 1,
                        qMax(3.5, qMin(m_rect.height(), 7.0))));
    return path;
}

void BandItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*)
{
    const QRectF r(QPointF(), m_rect.size());
    // Two thirds of the tint over the white paper, opaque: the page's own grid dots, which
    // need not lie on this band's grid, do not show through.
    const QColor full = bandTint(m_band.kind);
    const auto blend = [](int c) { return (c * 2 + 255) / 3; };
    painter->fillRect(r, QColor(blend(full.red()), blend(full.green()), blend(full.blue())));
    if (gridShown(*this))
        drawGrid(*painter, r, option->exposedRect);
    painter->setPen(QPen(QColor(0x80, 0x80, 0x80), 0, Qt::DotLine));
    painter->drawLine(r.bottomLeft(), r.bottomRight());
    // The band's name on a tag left of the paper, so that it hides nothing of the page.
    QFont font = toQFont(FontSpec{QStringLiteral("Arial"), 5, false, false, false});
    font.setPointSizeF(5 * 25.4 / 72.0); // points to millimetres: the scene is in mm
    painter->setFont(font);
    const QRectF tag(-m_rect.left() - kCaptionWidthMm, 0, kCaptionWidthMm - 1,
                     qMax(3.5, qMin(r.height(), 7.0)));
    QColor tagColour = bandTint(m_band.kind).darker(112);
    painter->fillRect(tag, tagColour);
    painter->setPen(QColor(0x30, 0x30, 0x30));
    painter->drawText(tag.adjusted(0.8, 0, -0.8, 0), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetricsF(font).elidedText(bandCaption(m_band), Qt::ElideRight,
                                                     (tag.width() - 1.6) * 1.0));
    if (option->state & QStyle::State_Selected) {
        painter->setPen(QPen(QColor(0x20, 0x60, 0xC0), 0, Qt::DashLine));
        painter->drawRect(r);
    }
}

ObjectItem::ObjectItem(DesignScene& scene, ItemId id, const ReportObject& object,
                       QPointF bandOrigin)
    : m_scene(scene), m_id(id)
{
    setFlags(ItemIsSelectable | ItemIsMovable | ItemSendsGeometryChanges);
    setAcceptHoverEvents(true);
    setObject(object, bandOrigin);
}

void ObjectItem::setObject(const ReportObject& object, QPointF bandOrigin)
{
    prepareGeometryChange();
    m_object = object;
    m_origin = bandOrigin;
    m_size = object.geometry.size();
    // Decoded once here; a resize draws it scaled until the new size is committed.
    m_picture = {};
    if (const auto* p = std::get_if<PictureObject>(&object.content))
        m_picture = designPicture(p->data, m_size);
    m_items = designItems(object, QRectF(QPointF(), m_size), &m_picture);
    m_settingPos = true;
    setPos(bandOrigin + object.geometry.topLeft());
    m_settingPos = false;
    update();
}

QRectF ObjectItem::boundingRect() const
{
    return QRectF(QPointF(), m_size)
        .normalized()
        .adjusted(-kHandleMm, -kHandleMm, kHandleMm, kHandleMm);
}

QPainterPath ObjectItem::shape() const
{
    QPainterPath path;
    QRectF r = QRectF(QPointF(), m_size).normalized();
    if (isSelected())
        r.adjust(-kHandleMm, -kHandleMm, kHandleMm, kHandleMm);
    else if (r.width() < 2 * kPickMm || r.height() < 2 * kPickMm)
        r.adjust(-kPickMm, -kPickMm, kPickMm, kPickMm);
    path.addRect(r);
    return path;
}

void ObjectItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*)
{
    const QRectF r(QPointF(), m_size);
    if (m_object.content.index() == 0) {
        // The template's text, expressions and all, is often longer than what prints:
        // it stays inside its box.
        painter->save();
        painter->setClipRect(r);
        drawItems(*painter, m_items);
        painter->restore();
    } else {
        drawItems(*painter, m_items);
    }
    // A text object without a frame still shows where it is.
    if (m_object.content.index() == 0) {
        painter->setPen(QPen(QColor(0xB0, 0xB0, 0xB0), 0, Qt::DotLine));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(r);
    }
    if (option->state & QStyle::State_Selected) {
        painter->setPen(QPen(QColor(0x20, 0x60, 0xC0), 0));
        painter->setBrush(QColor(0x20, 0x60, 0xC0));
        for (const QRectF& h : handles())
            painter->drawRect(h);
    }
}

QVariant ObjectItem::itemChange(GraphicsItemChange change, const QVariant& value)
{
    if (change == ItemPositionChange && !m_settingPos) {
        // Snapped against the band the object sits on.
        const QPointF p = value.toPointF() - m_origin;
        return m_origin + QPointF(m_scene.snap(p.x()), m_scene.snap(p.y()));
    }
    return QGraphicsItem::itemChange(change, value);
}

void ObjectItem::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    // A click that adds to the selection or takes out of it never sizes.
    const bool toggling = event->modifiers() & Qt::ControlModifier;
    m_handle = isSelected() && !toggling ? handleAt(event->pos()) : -1;
    if (m_handle >= 0 && event->button() == Qt::LeftButton) {
        m_pressRect = QRectF(pos(), m_size);
        event->accept();
        return;
    }
    QGraphicsItem::mousePressEvent(event);
}

void ObjectItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    if (m_handle < 0) {
        QGraphicsItem::mouseMoveEvent(event);
        return;
    }
    // The handle's edges follow the pointer, snapped against the band.
    QRectF r = m_pressRect;
    const QPointF p = event->scenePos() - m_origin;
    const double x = m_scene.snap(p.x()) + m_origin.x();
    const double y = m_scene.snap(p.y()) + m_origin.y();
    const int h = m_handle;
    if (h == 0 || h == 3 || h == 5)
        r.setLeft(qMin(x, r.right()));
    if (h == 2 || h == 4 || h == 7)
        r.setRight(qMax(x, r.left()));
    if (h == 0 || h == 1 || h == 2)
        r.setTop(qMin(y, r.bottom()));
    if (h == 5 || h == 6 || h == 7)
        r.setBottom(qMax(y, r.top()));
    prepareGeometryChange();
    m_settingPos = true;
    setPos(r.topLeft());
    m_settingPos = false;
    m_size = r.size();
    m_items = designItems(m_object, QRectF(QPointF(), m_size), &m_picture);
    update();
    event->accept();
}

void ObjectItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    if (m_handle < 0)
        QGraphicsItem::mouseReleaseEvent(event);
    m_handle = -1;
    m_scene.finishGesture();
}

void ObjectItem::hoverMoveEvent(QGraphicsSceneHoverEvent* event)
{
    static const Qt::CursorShape shapes[] = {
        Qt::SizeFDiagCursor, Qt::SizeVerCursor,   Qt::SizeBDiagCursor, Qt::SizeHorCursor,
        Qt::SizeHorCursor,   Qt::SizeBDiagCursor, Qt::SizeVerCursor,   Qt::SizeFDiagCursor};
    const int h = isSelected() ? handleAt(event->pos()) : -1;
    setCursor(h >= 0 ? shapes[h] : Qt::SizeAllCursor);
}

QList<QRectF> ObjectItem::handles() const
{
    const QRectF r(QPointF(), m_size);
    const double s = kHandleMm;
    const QList<QPointF> centres{r.topLeft(),
                                 QPointF(r.center().x(), r.top()),
                                 r.topRight(),
                                 QPointF(r.left(), r.center().y()),
                                 QPointF(r.right(), r.center().y()),
                                 r.bottomLeft(),
                                 QPointF(r.center().x(), r.bottom()),
                                 r.bottomRight()};
    QList<QRectF> out;
    for (const QPointF& c : centres)
        out.append(QRectF(c.x() - s / 2, c.y() - s / 2, s, s));
    return out;
}

int ObjectItem::handleAt(QPointF local) const
{
    const QList<QRectF> all = handles();
    for (int i = 0; i < int(all.size()); ++i) {
        if (all[i].adjusted(-0.3, -0.3, 0.3, 0.3).contains(local))
            return i;
    }
    return -1;
}

} // namespace kalvo::report::designer
