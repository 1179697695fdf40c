#include "report/designer/ReportDesigner.h"

#include "common/Errors.h"
#include "common/ui/Guard.h"
#include "report/Report.h"
#include "report/ReportError.h"
#include "report/TemplateFile.h"
#include "report/designer/DesignScene.h"
#include "common/ui/ScreenFit.h"
#include "report/designer/PreviewWindow.h"
#include "report/designer/PropertyEditor.h"
#include "report/designer/Ruler.h"
#include "report/worker/RenderWorkerClient.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDockWidget>
#include <QDrag>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGraphicsView>
#include <QGridLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabBar>
#include <QTableWidget>
#include <QToolBar>
#include <QTreeWidget>
#include <QUndoStack>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace kalvo::report::designer {

namespace {

constexpr int kMaxRecent = 8;
const QString kObjectsMimeType = QStringLiteral("application/x-kalvo-report-objects");

enum InsertKind { InsertText, InsertLine, InsertRect, InsertPicture };

// Dragging a field or variable out of the data tree carries its expression.
class DataTree : public QTreeWidget
{
public:
    DataTree()
    {
        setHeaderHidden(true);
        setDragEnabled(true);
        setDragDropMode(QAbstractItemView::DragOnly);
        setObjectName(QStringLiteral("DataTree"));
    }

protected:
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override
    {
        if (items.isEmpty())
            return nullptr;
        const QString expression = items.first()->data(0, Qt::UserRole).toString();
        if (expression.isEmpty())
            return nullptr;
        auto* mime = new QMimeData;
        mime->setData(kExpressionMimeType, expression.toUtf8());
        mime->setText(expression);
        return mime;
    }
};

} // namespace

ReportDesigner::ReportDesigner(Environment environment, QWidget* parent)
    : QMainWindow(parent), m_env(std::move(environment))
{
    setObjectName(QStringLiteral("ReportDesigner"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(fitToScreen(this, QSize(1180, 820)));

    m_scene = new DesignScene(m_document, this);
    m_view = new QGraphicsView(m_scene);
    m_view->setObjectName(QStringLiteral("DesignPage"));
    m_view->setDragMode(QGraphicsView::RubberBandDrag);
    m_view->setRenderHint(QPainter::Antialiasing);
    m_view->setRenderHint(QPainter::TextAntialiasing);
    m_view->setAcceptDrops(true);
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
        if (page >= 0 && page != m_scene->pageIndex())
            m_scene->showPage(page);
    });

    buildDocks();
    buildActions();
    m_status = new QLabel;
    statusBar()->addWidget(m_status, 1);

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
    restoreGeometry(settings.value(QStringLiteral("geometry")).toByteArray());
    restoreState(settings.value(QStringLiteral("state")).toByteArray());
    settings.endGroup();
    keepOnScreen(this);

    setZoom(1.0);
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
    if (settings.defaultOrientation == Orientation::Landscape)
        std::swap(page.width, page.height);
    page.margins = settings.defaultMargins;
    definition.pages = {page};
    return definition;
}

void ReportDesigner::setReport(const ReportDefinition& definition, const QString& fileName)
{
    m_fileName = fileName;
    m_document.reset(definition);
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
        const QString expression = item->data(0, Qt::UserRole).toString();
        if (expression.isEmpty())
            return;
        armInsert(std::nullopt);
        ReportObject object = defaultObject(InsertText);
        std::get<TextObject>(object.content).text = expression;
        const ItemId page = m_scene->pageId();
        const Page* p = m_document.page(page);
        if (!p)
            return;
        for (int b = 0; b < int(p->bands.size()); ++b) {
            if (p->bands[b].kind == BandKind::MasterData) {
                const QRectF band = m_scene->bandRect(m_document.bandId(m_scene->pageIndex(), b));
                m_document.undoStack()->beginMacro(tr("Insert %1").arg(expression));
                useDatasetOf(expression);
                m_scene->insertAt(band.topLeft(), object);
                m_document.undoStack()->endMacro();
                return;
            }
        }
    });

    auto* scroll = new QWidget;
    m_properties = new PropertyEditor(m_document, scroll);
    auto* propertyDock = new QDockWidget(tr("Properties"), this);
    propertyDock->setObjectName(QStringLiteral("PropertyDock"));
    propertyDock->setWidget(m_properties);
    addDockWidget(Qt::RightDockWidgetArea, propertyDock);
    delete scroll;
    resizeDocks({dataDock, propertyDock}, {190, 290}, Qt::Horizontal);
}

void ReportDesigner::buildActions()
{
    QMenu* file = menuBar()->addMenu(tr("&File"));
    QToolBar* tools = addToolBar(tr("Standard"));
    tools->setObjectName(QStringLiteral("StandardToolBar"));
    const auto add = [this](QMenu* menu, const QString& text, const QKeySequence& keys, auto slot) {
        QAction* action = menu->addAction(text);
        if (!keys.isEmpty())
            action->setShortcut(keys);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    tools->addAction(add(file, tr("&New Report"), QKeySequence::New, [this] {
        if (maybeSave())
            newReport();
    }));
    add(file, tr("New from &Template..."), QKeySequence(), [this] {
        if (!maybeSave())
            return;
        QDialog dialog(this);
        dialog.setObjectName(QStringLiteral("NewDialog"));
        dialog.setWindowTitle(tr("New"));
        auto* list = new QListWidget;
        list->setObjectName(QStringLiteral("Templates"));
        list->addItem(tr("Blank report"));
        for (const QString& name : templateFiles())
            list->addItem(name);
        list->setCurrentRow(0);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(list);
        layout->addWidget(buttons);
        if (dialog.exec() != QDialog::Accepted || !list->currentItem())
            return;
        if (list->currentRow() == 0)
            newReport();
        else
            newFromTemplate(QDir(m_env.templateFolder).filePath(list->currentItem()->text()));
    });
    tools->addAction(add(file, tr("&Open..."), QKeySequence::Open, [this] {
        if (!maybeSave())
            return;
        QFileDialog dialog(this, tr("Open Report"), QString(),
                           tr("Report templates (*.%1)").arg(m_env.settings.templatesExt));
        dialog.setObjectName(QStringLiteral("OpenDialog"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::ExistingFile);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            openFile(dialog.selectedFiles().first());
    }));
    m_recent = file->addMenu(tr("Open &Recent"));
    refreshRecent();
    tools->addAction(add(file, tr("&Save"), QKeySequence::Save, [this] { save(); }));
    add(file, tr("Save &As..."), QKeySequence::SaveAs, [this] { saveAs(); });
    file->addSeparator();
    tools->addAction(
        add(file, tr("Pre&view"), QKeySequence(Qt::CTRL | Qt::Key_P), [this] { showPreview(); }));
    file->addSeparator();
    add(file, tr("&Close"), QKeySequence::Close, [this] { close(); });

    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    QAction* undo = m_document.undoStack()->createUndoAction(this, tr("&Undo"));
    undo->setShortcut(QKeySequence::Undo);
    QAction* redo = m_document.undoStack()->createRedoAction(this, tr("&Redo"));
    redo->setShortcut(QKeySequence::Redo);
    edit->addAction(undo);
    edit->addAction(redo);
    // The toolbar's buttons say only what they do; the menu names the step.
    tools->addSeparator();
    QAction* undoButton = tools->addAction(tr("Undo"), m_document.undoStack(), &QUndoStack::undo);
    QAction* redoButton = tools->addAction(tr("Redo"), m_document.undoStack(), &QUndoStack::redo);
    undoButton->setEnabled(false);
    redoButton->setEnabled(false);
    connect(m_document.undoStack(), &QUndoStack::canUndoChanged, undoButton, &QAction::setEnabled);
    connect(m_document.undoStack(), &QUndoStack::canRedoChanged, redoButton, &QAction::setEnabled);
    edit->addSeparator();
    add(edit, tr("Cu&t"), QKeySequence::Cut, [this] { cutSelection(); });
    add(edit, tr("&Copy"), QKeySequence::Copy, [this] { copySelection(); });
    add(edit, tr("&Paste"), QKeySequence::Paste, [this] { paste(); });
    add(edit, tr("&Delete"), QKeySequence(), [this] { m_scene->deleteSelection(); });
    add(edit, tr("Select &All"), QKeySequence::SelectAll, [this] {
        QList<ItemId> ids;
        const int page = m_scene->pageIndex();
        if (page >= 0 && page < definition().pages.size()) {
            const Page& p = definition().pages[page];
            for (int b = 0; b < int(p.bands.size()); ++b)
                for (int o = 0; o < int(p.bands[b].objects.size()); ++o)
                    ids.append(m_document.objectId(page, b, o));
        }
        m_scene->selectIds(ids);
    });

    QMenu* insert = menuBar()->addMenu(tr("&Insert"));
    QToolBar* objects = addToolBar(tr("Objects"));
    objects->setObjectName(QStringLiteral("ObjectsToolBar"));
    const auto armer = [&](const QString& text, int kind) {
        QAction* action = insert->addAction(text);
        connect(action, &QAction::triggered, this,
                [this, kind] { armInsert(defaultObject(kind)); });
        objects->addAction(action);
    };
    armer(tr("Text"), InsertText);
    armer(tr("Line"), InsertLine);
    armer(tr("Rectangle"), InsertRect);
    armer(tr("Picture"), InsertPicture);
    QMenu* bands = insert->addMenu(tr("&Band"));
    for (BandKind kind :
         {BandKind::ReportTitle, BandKind::PageHeader, BandKind::GroupHeader, BandKind::MasterData,
          BandKind::GroupFooter, BandKind::ReportSummary, BandKind::PageFooter}) {
        connect(bands->addAction(bandKindTitle(kind)), &QAction::triggered, this,
                [this, kind] { insertBand(kind); });
    }
    insert->addSeparator();
    add(insert, tr("New &Page"), QKeySequence(), [this] {
        Page page = newDefinition(m_env.settings).pages.first();
        page.name = QStringLiteral("Page%1").arg(definition().pages.size() + 1);
        m_document.insertPage(page);
        m_pages->setCurrentIndex(m_pages->count() - 1);
    });

    QMenu* arrange = menuBar()->addMenu(tr("&Arrange"));
    const QList<std::pair<QString, DesignScene::Edge>> edges{
        {tr("Align &Left Edges"), DesignScene::Edge::Left},
        {tr("Align &Right Edges"), DesignScene::Edge::Right},
        {tr("Align &Top Edges"), DesignScene::Edge::Top},
        {tr("Align &Bottom Edges"), DesignScene::Edge::Bottom},
        {tr("Centre &Horizontally"), DesignScene::Edge::HorizontalCentre},
        {tr("Centre &Vertically"), DesignScene::Edge::VerticalCentre}};
    for (const auto& [text, edge] : edges) {
        const DesignScene::Edge e = edge;
        connect(arrange->addAction(text), &QAction::triggered, this,
                [this, e] { m_scene->alignSelection(e); });
    }

    QMenu* view = menuBar()->addMenu(tr("&View"));
    add(view, tr("Zoom &In"), QKeySequence::ZoomIn, [this] { setZoom(m_zoom * 1.25); });
    add(view, tr("Zoom &Out"), QKeySequence::ZoomOut, [this] { setZoom(m_zoom / 1.25); });
    add(view, tr("&100 %"), QKeySequence(Qt::CTRL | Qt::Key_0), [this] { setZoom(1.0); });
    add(view, tr("Page &Width"), QKeySequence(), [this] {
        const double widthMm = m_scene->sceneRect().width();
        const double pixels = m_view->viewport()->width() - 8;
        if (widthMm > 0)
            setZoom(pixels / (widthMm * m_view->logicalDpiX() / 25.4));
    });

    QMenu* report = menuBar()->addMenu(tr("&Report"));
    add(report, tr("&Options..."), QKeySequence(), [this] { editReportOptions(); });
    add(report, tr("&Variables..."), QKeySequence(), [this] { editVariables(); });
    add(report, tr("&Script..."), QKeySequence(), [this] { editScript(); });
    add(report, tr("&Check"), QKeySequence(), [this] { checkReport(); });
}

void ReportDesigner::refreshTitle()
{
    const QString name =
        m_fileName.isEmpty() ? tr("Untitled") : QDir::toNativeSeparators(m_fileName);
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
    const QSignalBlocker block(m_pages);
    while (m_pages->count() > 0)
        m_pages->removeTab(0);
    for (const Page& page : definition().pages)
        m_pages->addTab(page.name.isEmpty() ? tr("Page") : page.name);
    const int current = qMin(m_scene->pageIndex(), int(definition().pages.size()) - 1);
    if (current >= 0) {
        m_pages->setCurrentIndex(current);
        if (current != m_scene->pageIndex())
            m_scene->showPage(current);
    }
}

void ReportDesigner::refreshDataTree()
{
    m_dataTree->clear();
    const QList<worker::Table> tables =
        m_env.previewData ? m_env.previewData() : QList<worker::Table>();
    // The datasets the report uses, and those it could use.
    QStringList names = definition().datasets;
    for (const worker::Table& table : tables) {
        if (!names.contains(table.name, Qt::CaseInsensitive))
            names.append(table.name);
    }
    for (const QString& name : names) {
        auto* dataset = new QTreeWidgetItem(m_dataTree, {name});
        for (const worker::Table& table : tables) {
            if (table.name.compare(name, Qt::CaseInsensitive) != 0)
                continue;
            for (const QString& field : table.fields) {
                auto* item = new QTreeWidgetItem(dataset, {field});
                item->setData(0, Qt::UserRole, QStringLiteral("[%1.%2]").arg(name, field));
            }
        }
        dataset->setExpanded(true);
    }
    auto* variables = new QTreeWidgetItem(m_dataTree, {tr("Variables")});
    for (const Variable& v : definition().variables) {
        auto* item = new QTreeWidgetItem(variables, {v.name});
        item->setData(0, Qt::UserRole, QStringLiteral("[%1]").arg(v.name));
    }
    variables->setExpanded(true);
    auto* system = new QTreeWidgetItem(m_dataTree, {tr("System")});
    for (const char* name : {"Date", "Time", "Page", "TotalPages", "Line"}) {
        auto* item = new QTreeWidgetItem(system, {QString::fromLatin1(name)});
        item->setData(0, Qt::UserRole, QStringLiteral("[%1]").arg(QLatin1String(name)));
    }
    system->setExpanded(true);
}

void ReportDesigner::useDatasetOf(const QString& expression)
{
    // "[OrderItem.item_name]": a field of a dataset the report does not use yet.
    const qsizetype dot = expression.indexOf(u'.');
    if (!expression.startsWith(u'[') || dot < 0)
        return;
    const QString name = expression.mid(1, dot - 1);
    for (const QString& used : definition().datasets) {
        if (used.compare(name, Qt::CaseInsensitive) == 0)
            return;
    }
    const QList<worker::Table> tables =
        m_env.previewData ? m_env.previewData() : QList<worker::Table>();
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
    const QList<ItemId> ids = m_scene->selectedIds();
    m_properties->setSubject(ids.size() == 1 ? ids.first() : m_scene->pageId());
}

void ReportDesigner::setZoom(double zoom)
{
    m_zoom = qBound(0.25, zoom, 8.0);
    // Scene units are millimetres.
    const double scale = m_zoom * m_view->logicalDpiX() / 25.4;
    m_view->setTransform(QTransform::fromScale(scale, scale));
    m_topRuler->update();
    m_leftRuler->update();
}

ReportObject ReportDesigner::defaultObject(int kind) const
{
    ReportObject object;
    switch (kind) {
    case InsertText: {
        TextObject text = newDefaultText();
        text.font = m_env.settings.defaultFont;
        object.content = text;
        object.geometry = QRectF(0, 0, 40, 5);
        break;
    }
    case InsertLine:
        object.content = LineObject();
        object.geometry = QRectF(0, 0, 40, 0);
        break;
    case InsertRect:
        object.content = RectObject();
        object.geometry = QRectF(0, 0, 30, 10);
        break;
    default:
        object.content = PictureObject();
        object.geometry = QRectF(0, 0, 30, 20);
        break;
    }
    return object;
}

void ReportDesigner::armInsert(std::optional<ReportObject> object)
{
    m_armed = std::move(object);
    m_view->viewport()->setCursor(m_armed ? Qt::CrossCursor : Qt::ArrowCursor);
    m_status->setText(m_armed ? tr("Click on a band to place the object.") : QString());
}

bool ReportDesigner::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view->viewport()) {
        if (event->type() == QEvent::MouseButtonPress && m_armed) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            const ReportObject object = *m_armed;
            armInsert(std::nullopt);
            if (mouse->button() == Qt::LeftButton)
                m_scene->insertAt(m_view->mapToScene(mouse->position().toPoint()), object);
            return true;
        }
        if (event->type() == QEvent::Wheel) {
            const auto* wheel = static_cast<QWheelEvent*>(event);
            if (wheel->modifiers() & Qt::ControlModifier) {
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
    if (page < 0 || page >= definition().pages.size())
        return 0;
    Band band;
    band.kind = kind;
    band.height = kind == BandKind::MasterData ? 6 : 10;
    band.name = freeName(bandKindTitle(kind).remove(u' '), takenNames(definition()));
    if (kind == BandKind::MasterData && !definition().datasets.isEmpty())
        band.dataset = definition().datasets.first();
    if (kind == BandKind::GroupHeader && !definition().datasets.isEmpty())
        band.condition = definition().datasets.first() + QStringLiteral(".invoice_no");
    const ItemId id = m_document.insertBand(page, band, -1, tr("Insert %1").arg(band.name));
    m_scene->selectIds({id});
    return id;
}

void ReportDesigner::newReport()
{
    setReport(newDefinition(m_env.settings), QString());
}

QStringList ReportDesigner::templateFiles() const
{
    if (m_env.templateFolder.isEmpty())
        return {};
    return QDir(m_env.templateFolder)
        .entryList({QStringLiteral("*.") + m_env.settings.templatesExt}, QDir::Files,
                   QDir::Name | QDir::IgnoreCase);
}

void ReportDesigner::newFromTemplate(const QString& path)
{
    try {
        const ReportDefinition definition = readTemplate(readTemplateFile(path));
        // A report begun from a template has no file of its own yet.
        setReport(definition, QString());
    } catch (const ReportError& e) {
        QMessageBox::critical(this, tr("New"), e.message());
    }
}

bool ReportDesigner::openFile(const QString& path)
{
    try {
        const ReportDefinition definition = readTemplate(readTemplateFile(path));
        setReport(definition, QFileInfo(path).absoluteFilePath());
        addRecent(m_fileName);
        return true;
    } catch (const ReportError& e) {
        QMessageBox::critical(this, tr("Open Report"), e.message());
        return false;
    }
}

bool ReportDesigner::writeTo(const QString& path)
{
    const auto problems = m_document.violations();
    if (!problems.isEmpty()) {
        QStringList lines;
        for (const auto& p : problems)
            lines.append(p.violation.message());
        QMessageBox::critical(this, tr("Save Report"),
                              tr("The report cannot be saved: the template cannot hold these "
                                 "values.\n\n%1")
                                  .arg(lines.join(u'\n')));
        return false;
    }
    Report report;
    report.setDefinition(definition());
    try {
        report.saveToFile(path);
    } catch (const ReportError& e) {
        QMessageBox::critical(this, tr("Save Report"), e.message());
        return false;
    }
    m_fileName = QFileInfo(path).absoluteFilePath();
    m_document.setUnmodified();
    addRecent(m_fileName);
    refreshTitle();
    return true;
}

bool ReportDesigner::save()
{
    if (m_fileName.isEmpty())
        return saveAs();
    return writeTo(m_fileName);
}

bool ReportDesigner::saveAs(const QString& path)
{
    QString target = path;
    if (target.isEmpty()) {
        QFileDialog dialog(this, tr("Save Report As"), m_fileName,
                           tr("Report templates (*.%1)").arg(m_env.settings.templatesExt));
        dialog.setObjectName(QStringLiteral("SaveDialog"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(m_env.settings.templatesExt);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return false;
        target = dialog.selectedFiles().first();
    }
    if (QFileInfo(target).suffix().isEmpty())
        target += u'.' + m_env.settings.templatesExt;
    return writeTo(target);
}

bool ReportDesigner::maybeSave()
{
    if (!isModified())
        return true;
    const QString name =
        m_fileName.isEmpty() ? tr("the new report") : QFileInfo(m_fileName).fileName();
    QMessageBox box(QMessageBox::Question, tr("Report Designer"),
                    tr("Save changes to %1?").arg(name),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("SaveChangesBox"));
    box.setDefaultButton(QMessageBox::Yes);
    switch (box.exec()) {
    case QMessageBox::Yes:
        return save();
    case QMessageBox::No:
        return true;
    default:
        return false;
    }
}

void ReportDesigner::closeEvent(QCloseEvent* event)
{
    if (!maybeSave()) {
        event->ignore();
        return;
    }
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
    if (m_result)
        m_result->close();
    emit closed();
}

void ReportDesigner::addRecent(const QString& path)
{
    QSettings settings;
    settings.beginGroup(m_env.settingsGroup);
    QStringList recent = settings.value(QStringLiteral("recent")).toStringList();
    recent.removeAll(path);
    recent.prepend(path);
    while (recent.size() > kMaxRecent)
        recent.removeLast();
    settings.setValue(QStringLiteral("recent"), recent);
    settings.endGroup();
    refreshRecent();
}

void ReportDesigner::refreshRecent()
{
    m_recent->clear();
    QSettings settings;
    settings.beginGroup(m_env.settingsGroup);
    const QStringList recent = settings.value(QStringLiteral("recent")).toStringList();
    settings.endGroup();
    for (const QString& path : recent) {
        connect(m_recent->addAction(QDir::toNativeSeparators(path)), &QAction::triggered, this,
                [this, path] {
                    if (maybeSave())
                        openFile(path);
                });
    }
    m_recent->setEnabled(!recent.isEmpty());
}

worker::RenderWorkerClient& ReportDesigner::worker()
{
    if (m_env.worker)
        return *m_env.worker;
    if (!m_ownWorker)
        m_ownWorker = std::make_unique<worker::RenderWorkerClient>();
    return *m_ownWorker;
}

bool ReportDesigner::startRender(const ReportDefinition& report, const QString& fileName,
                                 std::function<void(worker::RenderOutcome)> then)
{
    // A second preview or check chosen meanwhile leaves the first to finish.
    if (m_rendering || worker().busy())
        return false;
    worker::RenderRequest request;
    request.templateData = writeTemplate(report);
    request.hasData = true;
    request.templatePath = fileName;
    request.printerName = m_env.printerName;
    if (m_env.previewData)
        request.datasets = m_env.previewData();
    worker().render(std::move(request),
                    [this, then = std::move(then)](worker::RenderOutcome outcome) {
                        renderEnded();
                        guarded(this, [&] { then(std::move(outcome)); });
                    });
    m_rendering = true;
    ++m_renderSerial;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    return true;
}

void ReportDesigner::renderEnded() noexcept
{
    if (!m_rendering)
        return;
    m_rendering = false;
    QApplication::restoreOverrideCursor();
}

void ReportDesigner::cancelRender() noexcept
{
    if (!m_rendering)
        return;
    worker().cancel();
    renderEnded();
}

void ReportDesigner::openResult(QDialog* window)
{
    // Opened, not run: the designer's commands return at once, and the designer closing
    // takes the window with it.
    window->setAttribute(Qt::WA_DeleteOnClose);
    m_result = window;
    window->open();
}

namespace {

QMessageBox* resultBox(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                       const QString& text)
{
    return new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
}

} // namespace

void ReportDesigner::showPreview()
{
    try {
        startRender(definition(), m_fileName, [this](worker::RenderOutcome outcome) {
            if (outcome.error) {
                openResult(
                    resultBox(this, QMessageBox::Warning, tr("Preview"), outcome.error->message()));
                return;
            }
            auto* preview = new PreviewWindow(std::move(outcome.result->pages), this);
            if (m_env.previewDataIsSample && m_env.previewDataIsSample())
                preview->setWindowTitle(tr("Preview (sample lines: no ticket printed yet)"));
            openResult(preview);
        });
    } catch (const ReportError& e) {
        openResult(resultBox(this, QMessageBox::Warning, tr("Preview"), e.message()));
    }
}

void ReportDesigner::checkReport()
{
    try {
        startRender(definition(), m_fileName, [this](worker::RenderOutcome outcome) {
            if (outcome.error)
                openResult(
                    resultBox(this, QMessageBox::Warning, tr("Check"), outcome.error->message()));
            else
                openResult(resultBox(this, QMessageBox::Information, tr("Check"),
                                     tr("The report has no errors.")));
        });
    } catch (const ReportError& e) {
        openResult(resultBox(this, QMessageBox::Warning, tr("Check"), e.message()));
    }
}

void ReportDesigner::copySelection()
{
    QList<ReportObject> objects;
    for (ItemId id : m_scene->selectedIds()) {
        if (const ReportObject* object = m_document.object(id))
            objects.append(*object);
    }
    if (objects.isEmpty())
        return;
    // The clipboard holds a small template: one band with the objects.
    ReportDefinition holder;
    Page page = newDefaultPage();
    Band band;
    band.name = QStringLiteral("Clipboard");
    band.objects = objects;
    page.bands = {band};
    holder.pages = {page};
    try {
        auto* mime = new QMimeData;
        mime->setData(kObjectsMimeType, writeTemplate(holder));
        QApplication::clipboard()->setMimeData(mime);
    } catch (const ReportError& e) {
        QMessageBox::warning(this, tr("Copy"), e.message());
    }
}

void ReportDesigner::cutSelection()
{
    copySelection();
    m_scene->deleteSelection();
}

void ReportDesigner::paste()
{
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    if (!mime || !mime->hasFormat(kObjectsMimeType))
        return;
    QList<ReportObject> objects;
    try {
        const ReportDefinition holder = readTemplate(mime->data(kObjectsMimeType));
        if (holder.pages.isEmpty() || holder.pages[0].bands.isEmpty())
            return;
        objects = holder.pages[0].bands[0].objects;
    } catch (const ReportError&) {
        return; // not ours after all
    }
    // Onto the band of the selection, or the first band of the page.
    ItemId band = 0;
    const QList<ItemId> selected = m_scene->selectedIds();
    if (!selected.isEmpty())
        band = m_document.band(selected.first()) ? selected.first()
                                                 : m_document.bandOf(selected.first());
    if (band == 0)
        band = m_document.bandId(m_scene->pageIndex(), 0);
    if (band == 0)
        return;
    QSet<QString> taken = takenNames(definition());
    for (ReportObject& object : objects) {
        // A copy sits a little off its original and has a name of its own.
        object.geometry.translate(2, 2);
        if (taken.contains(object.name.toLower())) {
            QString base = object.name;
            while (!base.isEmpty() && base.back().isDigit())
                base.chop(1);
            object.name = freeName(base.isEmpty() ? QStringLiteral("Object") : base, taken);
        }
        taken.insert(object.name.toLower());
    }
    m_scene->selectIds(m_document.insertObjects(band, objects));
}

void ReportDesigner::editReportOptions()
{
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("ReportOptions"));
    dialog.setWindowTitle(tr("Report Options"));
    const ReportDefinition& current = definition();
    auto* form = new QFormLayout;
    auto* name = new QLineEdit(current.name);
    name->setObjectName(QStringLiteral("name"));
    auto* copies = new QSpinBox;
    copies->setObjectName(QStringLiteral("copies"));
    copies->setRange(0, 100000);
    copies->setValue(current.printOptions.copies);
    auto* collate = new QCheckBox;
    collate->setChecked(current.printOptions.collate);
    auto* range = new QLineEdit(current.printOptions.pageRange);
    range->setPlaceholderText(tr("all pages, or e.g. 1,3-5"));
    auto* set = new QComboBox;
    set->addItems({tr("All pages"), tr("Odd pages"), tr("Even pages")});
    set->setCurrentIndex(int(current.printOptions.pageSet));
    auto* reverse = new QCheckBox;
    reverse->setChecked(current.printOptions.reverse);
    form->addRow(tr("Name"), name);
    form->addRow(tr("Copies"), copies);
    form->addRow(tr("Collate"), collate);
    form->addRow(tr("Page range"), range);
    form->addRow(tr("Print"), set);
    form->addRow(tr("Reverse order"), reverse);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(form);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_document.editReport(
        [&](ReportDefinition& r) {
            r.name = name->text();
            r.printOptions.copies = copies->value();
            r.printOptions.collate = collate->isChecked();
            r.printOptions.pageRange = range->text().trimmed();
            r.printOptions.pageSet = PrintOptions::PageSet(set->currentIndex());
            r.printOptions.reverse = reverse->isChecked();
        },
        tr("Change report options"));
}

void ReportDesigner::editVariables()
{
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("Variables"));
    dialog.setWindowTitle(tr("Variables"));
    dialog.resize(520, 320);
    auto* table = new QTableWidget(0, 2);
    table->setObjectName(QStringLiteral("table"));
    table->setHorizontalHeaderLabels({tr("Name"), tr("Value (expression)")});
    table->horizontalHeader()->setStretchLastSection(true);
    for (const Variable& v : definition().variables) {
        const int row = table->rowCount();
        table->insertRow(row);
        table->setItem(row, 0, new QTableWidgetItem(v.name));
        table->setItem(row, 1, new QTableWidgetItem(v.expression));
    }
    auto* addButton = new QPushButton(tr("Add"));
    auto* removeButton = new QPushButton(tr("Remove"));
    connect(addButton, &QPushButton::clicked, &dialog, [table] {
        const int row = table->rowCount();
        table->insertRow(row);
        table->setItem(row, 0, new QTableWidgetItem(QStringLiteral("Variable%1").arg(row + 1)));
        table->setItem(row, 1, new QTableWidgetItem(QStringLiteral("''")));
        table->editItem(table->item(row, 0));
    });
    connect(removeButton, &QPushButton::clicked, &dialog, [table] {
        if (table->currentRow() >= 0)
            table->removeRow(table->currentRow());
    });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->addButton(addButton, QDialogButtonBox::ActionRole);
    buttons->addButton(removeButton, QDialogButtonBox::ActionRole);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(table);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return;
    QList<Variable> variables;
    for (int row = 0; row < table->rowCount(); ++row) {
        const auto text = [&](int column) {
            const QTableWidgetItem* item = table->item(row, column);
            return item ? item->text() : QString();
        };
        variables.append({text(0).trimmed(), text(1)});
    }
    m_document.editReport([&](ReportDefinition& r) { r.variables = variables; },
                          tr("Change variables"));
}

void ReportDesigner::editScript()
{
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("Script"));
    dialog.setWindowTitle(tr("Script"));
    dialog.resize(640, 480);
    auto* editor = new QPlainTextEdit(definition().script);
    editor->setObjectName(QStringLiteral("editor"));
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setStyleHint(QFont::Monospace);
    editor->setFont(mono);
    auto* result = new QLabel;
    result->setObjectName(QStringLiteral("result"));
    result->setWordWrap(true);
    auto* check = new QPushButton(tr("Check Syntax"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->addButton(check, QDialogButtonBox::ActionRole);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    const auto say = [result](const QString& problem) {
        result->setStyleSheet(problem.isEmpty() ? QStringLiteral("color: #1b6e20;")
                                                : QStringLiteral("color: #b00020;"));
        result->setText(problem.isEmpty() ? tr("No errors.") : problem);
    };
    // The serial of the check this dialog started; it is given up with the dialog.
    quint64 checking = 0;
    connect(check, &QPushButton::clicked, &dialog, [this, editor, say, &checking] {
        // Checked where every script runs: in the render worker, on the report as it
        // would be with this script.
        ReportDefinition trial = definition();
        trial.script = editor->toPlainText();
        try {
            const QPointer<QWidget> dialog = editor->window();
            if (startRender(trial, QString(), [dialog, say](worker::RenderOutcome outcome) {
                    if (dialog)
                        say(outcome.error ? outcome.error->message() : QString());
                }))
                checking = m_renderSerial;
        } catch (const ReportError& e) {
            say(e.message());
        }
    });
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(editor, 1);
    layout->addWidget(result);
    layout->addWidget(buttons);
    const int answer = dialog.exec();
    if (m_rendering && m_renderSerial == checking)
        cancelRender();
    if (answer != QDialog::Accepted)
        return;
    const QString script = editor->toPlainText();
    m_document.editReport([&](ReportDefinition& r) { r.script = script; }, tr("Change script"));
}

} // namespace kalvo::report::designer
