// Moving, aligning, spacing and sizing the selection: each a single edit of the document,
// one undo step.

#include "report/designer/DesignScene.h"

#include <QRectF>
#include <functional>

namespace kalvo::report::designer {

// Changes the place or size of the selected objects as one edit: every method collects new
// rectangles in a map keyed by object id and passes the map to setGeometries in one call. An
// object's stored geometry counts from its band's top-left corner. Moving and copying a size work
// on that directly, while aligning and spacing go through page coordinates (objectRect) and take
// the band's origin off again before writing. Where objects are matched to another, the first of
// selectedObjectIds is the model and stays unchanged.
void DesignScene::nudgeSelection(double dx, double dy, bool resize)
{
    QHash<ItemId, QRectF> geometry;
    for (ItemId id : selectedIds()) {
        const ReportObject* object = m_document.object(id);
        // A selected band has no object under its id and is passed over; with only a band selected
        // the map stays empty and no edit is made.
        if (!object)
            continue;
        QRectF r = object->geometry;
        if (resize) {
            // Shrinking stops at zero: a 5 mm width with dx = -8 becomes 0, not -3, which would be
            // an inverted rectangle.
            r.setWidth(qMax(0.0, r.width() + dx));
            r.setHeight(qMax(0.0, r.height() + dy));
        } else {
            r.translate(dx, dy);
        }
        geometry.insert(id, r);
    }
    if (!geometry.isEmpty())
        m_document.setGeometries(geometry, resize ? tr("Size") : tr("Move"));
}

void DesignScene::alignSelection(Edge edge)
{
    const QList<ItemId> ids = selectedObjectIds();
    if (ids.size() < 2)
        return;
    // Page coordinates, so that objects on different bands line up on the page.
    const QRectF first = objectRect(ids.first());
    QHash<ItemId, QRectF> geometry;
    for (ItemId id : ids.mid(1)) {
        // The move calls below shift the rectangle and keep its size: to meet a right edge at 80,
        // an object 30 wide gets its left at 50.
        QRectF r = objectRect(id);
        switch (edge) {
        case Edge::Left:
            r.moveLeft(first.left());
            break;
        case Edge::Right:
            r.moveRight(first.right());
            break;
        case Edge::Top:
            r.moveTop(first.top());
            break;
        case Edge::Bottom:
            r.moveBottom(first.bottom());
            break;
        case Edge::HorizontalCentre:
            r.moveCenter(QPointF(first.center().x(), r.center().y()));
            break;
        case Edge::VerticalCentre:
            r.moveCenter(QPointF(r.center().x(), first.center().y()));
            break;
        }
        // Back from page to band coordinates: a left of 50 on the page, on a band starting at 10,
        // is stored as 40.
        const QPointF origin = bandRect(m_document.bandOf(id)).topLeft();
        geometry.insert(id, r.translated(-origin));
    }
    m_document.setGeometries(geometry, tr("Align"), false);
}

namespace {

// The geometry of objects on the page, put back on their bands.
QHash<ItemId, QRectF> onBands(const QHash<ItemId, QRectF>& onPage, const ReportDocument& document,
                              const std::function<QRectF(ItemId)>& bandRect)
{
    QHash<ItemId, QRectF> geometry;
    for (auto it = onPage.begin(); it != onPage.end(); ++it)
        geometry.insert(it.key(),
                        it.value().translated(-bandRect(document.bandOf(it.key())).topLeft()));
    return geometry;
}

} // namespace

// Keeps the order of selectedIds, on which aligning and sizing rely to find their model.
QList<ItemId> DesignScene::selectedObjectIds() const
{
    QList<ItemId> ids;
    for (ItemId id : selectedIds()) {
        if (m_document.object(id))
            ids.append(id);
    }
    return ids;
}

void DesignScene::distributeSelection(Qt::Orientation orientation)
{
    QList<std::pair<ItemId, QRectF>> objects;
    for (ItemId id : selectedObjectIds())
        objects.append({id, objectRect(id)});
    if (objects.size() < 3)
        return;
    // Page coordinates, so that objects on different bands space out on the page.
    const bool across = orientation == Qt::Horizontal;
    const auto start = [across](const QRectF& r) { return across ? r.left() : r.top(); };
    const auto length = [across](const QRectF& r) { return across ? r.width() : r.height(); };
    // Stable, so objects that start at the same place keep their selection order.
    std::stable_sort(objects.begin(), objects.end(), [&](const auto& a, const auto& b) {
        return start(a.second) < start(b.second);
    });
    const QRectF& first = objects.first().second;
    const QRectF& last = objects.last().second;
    double taken = 0;
    for (const auto& [id, r] : objects)
        taken += length(r);
    // May be negative, and then the objects overlap evenly. Example: widths 10, 20 and 10 between
    // 0 and 100 leave 60, so the gap is 30 and the middle object starts at 40.
    const double gap = (start(last) + length(last) - start(first) - taken) / (objects.size() - 1);
    QHash<ItemId, QRectF> onPage;
    double at = start(first) + length(first) + gap;
    for (int i = 1; i + 1 < int(objects.size()); ++i) {
        QRectF r = objects[i].second;
        // Only the written position is rounded; at keeps the exact value, so rounding errors do
        // not add up along the row.
        const double to = snapToGrid(at, kFreeStepMm);
        across ? r.moveLeft(to) : r.moveTop(to);
        onPage.insert(objects[i].first, r);
        at += length(r) + gap;
    }
    m_document.setGeometries(
        onBands(onPage, m_document, [this](ItemId band) { return bandRect(band); }),
        tr("Distribute"), false);
}

void DesignScene::sizeSelection(Qt::Orientation dimension)
{
    const QList<ItemId> ids = selectedObjectIds();
    if (ids.size() < 2)
        return;
    // No null test is needed, as selectedObjectIds returns only ids that have an object. Band
    // coordinates will do here because no position changes.
    const QRectF first = m_document.object(ids.first())->geometry;
    QHash<ItemId, QRectF> geometry;
    for (ItemId id : ids.mid(1)) {
        QRectF r = m_document.object(id)->geometry;
        if (dimension == Qt::Horizontal)
            r.setWidth(first.width());
        else
            r.setHeight(first.height());
        geometry.insert(id, r);
    }
    m_document.setGeometries(geometry, tr("Size"), false);
}

} // namespace kalvo::report::designer
