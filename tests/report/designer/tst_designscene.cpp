#include "../ReportTestSupport.h"
#include "report/BandLayout.h"
#include "report/Render.h"
#include "report/Report.h"
#include "report/designer/DesignScene.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QGraphicsView>
#include <QMimeData>
#include <QMouseEvent>
#include <QtTest>

using namespace kalvo::report;
using namespace kalvo::report::designer;
using namespace kalvo::report::test;
using namespace Qt::StringLiterals;

namespace {

// A ticket: a title with the heading, a group header, the line band with the item name and
// its quantity, a summary.
ReportDefinition ticket()
{
    ReportDefinition def;
    def.datasets = {u"OrderItem"_s};
    Page page = newDefaultPage();
    page.bands = {band(BandKind::ReportTitle, u"Title"_s, 12,
                       {text(u"Heading"_s, u"KITCHEN"_s, QRectF(0, 2, 60, 6))}),
                  groupHeader(u"Invoice"_s, 8, u"OrderItem.invoice_no"_s),
                  masterData(u"Lines"_s, 6, u"OrderItem"_s,
                             {text(u"Item"_s, u"[OrderItem.item_name]"_s, QRectF(10, 0, 80, 5)),
                              text(u"Qty"_s, u"[OrderItem.quantity]"_s, QRectF(0, 0, 8, 5))}),
                  band(BandKind::ReportSummary, u"End"_s, 10)};
    def.pages = {page};
    return def;
}

// The view at 4 pixels per millimetre; points are given in page millimetres.
class Canvas
{
public:
    explicit Canvas(ReportDocument& document) : scene(document), view(&scene)
    {
        view.setTransform(QTransform::fromScale(4, 4));
        view.resize(1000, 1400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
    }
    QPoint at(QPointF mm) const { return view.mapFromScene(mm); }
    void send(QEvent::Type type, QPointF mm, Qt::MouseButtons buttons,
              Qt::KeyboardModifiers modifiers = {})
    {
        const QPoint p = at(mm);
        QMouseEvent event(type, p, view.viewport()->mapToGlobal(p), Qt::LeftButton, buttons,
                          modifiers);
        QApplication::sendEvent(view.viewport(), &event);
    }
    void drag(QPointF from, QPointF to, Qt::KeyboardModifiers modifiers = {})
    {
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, modifiers);
        const int steps = 6;
        for (int i = 1; i <= steps; ++i)
            send(QEvent::MouseMove, from + (to - from) * i / steps, Qt::LeftButton, modifiers);
        send(QEvent::MouseButtonRelease, to, Qt::NoButton, modifiers);
    }
    void click(QPointF mm, Qt::KeyboardModifiers modifiers = {})
    {
        send(QEvent::MouseButtonPress, mm, Qt::LeftButton, modifiers);
        send(QEvent::MouseButtonRelease, mm, Qt::NoButton, modifiers);
    }

    DesignScene scene;
    QGraphicsView view;
};

// Drops a field from the data tree at a point of the page (mm), as the mouse does.
void dropField(Canvas& canvas, const QByteArray& expression, QPointF mm)
{
    QMimeData mime;
    mime.setData(kExpressionMimeType, expression);
    const QPoint p = canvas.at(mm);
    QDragEnterEvent enter(p, Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(canvas.view.viewport(), &enter);
    QDragMoveEvent move(p, Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(canvas.view.viewport(), &move);
    QVERIFY(move.isAccepted());
    QDropEvent drop(p, Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(canvas.view.viewport(), &drop);
    QVERIFY(drop.isAccepted());
}

// How wide a text in Arial 10 pt is on one line, in mm, at the resolution the engine
// prepares with.
double textWidthMm(const QString& text)
{
    QImage device(1, 1, QImage::Format_Mono);
    device.setDotsPerMeterX(int(std::lround(kPdfResolution / 0.0254)));
    device.setDotsPerMeterY(int(std::lround(kPdfResolution / 0.0254)));
    return QFontMetricsF(toQFont(FontSpec{}), &device).horizontalAdvance(text) * 25.4 /
           kPdfResolution;
}

} // namespace

class DesignSceneTest : public QObject
{
    Q_OBJECT

private slots:
    // Bands stand where designPlacement puts them and objects on their bands; the page is
    // paper-sized.
    void showsBandsAndObjectsWhereTheyPrint()
    {
        ReportDocument doc;
        doc.reset(ticket());
        DesignScene scene(doc);
        const Page& page = doc.definition().pages[0];
        for (const BandPlacement& placed : designPlacement(page)) {
            const ItemId band = doc.bandId(0, placed.band);
            QCOMPARE(scene.bandRect(band), QRectF(10, placed.top, 190, placed.height));
        }
        // Title 10..22, group 22..30, lines 30..36
        QCOMPARE(scene.objectRect(doc.objectId(0, 2, 0)), QRectF(20, 30, 80, 5));
        QCOMPARE(scene.bandAt(QPointF(50, 30)), doc.bandId(0, 2));
        QCOMPARE(scene.bandAt(QPointF(50, 29.9)), doc.bandId(0, 1));
        QCOMPARE(scene.bandAt(QPointF(50, 5)), ItemId(0));
        QVERIFY(scene.sceneRect().contains(QRectF(0, 0, 210, 297)));
    }

    // A drag moves the object by whole millimetres and is one undo step; the scene follows
    // the undo.
    void dragMovesOnTheGridAsOneStep()
    {
        ReportDocument doc;
        doc.reset(ticket());
        Canvas canvas(doc);
        const ItemId item = doc.objectId(0, 2, 0);
        canvas.drag(QPointF(40, 32), QPointF(50.3, 33.6));
        QCOMPARE(doc.object(item)->geometry, QRectF(20, 2, 80, 5));
        QCOMPARE(doc.bandOf(item), doc.bandId(0, 2));
        QCOMPARE(doc.undoStack()->count(), 1);
        QCOMPARE(canvas.scene.selectedIds(), QList<ItemId>{item});
        doc.undoStack()->undo();
        QCOMPARE(doc.object(item)->geometry, QRectF(10, 0, 80, 5));
        QCOMPARE(canvas.scene.objectRect(item), QRectF(20, 30, 80, 5));
    }

    // Each drag is a step of its own, and so is each align: undo takes back the last one.
    void gesturesAreStepsOfTheirOwn()
    {
        ReportDocument doc;
        doc.reset(ticket());
        Canvas canvas(doc);
        const ItemId item = doc.objectId(0, 2, 0);
        const ItemId heading = doc.objectId(0, 0, 0);
        canvas.drag(QPointF(40, 32), QPointF(45, 32));
        canvas.drag(QPointF(45, 32), QPointF(52, 32));
        QCOMPARE(doc.object(item)->geometry, QRectF(22, 0, 80, 5));
        QCOMPARE(doc.undoStack()->count(), 2);
        doc.undoStack()->undo();
        QCOMPARE(doc.object(item)->geometry, QRectF(15, 0, 80, 5));

        canvas.scene.selectIds({heading, item});
        canvas.scene.alignSelection(DesignScene::Edge::Left);
        const QRectF aligned = doc.object(item)->geometry;
        canvas.scene.alignSelection(DesignScene::Edge::Right);
        const int steps = int(doc.undoStack()->count());
        doc.undoStack()->undo();
        QCOMPARE(doc.object(item)->geometry, aligned);
        QCOMPARE(doc.undoStack()->index(), steps - 1);
    }

    // With the grid on, a drag ends on whole millimetres; off, on tenths, where the mouse
    // left it.
    void dragSnapsOnlyWithTheGridOn_data()
    {
        QTest::addColumn<bool>("grid");
        QTest::addColumn<QPointF>("ends"); // the object's top-left corner on its band
        QTest::newRow("grid on") << true << QPointF(21, 2);
        QTest::newRow("grid off") << false << QPointF(20.5, 1.5);
    }
    void dragSnapsOnlyWithTheGridOn()
    {
        QFETCH(bool, grid);
        QFETCH(QPointF, ends);
        ReportDocument doc;
        doc.reset(ticket());
        Canvas canvas(doc);
        QVERIFY(canvas.scene.snapsToGrid()); // on at first
        canvas.scene.setSnapToGrid(grid);
        const ItemId item = doc.objectId(0, 2, 0);
        canvas.drag(QPointF(40, 32), QPointF(50.5, 33.5));
        QCOMPARE(doc.object(item)->geometry, QRectF(ends, QSizeF(80, 5)));
    }

    // The grid shows on the bands and on the paper below them while it is on; off, an empty
    // stretch of a band or of the paper is one even colour.
    void gridShowsOnlyWhileOn_data()
    {
        QTest::addColumn<QRectF>("area"); // page mm, with nothing on it
        QTest::newRow("a band") << QRectF(120, 37, 20, 8);
        QTest::newRow("the paper below the bands") << QRectF(120, 100, 20, 8);
    }
    void gridShowsOnlyWhileOn()
    {
        QFETCH(QRectF, area);
        ReportDocument doc;
        doc.reset(ticket());
        DesignScene scene(doc);
        const auto colours = [&](bool grid) {
            scene.setSnapToGrid(grid);
            QImage image((area.size() * 8).toSize(), QImage::Format_RGB32);
            image.fill(Qt::red);
            QPainter painter(&image);
            scene.render(&painter, QRectF(image.rect()), area);
            painter.end();
            QSet<QRgb> seen;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    seen.insert(image.pixel(x, y));
            return seen.size();
        };
        QCOMPARE(colours(false), 1);
        QVERIFY(colours(true) > 1);
    }

    // Dropped on another band, an object moves to it and keeps its place on the page.
    void dragOntoAnotherBandMovesItThere()
    {
        ReportDocument doc;
        doc.reset(ticket());
        Canvas canvas(doc);
        const ItemId item = doc.objectId(0, 2, 0);
        canvas.drag(QPointF(40, 32), QPointF(40, 16)); // top edge now at 14: the title
        QCOMPARE(doc.bandOf(item), doc.bandId(0, 0));
        QCOMPARE(doc.object(item)->geometry, QRectF(10, 4, 80, 5));
        QCOMPARE(canvas.scene.objectRect(item), QRectF(20, 14, 80, 5));
        doc.undoStack()->undo();
        QCOMPARE(doc.bandOf(item), doc.bandId(0, 2));
    }

    // The bottom-right handle of a selected object sizes it, on the grid.
    void handleResizesOnTheGrid()
    {
        ReportDocument doc;
        doc.reset(ticket());
        Canvas canvas(doc);
        const ItemId item = doc.objectId(0, 2, 0);
        canvas.click(QPointF(40, 32));
        QCOMPARE(canvas.scene.selectedIds(), QList<ItemId>{item});
        canvas.drag(QPointF(100, 35), QPointF(110.2, 38.8));
        QCOMPARE(doc.object(item)->geometry, QRectF(10, 0, 90, 9));
        QCOMPARE(doc.undoStack()->count(), 1);
    }

    // Shift+click and Ctrl+click add an object to the selection and take a selected one out
    // again, also on its handles (which then size nothing); a plain click selects only the
    // object clicked.
    void modifierClickTogglesTheObject_data()
    {
        QTest::addColumn<Qt::KeyboardModifier>("modifier");
        QTest::newRow("Shift") << Qt::ShiftModifier;
        QTest::newRow("Ctrl") << Qt::ControlModifier;
    }
    void modifierClickTogglesTheObject()
    {
        QFETCH(Qt::KeyboardModifier, modifier);
        ReportDocument doc;
        doc.reset(ticket());
        Canvas canvas(doc);
        const ItemId item = doc.objectId(0, 2, 0); // page 20,30 80x5
        const ItemId qty = doc.objectId(0, 2, 1);  // page 10,30 8x5
        const ItemId heading = doc.objectId(0, 0, 0);
        canvas.click(QPointF(40, 32));
        canvas.click(QPointF(14, 32), modifier);
        QCOMPARE(canvas.scene.selectedIds(), (QList<ItemId>{item, qty}));
        canvas.click(QPointF(30, 12), modifier);
        QCOMPARE(canvas.scene.selectedIds(), (QList<ItemId>{heading, item, qty}));
        // On the bottom-right handle of the selected item: out of the selection, same size.
        canvas.click(QPointF(100, 35), modifier);
        QCOMPARE(canvas.scene.selectedIds(), (QList<ItemId>{heading, qty}));
        QCOMPARE(doc.object(item)->geometry, QRectF(10, 0, 80, 5));
        canvas.click(QPointF(14, 32), modifier);
        QCOMPARE(canvas.scene.selectedIds(), QList<ItemId>{heading});
        canvas.click(QPointF(40, 32));
        QCOMPARE(canvas.scene.selectedIds(), QList<ItemId>{item});
        QCOMPARE(doc.undoStack()->count(), 0);
    }

    // A frame drawn around objects selects them, not the bands it crosses (Delete would take
    // the bands with all they hold); a band alone is still selected by a click.
    void frameSelectsObjectsNotBands()
    {
        ReportDocument doc;
        doc.reset(ticket());
        Canvas canvas(doc);
        canvas.view.setDragMode(QGraphicsView::RubberBandDrag);
        // From the grey above the paper to the middle of the line band.
        canvas.drag(QPointF(15, -5), QPointF(120, 33));
        QCOMPARE(canvas.scene.selectedIds(),
                 (QList<ItemId>{doc.objectId(0, 0, 0), doc.objectId(0, 2, 0),
                                doc.objectId(0, 2, 1)}));
        canvas.click(QPointF(150, 40)); // the summary band, where it has nothing
        QCOMPARE(canvas.scene.selectedIds(), QList<ItemId>{doc.bandId(0, 3)});
    }

    // An undo that arrives while the mouse moves or sizes an object ends the gesture: the
    // undo stands, the pointer's further moves change nothing and no new step is made, so
    // the step undone can still be redone.
    void undoDuringAGestureEndsIt_data()
    {
        QTest::addColumn<bool>("handle");
        QTest::newRow("sizing with a handle") << true;
        QTest::newRow("moving") << false;
    }
    void undoDuringAGestureEndsIt()
    {
        QFETCH(bool, handle);
        ReportDocument doc;
        doc.reset(ticket());
        Canvas canvas(doc);
        const ItemId item = doc.objectId(0, 2, 0);
        canvas.scene.selectIds({item});
        doc.setGeometries({{item, QRectF(10, 0, 60, 5)}});
        QCOMPARE(canvas.scene.objectRect(item), QRectF(20, 30, 60, 5));
        // The bottom-right handle, or the middle of the object.
        const QPointF from = handle ? QPointF(80, 35) : QPointF(40, 32);
        canvas.send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        canvas.send(QEvent::MouseMove, from + QPointF(3, 2), Qt::LeftButton);
        doc.undoStack()->undo();
        QCOMPARE(canvas.scene.objectRect(item), QRectF(20, 30, 80, 5));
        canvas.send(QEvent::MouseMove, from + QPointF(6, 3), Qt::LeftButton);
        canvas.send(QEvent::MouseButtonRelease, from + QPointF(6, 3), Qt::NoButton);
        QCOMPARE(doc.object(item)->geometry, QRectF(10, 0, 80, 5));
        QCOMPARE(canvas.scene.objectRect(item), QRectF(20, 30, 80, 5));
        QCOMPARE(doc.undoStack()->count(), 1);
        QVERIFY(doc.undoStack()->canRedo());
        QCOMPARE(canvas.scene.selectedIds(), QList<ItemId>{item});
    }

    // Arrow keys move the selection by a millimetre (one step while the same objects are
    // nudged), Shift+arrows size it, Delete removes it; undo brings it back under its id.
    void keyboardMovesSizesAndDeletes()
    {
        ReportDocument doc;
        doc.reset(ticket());
        Canvas canvas(doc);
        const ItemId item = doc.objectId(0, 2, 0);
        const ItemId qty = doc.objectId(0, 2, 1);
        canvas.scene.selectIds({item, qty});
        canvas.view.setFocus();
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(canvas.view.viewport(), Qt::Key_Right);
        QTest::keyClick(canvas.view.viewport(), Qt::Key_Down);
        QCOMPARE(doc.object(item)->geometry, QRectF(13, 1, 80, 5));
        QCOMPARE(doc.object(qty)->geometry, QRectF(3, 1, 8, 5));
        QCOMPARE(doc.undoStack()->count(), 1);
        QTest::keyClick(canvas.view.viewport(), Qt::Key_Left, Qt::ShiftModifier);
        QCOMPARE(doc.object(item)->geometry.size(), QSizeF(79, 5));
        QTest::keyClick(canvas.view.viewport(), Qt::Key_Delete);
        QVERIFY(!doc.find(item) && !doc.find(qty));
        doc.undoStack()->undo();
        QCOMPARE(doc.object(item)->name, u"Item"_s);
        QCOMPARE(canvas.scene.objectRect(item), QRectF(23, 31, 79, 5));
    }

    // Aligning lines the others up with the first of the report's order, across bands.
    void alignLinesUpWithTheFirst()
    {
        ReportDocument doc;
        doc.reset(ticket());
        DesignScene scene(doc);
        const ItemId heading = doc.objectId(0, 0, 0);
        const ItemId item = doc.objectId(0, 2, 0);
        scene.selectIds({item, heading});
        scene.alignSelection(DesignScene::Edge::Right);
        QCOMPARE(scene.objectRect(item).right(), scene.objectRect(heading).right());
        QCOMPARE(doc.object(item)->geometry, QRectF(-20, 0, 80, 5));
    }

    // Distribute spaces three objects evenly between the outermost two, which stay; Same
    // Width and Same Height take the first selected's. Each is one undo step, and with too
    // few objects selected nothing happens.
    void distributeAndSameSize_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("selected"); // the first n of the three boxes
        QTest::addColumn<QList<QRectF>>("after");
        const QRectF a(0, 0, 10, 5), b(30, 12, 6, 4), c(50, 30, 20, 6);
        QTest::newRow("distribute horizontally")
            << u"distribute horizontally"_s << 3 << QList<QRectF>{a, QRectF(27, 12, 6, 4), c};
        QTest::newRow("distribute vertically")
            << u"distribute vertically"_s << 3 << QList<QRectF>{a, QRectF(30, 15.5, 6, 4), c};
        QTest::newRow("same width") << u"same width"_s << 3
                                    << QList<QRectF>{a, QRectF(30, 12, 10, 4),
                                                     QRectF(50, 30, 10, 6)};
        QTest::newRow("same height") << u"same height"_s << 3
                                     << QList<QRectF>{a, QRectF(30, 12, 6, 5),
                                                      QRectF(50, 30, 20, 5)};
        QTest::newRow("distribute two") << u"distribute horizontally"_s << 2
                                        << QList<QRectF>{a, b, c};
        QTest::newRow("same width of one") << u"same width"_s << 1 << QList<QRectF>{a, b, c};
    }
    void distributeAndSameSize()
    {
        QFETCH(QString, command);
        QFETCH(int, selected);
        QFETCH(QList<QRectF>, after);
        ReportDefinition def = ticket();
        def.pages[0].bands.append(band(BandKind::ReportSummary, u"Boxes"_s, 40,
                                       {text(u"A"_s, u"a"_s, QRectF(0, 0, 10, 5)),
                                        text(u"B"_s, u"b"_s, QRectF(30, 12, 6, 4)),
                                        text(u"C"_s, u"c"_s, QRectF(50, 30, 20, 6))}));
        ReportDocument doc;
        doc.reset(def);
        DesignScene scene(doc);
        QList<ItemId> boxes;
        for (int o = 0; o < 3; ++o)
            boxes.append(doc.objectId(0, 4, o));
        scene.selectIds(boxes.mid(0, selected));
        if (command == u"distribute horizontally"_s)
            scene.distributeSelection(Qt::Horizontal);
        else if (command == u"distribute vertically"_s)
            scene.distributeSelection(Qt::Vertical);
        else if (command == u"same width"_s)
            scene.sizeSelection(Qt::Horizontal);
        else
            scene.sizeSelection(Qt::Vertical);
        for (int o = 0; o < 3; ++o)
            QCOMPARE(doc.object(boxes[o])->geometry, after[o]);
        const bool changed = after != QList<QRectF>{def.pages[0].bands[4].objects[0].geometry,
                                                    def.pages[0].bands[4].objects[1].geometry,
                                                    def.pages[0].bands[4].objects[2].geometry};
        QCOMPARE(doc.undoStack()->count(), changed ? 1 : 0);
        doc.undoStack()->undo();
        QCOMPARE(doc.definition(), def);
    }

    // Distribute works on the page: objects on different bands space out down the page.
    void distributeAcrossBands()
    {
        ReportDocument doc;
        doc.reset(ticket());
        DesignScene scene(doc);
        const ItemId heading = doc.objectId(0, 0, 0); // page top 12, 6 high
        const ItemId item = doc.objectId(0, 2, 0);    // page top 30, 5 high
        ReportObject end;
        end.name = u"Rule"_s;
        end.content = LineObject();
        end.geometry = QRectF(0, 8, 60, 0); // page top 44
        const ItemId rule = doc.insertObject(doc.bandId(0, 3), end);
        scene.selectIds({heading, item, rule});
        scene.distributeSelection(Qt::Vertical);
        // 12..18 and 44: 26 mm between, less 5 for the item, two gaps of 10.5.
        QCOMPARE(scene.objectRect(item).top(), 28.5);
        QCOMPARE(doc.object(item)->geometry.top(), -1.5);
        QCOMPARE(scene.objectRect(heading).top(), 12.0);
        QCOMPARE(scene.objectRect(rule).top(), 44.0);
    }

    // A field dropped on the master data band becomes a text object with its expression,
    // beside a caption with its name, and the report prints the field's value there.
    void droppedFieldPrintsItsValue()
    {
        ReportDocument doc;
        doc.reset(ticket());
        Canvas canvas(doc);
        dropField(canvas, "[OrderItem.room_no]", QPointF(150.2, 30.2));

        const Band& lines = doc.definition().pages[0].bands[2];
        QCOMPARE(lines.objects.size(), 4);
        const ReportObject& dropped = lines.objects[2];
        QCOMPARE(std::get<TextObject>(dropped.content).text, u"[OrderItem.room_no]"_s);
        QCOMPARE(dropped.geometry.topLeft(), QPointF(140, 0));
        QCOMPARE(dropped.name, u"Memo1"_s);
        QCOMPARE(canvas.scene.selectedIds(), QList<ItemId>{doc.objectId(0, 2, 2)});
        const ReportObject& caption = lines.objects[3];
        QCOMPARE(std::get<TextObject>(caption.content).text, u"room_no"_s);
        QCOMPARE(caption.name, u"Memo2"_s);

        MemoryDataset data(stagingFields());
        data.appendRow(stagingRow(u"Soup"_s, 2, 1, u"INV-1"_s, {}, u"Guest"_s, u"1207"_s));
        Report report;
        report.setDefinition(doc.definition());
        report.registerDataset(u"OrderItem"_s, &data);
        report.prepare();
        QStringList printed;
        for (const PreparedItem& i : report.preparedPages()[0].items) {
            if (i.objectName == u"Memo1"_s || i.objectName == u"Memo2"_s)
                printed.append(i.objectName + u'=' + i.text);
        }
        printed.sort();
        QCOMPARE(printed, (QStringList{u"Memo1=1207"_s, u"Memo2=room_no"_s}));
    }

    // A dropped field's box is as wide as its text on one line (not a fixed 40 mm over its
    // neighbour), but never past the band's right edge; its caption stands left of it on the
    // same line, also sized to its text. Dropped near the band's left edge, the pair moves
    // right so that the caption fits. The drop is one undo step.
    void droppedFieldIsSizedWithItsCaptionLeftOfIt_data()
    {
        QTest::addColumn<QByteArray>("expression");
        QTest::addColumn<double>("x"); // where it is dropped, page mm
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("atDropPoint"); // the field's left edge where it was dropped
        QTest::addColumn<bool>("toBandEdge");  // narrowed to end at the band's right edge
        QTest::newRow("a field, room on the left")
            << QByteArray("[OrderItem.room_no]") << 150.2 << u"room_no"_s << true << false;
        QTest::newRow("a long field, at the left edge")
            << QByteArray("[OrderItem.salesman_name]") << 10.3 << u"salesman_name"_s << false
            << false;
        QTest::newRow("a variable")
            << QByteArray("[PrintTime]") << 120.0 << u"PrintTime"_s << true << false;
        QTest::newRow("near the band's right edge")
            << QByteArray("[OrderItem.item_name]") << 185.0 << u"item_name"_s << true << true;
    }
    void droppedFieldIsSizedWithItsCaptionLeftOfIt()
    {
        QFETCH(QByteArray, expression);
        QFETCH(double, x);
        QFETCH(QString, name);
        QFETCH(bool, atDropPoint);
        QFETCH(bool, toBandEdge);
        ReportDocument doc;
        doc.reset(ticket());
        Canvas canvas(doc);
        const ReportDefinition before = doc.definition();
        dropField(canvas, expression, QPointF(x, 30.2));
        QCOMPARE(doc.undoStack()->count(), 1);
        const Band& lines = doc.definition().pages[0].bands[2];
        QCOMPARE(lines.objects.size(), 4);
        const ReportObject& field = lines.objects[2];
        const ReportObject& caption = lines.objects[3];
        const QString text = QString::fromUtf8(expression);
        QCOMPARE(std::get<TextObject>(field.content).text, text);
        QCOMPARE(std::get<TextObject>(caption.content).text, name);
        // Each holds its text on one line, with less than a millimetre to spare.
        const double bandWidth = canvas.scene.bandRect(doc.bandId(0, 2)).width();
        QVERIFY(field.geometry.right() <= bandWidth);
        if (toBandEdge)
            QCOMPARE(field.geometry.right(), bandWidth);
        for (const ReportObject* o : {&field, &caption}) {
            if (toBandEdge && o == &field)
                continue;
            const QString t = std::get<TextObject>(o->content).text;
            const double needed = textWidthMm(t) + 2 * kTextPaddingMm;
            QVERIFY2(o->geometry.width() >= needed && o->geometry.width() < needed + 1,
                     qPrintable(u"%1: %2 mm for %3 mm"_s.arg(t).arg(o->geometry.width()).arg(
                         needed)));
            QVERIFY(o->geometry.height() >= 4 && o->geometry.height() <= 6);
        }
        // Side by side on one line: the caption ends a millimetre before the field begins.
        QCOMPARE(caption.geometry.top(), field.geometry.top());
        QCOMPARE(caption.geometry.height(), field.geometry.height());
        QCOMPARE(caption.geometry.right() + 1, field.geometry.left());
        QVERIFY(caption.geometry.left() >= 0);
        if (atDropPoint)
            QCOMPARE(field.geometry.left(), std::round(x - 10));
        else
            QCOMPARE(caption.geometry.left(), 0.0);
        doc.undoStack()->undo();
        QCOMPARE(doc.definition(), before);
    }
};

QTEST_MAIN(DesignSceneTest)
#include "tst_designscene.moc"
