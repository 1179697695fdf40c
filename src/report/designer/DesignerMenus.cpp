// The designer's menus and toolbars: each command says what it runs, and runs it through the
// designer's own functions.

#include "report/designer/DesignScene.h"
#include "report/designer/DesignerIcons.h"
#include "report/designer/FontToolBar.h"
#include "report/designer/ReportDesigner.h"

#include <QAction>
#include <QGraphicsView>
#include <QMenuBar>
#include <QSettings>
#include <QTabBar>
#include <QToolBar>
#include <QUndoStack>

namespace kalvo::report::designer {

// Adds an action to the menu, which owns it, and runs the callback when it is triggered. The
// callback is copied into the connection and called long after the builder has returned, so it
// must not capture the builder's locals by reference. The designer is the connection's context, so
// nothing runs once it is gone. The action is returned so that a toolbar can show the same one,
// with the same enabled state and tick.
QAction* ReportDesigner::addCommand(QMenu* menu, const QString& text, const QKeySequence& keys,
                                    const std::function<void()>& run)
{
    QAction* action = menu->addAction(text);
    // Empty for commands without keys, and also for a standard key that the platform binds to
    // nothing.
    if (!keys.isEmpty())
        action->setShortcut(keys);
    connect(action, &QAction::triggered, this, run);
    return action;
}

// The order of the calls is the order of the menus in the menu bar and of the toolbars. The scene
// and the document must exist before this runs: the Edit menu takes the document's undo stack, and
// the View menu sets the grid on the scene at once.
void ReportDesigner::buildActions()
{
    QToolBar* tools = addToolBar(tr("Standard"));
    // QMainWindow's saveState() and restoreState() know a toolbar by its object name, so each bar
    // needs its own, and a changed name loses the saved place.
    tools->setObjectName(QStringLiteral("StandardToolBar"));
    buildFileMenu(tools);
    buildEditMenu(tools);
    buildInsertMenu();
    // The Objects bar was added by buildInsertMenu(), so it shares the first row with Standard;
    // Font and Arrange go on the second.
    addToolBarBreak();
    m_fontBar = new FontToolBar(m_document, this);
    addToolBar(m_fontBar);
    QToolBar* arrange = addToolBar(tr("Arrange"));
    arrange->setObjectName(QStringLiteral("ArrangeToolBar"));
    buildArrangeMenu(arrange);
    buildViewMenu(arrange);
    buildReportMenu();
}

void ReportDesigner::buildFileMenu(QToolBar* tools)
{
    QMenu* file = menuBar()->addMenu(tr("&File"));
    // When maybeSave() returns false the open report stays as it is.
    tools->addAction(addCommand(file, tr("&New Report"), QKeySequence::New, [this] {
        if (maybeSave())
            newReport();
    }));
    addCommand(file, tr("New from &Template..."), QKeySequence(), [this] { chooseTemplate(); });
    tools->addAction(
        addCommand(file, tr("&Open..."), QKeySequence::Open, [this] { chooseFileToOpen(); }));
    m_recent = file->addMenu(tr("Open &Recent"));
    refreshRecent();
    tools->addAction(addCommand(file, tr("&Save"), QKeySequence::Save, [this] { save(); }));
    addCommand(file, tr("Save &As..."), QKeySequence::SaveAs, [this] { saveAs(); });
    file->addSeparator();
    tools->addAction(addCommand(file, tr("Pre&view"), QKeySequence(Qt::CTRL | Qt::Key_P),
                                [this] { showPreview(); }));
    file->addSeparator();
    addCommand(file, tr("&Close"), QKeySequence::Close, [this] { close(); });
}

void ReportDesigner::buildEditMenu(QToolBar* tools)
{
    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    QUndoStack* stack = m_document.undoStack();
    // Qt keeps these two in step with the stack: it enables and disables them and puts the text of
    // the next step after the prefix.
    QAction* undo = stack->createUndoAction(this, tr("&Undo"));
    undo->setShortcut(QKeySequence::Undo);
    QAction* redo = stack->createRedoAction(this, tr("&Redo"));
    redo->setShortcut(QKeySequence::Redo);
    edit->addAction(undo);
    edit->addAction(redo);
    // The toolbar's buttons say only what they do; the menu names the step.
    tools->addSeparator();
    QAction* undoButton = tools->addAction(tr("Undo"), stack, &QUndoStack::undo);
    QAction* redoButton = tools->addAction(tr("Redo"), stack, &QUndoStack::redo);
    // The signals tell only of later changes, so the starting state is set by hand; it fits a
    // stack that has no steps yet.
    undoButton->setEnabled(false);
    redoButton->setEnabled(false);
    connect(stack, &QUndoStack::canUndoChanged, undoButton, &QAction::setEnabled);
    connect(stack, &QUndoStack::canRedoChanged, redoButton, &QAction::setEnabled);
    edit->addSeparator();
    addCommand(edit, tr("Cu&t"), QKeySequence::Cut, [this] { cutSelection(); });
    addCommand(edit, tr("&Copy"), QKeySequence::Copy, [this] { copySelection(); });
    addCommand(edit, tr("&Paste"), QKeySequence::Paste, [this] { paste(); });
    addCommand(edit, tr("&Delete"), QKeySequence(), [this] { m_scene->deleteSelection(); });
    addCommand(edit, tr("Select &All"), QKeySequence::SelectAll, [this] {
        QList<ItemId> ids;
        const int page = m_scene->pageIndex();
        // With no valid current page the list stays empty, and selectIds() is still called with
        // it. Otherwise the ids are gathered band by band, in the order of the objects in each
        // band.
        if (page >= 0 && page < definition().pages.size()) {
            const Page& p = definition().pages[page];
            for (int b = 0; b < int(p.bands.size()); ++b)
                for (int o = 0; o < int(p.bands[b].objects.size()); ++o)
                    ids.append(m_document.objectId(page, b, o));
        }
        m_scene->selectIds(ids);
    });
}

void ReportDesigner::buildInsertMenu()
{
    QMenu* insert = menuBar()->addMenu(tr("&Insert"));
    QToolBar* objects = addToolBar(tr("Objects"));
    objects->setObjectName(QStringLiteral("ObjectsToolBar"));
    for (const auto& [text, kind] :
         {std::pair{tr("Text"), InsertKind::Text}, std::pair{tr("Line"), InsertKind::Line},
          std::pair{tr("Rectangle"), InsertKind::Rectangle},
          std::pair{tr("Picture"), InsertKind::Picture}}) {
        // The command runs long after this loop, so it captures a copy by value; the binding
        // refers into a list that is gone by then. defaultObject() is called at each click, so
        // each insertion starts from a new object.
        const InsertKind k = kind;
        objects->addAction(
            addCommand(insert, text, QKeySequence(), [this, k] { armInsert(defaultObject(k)); }));
    }
    QMenu* bands = insert->addMenu(tr("&Band"));
    for (BandKind kind :
         {BandKind::ReportTitle, BandKind::PageHeader, BandKind::GroupHeader, BandKind::MasterData,
          BandKind::GroupFooter, BandKind::ReportSummary, BandKind::PageFooter}) {
        addCommand(bands, bandKindTitle(kind), QKeySequence(), [this, kind] { insertBand(kind); });
    }
    insert->addSeparator();
    addCommand(insert, tr("New &Page"), QKeySequence(), [this] {
        // The page is the first one of a newly made definition, so it follows the current settings
        // and not the page on view. In a report of two pages it is named Page3.
        Page page = newDefinition(m_env.settings).pages.first();
        page.name = QStringLiteral("Page%1").arg(definition().pages.size() + 1);
        m_document.insertPage(page);
        // Counted after the insertion, so that a tab added by it is the one chosen.
        m_pages->setCurrentIndex(m_pages->count() - 1);
    });
}

void ReportDesigner::buildArrangeMenu(QToolBar* tools)
{
    QMenu* arrange = menuBar()->addMenu(tr("&Arrange"));
    // Each acts on the selected objects, and is there only when enough of them are.
    const auto command = [&](const QString& text, DesignerIcon icon, int needs,
                             const std::function<void()>& run) {
        QAction* action = addCommand(arrange, text, QKeySequence(), run);
        action->setIcon(designerIcon(icon));
        // The ampersand marks the menu's access key and has no place in a tooltip: "Align &Left
        // Edges" becomes "Align Left Edges".
        action->setToolTip(QString(text).remove(u'&'));
        tools->addAction(action);
        // Kept with the least number of selected objects the command needs, so that its enabled
        // state can follow the selection.
        m_selectionCommands.append({action, needs});
    };
    const QList<std::tuple<QString, DesignerIcon, DesignScene::Edge>> edges{
        {tr("Align &Left Edges"), DesignerIcon::AlignLeft, DesignScene::Edge::Left},
        {tr("Align &Right Edges"), DesignerIcon::AlignRight, DesignScene::Edge::Right},
        {tr("Align &Top Edges"), DesignerIcon::AlignTop, DesignScene::Edge::Top},
        {tr("Align &Bottom Edges"), DesignerIcon::AlignBottom, DesignScene::Edge::Bottom},
        {tr("Centre &Horizontally"), DesignerIcon::CentreHorizontally,
         DesignScene::Edge::HorizontalCentre},
        {tr("Centre &Vertically"), DesignerIcon::CentreVertically,
         DesignScene::Edge::VerticalCentre}};
    for (const auto& [text, icon, edge] : edges) {
        // Copied for the same reason as the kind in buildInsertMenu(): the list of edges is local
        // to this function.
        const DesignScene::Edge e = edge;
        command(text, icon, 2, [this, e] { m_scene->alignSelection(e); });
    }
    arrange->addSeparator();
    tools->addSeparator();
    // Three at least, since spacing out needs an object between the two outer ones; aligning and
    // sizing make sense from two.
    command(tr("Distribute Hori&zontally"), DesignerIcon::DistributeHorizontally, 3,
            [this] { m_scene->distributeSelection(Qt::Horizontal); });
    command(tr("Distribute Verticall&y"), DesignerIcon::DistributeVertically, 3,
            [this] { m_scene->distributeSelection(Qt::Vertical); });
    arrange->addSeparator();
    tools->addSeparator();
    command(tr("Same &Width"), DesignerIcon::SameWidth, 2,
            [this] { m_scene->sizeSelection(Qt::Horizontal); });
    command(tr("Same H&eight"), DesignerIcon::SameHeight, 2,
            [this] { m_scene->sizeSelection(Qt::Vertical); });
}

void ReportDesigner::buildViewMenu(QToolBar* tools)
{
    QMenu* view = menuBar()->addMenu(tr("&View"));
    // In and out are inverse steps: from 1.0, in asks for 1.25, and out from there asks for 1.0
    // again.
    addCommand(view, tr("Zoom &In"), QKeySequence::ZoomIn, [this] { setZoom(m_zoom * 1.25); });
    addCommand(view, tr("Zoom &Out"), QKeySequence::ZoomOut, [this] { setZoom(m_zoom / 1.25); });
    addCommand(view, tr("&100 %"), QKeySequence(Qt::CTRL | Qt::Key_0), [this] { setZoom(1.0); });
    addCommand(view, tr("Page &Width"), QKeySequence(), [this] {
        // The scene is measured in millimetres, so width x dpi / 25.4 is the page's width in
        // pixels at zoom 1. A 210 mm page at 96 dpi takes about 794 pixels; a viewport of 802,
        // less the 8 kept free, gives a zoom of about 1. An empty scene has no width and would
        // divide by zero, hence the test.
        const double widthMm = m_scene->sceneRect().width();
        const double pixels = m_view->viewport()->width() - 8;
        if (widthMm > 0)
            setZoom(pixels / (widthMm * m_view->logicalDpiX() / 25.4));
    });
    view->addSeparator();
    // The grid is the operator's choice and stays so from one session to the next.
    QAction* grid = view->addAction(designerIcon(DesignerIcon::Grid), tr("Snap to &Grid"));
    grid->setCheckable(true);
    grid->setToolTip(tr("Show the 1 mm grid and snap objects to it"));
    QSettings settings;
    settings.beginGroup(m_env.settingsGroup);
    // On when nothing is stored yet. The tick is set before toggled is connected, so reading the
    // setting does not write it back; the scene therefore has to be told directly on the next
    // line.
    grid->setChecked(settings.value(QStringLiteral("snapToGrid"), true).toBool());
    m_scene->setSnapToGrid(grid->isChecked());
    // The handler opens its own QSettings, as the one above ends with this function. It must use
    // the same group and key, or the choice would not be found at the next start.
    connect(grid, &QAction::toggled, this, [this](bool on) {
        m_scene->setSnapToGrid(on);
        QSettings settings;
        settings.beginGroup(m_env.settingsGroup);
        settings.setValue(QStringLiteral("snapToGrid"), on);
    });
    tools->addSeparator();
    tools->addAction(grid);
}

// The first three commands open modal dialogs that change the report only on OK. Check leaves the
// report alone: it sends it to the render worker and returns, and the answer opens later.
void ReportDesigner::buildReportMenu()
{
    QMenu* report = menuBar()->addMenu(tr("&Report"));
    addCommand(report, tr("&Options..."), QKeySequence(), [this] { editReportOptions(); });
    addCommand(report, tr("&Variables..."), QKeySequence(), [this] { editVariables(); });
    addCommand(report, tr("&Script..."), QKeySequence(), [this] { editScript(); });
    addCommand(report, tr("&Check"), QKeySequence(), [this] { checkReport(); });
}

} // namespace kalvo::report::designer
