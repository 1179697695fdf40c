/*
 * Shows one page of a report document as graphics items and turns mouse, keyboard and drop input
 * into document edits. The document is the single source of truth: an edit goes to it, its changed
 * signal comes back to documentChanged(), and the items are then updated in place or rebuilt.
 * Items are therefore short-lived, and code that spans an edit holds ItemIds, with 0 meaning none.
 * Two flags steer this loop: m_rebuilding silences the selection handler while items or selection
 * are being replaced, and m_committingGesture marks changes that the scene's own mouse gesture
 * causes.
 */
#include "report/designer/DesignScene.h"

#include "report/BandLayout.h"
#include "report/Prepared.h"
#include "report/Render.h"
#include "report/designer/DesignItems.h"

#include <QCursor>
#include <QFontMetricsF>
#include <QGraphicsItem>
#include <QGraphicsSceneDragDropEvent>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPaintDevice>
#include <QPainter>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QStyleOptionGraphicsItem>
#include <QUndoStack>
#include <cmath>

namespace kalvo::report::designer {

QString bandKindTitle(BandKind kind)
{
    switch (kind) {
    case BandKind::ReportTitle:
        return QObject::tr("Report Title");
    case BandKind::PageHeader:
        return QObject::tr("Page Header");
    case BandKind::GroupHeader:
        return QObject::tr("Group Header");
    case BandKind::MasterData:
        return QObject::tr("Master Data");
    case BandKind::GroupFooter:
        return QObject::tr("Group Footer");
    case BandKind::ReportSummary:
        return QObject::tr("Report Summary");
    case BandKind::PageFooter:
        return QObject::tr("Page Footer");
    }
    return QObject::tr("Band");
}

// Collects the names of bands and objects across all pages in one set, so a name found free is
// unique in the whole report. They are stored in lower case, the form freeName() looks up.
QSet<QString> takenNames(const ReportDefinition& report)
{
    QSet<QString> taken;
    for (const Page& page : report.pages)
        for (const Band& band : page.bands) {
            taken.insert(band.name.toLower());
            for (const ReportObject& object : band.objects)
                taken.insert(object.name.toLower());
        }
    return taken;
}

// Expects the taken names in lower case. Counting starts at 1 and fills gaps: with "memo1" and
// "memo3" taken, the prefix "Memo" gives "Memo2".
QString freeName(const QString& prefix, const QSet<QString>& taken)
{
    for (int n = 1;; ++n) {
        const QString name = prefix + QString::number(n);
        if (!taken.contains(name.toLower()))
            return name;
    }
}

// Rounds to the nearest multiple of the grid, then to two decimals to drop binary noise: with a
// grid of 0.1, 0.31 becomes 3 steps, which multiply to 0.30000000000000004, and the second
// rounding makes that 0.3. A grid of zero or less returns the value unchanged, which also avoids
// dividing by zero.
double snapToGrid(double mm, double grid)
{
    if (grid <= 0)
        return mm;
    return std::round(std::round(mm / grid) * grid * 100.0) / 100.0;
}

namespace {

QString namePrefix(const ReportObject& object)
{
    // The numbers are positions in the variant that content holds, so reordering its types changes
    // which prefix an object gets.
    switch (object.content.index()) {
    case 0:
        return QStringLiteral("Memo");
    case 1:
        return QStringLiteral("Line");
    case 2:
        return QStringLiteral("Shape");
    default:
        return QStringLiteral("Picture");
    }
}

} // namespace

DesignScene::DesignScene(ReportDocument& document, QObject* parent)
    : QGraphicsScene(parent), m_document(document)
{
    connect(&m_document, &ReportDocument::changed, this, &DesignScene::documentChanged);
    connect(this, &QGraphicsScene::selectionChanged, this, [this] {
        // Clearing and reselecting items in code fires this signal too, at times when the maps may
        // point to deleted items. The functions that set the flag emit selectionIdsChanged()
        // themselves, once, when they are done.
        if (m_rebuilding)
            return;
        keepBandsApartFromObjects();
        emit selectionIdsChanged();
    });
    setBackgroundBrush(QColor(0x9C, 0xA3, 0xAB));
    rebuild();
}

// The flag keeps the selection handler from walking m_objects and m_bands while clear() deletes
// the items they point to.
DesignScene::~DesignScene()
{
    // Items go before the maps that name them.
    m_rebuilding = true;
    clear();
}

void DesignScene::setSnapToGrid(bool on)
{
    m_snapToGrid = on;
    // A repaint is enough: the items ask the scene whether to draw the grid each time they paint,
    // and existing positions are not moved onto it.
    update();
}

// With the grid off, positions still go to a step, kFreeStepMm, instead of keeping arbitrary
// fractions.
double DesignScene::snap(double mm) const
{
    return snapToGrid(mm, m_snapToGrid ? kGridMm : kFreeStepMm);
}

// Selected ids of the page left behind have no item on the new one, so rebuild() drops them from
// the selection.
void DesignScene::showPage(int page)
{
    m_page = page;
    rebuild();
}

void DesignScene::documentChanged(const DocumentChange& change)
{
    // A change from elsewhere (an undo, a key, the property editor) ends a mouse gesture
    // under way: the gesture began on what was there before, and the change stands. The
    // gesture's items go back to where the document has them.
    if (!m_committingGesture) {
        // The grab is released before the rebuild deletes the grabbing item. The rebuild reads
        // everything from the document, so there is nothing left to update afterwards.
        if (QGraphicsItem* grabber = mouseGrabberItem()) {
            grabber->ungrabMouse();
            rebuild();
            return;
        }
    }
    // Only a change confined to objects on the shown page can be applied in place. An id without
    // an object item here, such as that of a band, forces a rebuild. A change that lists no items
    // and has neither flag set does nothing.
    bool onlyObjects = !change.structure && !change.reset;
    for (ItemId id : change.items) {
        if (!m_objects.contains(id))
            onlyObjects = false;
    }
    if (!onlyObjects) {
        rebuild();
        return;
    }
    // Each id is known to be in m_objects at this point, so the lookup cannot insert a null entry.
    // Updating in place keeps the item, and with it its selection.
    for (ItemId id : change.items) {
        const auto path = m_document.find(id);
        const ItemId band = m_document.bandOf(id);
        if (path && m_bands.contains(band))
            m_objects[id]->setObject(*m_document.object(id), m_bands[band]->pageRect().topLeft());
    }
}

void DesignScene::rebuild()
{
    // Must be read before clear(), which deletes the items that carry the selection. It is
    // restored by id at the end, and ids that no longer have an item are passed over.
    const QList<ItemId> selected = selectedIds();
    m_rebuilding = true;
    clear();
    m_objects.clear();
    m_bands.clear();
    const ReportDefinition& definition = m_document.definition();
    // A page index outside the report leaves the scene empty.
    if (m_page >= 0 && m_page < definition.pages.size()) {
        const Page& page = definition.pages[m_page];
        auto* paper = new PageItem(page);
        addItem(paper);
        // A continuous page has no fixed height: it starts at the top margin and grows with its
        // bands. With margins of 5 and one band from 5 to 45, the paper ends at 50. A fixed page
        // keeps its height unless a band reaches below it, and then the paper is drawn longer.
        double bottom = page.continuous ? page.margins.top : page.height;
        const double left = page.margins.left;
        // Margins wider than the page would give a negative width, so it stops at zero.
        const double width = qMax(0.0, page.width - page.margins.left - page.margins.right);
        for (const BandPlacement& placed : designPlacement(page)) {
            const ItemId bandId = m_document.bandId(m_page, placed.band);
            const Band& band = page.bands[placed.band];
            const QRectF rect(left, placed.top, width, placed.height);
            auto* bandItem = new BandItem(bandId, band, rect);
            addItem(bandItem);
            m_bands.insert(bandId, bandItem);
            for (int o = 0; o < int(band.objects.size()); ++o) {
                const ItemId objectId = m_document.objectId(m_page, placed.band, o);
                // Objects are placed relative to the top-left corner of their band, which is
                // passed along as the origin for snapping.
                auto* item = new ObjectItem(*this, objectId, band.objects[o], rect.topLeft());
                addItem(item);
                m_objects.insert(objectId, item);
            }
            bottom = qMax(bottom, rect.bottom() + (page.continuous ? page.margins.bottom : 0));
        }
        // The height is known only now, after the last band is placed, though the paper item was
        // added first.
        paper->setHeight(bottom);
        // Leaves room for the band tags on the left and a rim around the paper. For a page 210
        // wide the scene runs from 42 + 4 left of the paper to 8 right of it, that is from -46 to
        // 218.
        setSceneRect(
            QRectF(-kCaptionWidthMm - 4, -8, page.width + kCaptionWidthMm + 12, bottom + 16));
    }
    for (ItemId id : selected) {
        if (QGraphicsItem* item = m_objects.value(id))
            item->setSelected(true);
        else if (QGraphicsItem* band = m_bands.value(id))
            band->setSelected(true);
    }
    m_rebuilding = false;
    emit selectionIdsChanged();
}

// Bands and objects are never left selected together by the user: as soon as one object is
// selected, the bands lose their selection. A selection of bands alone is left as it is.
void DesignScene::keepBandsApartFromObjects()
{
    const bool objects = std::any_of(m_objects.begin(), m_objects.end(),
                                     [](const ObjectItem* item) { return item->isSelected(); });
    if (!objects)
        return;
    // Deselecting a band fires selectionChanged again; the flag stops the handler from re-entering
    // this function for each band.
    const QScopedValueRollback rebuilding(m_rebuilding, true);
    for (BandItem* band : std::as_const(m_bands))
        band->setSelected(false);
}

QList<ItemId> DesignScene::selectedIds() const
{
    QList<ItemId> ids;
    // In the order they stand in the report, so that "the first selected" is stable.
    for (auto it = m_bands.begin(); it != m_bands.end(); ++it) {
        if (it.value()->isSelected())
            ids.append(it.key());
    }
    for (auto it = m_objects.begin(); it != m_objects.end(); ++it) {
        if (it.value()->isSelected())
            ids.append(it.key());
    }
    // Sorts by page, then band, then object. Ids that the document no longer knows are compared by
    // value instead.
    std::sort(ids.begin(), ids.end(), [this](ItemId a, ItemId b) {
        const auto pa = m_document.find(a);
        const auto pb = m_document.find(b);
        if (!pa || !pb)
            return a < b;
        return std::tie(pa->page, pa->band, pa->object) < std::tie(pb->page, pb->band, pb->object);
    });
    return ids;
}

// Replaces the selection and reports it in one signal, however many items change. Ids that are not
// on the shown page are ignored.
void DesignScene::selectIds(const QList<ItemId>& ids)
{
    m_rebuilding = true;
    clearSelection();
    for (ItemId id : ids) {
        if (QGraphicsItem* item = m_objects.value(id))
            item->setSelected(true);
        else if (QGraphicsItem* band = m_bands.value(id))
            band->setSelected(true);
    }
    m_rebuilding = false;
    emit selectionIdsChanged();
}

// In page coordinates, millimetres; an empty rectangle if the band is not on the shown page.
QRectF DesignScene::bandRect(ItemId band) const
{
    const BandItem* item = m_bands.value(band);
    return item ? item->pageRect() : QRectF();
}

// Only the height on the page counts, so a point beside the paper also finds a band. Returns 0
// where there is none.
ItemId DesignScene::bandAt(QPointF point) const
{
    for (auto it = m_bands.begin(); it != m_bands.end(); ++it) {
        const QRectF r = it.value()->pageRect();
        // A band's own top edge belongs to it, its bottom edge to the band below.
        if (point.y() >= r.top() && point.y() < r.bottom())
            return it.key();
    }
    return 0;
}

// Taken from the item, not the document, so during a drag it gives the place under the pointer,
// not yet committed.
QRectF DesignScene::objectRect(ItemId object) const
{
    const ObjectItem* item = m_objects.value(object);
    return item ? item->pageRect() : QRectF();
}

// Commits what the mouse did, by comparing every item with the geometry the document holds.
// Changed objects are sorted into those that stay in their band and those whose top-left corner
// now lies in another. A plain click changes nothing and ends without touching the undo stack.
void DesignScene::finishGesture()
{
    QHash<ItemId, QRectF> stay;
    struct Move
    {
        ItemId object;
        ItemId band;
        QRectF geometry;
    };
    // Collected first and applied after the loop: committing one can rebuild the scene, which
    // empties the map being walked here.
    QList<Move> moves;
    for (auto it = m_objects.begin(); it != m_objects.end(); ++it) {
        const ItemId id = it.key();
        const ReportObject* object = m_document.object(id);
        const ItemId home = m_document.bandOf(id);
        if (!object || !m_bands.contains(home))
            continue;
        const QPointF origin = m_bands[home]->pageRect().topLeft();
        const QRectF now = it.value()->pageRect();
        if (now == object->geometry.translated(origin))
            continue;
        // Dropped on another band: it moves there, keeping its place on the page.
        const ItemId target = bandAt(now.topLeft());
        if (target != 0 && target != home) {
            const QPointF to = m_bands[target]->pageRect().topLeft();
            // Converts from page to target band coordinates. A corner at height 73 over a band
            // that starts at 60 lands at 13 within that band.
            const QPointF p = now.topLeft() - to;
            moves.append({id, target, QRectF(QPointF(snap(p.x()), snap(p.y())), now.size())});
        } else {
            // Also taken when the corner lies over no band at all: the object stays with its own
            // band, at a position that may lie outside it.
            stay.insert(id, now.translated(-origin));
        }
    }
    if (stay.isEmpty() && moves.isEmpty())
        return;
    const QList<ItemId> selected = selectedIds();
    // The dragged item may still hold the mouse grab here. Without the flag documentChanged()
    // would take the scene's own commit for an outside change and abandon the gesture.
    m_committingGesture = true;
    const auto committed = qScopeGuard([this] { m_committingGesture = false; });
    QUndoStack* undo = m_document.undoStack();
    // A macro is opened only when more than one command follows, so that one undo takes back the
    // whole drag. All staying objects count as one command, each object changing bands as another.
    const bool several = !moves.isEmpty() && (moves.size() > 1 || !stay.isEmpty());
    if (several)
        undo->beginMacro(tr("Move"));
    if (!stay.isEmpty())
        m_document.setGeometries(stay, tr("Move"), false);
    for (const Move& m : moves)
        m_document.moveObject(m.object, m.band, m.geometry, tr("Move"));
    if (several)
        undo->endMacro();
    // Moving to another band can rebuild the scene, so the selection taken before the commit is
    // set again.
    selectIds(selected);
}

void DesignScene::deleteSelection()
{
    const QList<ItemId> ids = selectedIds();
    if (!ids.isEmpty())
        m_document.remove(ids);
}

// Places the object's top-left corner at the point, snapped within the band found there, and keeps
// its size. Returns 0 and inserts nothing where there is no band. A name already given is kept as
// it is; only an empty one is filled in.
ItemId DesignScene::insertAt(QPointF point, ReportObject object)
{
    const ItemId band = bandAt(point);
    if (band == 0)
        return 0;
    const QPointF p = point - bandRect(band).topLeft();
    object.geometry.moveTopLeft(QPointF(snap(p.x()), snap(p.y())));
    if (object.name.isEmpty())
        object.name = freeName(namePrefix(object), takenNames(m_document.definition()));
    const ItemId id = m_document.insertObject(band, object, -1, tr("Insert %1").arg(object.name));
    // Finds the new item only because the document's changed signal has already put it into the
    // scene.
    selectIds({id});
    return id;
}

namespace {

// Qt's items add to the selection with Ctrl; Shift is made to mean the same.
void shiftMeansControl(QGraphicsSceneMouseEvent* event)
{
    if (event->modifiers() & Qt::ShiftModifier)
        event->setModifiers(event->modifiers() | Qt::ControlModifier);
}

} // namespace

void DesignScene::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    // Has to run before the base class hands the event to the items: ObjectItem tests for Ctrl to
    // tell a selection click from the start of a resize. Qt's own item code looks at Ctrl again on
    // release, so that handler does the same.
    shiftMeansControl(event);
    QGraphicsScene::mousePressEvent(event);
}

void DesignScene::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    shiftMeansControl(event);
    QGraphicsScene::mouseMoveEvent(event);
}

void DesignScene::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    shiftMeansControl(event);
    QGraphicsScene::mouseReleaseEvent(event);
}

namespace {

// What a field is called on its caption: "room_no" for "[OrderItem.room_no]", "PrintTime"
// for "[PrintTime]".
QString fieldName(const QString& expression)
{
    QString name = expression;
    if (name.startsWith(u'[') && name.endsWith(u']'))
        name = name.mid(1, name.size() - 2);
    // Keeps what follows the last dot, so "[A.b.c]" gives "c"; without a dot the whole name is
    // used.
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot >= 0 ? name.mid(dot + 1) : name;
}

// A box that holds text on one line, in whole millimetres: measured at the resolution the
// engine prepares with, padding included.
QSizeF textBoxMm(const QString& text, const FontSpec& font)
{
    // The one-pixel image is never drawn on; it only lends its resolution to the font metrics, so
    // the result does not depend on the screen. QImage wants dots per metre, and an inch is 0.0254
    // m: 600 dpi would be 23622.
    QImage device(1, 1, QImage::Format_Mono);
    const int dotsPerMetre = int(std::lround(kPdfResolution / 0.0254));
    device.setDotsPerMeterX(dotsPerMetre);
    device.setDotsPerMeterY(dotsPerMetre);
    const QFontMetricsF metrics(toQFont(font), &device);
    const double mmPerDot = 25.4 / kPdfResolution;
    const double width = metrics.horizontalAdvance(text) * mmPerDot + 2 * kTextPaddingMm;
    const double height = metrics.height() * mmPerDot;
    // Rounded up, never to nearest, so the text is not cut short: 17.2 becomes 18.
    return QSizeF(std::ceil(width), std::ceil(height));
}

} // namespace

// Inserts a text object for the expression and a caption to its left, as one undo step, and
// selects the field alone. Returns the field's id, or 0 if there is no band at the point or
// nothing was inserted.
ItemId DesignScene::insertField(QPointF point, const QString& expression)
{
    const ItemId band = bandAt(point);
    if (band == 0)
        return 0;
    TextObject fieldText = newDefaultText(expression);
    fieldText.font = m_textFont;
    TextObject captionText = newDefaultText(fieldName(expression));
    captionText.font = m_textFont;
    constexpr double kGapMm = 1.0;
    const QSizeF fieldSize = textBoxMm(fieldText.text, m_textFont);
    const QSizeF captionSize = textBoxMm(captionText.text, m_textFont);
    const QPointF p = point - bandRect(band).topLeft();
    QPointF at(snap(p.x()), snap(p.y()));
    // The caption goes left of the field; at the band's left edge both move right.
    at.setX(qMax(at.x(), captionSize.width() + kGapMm));
    // Both boxes get the larger height, so that they line up.
    const double height = qMax(fieldSize.height(), captionSize.height());

    // Never past the band's right edge: off the paper nothing prints.
    constexpr double kMinWidthMm = 5.0;
    const double room = snap(bandRect(band).width() - at.x());
    const double width = qMax(qMin(fieldSize.width(), room), kMinWidthMm);

    ReportObject field;
    field.content = fieldText;
    field.geometry = QRectF(at, QSizeF(width, height));
    ReportObject caption;
    caption.content = captionText;
    caption.geometry = QRectF(QPointF(at.x() - kGapMm - captionSize.width(), at.y()),
                              QSizeF(captionSize.width(), height));
    QSet<QString> taken = takenNames(m_document.definition());
    field.name = freeName(namePrefix(field), taken);
    // The field is not in the document yet, so its name must be added by hand; otherwise the
    // caption would be given the same one.
    taken.insert(field.name.toLower());
    caption.name = freeName(namePrefix(caption), taken);

    QUndoStack* undo = m_document.undoStack();
    // The signal is sent inside the macro, so that whatever its receivers change in the document
    // is undone together with the insertion. Such a change may rebuild the scene; band is an id
    // and outlives that.
    undo->beginMacro(tr("Insert %1").arg(expression));
    emit aboutToDrop(expression);
    const QList<ItemId> ids =
        m_document.insertObjects(band, {field, caption}, tr("Insert %1").arg(expression));
    // Closed before the result is tested, so that the macro never stays open when nothing was
    // inserted.
    undo->endMacro();
    if (ids.isEmpty())
        return 0;
    selectIds({ids.first()});
    return ids.first();
}

void DesignScene::keyPressEvent(QKeyEvent* event)
{
    const bool resize = event->modifiers() & Qt::ShiftModifier;
    switch (event->key()) {
    case Qt::Key_Left:
        // The arrow keys step by the grid even when snapping is switched off.
        nudgeSelection(-kGridMm, 0, resize);
        break;
    case Qt::Key_Right:
        nudgeSelection(kGridMm, 0, resize);
        break;
    case Qt::Key_Up:
        nudgeSelection(0, -kGridMm, resize);
        break;
    case Qt::Key_Down:
        nudgeSelection(0, kGridMm, resize);
        break;
    case Qt::Key_Delete:
        deleteSelection();
        break;
    default:
        // Returns without accept(), leaving it to the base class whether the key counts as
        // handled.
        QGraphicsScene::keyPressEvent(event);
        return;
    }
    event->accept();
}

void DesignScene::dragEnterEvent(QGraphicsSceneDragDropEvent* event)
{
    // Entering asks only for the right format, since the pointer may reach a band later;
    // dragMoveEvent() then also requires a band below it.
    event->setAccepted(event->mimeData()->hasFormat(kExpressionMimeType));
}

void DesignScene::dragMoveEvent(QGraphicsSceneDragDropEvent* event)
{
    event->setAccepted(event->mimeData()->hasFormat(kExpressionMimeType) &&
                       bandAt(event->scenePos()) != 0);
}

void DesignScene::dropEvent(QGraphicsSceneDragDropEvent* event)
{
    const QString expression =
        QString::fromUtf8(event->mimeData()->data(kExpressionMimeType)).trimmed();
    // An expression of nothing but spaces is empty after trimming and inserts nothing. The drop is
    // accepted only if a field was really made.
    const ItemId id = expression.isEmpty() ? 0 : insertField(event->scenePos(), expression);
    event->setAccepted(id != 0);
}

} // namespace kalvo::report::designer
