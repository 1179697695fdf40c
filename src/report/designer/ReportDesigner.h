#pragma once

#include "report/ReportDocument.h"
#include "report/worker/WorkerProtocol.h"

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <optional>

class QAction;
class QDialog;
class QGraphicsView;
class QKeySequence;
class QLabel;
class QMenu;
class QTabBar;
class QToolBar;
class QTreeWidget;

namespace kalvo::report::worker {
class RenderWorkerClient;
struct RenderOutcome;
} // namespace kalvo::report::worker

namespace kalvo::report::designer {

class DataTree;
class DesignScene;
class FontToolBar;
class PropertyEditor;
class Ruler;

// What the designer gives what is created new in it. They never change a template that is
// opened or loaded.
struct DesignerSettings
{
    // Text objects placed in the designer.
    FontSpec defaultFont; // Arial 10 pt
    // A report begun with New Report.
    Margins defaultMargins; // 10 mm each
    QString defaultPaper = QStringLiteral("A4");
    double defaultPaperWidth = 210.0;
    double defaultPaperHeight = 297.0;
    Orientation defaultOrientation = Orientation::Portrait;
    // The extension of templates: the New dialog offers every such file of the template
    // folder, and Save As adds it to a name typed without one.
    QString templatesExt = QStringLiteral("fr3");
};

// The visual report designer: a main window over one report document. It edits its own copy
// of the report; the caller takes the result (definition(), fileName()) when it closes.
class ReportDesigner : public QMainWindow
{
    Q_OBJECT
public:
    struct Environment
    {
        DesignerSettings settings;
        // Where New offers templates from (the program folder).
        QString templateFolder;
        // The data the data tree lists and the preview prints: the report's datasets as
        // tables, as the last dispatch cycle left them.
        std::function<QList<worker::Table>()> previewData;
        // True while previewData holds made-up lines (no ticket printed yet): the preview's
        // title says so.
        std::function<bool()> previewDataIsSample;
        // Prepares the preview out of the process; one of the designer's own when null.
        worker::RenderWorkerClient* worker = nullptr;
        // The printer the preview is prepared for.
        QString printerName;
        // Where the window layout and recent files are kept (QSettings group).
        QString settingsGroup = QStringLiteral("ReportDesigner");
    };

    explicit ReportDesigner(Environment environment, QWidget* parent = nullptr);
    ~ReportDesigner() override;

    // Shows a report (unchanged, undo history empty).
    void setReport(const ReportDefinition& definition, const QString& fileName);
    const ReportDefinition& definition() const;
    QString fileName() const { return m_fileName; }
    bool isModified() const;
    ReportDocument& document() { return m_document; }
    DesignScene& scene() { return *m_scene; }
    PropertyEditor& properties() { return *m_properties; }
    QTreeWidget& dataTree();
    QGraphicsView& view() { return *m_view; }
    Ruler& topRuler() { return *m_topRuler; }
    Ruler& leftRuler() { return *m_leftRuler; }
    FontToolBar& fontToolBar() { return *m_fontBar; }

    // Shows the window modally and returns when it has closed.
    void exec();

    // The commands, as the menus run them. Those that can be cancelled say whether they
    // went through.
    void newReport();
    // The templates New offers: every file of the template folder with the templates'
    // extension, by name.
    QStringList templateFiles() const;
    void newFromTemplate(const QString& path);
    bool openFile(const QString& path);
    bool save();
    bool saveAs(const QString& path = {});
    // Starts preparing the report in the render worker and returns; the preview (or a box
    // with the problem) opens when the worker has answered. Does nothing while a preview or
    // a check is being prepared; closing the designer gives it up.
    void showPreview();
    // The zoom of the page, 1 = 100 %; the status bar shows it.
    void setZoom(double zoom);
    double zoom() const { return m_zoom; }
    // Inserts a band of the kind on the page shown.
    ItemId insertBand(BandKind kind);
    // The next click on the page places an object like this one.
    void armInsert(std::optional<ReportObject> object);
    void copySelection();
    void cutSelection();
    void paste();
    // Checks the report's script and expressions by preparing it in the render worker, as
    // showPreview() does; a box says what was found.
    void checkReport();
    // True while the worker prepares a preview or a check of this designer's.
    bool rendering() const { return m_rendering; }
    // Opens the editors of the report's options, variables and script.
    void editReportOptions();
    void editVariables();
    void editScript();

    // A report begun new with the settings (A4 portrait, 10 mm margins unless set otherwise).
    static ReportDefinition newDefinition(const DesignerSettings& settings);

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // DesignerMenus.cpp: the menus and toolbars.
    void buildActions();
    void buildFileMenu(QToolBar* tools);
    void buildEditMenu(QToolBar* tools);
    void buildInsertMenu();
    void buildArrangeMenu(QToolBar* tools);
    void buildViewMenu(QToolBar* tools);
    void buildReportMenu();
    // A menu command; keys may be empty.
    QAction* addCommand(QMenu* menu, const QString& text, const QKeySequence& keys,
                        const std::function<void()>& run);

    void buildDocks();
    void refreshTitle();
    void refreshDataTree();
    void refreshPageTabs();
    void selectionChanged();
    // Makes the report use the dataset of a field expression when it does not yet.
    void useDatasetOf(const QString& expression);
    // DesignerFiles.cpp: New from Template and Open, each after asking to save.
    void chooseTemplate();
    void chooseFileToOpen();
    // Asks to save unsaved changes; false when the operator cancels.
    bool maybeSave();
    bool writeTo(const QString& path);
    void addRecent(const QString& path);
    void refreshRecent();
    // DesignerRendering.cpp: preview and check through the render worker.
    worker::RenderWorkerClient& worker();
    // Starts preparing a report in the worker; `then` hears how it went, from the event loop,
    // unless the preparation is given up first. False (and nothing started) while one is
    // under way. Raises ReportError when the report cannot be written as a template.
    bool startRender(const ReportDefinition& report, const QString& fileName,
                     std::function<void(worker::RenderOutcome)> then);
    // Gives up the preparation under way, if any: its `then` never runs.
    void cancelRender() noexcept;
    void renderEnded() noexcept;
    // Opens what a preparation produced (the preview, a box) without waiting for it to close.
    void openResult(QDialog* window);
    enum class InsertKind { Text, Line, Rectangle, Picture };
    ReportObject defaultObject(InsertKind kind) const;

    Environment m_env;
    ReportDocument m_document;
    QString m_fileName;
    DesignScene* m_scene = nullptr;
    QGraphicsView* m_view = nullptr;
    Ruler* m_topRuler = nullptr;
    Ruler* m_leftRuler = nullptr;
    QTabBar* m_pages = nullptr;
    PropertyEditor* m_properties = nullptr;
    DataTree* m_dataTree = nullptr;
    QMenu* m_recent = nullptr;
    FontToolBar* m_fontBar = nullptr;
    // Commands on the selection, with how many objects each needs to be enabled.
    QList<std::pair<QAction*, int>> m_selectionCommands;
    QLabel* m_status = nullptr;
    QLabel* m_zoomLabel = nullptr;
    double m_zoom = 1.0;
    std::optional<ReportObject> m_armed;
    std::unique_ptr<worker::RenderWorkerClient> m_ownWorker;
    // Set while the worker prepares a preview or a check of ours.
    bool m_rendering = false;
    // Tells the script editor's check from the others.
    quint64 m_renderSerial = 0;
    // The preview or box opened last from a preparation; it goes when the designer closes.
    QPointer<QDialog> m_result;
};

} // namespace kalvo::report::designer
