#pragma once

#include "report/ReportDocument.h"

#include <QGraphicsScene>
#include <QHash>
#include <QPointer>
#include <QSet>

namespace kalvo::report::designer {

class ObjectItem;
class BandItem;

// The grid that moves and sizes snap to, in millimetres.
inline constexpr double kGridMm = 1.0;
// What moves and sizes come to with the grid off: tenths of a millimetre, so that a template
// does not fill with lengths of many digits.
inline constexpr double kFreeStepMm = 0.1;
// A value on the grid (to 1/100 mm, so that repeated snapping does not drift).
double snapToGrid(double mm, double grid = kGridMm);

// A band kind as the designer names it: "Report Title", "Master Data", ...
QString bandKindTitle(BandKind kind);

// The names the report's bands and objects already have, in lower case (names compare without
// regard to letter case).
QSet<QString> takenNames(const ReportDefinition& report);
// prefix with the first number that makes a name not in taken ("Memo1", "Memo2", ...).
QString freeName(const QString& prefix, const QSet<QString>& taken);

// What a field dragged from the data tree carries: the expression of the text object it
// becomes, "[OrderItem.item_name]".
inline const QString kExpressionMimeType = QStringLiteral("application/x-kalvo-expression");

// One page of the report being edited, in millimetres: the paper, its margins, the bands
// where they print (designPlacement) and their objects drawn by the engine's own routine.
// Objects are selected, moved and sized with the mouse (snapping to the grid) and the
// keyboard; each gesture becomes one edit of the document when it ends. The scene follows
// the document: every edit, undo and redo shows at once.
class DesignScene : public QGraphicsScene
{
    Q_OBJECT
public:
    explicit DesignScene(ReportDocument& document, QObject* parent = nullptr);
    ~DesignScene() override;

    ReportDocument& document() { return m_document; }
    // The page shown, by index; a page that does not exist shows nothing.
    void showPage(int page);
    int pageIndex() const { return m_page; }
    ItemId pageId() const { return m_document.pageId(m_page); }

    // Moves and sizes snap to the grid, which the page shows; with it off they go by
    // kFreeStepMm and no grid shows. On at first.
    void setSnapToGrid(bool on);
    bool snapsToGrid() const { return m_snapToGrid; }
    // A position or length as a move or size leaves it: on the grid, or by kFreeStepMm.
    double snap(double mm) const;

    // Selection by ids: objects, or one band.
    QList<ItemId> selectedIds() const;
    void selectIds(const QList<ItemId>& ids);

    // Where a band is on the page (mm, page coordinates); empty when it is not shown.
    QRectF bandRect(ItemId band) const;
    // The band under a point of the page; 0 for none.
    ItemId bandAt(QPointF point) const;
    // Where an object is on the page as the scene shows it now.
    QRectF objectRect(ItemId object) const;

    // Moves the selected objects by dx, dy mm, or (resize) moves their right and bottom edges.
    void nudgeSelection(double dx, double dy, bool resize);
    // Aligns the selected objects' left, right, top or bottom edges with the first selected.
    enum class Edge { Left, Right, Top, Bottom, HorizontalCentre, VerticalCentre };
    void alignSelection(Edge edge);
    // Spaces three or more selected objects evenly between the outermost two, which stay.
    void distributeSelection(Qt::Orientation orientation);
    // Gives the selected objects the width or height of the first selected.
    void sizeSelection(Qt::Orientation dimension);
    // The selected objects (not bands), and how many.
    QList<ItemId> selectedObjectIds() const;
    int selectedObjectCount() const { return int(selectedObjectIds().size()); }
    void deleteSelection();

    // A new object on the band under point, its top-left corner there (snapped); returns its
    // id, 0 when no band is there.
    ItemId insertAt(QPointF point, ReportObject object);
    // A field from the data tree on the band under point: a text of its expression, as wide
    // as that text, its top-left corner there, and a caption with the field's name left of
    // it (the pair moves right when the caption would leave the band). One undo step with
    // what aboutToDrop connects; selects the field and returns its id, 0 when no band is
    // there.
    ItemId insertField(QPointF point, const QString& expression);
    // The font of text placed on the page (the designer's setting; Arial 10 pt unless set).
    void setTextFont(const FontSpec& font) { m_textFont = font; }

    // Called by an object when a drag or a resize ends.
    void finishGesture();

signals:
    // The selection changed, by the user or by an edit.
    void selectionIdsChanged();
    // A field is about to be put on the page (insertField), as one undo step with what is
    // connected here (the designer adds the field's dataset to the report's when it is
    // missing).
    void aboutToDrop(const QString& expression);

protected:
    // Shift+click adds to the selection and takes out of it, as Ctrl+click does.
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QGraphicsSceneDragDropEvent* event) override;
    void dragMoveEvent(QGraphicsSceneDragDropEvent* event) override;
    void dropEvent(QGraphicsSceneDragDropEvent* event) override;

private:
    void documentChanged(const DocumentChange& change);
    // A frame drawn with the mouse crosses the bands under the objects it is meant for:
    // while objects are selected, no band is.
    void keepBandsApartFromObjects();
    void rebuild();

    ReportDocument& m_document;
    int m_page = 0;
    QHash<ItemId, ObjectItem*> m_objects;
    QHash<ItemId, BandItem*> m_bands;
    FontSpec m_textFont;
    bool m_snapToGrid = true;
    bool m_rebuilding = false;
    // Set while finishGesture writes what a mouse gesture did.
    bool m_committingGesture = false;
};

} // namespace kalvo::report::designer
