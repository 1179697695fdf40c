// The designer's window: the page with its rulers and page tabs, the data and property
// docks, the selection, the zoom, placing new objects and bands, and closing. The menus,
// file commands, clipboard, preview and the report's editors have files of their own
// (DesignerMenus.cpp, DesignerFiles.cpp, DesignerClipboard.cpp, DesignerRendering.cpp,
// DesignerReportEditors.cpp).

#include "report/designer/ReportDesigner.h"

#include "common/ui/ScreenFit.h"
#include "report/designer/DataTree.h"
#include "report/designer/DesignScene.h"
#include "report/designer/FontToolBar.h"
#include "report/designer/PropertyEditor.h"
#include "report/designer/Ruler.h"
#include "report/worker/RenderWorkerClient.h"

#include <QAction>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QEventLoop>
#include <QGraphicsView>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QSettings>
#include <QStatusBar>
#include <QTabBar>
#include <QUndoStack>
#include <QWheelEvent>

namespace kalvo::report::designer {

// Builds the designer's window around one report document and keeps its parts in step. Edits go to
// the document, whose changed signal refreshes the page tabs, the data tree and the title; the
// scene's selection signal feeds the property form, the font bar and the enabled state of the
// commands. The scene holds the index of the page shown, and the tabs follow it. The constructor
// creates the widgets and connects them before it sets the zoom and the first report, since both
// write to those widgets. Closing asks about changes, stores the layout, gives up rendering and
// then emits closed(), which exec() waits for.
ReportDesigner::ReportDesigner(Environment environment, QWidget* parent)
    : QMainWindow(parent), m_env(std::move(environment))
{
    setObjectName(QStringLiteral("ReportDesigner"));
    // Closing hides the window without deleting it, so that the caller can still read definition()
    // and fileName() afterwards.
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(fitToScreen(this, QSize(1180, 820)));

    m_scene = new DesignScene(m_document, this);
    m_scene->setTextFont(m_env.settings.defaultFont);
    m_view = new QGraphicsView(m_scene);
    m_view->setObjectName(QStringLiteral("DesignPage"));
    m_view->setDragMode(QGraphicsView::RubberBandDrag);
    m_view->setRenderHint(QPainter::Antialiasing);
    m_view->setRenderHint(QPainter::TextAntialiasing);
    m_view->setAcceptDrops(true);
    // Mouse and wheel events of a graphics view arrive at its viewport, so that is what
    // eventFilter() has to watch.
    m_view->viewport()->installEventFilter(this);
    m_pages = new QTabBar;
    auto* centre = new QWidget;
    auto* layout = new QGridLayout(centre);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_topRuler = new Ruler(Qt::Horizontal, m_view);
    m_leftRuler = new Ruler(Qt::Vertical, m_view);
    layout->addWidget(m_topRuler, 0, 1);
    layout->addWidget(m_leftRuler, 1, 0);
    layout->addWidget(m_view, 1, 1);
    layout->addWidget(m_pages, 2, 0, 1, 2);
    layout->setRowStretch(1, 1);
    layout->setColumnStretch(1, 1);
    setCentralWidget(centre);
    connect(m_pages, &QTabBar::currentChanged, this, [this](int page) {
        // The index is -1 when the bar has no tabs. A page the scene already shows is not shown
        // again.
        if (page >= 0 && page != m_scene->pageIndex())
            m_scene->showPage(page);
    });

    buildDocks();
    buildActions();
    m_status = new QLabel;
    statusBar()->addWidget(m_status, 1);
    m_zoomLabel = new QLabel;
    m_zoomLabel->setObjectName(QStringLiteral("Zoom"));
    m_zoomLabel->setToolTip(tr("The zoom of the page: View -> Zoom In, Zoom Out, 100 %, Page "
                               "Width, or Ctrl+mouse wheel"));
    statusBar()->addPermanentWidget(m_zoomLabel);

    // Tabs and data tree are rebuilt for the changes that concern them; the title is refreshed on
    // every change, because its status text counts the values out of bounds and any edit may alter
    // that.
    connect(&m_document, &ReportDocument::changed, this, [this](const DocumentChange& change) {
        if (change.structure || change.reset)
            refreshPageTabs();
        if (change.report || change.reset)
            refreshDataTree();
        refreshTitle();
    });
    connect(&m_document, &ReportDocument::modifiedChanged, this, [this] { refreshTitle(); });
    connect(m_scene, &DesignScene::selectionIdsChanged, this, &ReportDesigner::selectionChanged);
    connect(m_scene, &DesignScene::aboutToDrop, this, &ReportDesigner::useDatasetOf);

    QSettings settings;
    settings.beginGroup(m_env.settingsGroup);
    // With nothing stored yet both restores fail and leave the size and dock layout set above.
    // restoreState() finds docks and toolbars by their object names, so they must exist by now,
    // and renaming one loses its stored place.
    restoreGeometry(settings.value(QStringLiteral("geometry")).toByteArray());
    restoreState(settings.value(QStringLiteral("state")).toByteArray());
    settings.endGroup();
    keepOnScreen(this);

    setZoom(1.0);
    // Comes last: the refreshes it runs use the scene, the docks, the font bar and the status
    // label.
    setReport(newDefinition(m_env.settings), QString());
}

ReportDesigner::~ReportDesigner()
{
    // A worker the designer was lent outlives it: what it prepares for us must find nothing.
    cancelRender();
    // The document is destroyed after the members declared below it (the file name, the
    // worker); its undo steps go with it and say "unmodified" as they go, which must reach
    // nothing of this window.
    m_document.disconnect(this);
}

ReportDefinition ReportDesigner::newDefinition(const DesignerSettings& settings)
{
    ReportDefinition definition;
    Page page = newDefaultPage();
    page.paper = settings.defaultPaper;
    page.orientation = settings.defaultOrientation;
    page.width = settings.defaultPaperWidth;
    page.height = settings.defaultPaperHeight;
    // The sizes in the settings are those of the upright sheet: 210 x 297 becomes 297 x 210 for a
    // landscape default.
    if (settings.defaultOrientation == Orientation::Landscape)
        std::swap(page.width, page.height);
    page.margins = settings.defaultMargins;
    definition.pages = {page};
    return definition;
}

void ReportDesigner::setReport(const ReportDefinition& definition, const QString& fileName)
{
    // Set before the reset, so that a title refreshed by the document's signals already shows the
    // new name.
    m_fileName = fileName;
    m_document.reset(definition);
    // The scene goes to the first page before the tabs are rebuilt, because refreshPageTabs()
    // takes the current tab from the scene's page index.
    m_scene->showPage(0);
    refreshPageTabs();
    refreshTitle();
    selectionChanged();
}

const ReportDefinition& ReportDesigner::definition() const
{
    return m_document.definition();
}

bool ReportDesigner::isModified() const
{
    return m_document.isModified();
}

void ReportDesigner::exec()
{
    setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    // closeEvent() emits closed() once the close has gone through. When the operator cancels at
    // the question about saving, nothing is emitted and the loop keeps running.
    connect(this, &ReportDesigner::closed, &loop, &QEventLoop::quit);
    show();
    loop.exec();
}

void ReportDesigner::buildDocks()
{
    m_dataTree = new DataTree;
    auto* dataDock = new QDockWidget(tr("Data"), this);
    dataDock->setObjectName(QStringLiteral("DataDock"));
    dataDock->setWidget(m_dataTree);
    addDockWidget(Qt::LeftDockWidgetArea, dataDock);
    connect(m_dataTree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        // A double click puts the field on the master data band, as a drop would.
        const QString expression = DataTree::expressionOf(item);
        const Page* page = m_document.page(m_scene->pageId());
        if (expression.isEmpty() || !page)
            return;
        // Drops an object still waiting to be placed; otherwise the next click on the page would
        // put it there after the field.
        armInsert(std::nullopt);
        // The first master data band of the page shown takes the field, at its top left corner. A
        // page without such a band gets nothing.
        for (int b = 0; b < int(page->bands.size()); ++b) {
            if (page->bands[b].kind == BandKind::MasterData) {
                const ItemId band = m_document.bandId(m_scene->pageIndex(), b);
                m_scene->insertField(m_scene->bandRect(band).topLeft(), expression);
                return;
            }
        }
    });

    // The form scrolls inside a panel whose width is the operator's: a subject with wider
    // fields (a text's font list) must not widen the panel and push the page aside.
    m_properties = new PropertyEditor(m_document);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("PropertyScroll"));
    scroll->setWidget(m_properties);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* propertyDock = new QDockWidget(tr("Properties"), this);
    propertyDock->setObjectName(QStringLiteral("PropertyDock"));
    propertyDock->setWidget(scroll);
    addDockWidget(Qt::RightDockWidgetArea, propertyDock);
    resizeDocks({dataDock, propertyDock}, {190, 290}, Qt::Horizontal);
}

void ReportDesigner::refreshTitle()
{
    const QString name =
        m_fileName.isEmpty() ? tr("Untitled") : QDir::toNativeSeparators(m_fileName);
    // Qt replaces [*] with the mark for unsaved changes while setWindowModified() is true, and
    // removes it otherwise.
    setWindowTitle(QStringLiteral("%1[*] - %2").arg(name, tr("Report Designer")));
    setWindowModified(isModified());
    const auto problems = m_document.violations();
    m_status->setText(problems.isEmpty()
                          ? QString()
                          : tr("%n value(s) the template cannot hold; see the properties.", nullptr,
                               int(problems.size())));
}

void ReportDesigner::refreshPageTabs()
{
    // Taking tabs away and adding them moves the current tab. Unblocked, currentChanged would
    // reach the constructor's handler and switch the scene to other pages in the middle of the
    // rebuild.
    const QSignalBlocker block(m_pages);
    while (m_pages->count() > 0)
        m_pages->removeTab(0);
    for (const Page& page : definition().pages)
        m_pages->addTab(page.name.isEmpty() ? tr("Page") : page.name);
    // When the page shown was the last and has been removed, the new last one takes over: index 2
    // with two pages left gives 1. With no pages the result is -1 and no tab is selected.
    const int current = qMin(m_scene->pageIndex(), int(definition().pages.size()) - 1);
    if (current >= 0) {
        m_pages->setCurrentIndex(current);
        // The signals are blocked, so the scene has to be told here that its page has changed.
        if (current != m_scene->pageIndex())
            m_scene->showPage(current);
    }
}

QTreeWidget& ReportDesigner::dataTree()
{
    return *m_dataTree;
}

void ReportDesigner::refreshDataTree()
{
    m_dataTree->refresh(definition(),
                        m_env.previewData ? m_env.previewData() : QList<worker::Table>());
}

void ReportDesigner::useDatasetOf(const QString& expression)
{
    // "[OrderItem.item_name]": a field of a dataset the report does not use yet.
    const qsizetype dot = expression.indexOf(u'.');
    if (!expression.startsWith(u'[') || dot < 0)
        return;
    // The name between the bracket and the dot: in the example above the dot is at 10, so nine
    // characters from position 1 give "OrderItem".
    const QString name = expression.mid(1, dot - 1);
    for (const QString& used : definition().datasets) {
        if (used.compare(name, Qt::CaseInsensitive) == 0)
            return;
    }
    const QList<worker::Table> tables =
        m_env.previewData ? m_env.previewData() : QList<worker::Table>();
    // Names are compared without regard to case, but the table's own spelling is what the report
    // gets. An expression that matches no table leaves the report as it is.
    for (const worker::Table& table : tables) {
        if (table.name.compare(name, Qt::CaseInsensitive) == 0) {
            m_document.editReport([&](ReportDefinition& r) { r.datasets.append(table.name); },
                                  tr("Use dataset %1").arg(table.name));
            return;
        }
    }
}

void ReportDesigner::selectionChanged()
{
    // The page's properties when nothing is selected, never beside a selection.
    const QList<ItemId> ids = m_scene->selectedIds();
    if (ids.isEmpty())
        m_properties->setSubject(m_scene->pageId());
    else
        m_properties->setSubjects(ids);
    m_fontBar->setSelection(ids);
    const int objects = m_scene->selectedObjectCount();
    // A command that needs two objects stays disabled with one selected. The count is of objects,
    // so selected bands do not help to reach it.
    for (const auto& [action, needs] : std::as_const(m_selectionCommands))
        action->setEnabled(objects >= needs);
}

void ReportDesigner::setZoom(double zoom)
{
    m_zoom = qBound(0.25, zoom, 8.0);
    // Scene units are millimetres.
    const double scale = m_zoom * m_view->logicalDpiX() / 25.4;
    // Replaces the view's transform instead of multiplying it, so repeated calls do not add up.
    m_view->setTransform(QTransform::fromScale(scale, scale));
    m_zoomLabel->setText(tr("Zoom %1 %").arg(qRound(m_zoom * 100)));
    m_topRuler->update();
    m_leftRuler->update();
}

ReportObject ReportDesigner::defaultObject(InsertKind kind) const
{
    ReportObject object;
    switch (kind) {
    case InsertKind::Text: {
        TextObject text = newDefaultText();
        text.font = m_env.settings.defaultFont;
        object.content = text;
        object.geometry = QRectF(0, 0, 40, 5);
        break;
    }
    // Zero height makes the line horizontal, 40 mm long.
    case InsertKind::Line:
        object.content = LineObject();
        object.geometry = QRectF(0, 0, 40, 0);
        break;
    case InsertKind::Rectangle:
        object.content = RectObject();
        object.geometry = QRectF(0, 0, 30, 10);
        break;
    case InsertKind::Picture:
        object.content = PictureObject();
        object.geometry = QRectF(0, 0, 30, 20);
        break;
    }
    return object;
}

void ReportDesigner::armInsert(std::optional<ReportObject> object)
{
    // An empty object disarms: the cursor goes back to the arrow and the hint is cleared. The hint
    // shares its label with the message of refreshTitle(), so whichever was written last is seen.
    m_armed = std::move(object);
    m_view->viewport()->setCursor(m_armed ? Qt::CrossCursor : Qt::ArrowCursor);
    m_status->setText(m_armed ? tr("Click on a band to place the object.") : QString());
}

bool ReportDesigner::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view->viewport()) {
        if (event->type() == QEvent::MouseButtonPress && m_armed) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // Copied first, because armInsert() below empties m_armed. Disarming before the insert
            // makes one arming good for one object.
            const ReportObject object = *m_armed;
            armInsert(std::nullopt);
            // Another button just cancels the placing. The press is swallowed in both cases, so it
            // neither selects something nor starts a rubber band.
            if (mouse->button() == Qt::LeftButton)
                m_scene->insertAt(m_view->mapToScene(mouse->position().toPoint()), object);
            return true;
        }
        if (event->type() == QEvent::Wheel) {
            const auto* wheel = static_cast<QWheelEvent*>(event);
            if (wheel->modifiers() & Qt::ControlModifier) {
                // A step multiplies or divides by 1.1, so one step in and one out lead back to the
                // same zoom, unless a bound of setZoom() cut one short. Returning true keeps the
                // view from scrolling as well; without Ctrl the wheel scrolls as usual.
                setZoom(wheel->angleDelta().y() > 0 ? m_zoom * 1.1 : m_zoom / 1.1);
                return true;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

ItemId ReportDesigner::insertBand(BandKind kind)
{
    const int page = m_scene->pageIndex();
    // No page to insert on: 0 is returned and nothing is changed.
    if (page < 0 || page >= definition().pages.size())
        return 0;
    Band band;
    band.kind = kind;
    band.height = kind == BandKind::MasterData ? 6 : 10;
    band.name = freeName(bandKindTitle(kind).remove(u' '), takenNames(definition()));
    // A new data band starts on the report's first dataset. Without datasets it keeps the empty
    // name, which the property form shows as printing once.
    if (kind == BandKind::MasterData && !definition().datasets.isEmpty())
        band.dataset = definition().datasets.first();
    // A starting condition for the operator to change: with OrderItem as the first dataset it
    // reads "OrderItem.invoice_no".
    if (kind == BandKind::GroupHeader && !definition().datasets.isEmpty())
        band.condition = definition().datasets.first() + QStringLiteral(".invoice_no");
    const ItemId id = m_document.insertBand(page, band, -1, tr("Insert %1").arg(band.name));
    m_scene->selectIds({id});
    return id;
}
void ReportDesigner::closeEvent(QCloseEvent* event)
{
    // Asked before anything else: when the operator cancels, the window stays open, the stored
    // layout is untouched and a preparation under way goes on.
    if (!maybeSave()) {
        event->ignore();
        return;
    }
    // The same group and keys as the constructor reads.
    QSettings settings;
    settings.beginGroup(m_env.settingsGroup);
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    settings.setValue(QStringLiteral("state"), saveState());
    settings.endGroup();
    event->accept();
    // A preview or check still being prepared is given up (the worker is stopped), and one
    // that opened while the operator answered the question above goes with the designer:
    // nothing of it is left or appears after the designer has gone.
    cancelRender();
    // The pointer is a QPointer and turns null when the window it refers to is deleted, so one
    // that has already gone is skipped.
    if (m_result)
        m_result->close();
    // Emitted last, so that exec() returns to its caller after the layout is stored and the
    // rendering has ended.
    emit closed();
}

} // namespace kalvo::report::designer
