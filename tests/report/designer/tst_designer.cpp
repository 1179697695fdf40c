#include "report/Report.h"
#include "report/TemplateBounds.h"
#include "report/TemplateFile.h"
#include "report/designer/DesignScene.h"
#include "report/designer/FontToolBar.h"
#include "report/designer/PreviewWindow.h"
#include "report/designer/PropertyEditor.h"
#include "report/designer/ReportDesigner.h"
#include "report/designer/Ruler.h"
#include "report/worker/RenderWorkerClient.h"
#include "../ReportTestSupport.h"
#include "support/BoxRecorder.h"
#include "support/ModalDriver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGraphicsView>
#include <QScrollBar>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QUndoStack>
#include <QStandardPaths>
#include <QSettings>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QWheelEvent>
#include <QtTest>

using namespace kalvo::report;
using namespace kalvo::report::designer;
using namespace kalvo::report::test;
using namespace kalvo::test;
using namespace Qt::StringLiterals;

namespace {

ReportDefinition ticket()
{
    ReportDefinition def;
    def.name = u"Kitchen ticket"_s;
    def.datasets = {u"OrderItem"_s};
    def.variables = {{u"PrintTime"_s, u"'16-Dec-2026 10:15'"_s}};
    Page page = newDefaultPage();
    page.paper = u"Custom"_s;
    page.width = 80;
    page.continuous = true;
    page.margins = {2, 2, 2, 2};
    page.bands = {band(BandKind::ReportTitle, u"Title"_s, 10,
                       {text(u"When"_s, u"[PrintTime]"_s, QRectF(0, 0, 60, 5))}),
                  masterData(u"Lines"_s, 6, u"OrderItem"_s,
                             {text(u"Item"_s, u"[OrderItem.item_name]"_s, QRectF(8, 0, 60, 5)),
                              text(u"Qty"_s, u"[OrderItem.quantity]"_s, QRectF(0, 0, 8, 5))})};
    def.pages = {page};
    return def;
}

QList<kalvo::report::worker::Table> orderItems()
{
    kalvo::report::worker::Table table;
    table.name = u"OrderItem"_s;
    table.fields = stagingFields();
    table.rows = {stagingRow(u"Soto Ayam"_s, 2, 1, u"INV-1"_s, {}, u"Guest"_s, u"1207"_s),
                  stagingRow(u"Es Teh"_s, 1, 1, u"INV-1"_s, {}, u"Guest"_s, u"1207"_s)};
    return {table};
}

ReportDesigner::Environment environment(const QString& folder)
{
    ReportDesigner::Environment env;
    env.templateFolder = folder;
    env.previewData = [] { return orderItems(); };
    env.settingsGroup = u"DesignerTest"_s;
    return env;
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeTemplateFile(const QString& path, const ReportDefinition& definition)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(writeTemplate(definition));
}

// A ticket whose script keeps the worker busy for a while: long enough for a test to act
// while it is prepared, well inside the worker's limits.
ReportDefinition slowTicket()
{
    ReportDefinition slow = ticket();
    slow.script = u"var t = Date.now(); while (Date.now() - t < 1500) {}"_s;
    return slow;
}

QAction* actionNamed(QWidget& window, const QString& text)
{
    for (QAction* a : window.findChildren<QAction*>())
        if (a->text() == text)
            return a;
    return nullptr;
}

// What a test does to make the designer show a box.
enum class BoxCase {
    OpenDamaged,
    NewFromDamaged,
    SaveOutOfBounds,
    SaveUnwritable,
    CloseWithChanges,
    PreviewBroken,
    CheckClean,
    CheckBroken,
    CopyOutOfBounds,
    PictureTooLarge
};

// Counts the previews and boxes that open, closing each at once.
class ResultWatch
{
public:
    ResultWatch()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                ++boxes;
                box->close();
            } else if (auto* preview = qobject_cast<PreviewWindow*>(modal)) {
                ++previews;
                preview->reject();
            }
        });
        m_timer.start();
    }
    int boxes = 0;
    int previews = 0;

private:
    QTimer m_timer;
};

} // namespace

class DesignerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(u"KalvoTest"_s);
    }

    // The designer and its preview open within the screen's free area, frame included, also
    // when the size remembered comes from a larger screen.
    void windowsFitTheScreen()
    {
        QTemporaryDir dir;
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        const auto fits = [&](const QWidget* w) {
            return w->width() <= area.width() && w->height() + 30 <= area.height();
        };
        {
            QWidget large;
            large.setGeometry(area.left(), area.top(), area.width() * 2, area.height() * 2);
            QSettings settings;
            settings.setValue(u"DesignerTest/geometry"_s, large.saveGeometry());
        }
        ReportDesigner designer(environment(dir.path()));
        QVERIFY2(fits(&designer), qPrintable(u"%1x%2 on %3x%4"_s.arg(designer.width())
                                                 .arg(designer.height())
                                                 .arg(area.width())
                                                 .arg(area.height())));
        designer.setReport(ticket(), QString());
        bool fitted = false;
        const auto shown = whenModal<PreviewWindow>([&](PreviewWindow* preview) {
            fitted = fits(preview);
            preview->accept();
        });
        designer.showPreview();
        QTRY_VERIFY_WITH_TIMEOUT(*shown, 20000);
        QVERIFY(fitted);
        QSettings().remove(u"DesignerTest/geometry"_s);
    }

    // New Report is A4 portrait with 10 mm margins whatever the report was before, with no
    // file name; the window says so in its title.
    void newReportIsA4PortraitWithTenMillimetreMargins()
    {
        QTemporaryDir dir;
        ReportDesigner designer(environment(dir.path()));
        designer.setReport(ticket(), dir.filePath(u"KitchenOrder.fr3"_s));
        designer.newReport();
        QCOMPARE(designer.definition().pages.size(), 1);
        const Page& page = designer.definition().pages[0];
        QCOMPARE(page.paper, u"A4"_s);
        QCOMPARE(page.orientation, Orientation::Portrait);
        QCOMPARE(QSizeF(page.width, page.height), QSizeF(210, 297));
        QCOMPARE(page.margins, (Margins{10, 10, 10, 10}));
        QVERIFY(page.bands.isEmpty());
        QVERIFY(designer.fileName().isEmpty());
        QVERIFY(!designer.isModified());
        QVERIFY(designer.windowTitle().startsWith(u"Untitled"_s));
    }

    // New offers every .fr3 of the program folder, and one begun from it has no file name.
    void newOffersEveryTemplateOfTheFolder()
    {
        QTemporaryDir dir;
        writeTemplateFile(dir.filePath(u"KitchenOrder.fr3"_s), ticket());
        ReportDefinition bar = ticket();
        bar.name = u"Bar"_s;
        writeTemplateFile(dir.filePath(u"Bar.fr3"_s), bar);
        QFile other(dir.filePath(u"notes.txt"_s));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.close();
        ReportDesigner designer(environment(dir.path()));
        QCOMPARE(designer.templateFiles(), (QStringList{u"Bar.fr3"_s, u"KitchenOrder.fr3"_s}));
        designer.newFromTemplate(dir.filePath(u"Bar.fr3"_s));
        QCOMPARE(designer.definition().name, u"Bar"_s);
        QVERIFY(designer.fileName().isEmpty());
    }

    // File -> New from Template lists the blank report first, then the templates; the one
    // picked (by a double click as well) is what the designer shows next.
    void newFromTemplateDialogOpensThePick_data()
    {
        QTest::addColumn<QString>("pick");
        QTest::addColumn<bool>("doubleClick");
        QTest::addColumn<QString>("name"); // the report's name after
        QTest::newRow("a template") << u"Bar.fr3"_s << false << u"Bar"_s;
        QTest::newRow("a template, double-clicked") << u"Bar.fr3"_s << true << u"Bar"_s;
        QTest::newRow("the blank report") << u"Blank report"_s << false << QString();
    }
    void newFromTemplateDialogOpensThePick()
    {
        QFETCH(QString, pick);
        QFETCH(bool, doubleClick);
        QFETCH(QString, name);
        QTemporaryDir dir;
        ReportDefinition bar = ticket();
        bar.name = u"Bar"_s;
        writeTemplateFile(dir.filePath(u"Bar.fr3"_s), bar);
        writeTemplateFile(dir.filePath(u"KitchenOrder.fr3"_s), ticket());
        ReportDesigner designer(environment(dir.path()));
        designer.setReport(ticket(), QString());
        designer.show();
        QStringList offered;
        const auto picked = whenModal<QDialog>([&](QDialog* dialog) {
            auto* list = dialog->findChild<QListWidget*>(u"Templates"_s);
            QVERIFY(list);
            for (int row = 0; row < list->count(); ++row)
                offered.append(list->item(row)->text());
            const auto found = list->findItems(pick, Qt::MatchExactly);
            QCOMPARE(found.size(), 1);
            list->setCurrentItem(found.first());
            if (doubleClick)
                emit list->itemDoubleClicked(found.first());
            else
                QMetaObject::invokeMethod(dialog, "accept");
        });
        actionNamed(designer, u"New from &Template..."_s)->trigger();
        QVERIFY(*picked);
        QCOMPARE(offered, (QStringList{u"Blank report"_s, u"Bar.fr3"_s, u"KitchenOrder.fr3"_s}));
        QCOMPARE(designer.definition().name, name);
        QVERIFY(designer.fileName().isEmpty());
        QCOMPARE(designer.definition().pages[0].bands.isEmpty(), name.isEmpty());
    }

    // Save writes to the report's file without asking; a report without one asks, and a name
    // typed without the extension gets it.
    void saveGoesToTheFileOrAsks()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"KitchenOrder.fr3"_s);
        writeTemplateFile(path, ticket());
        ReportDesigner designer(environment(dir.path()));
        QVERIFY(designer.openFile(path));
        ReportObject item = *designer.document().object(designer.document().objectId(0, 1, 0));
        std::get<TextObject>(item.content).font.pointSize = 14;
        designer.document().setObject(designer.document().objectId(0, 1, 0), item);
        QVERIFY(designer.isWindowModified());
        QVERIFY(designer.save());
        QVERIFY(!designer.isWindowModified());
        QCOMPARE(readTemplate(fileBytes(path)), designer.definition());

        designer.newReport();
        const QString typed = dir.filePath(u"Other"_s);
        const auto asked = whenModal<QFileDialog>([&](QFileDialog* dialog) {
            QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
            // Typed into the name field and Save pressed, as the operator does.
            auto* name = dialog->findChild<QLineEdit*>(u"fileNameEdit"_s);
            QVERIFY(name);
            name->setText(typed);
            QMetaObject::invokeMethod(dialog, "accept");
        });
        QVERIFY(designer.save());
        QVERIFY(*asked);
        QCOMPARE(designer.fileName(), typed + u".fr3"_s);
        QCOMPARE(readTemplate(fileBytes(typed + u".fr3"_s)), designer.definition());
    }

    // Closing with unsaved changes asks: No closes and leaves the file; Cancel stays open;
    // Yes saves.
    void closingWithChangesAsks_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("saved");
        QTest::newRow("No") << int(QMessageBox::No) << true << false;
        QTest::newRow("Cancel") << int(QMessageBox::Cancel) << false << false;
        QTest::newRow("Yes") << int(QMessageBox::Yes) << true << true;
    }
    void closingWithChangesAsks()
    {
        QFETCH(int, answer);
        QFETCH(bool, closes);
        QFETCH(bool, saved);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"KitchenOrder.fr3"_s);
        writeTemplateFile(path, ticket());
        const QByteArray before = fileBytes(path);
        ReportDesigner designer(environment(dir.path()));
        QVERIFY(designer.openFile(path));
        designer.show();
        designer.document().setGeometries(
            {{designer.document().objectId(0, 1, 0), QRectF(10, 0, 50, 5)}});
        QSignalSpy closed(&designer, &ReportDesigner::closed);
        const auto asked = whenModal<QMessageBox>([&](QMessageBox* box) {
            QVERIFY(box->text().contains(u"KitchenOrder.fr3"_s));
            box->button(QMessageBox::StandardButton(answer))->click();
        });
        designer.close();
        QVERIFY(*asked);
        QCOMPARE(closed.count(), closes ? 1 : 0);
        QCOMPARE(designer.isVisible(), !closes);
        QCOMPARE(fileBytes(path) != before, saved);
    }

    // The service destroys the designer after the operator closed it with "No": its
    // unsaved undo steps go last, with the document, and must not call back into a window
    // whose file name and worker are already gone.
    void destroyedWithUnsavedChangesCallsNothingBack()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"KitchenOrder.fr3"_s);
        writeTemplateFile(path, ticket());
        auto* designer = new ReportDesigner(environment(dir.path()));
        QVERIFY(designer->openFile(path));
        designer->document().setGeometries(
            {{designer->document().objectId(0, 1, 0), QRectF(10, 0, 50, 5)}});
        QVERIFY(designer->isWindowModified());
        struct Watch : QObject
        {
            QList<QEvent::Type> seen;
            bool eventFilter(QObject*, QEvent* event) override
            {
                seen.append(event->type());
                return false;
            }
        } watch;
        designer->installEventFilter(&watch);
        delete designer;
        QVERIFY2(!watch.seen.contains(QEvent::ModifiedChange),
                 "the designer refreshed its title while it was destroyed");
    }

    // Undo and redo bring back the model and the modified mark.
    void undoRedoRestoreTheMark()
    {
        QTemporaryDir dir;
        ReportDesigner designer(environment(dir.path()));
        designer.setReport(ticket(), QString());
        const ReportDefinition original = designer.definition();
        designer.insertBand(BandKind::ReportSummary);
        QVERIFY(designer.isWindowModified());
        QCOMPARE(designer.definition().pages[0].bands.size(), 3);
        designer.document().undoStack()->undo();
        QVERIFY(!designer.isWindowModified());
        QCOMPARE(designer.definition(), original);
        designer.document().undoStack()->redo();
        QVERIFY(designer.isWindowModified());
        QCOMPARE(designer.definition().pages[0].bands[2].name, u"ReportSummary1"_s);
    }

    // On a 1280 x 768 screen the property panel keeps its width whatever is selected, so the
    // page never shifts under the mouse: from the page to a text (whose font list is wide),
    // a band, a line, a picture, several objects, and back.
    void selectingKeepsThePanelAndThePage_data()
    {
        QTest::addColumn<QList<int>>("objects"); // indices on the line band; -1: the band
        QTest::newRow("a text") << QList<int>{0};
        QTest::newRow("the band") << QList<int>{-1};
        QTest::newRow("a line") << QList<int>{2};
        QTest::newRow("a picture") << QList<int>{3};
        QTest::newRow("two texts") << QList<int>{0, 1};
    }
    void selectingKeepsThePanelAndThePage()
    {
        QFETCH(QList<int>, objects);
        QTemporaryDir dir;
        QSettings().remove(u"DesignerTest"_s);
        ReportDefinition def = ticket();
        ReportObject line;
        line.name = u"Rule"_s;
        line.content = LineObject();
        line.geometry = QRectF(0, 5.5, 70, 0);
        ReportObject picture;
        picture.name = u"Logo"_s;
        picture.content = PictureObject();
        picture.geometry = QRectF(70, 0, 6, 6);
        def.pages[0].bands[1].objects << line << picture;
        ReportDesigner designer(environment(dir.path()));
        designer.setReport(def, QString());
        designer.setGeometry(QRect(0, 0, 1280, 740));
        designer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&designer));
        auto* panel = designer.findChild<QDockWidget*>(u"PropertyDock"_s);
        QVERIFY(panel);
        // Layout requests are posted events: let each one that a new form asks for run.
        const auto settle = [] {
            for (int i = 0; i < 4; ++i)
                QCoreApplication::sendPostedEvents();
        };
        const auto pageOnScreen = [&] {
            return designer.view().viewport()->mapToGlobal(
                designer.view().mapFromScene(QPointF(0, 0)));
        };
        settle();
        const int width = panel->width();
        const QPoint page = pageOnScreen();
        QList<ItemId> ids;
        for (int o : objects)
            ids.append(o < 0 ? designer.document().bandId(0, 1)
                             : designer.document().objectId(0, 1, o));
        designer.scene().selectIds(ids);
        settle();
        QCOMPARE(panel->width(), width);
        QCOMPARE(pageOnScreen(), page);
        designer.scene().selectIds({});
        settle();
        QCOMPARE(panel->width(), width);
        QCOMPARE(pageOnScreen(), page);
        // The form stays whole in its panel: nothing of it is cut off on the right.
        designer.scene().selectIds(ids);
        settle();
        for (QWidget* field : designer.properties().findChildren<QWidget*>()) {
            if (!field->isVisible())
                continue;
            const QRect onPanel(field->mapTo(panel, QPoint(0, 0)), field->size());
            QVERIFY2(onPanel.right() < panel->width(),
                     field->metaObject()->className());
        }
    }

    // The property editor makes the selected text 14 pt bold; a value the template cannot
    // hold is shown there and the report cannot be saved with it.
    void propertiesEditAndOutOfBoundsCannotBeSaved()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"KitchenOrder.fr3"_s);
        writeTemplateFile(path, ticket());
        const QByteArray before = fileBytes(path);
        ReportDesigner designer(environment(dir.path()));
        QVERIFY(designer.openFile(path));
        const ItemId item = designer.document().objectId(0, 1, 0);
        designer.scene().selectIds({item});
        QCOMPARE(designer.properties().subject(), item);
        auto* size = qobject_cast<QDoubleSpinBox*>(
            designer.properties().editorFor(u"font.pointSize"_s));
        auto* bold = qobject_cast<QCheckBox*>(designer.properties().editorFor(u"font.bold"_s));
        QVERIFY(size && bold);
        size->setValue(14);
        bold->setChecked(true);
        const auto& font = std::get<TextObject>(designer.document().object(item)->content).font;
        QCOMPARE(font.pointSize, 14.0);
        QVERIFY(font.bold);

        size = qobject_cast<QDoubleSpinBox*>(
            designer.properties().editorFor(u"font.pointSize"_s));
        size->setValue(0.5);
        QCOMPARE(designer.document().violations().size(), 1);
        const auto refused = whenModal<QMessageBox>([](QMessageBox* box) {
            QVERIFY(box->text().contains(u"0.5 pt"_s));
            box->accept();
        });
        QVERIFY(!designer.save());
        QVERIFY(*refused);
        QCOMPARE(fileBytes(path), before);
        QVERIFY(designer.isModified());
    }

    // Two texts selected: the form shows what they share, never the page; a value they
    // differ in shows blank (a half-ticked box, no choice), and what is set lands on both as
    // one undo step.
    void severalObjectsEditTogether_data()
    {
        QTest::addColumn<QString>("property");
        QTest::addColumn<QVariant>("value"); // what is set, and what both hold after
        QTest::newRow("font size") << u"font.pointSize"_s << QVariant(14.0);
        QTest::newRow("bold") << u"font.bold"_s << QVariant(true);
        QTest::newRow("horizontal alignment") << u"hAlign"_s << QVariant(int(HAlign::Center));
        QTest::newRow("width") << u"geometry.width"_s << QVariant(25.0);
        QTest::newRow("top") << u"geometry.y"_s << QVariant(1.0);
    }
    void severalObjectsEditTogether()
    {
        QFETCH(QString, property);
        QFETCH(QVariant, value);
        QTemporaryDir dir;
        ReportDesigner designer(environment(dir.path()));
        ReportDefinition def = ticket();
        // Item and Qty differ in each property.
        TextObject& qty = std::get<TextObject>(def.pages[0].bands[1].objects[1].content);
        qty.font.pointSize = 12;
        qty.font.bold = true;
        qty.hAlign = HAlign::Right;
        def.pages[0].bands[1].objects[1].geometry.moveTop(0.5);
        designer.setReport(def, QString());
        ReportDocument& document = designer.document();
        const QList<ItemId> both{document.objectId(0, 1, 0), document.objectId(0, 1, 1)};
        const auto valueOf = [&](ItemId id) -> QVariant {
            const ReportObject& o = *document.object(id);
            const TextObject& t = std::get<TextObject>(o.content);
            if (property == u"font.pointSize"_s)
                return t.font.pointSize;
            if (property == u"font.bold"_s)
                return t.font.bold;
            if (property == u"hAlign"_s)
                return int(t.hAlign);
            if (property == u"geometry.width"_s)
                return o.geometry.width();
            return o.geometry.top();
        };
        QVERIFY(valueOf(both[0]) != valueOf(both[1]));
        designer.scene().selectIds(both);
        PropertyEditor& form = designer.properties();
        QCOMPARE(form.subjects(), both);
        QCOMPARE(form.subject(), ItemId(0));
        QVERIFY(!form.editorFor(u"paper"_s));
        QVERIFY(!form.editorFor(u"name"_s)); // each has its own
        QWidget* editor = form.editorFor(property);
        QVERIFY(editor);
        const ReportDefinition before = document.definition();
        const int steps = int(document.undoStack()->count());
        if (auto* number = qobject_cast<QDoubleSpinBox*>(editor)) {
            QCOMPARE(number->text(), u" "_s);
            number->setValue(value.toDouble());
        } else if (auto* check = qobject_cast<QCheckBox*>(editor)) {
            QCOMPARE(check->checkState(), Qt::PartiallyChecked);
            check->click();
        } else if (auto* choice = qobject_cast<QComboBox*>(editor)) {
            QCOMPARE(choice->currentIndex(), -1);
            choice->setCurrentIndex(value.toInt());
            emit choice->activated(value.toInt());
        } else {
            QFAIL("no editor of a known kind");
        }
        for (ItemId id : both)
            QCOMPARE(valueOf(id), value);
        QCOMPARE(document.undoStack()->count(), steps + 1);
        // The form shows the value they now share, and still both of them.
        QCOMPARE(form.subjects(), both);
        document.undoStack()->undo();
        QCOMPARE(document.definition(), before);
    }

    // A text and a line selected share their place and size only; visiting the text of two
    // texts that differ, and leaving it unchanged, gives them nothing.
    void severalObjectsShareOnlyWhatTheyHave()
    {
        QTemporaryDir dir;
        ReportDesigner designer(environment(dir.path()));
        ReportDefinition def = ticket();
        ReportObject line;
        line.name = u"Rule"_s;
        line.content = LineObject();
        line.geometry = QRectF(0, 5.5, 70, 0);
        def.pages[0].bands[1].objects << line;
        designer.setReport(def, QString());
        ReportDocument& document = designer.document();
        designer.show();
        QVERIFY(QTest::qWaitForWindowActive(&designer));
        const ItemId item = document.objectId(0, 1, 0);
        const ItemId rule = document.objectId(0, 1, 2);
        designer.scene().selectIds({item, rule});
        PropertyEditor& form = designer.properties();
        // Headed with how many there are.
        const auto counts = form.findChildren<QLabel*>(u"SubjectCount"_s);
        QVERIFY(!counts.isEmpty());
        QCOMPARE(counts.last()->text(), u"2 objects"_s);
        for (const QString& shared :
             {u"geometry.x"_s, u"geometry.y"_s, u"geometry.width"_s, u"geometry.height"_s})
            QVERIFY2(form.editorFor(shared), qPrintable(shared));
        for (const QString& own : {u"name"_s, u"text"_s, u"font.bold"_s, u"lineWidth"_s})
            QVERIFY2(!form.editorFor(own), qPrintable(own));
        qobject_cast<QDoubleSpinBox*>(form.editorFor(u"geometry.x"_s))->setValue(4);
        QCOMPARE(document.object(item)->geometry.left(), 4.0);
        QCOMPARE(document.object(rule)->geometry.left(), 4.0);

        const ReportDefinition before = document.definition();
        designer.scene().selectIds({item, document.objectId(0, 1, 1)});
        auto* text = qobject_cast<QPlainTextEdit*>(form.editorFor(u"text"_s));
        QVERIFY(text);
        QVERIFY(text->toPlainText().isEmpty());
        text->setFocus();
        QTRY_VERIFY(text->hasFocus());
        designer.scene().selectIds({item});
        QCOMPARE(document.definition(), before);
    }

    // What is typed into a property and not yet committed belongs to the object it was typed
    // for: when the selection moves on without the field being left (a menu command, a
    // toolbar button), it lands there, never on the next subject, whatever kind that is.
    void aFieldBeingTypedInKeepsToItsSubject_data()
    {
        QTest::addColumn<QString>("property");
        QTest::addColumn<bool>("toLine"); // the next subject: a line, or another text
        QTest::newRow("text, then a line") << u"text"_s << true;
        QTest::newRow("text, then a text") << u"text"_s << false;
        QTest::newRow("name, then a line") << u"name"_s << true;
        QTest::newRow("left, then a text") << u"geometry.x"_s << false;
    }
    void aFieldBeingTypedInKeepsToItsSubject()
    {
        QFETCH(QString, property);
        QFETCH(bool, toLine);
        QTemporaryDir dir;
        ReportDesigner designer(environment(dir.path()));
        designer.setReport(ticket(), QString());
        ReportDocument& document = designer.document();
        const ItemId typedFor = document.objectId(0, 1, 0);
        ReportObject line;
        line.name = u"Rule"_s;
        line.content = LineObject();
        line.geometry = QRectF(0, 8, 60, 0);
        const ItemId next = toLine ? document.insertObject(document.bandId(0, 0), line)
                                   : document.objectId(0, 1, 1);
        const ReportObject nextBefore = *document.object(next);
        designer.show();
        QVERIFY(QTest::qWaitForWindowActive(&designer));
        designer.scene().selectIds({typedFor});
        QWidget* field = designer.properties().editorFor(property);
        QVERIFY(field);
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        if (auto* edit = qobject_cast<QPlainTextEdit*>(field))
            edit->setPlainText(u"[OrderItem.description]"_s);
        else if (auto* line = qobject_cast<QLineEdit*>(field))
            line->setText(u"Typed"_s);
        else if (auto* box = qobject_cast<QDoubleSpinBox*>(field))
            box->findChild<QLineEdit*>()->setText(u"33"_s);
        const int steps = document.undoStack()->count();

        designer.scene().selectIds({next});
        QCOMPARE(designer.properties().subject(), next);
        QCOMPARE(*document.object(next), nextBefore);
        const ReportObject& typed = *document.object(typedFor);
        if (property == u"text"_s)
            QCOMPARE(std::get<TextObject>(typed.content).text, u"[OrderItem.description]"_s);
        else if (property == u"name"_s)
            QCOMPARE(typed.name, u"Typed"_s);
        else
            QCOMPARE(typed.geometry.left(), 33.0);
        QCOMPARE(document.undoStack()->count(), steps + 1);
    }

    // An undo or a redo rebuilds the form under a field being typed in: what it held is not
    // an edit of its own in the middle of that step, so the history stays whole.
    void undoAndRedoUnderAFieldBeingTypedIn()
    {
        QTemporaryDir dir;
        ReportDesigner designer(environment(dir.path()));
        designer.setReport(ticket(), QString());
        ReportDocument& document = designer.document();
        QUndoStack& undo = *document.undoStack();
        const ItemId item = document.objectId(0, 1, 0);
        const ReportDefinition original = document.definition();
        designer.show();
        QVERIFY(QTest::qWaitForWindowActive(&designer));
        designer.scene().selectIds({item});
        qobject_cast<QDoubleSpinBox*>(designer.properties().editorFor(u"font.pointSize"_s))
            ->setValue(14);
        const ReportDefinition edited = document.definition();
        QCOMPARE(undo.count(), 1);
        const auto typeIntoText = [&] {
            auto* text = qobject_cast<QPlainTextEdit*>(designer.properties().editorFor(u"text"_s));
            QVERIFY(text);
            text->setFocus();
            QTRY_VERIFY(text->hasFocus());
            text->setPlainText(u"typed"_s);
        };
        typeIntoText();
        undo.undo();
        QCOMPARE(document.definition(), original);
        QCOMPARE(undo.index(), 0);
        typeIntoText();
        undo.redo();
        QCOMPARE(document.definition(), edited);
        QCOMPARE(undo.count(), 1);
        QCOMPARE(undo.index(), 1);
        undo.undo();
        QCOMPARE(document.definition(), original);
    }

    // The data tree lists the dataset's fields, the variables and the built-ins, each
    // carrying its expression.
    void dataTreeListsFieldsVariablesAndBuiltins()
    {
        QTemporaryDir dir;
        ReportDesigner designer(environment(dir.path()));
        designer.setReport(ticket(), QString());
        QStringList expressions;
        QTreeWidgetItemIterator it(&designer.dataTree());
        for (; *it; ++it) {
            const QString e = (*it)->data(0, Qt::UserRole).toString();
            if (!e.isEmpty())
                expressions.append(e);
        }
        for (const QString& wanted : {u"[OrderItem.item_name]"_s, u"[OrderItem.room_no]"_s,
                                      u"[PrintTime]"_s, u"[Page]"_s, u"[TotalPages]"_s})
            QVERIFY2(expressions.contains(wanted), qPrintable(wanted));
    }

    // A double click on a field puts it on the line band with its caption left of it, and
    // the report takes up the field's dataset when it did not use it yet: one undo step for
    // all of it.
    void doubleClickedFieldGoesOnTheLineBand()
    {
        QTemporaryDir dir;
        ReportDesigner designer(environment(dir.path()));
        ReportDefinition def = ticket();
        def.datasets.clear();
        designer.setReport(def, QString());
        QTreeWidgetItem* room = nullptr;
        for (QTreeWidgetItemIterator it(&designer.dataTree()); *it; ++it)
            if ((*it)->data(0, Qt::UserRole).toString() == u"[OrderItem.room_no]"_s)
                room = *it;
        QVERIFY(room);
        emit designer.dataTree().itemDoubleClicked(room, 0);
        const Band& lines = designer.definition().pages[0].bands[1];
        QCOMPARE(lines.objects.size(), 4);
        const ReportObject& field = lines.objects[2];
        const ReportObject& caption = lines.objects[3];
        QCOMPARE(std::get<TextObject>(field.content).text, u"[OrderItem.room_no]"_s);
        QCOMPARE(std::get<TextObject>(caption.content).text, u"room_no"_s);
        QCOMPARE(caption.geometry.topLeft(), QPointF(0, 0));
        QCOMPARE(field.geometry.left(), caption.geometry.right() + 1);
        QCOMPARE(designer.definition().datasets, QStringList{u"OrderItem"_s});
        QCOMPARE(designer.scene().selectedIds(),
                 QList<ItemId>{designer.document().objectId(0, 1, 2)});
        QCOMPARE(designer.document().undoStack()->count(), 1);
        designer.document().undoStack()->undo();
        QCOMPARE(designer.definition(), def);
    }

    // View -> Snap to Grid, also on the arrange toolbar, turns the grid and its snapping off
    // and on; the designer opens the next time as it was left.
    void snapToGridIsRemembered()
    {
        QTemporaryDir dir;
        QSettings().remove(u"DesignerTest"_s);
        for (bool on : {true, false, true}) {
            ReportDesigner designer(environment(dir.path()));
            QAction* grid = actionNamed(designer, u"Snap to &Grid"_s);
            QVERIFY(grid && grid->isCheckable());
            auto* toolbar = designer.findChild<QToolBar*>(u"ArrangeToolBar"_s);
            QVERIFY(toolbar && toolbar->actions().contains(grid));
            // As the last designer left it; on the first time.
            QCOMPARE(grid->isChecked(), on);
            QCOMPARE(designer.scene().snapsToGrid(), on);
            // Turned over for the next designer.
            grid->trigger();
            QCOMPARE(designer.scene().snapsToGrid(), !on);
        }
    }

    // The arrange commands are in the Arrange menu and on its toolbar, enabled only when
    // enough objects are selected for them; from the toolbar they act on the selection.
    void arrangeCommandsFollowTheSelection()
    {
        QTemporaryDir dir;
        ReportDesigner designer(environment(dir.path()));
        designer.setReport(ticket(), QString());
        auto* toolbar = designer.findChild<QToolBar*>(u"ArrangeToolBar"_s);
        QVERIFY(toolbar);
        const QList<std::pair<QString, int>> commands{
            {u"Align &Left Edges"_s, 2},        {u"Align &Right Edges"_s, 2},
            {u"Align &Top Edges"_s, 2},         {u"Align &Bottom Edges"_s, 2},
            {u"Centre &Horizontally"_s, 2},     {u"Centre &Vertically"_s, 2},
            {u"Distribute Hori&zontally"_s, 3}, {u"Distribute Verticall&y"_s, 3},
            {u"Same &Width"_s, 2},              {u"Same H&eight"_s, 2}};
        ReportDocument& document = designer.document();
        const QList<ItemId> three{document.objectId(0, 0, 0), document.objectId(0, 1, 0),
                                  document.objectId(0, 1, 1)};
        for (int selected = 0; selected <= 3; ++selected) {
            // A band among them counts for nothing.
            QList<ItemId> ids = three.mid(0, selected);
            ids.append(document.bandId(0, 1));
            designer.scene().selectIds(ids);
            for (const auto& [text, needs] : commands) {
                QAction* action = actionNamed(designer, text);
                QVERIFY2(action && toolbar->actions().contains(action), qPrintable(text));
                QVERIFY2(!action->icon().isNull(), qPrintable(text));
                QCOMPARE(action->isEnabled(), selected >= needs);
            }
        }
        designer.scene().selectIds({three[1], three[2]}); // the item first: 60 mm wide
        auto* button = qobject_cast<QToolButton*>(
            toolbar->widgetForAction(actionNamed(designer, u"Same &Width"_s)));
        QVERIFY(button);
        button->click();
        QCOMPARE(document.object(three[2])->geometry.width(), 60.0);
    }

    // The font toolbar sets bold, italic, size and alignment on every selected text as one
    // undo step, leaves a line in the selection alone, and shows what the texts then share.
    void fontToolBarSetsTheSelectedTexts_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QVariant>("value"); // what both texts hold after
        QTest::newRow("bold") << u"bold"_s << QVariant(true);
        QTest::newRow("italic") << u"italic"_s << QVariant(true);
        QTest::newRow("size") << u"size"_s << QVariant(14.0);
        QTest::newRow("centre") << u"centre"_s << QVariant(int(HAlign::Center));
        QTest::newRow("right") << u"right"_s << QVariant(int(HAlign::Right));
    }
    void fontToolBarSetsTheSelectedTexts()
    {
        QFETCH(QString, control);
        QFETCH(QVariant, value);
        QTemporaryDir dir;
        ReportDesigner designer(environment(dir.path()));
        ReportDefinition def = ticket();
        // Item and Qty differ in each: Qty is bold, italic, 12 pt, aligned right.
        TextObject& qty = std::get<TextObject>(def.pages[0].bands[1].objects[1].content);
        qty.font = FontSpec{u"Arial"_s, 12, true, true, false};
        qty.hAlign = control == u"right"_s ? HAlign::Center : HAlign::Right;
        ReportObject line;
        line.name = u"Rule"_s;
        line.content = LineObject();
        line.geometry = QRectF(0, 5.5, 70, 0);
        def.pages[0].bands[1].objects << line;
        designer.setReport(def, QString());
        ReportDocument& document = designer.document();
        FontToolBar& bar = designer.fontToolBar();
        const ItemId rule = document.objectId(0, 1, 2);
        const QList<ItemId> texts{document.objectId(0, 1, 0), document.objectId(0, 1, 1)};
        designer.scene().selectIds({rule});
        QVERIFY(!bar.isEnabled());
        designer.scene().selectIds(texts + QList<ItemId>{rule});
        QVERIFY(bar.isEnabled());
        // What they differ in shows as neither.
        QVERIFY(!bar.boldAction()->isChecked() && !bar.italicAction()->isChecked());
        QVERIFY(bar.sizeBox()->currentText().isEmpty());
        for (QAction* a : bar.alignmentActions())
            QVERIFY(!a->isChecked());

        const auto valueOf = [&](ItemId id) -> QVariant {
            const TextObject& t = std::get<TextObject>(document.object(id)->content);
            if (control == u"bold"_s)
                return t.font.bold;
            if (control == u"italic"_s)
                return t.font.italic;
            if (control == u"size"_s)
                return t.font.pointSize;
            return int(t.hAlign);
        };
        const ReportDefinition before = document.definition();
        if (control == u"bold"_s)
            bar.boldAction()->trigger();
        else if (control == u"italic"_s)
            bar.italicAction()->trigger();
        else if (control == u"size"_s) {
            // Typed and confirmed with Enter.
            bar.sizeBox()->lineEdit()->setText(u"14"_s);
            QTest::keyClick(bar.sizeBox()->lineEdit(), Qt::Key_Return);
        } else
            bar.alignmentActions()[value.toInt()]->trigger();
        for (ItemId id : texts)
            QCOMPARE(valueOf(id), value);
        QCOMPARE(*document.object(rule), before.pages[0].bands[1].objects[2]);
        QCOMPARE(document.undoStack()->count(), 1);
        // The toolbar shows what they now share.
        if (control == u"bold"_s)
            QVERIFY(bar.boldAction()->isChecked());
        else if (control == u"italic"_s)
            QVERIFY(bar.italicAction()->isChecked());
        else if (control == u"size"_s)
            QCOMPARE(bar.sizeBox()->currentText(), u"14"_s);
        else
            QVERIFY(bar.alignmentActions()[value.toInt()]->isChecked());
        document.undoStack()->undo();
        QCOMPARE(document.definition(), before);
        QVERIFY(!bar.boldAction()->isChecked());
        QVERIFY(bar.sizeBox()->currentText().isEmpty());
    }

    // The rulers count millimetres from the paper's edge at the page's zoom and follow the
    // page when it scrolls.
    void rulersFollowZoomAndScrolling()
    {
        QTemporaryDir dir;
        ReportDesigner designer(environment(dir.path()));
        designer.newReport();
        designer.resize(900, 700);
        designer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&designer));
        const double dpmm = designer.view().logicalDpiX() / 25.4;
        Ruler& top = designer.topRuler();
        QVERIFY(qAbs(top.pixelFor(100) - top.pixelFor(0) - 100 * dpmm) <= 1.0);
        designer.setZoom(2.0);
        QVERIFY(qAbs(top.pixelFor(100) - top.pixelFor(0) - 200 * dpmm) <= 1.0);
        // Where the ruler puts the page's top edge is where the view shows it.
        Ruler& left = designer.leftRuler();
        const auto edgeInRuler = [&] {
            const QPoint edge = designer.view().viewport()->mapToGlobal(
                designer.view().mapFromScene(QPointF(0, 0)));
            return double(left.mapFromGlobal(edge).y());
        };
        QCOMPARE(left.pixelFor(0), edgeInRuler());
        const double before = left.pixelFor(0);
        designer.view().verticalScrollBar()->setValue(designer.view().verticalScrollBar()->value() +
                                                       120);
        QCOMPARE(left.pixelFor(0), before - 120);
    }

    // The status bar says the page's zoom, whichever way it was set.
    void theDesignViewShowsItsZoom()
    {
        QTemporaryDir dir;
        ReportDesigner designer(environment(dir.path()));
        designer.resize(1000, 700);
        designer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&designer));
        auto* zoom = designer.findChild<QLabel*>(u"Zoom"_s);
        QVERIFY(zoom && zoom->isVisible());
        QCOMPARE(zoom->text(), u"Zoom 100 %"_s);
        designer.setZoom(1.5);
        QCOMPARE(zoom->text(), u"Zoom 150 %"_s);
        actionNamed(designer, u"Zoom &Out"_s)->trigger();
        QCOMPARE(zoom->text(), u"Zoom 120 %"_s);
        QWheelEvent wheel(QPointF(50, 50), designer.view().viewport()->mapToGlobal(QPoint(50, 50)),
                          QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(designer.view().viewport(), &wheel);
        QCOMPARE(zoom->text(), u"Zoom %1 %"_s.arg(qRound(designer.zoom() * 100)));
        QCOMPARE(qRound(designer.zoom() * 100), 132);
        actionNamed(designer, u"Page &Width"_s)->trigger();
        QCOMPARE(zoom->text(), u"Zoom %1 %"_s.arg(qRound(designer.zoom() * 100)));
        QVERIFY(qRound(designer.zoom() * 100) != 132);
    }

    // The preview is prepared by the real engine in the render worker, on the data given;
    // Check says in a box whether the report has errors.
    void previewRunsTheEngineOnTheData()
    {
        QTemporaryDir dir;
        ReportDesigner::Environment env = environment(dir.path());
        // Made-up lines are shown as such; the lines of a real ticket are not.
        bool sample = true;
        env.previewDataIsSample = [&sample] { return sample; };
        ReportDesigner designer(env);
        designer.setReport(ticket(), QString());
        QString title;
        auto shown = whenModal<PreviewWindow>([&title](PreviewWindow* preview) {
            QCOMPARE(preview->pageCount(), 1);
            QVERIFY(!preview->pageImage().isNull());
            keepPicture(preview, u"designer-preview"_s);
            title = preview->windowTitle();
            preview->accept();
        });
        designer.showPreview();
        QTRY_VERIFY_WITH_TIMEOUT(*shown, 20000);
        QVERIFY2(title.contains(u"sample"_s), qPrintable(title));
        sample = false;
        shown = whenModal<PreviewWindow>([&title](PreviewWindow* preview) {
            title = preview->windowTitle();
            preview->accept();
        });
        designer.showPreview();
        QTRY_VERIFY_WITH_TIMEOUT(*shown, 20000);
        QCOMPARE(title, u"Preview"_s);

        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString said;
        const auto readBox = [&](QMessageBox* box) {
            icon = box->icon();
            said = box->text();
            box->accept();
        };
        auto answered = whenModal<QMessageBox>(readBox);
        designer.checkReport();
        QTRY_VERIFY_WITH_TIMEOUT(*answered, 20000);
        QCOMPARE(icon, QMessageBox::Information);
        QCOMPARE(said, u"The report has no errors."_s);

        designer.document().editReport(
            [](ReportDefinition& r) { r.script = u"function broken( {"_s; });
        answered = whenModal<QMessageBox>(readBox);
        designer.checkReport();
        QTRY_VERIFY_WITH_TIMEOUT(*answered, 20000);
        QCOMPARE(icon, QMessageBox::Warning);
        QVERIFY(!said.isEmpty());
    }

    // Preview and Check return at once and the result opens when the worker answers, with a
    // busy cursor meanwhile. A second Preview or Check chosen while one is prepared does
    // nothing: one preview opens, no box, and no second request reaches the worker.
    void previewChosenWhileOneIsPrepared()
    {
        QTemporaryDir dir;
        kalvo::report::worker::RenderWorkerClient worker;
        ReportDesigner::Environment env = environment(dir.path());
        env.worker = &worker;
        ReportDesigner designer(env);
        designer.setReport(slowTicket(), QString());
        designer.show();
        ResultWatch watch;

        designer.showPreview();
        QVERIFY(designer.rendering());
        QVERIFY(worker.busy());
        QVERIFY(QApplication::overrideCursor());
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
        QTRY_VERIFY_WITH_TIMEOUT(worker.workerProcessId() > 0, 20000);
        const qint64 pid = worker.workerProcessId();
        actionNamed(designer, u"Pre&view"_s)->trigger();
        actionNamed(designer, u"&Check"_s)->trigger();
        QVERIFY(designer.rendering());

        QTRY_COMPARE_WITH_TIMEOUT(watch.previews, 1, 20000);
        QVERIFY(!designer.rendering());
        QVERIFY(!worker.busy());
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(worker.workerProcessId(), pid);
        QCOMPARE(watch.boxes, 0);
    }

    // The commands run at once while a preview is prepared: a report editor opens and
    // closes, Save writes the file, and the preview still opens afterwards.
    void commandsRunWhileAPreviewIsPrepared()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"KitchenOrder.fr3"_s);
        writeTemplateFile(path, slowTicket());
        ReportDesigner designer(environment(dir.path()));
        QVERIFY(designer.openFile(path));
        designer.show();
        designer.showPreview();
        QVERIFY(designer.rendering());

        bool preparingWhileOpen = false;
        const auto options = whenModal<QDialog>([&](QDialog* dialog) {
            QCOMPARE(dialog->objectName(), u"ReportOptions"_s);
            preparingWhileOpen = designer.rendering();
            dialog->reject();
        });
        actionNamed(designer, u"&Options..."_s)->trigger();
        QVERIFY(*options);
        QVERIFY(preparingWhileOpen);

        designer.document().setGeometries(
            {{designer.document().objectId(0, 1, 0), QRectF(10, 0, 50, 5)}});
        actionNamed(designer, u"&Save"_s)->trigger();
        QVERIFY(!designer.isWindowModified());
        QCOMPARE(readTemplate(fileBytes(path)), designer.definition());
        QVERIFY(designer.rendering());

        const auto shown = whenModal<PreviewWindow>([](PreviewWindow* p) { p->accept(); });
        QTRY_VERIFY_WITH_TIMEOUT(*shown, 20000);
    }

    // Closing the designer, or destroying it, while a preview is prepared gives the
    // preparation up: the worker is stopped, the cursor comes back, and nothing opens
    // afterwards, not even once the worker has since answered another request.
    void givenUpPreviewShowsNothing_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("closed") << false;
        QTest::newRow("destroyed") << true;
    }

    void givenUpPreviewShowsNothing()
    {
        QFETCH(bool, destroy);
        QTemporaryDir dir;
        kalvo::report::worker::RenderWorkerClient worker;
        ReportDesigner::Environment env = environment(dir.path());
        env.worker = &worker;
        auto designer = std::make_unique<ReportDesigner>(env);
        designer->setReport(slowTicket(), QString());
        designer->show();
        ResultWatch watch;
        designer->showPreview();
        QTRY_VERIFY_WITH_TIMEOUT(worker.workerProcessId() > 0, 20000);
        QSignalSpy closed(designer.get(), &ReportDesigner::closed);
        if (destroy) {
            designer.reset();
        } else {
            designer->close();
            QCOMPARE(closed.count(), 1);
            QVERIFY(!designer->isVisible());
            QVERIFY(!designer->rendering());
        }
        QVERIFY(!worker.busy());
        QCOMPARE(worker.workerProcessId(), 0);
        QVERIFY(!QApplication::overrideCursor());

        kalvo::report::worker::RenderRequest request;
        request.hasData = true;
        request.templateData = writeTemplate(slowTicket());
        request.datasets = orderItems();
        bool answered = false;
        worker.render(request, [&](kalvo::report::worker::RenderOutcome outcome) {
            QVERIFY(outcome.result);
            answered = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(answered, 20000);
        QCOMPARE(watch.previews, 0);
        QCOMPARE(watch.boxes, 0);
    }

    // Every box the designer shows goes through the program's one message box, titled with
    // the command it answers: a test's hook sees each one, and no window of its own opens.
    void everyBoxGoesThroughTheHook_data()
    {
        using Kind = kalvo::MessageBox::Kind;
        QTest::addColumn<BoxCase>("action");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("saying"); // what the text holds; empty: any text
        QTest::newRow("open a damaged file")
            << BoxCase::OpenDamaged << Kind::Error << u"Open Report"_s << QString();
        QTest::newRow("new from a damaged template")
            << BoxCase::NewFromDamaged << Kind::Error << u"New"_s << QString();
        QTest::newRow("save a value the template cannot hold")
            << BoxCase::SaveOutOfBounds << Kind::Error << u"Save Report"_s
            << u"The report cannot be saved"_s;
        QTest::newRow("save where nothing can be written")
            << BoxCase::SaveUnwritable << Kind::Error << u"Save Report"_s << QString();
        QTest::newRow("close with changes")
            << BoxCase::CloseWithChanges << Kind::Question << u"Report Designer"_s
            << u"Save changes to KitchenOrder.fr3?"_s;
        QTest::newRow("preview of a broken script")
            << BoxCase::PreviewBroken << Kind::Warning << u"Preview"_s << QString();
        QTest::newRow("check, no errors")
            << BoxCase::CheckClean << Kind::Information << u"Check"_s
            << u"The report has no errors."_s;
        QTest::newRow("check, a broken script")
            << BoxCase::CheckBroken << Kind::Warning << u"Check"_s << QString();
        QTest::newRow("copy a value the template cannot hold")
            << BoxCase::CopyOutOfBounds << Kind::Warning << u"Copy"_s << u"0.5 pt"_s;
        QTest::newRow("load a picture too large")
            << BoxCase::PictureTooLarge << Kind::Error << u"Load Picture"_s << u"MiB"_s;
    }
    void everyBoxGoesThroughTheHook()
    {
        QFETCH(BoxCase, action);
        QFETCH(kalvo::MessageBox::Kind, kind);
        QFETCH(QString, title);
        QFETCH(QString, saying);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"KitchenOrder.fr3"_s);
        writeTemplateFile(path, ticket());
        const QString damaged = dir.filePath(u"Damaged.fr3"_s);
        {
            QFile file(damaged);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("<report version=");
        }
        kalvo::test::BoxRecorder boxes(kalvo::MessageBox::Answer::No);
        ReportDesigner designer(environment(dir.path()));
        QVERIFY(designer.openFile(path));
        designer.show();
        ReportDocument& document = designer.document();
        const ItemId item = document.objectId(0, 1, 0);
        const auto setFontSize = [&](ItemId id, double size) {
            ReportObject object = *document.object(id);
            std::get<TextObject>(object.content).font.pointSize = size;
            document.setObject(id, object);
        };
        switch (action) {
        case BoxCase::OpenDamaged:
            QVERIFY(!designer.openFile(damaged));
            break;
        case BoxCase::NewFromDamaged:
            designer.newFromTemplate(damaged);
            break;
        case BoxCase::SaveOutOfBounds:
            setFontSize(item, 0.5);
            QVERIFY(!designer.save());
            break;
        case BoxCase::SaveUnwritable:
            QVERIFY(!designer.saveAs(dir.filePath(u"no such folder/KitchenOrder.fr3"_s)));
            break;
        case BoxCase::CloseWithChanges:
            setFontSize(item, 14);
            QVERIFY(designer.close()); // "No": closes without saving
            break;
        case BoxCase::PreviewBroken:
        case BoxCase::CheckBroken:
            document.editReport([](ReportDefinition& r) { r.script = u"function broken( {"_s; });
            [[fallthrough]];
        case BoxCase::CheckClean:
            if (action == BoxCase::PreviewBroken)
                designer.showPreview();
            else
                designer.checkReport();
            QTRY_VERIFY_WITH_TIMEOUT(!designer.rendering(), 20000);
            break;
        case BoxCase::CopyOutOfBounds:
            setFontSize(item, 0.5);
            designer.scene().selectIds({item});
            designer.copySelection();
            break;
        case BoxCase::PictureTooLarge: {
            const QString picture = dir.filePath(u"large.png"_s);
            QFile file(picture);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(bounds::kMaxPictureBytes + 1));
            file.close();
            ReportObject object;
            object.geometry = QRectF(0, 0, 20, 20);
            object.content = PictureObject{};
            designer.scene().selectIds(
                {designer.scene().insertAt(designer.scene().bandRect(document.bandId(0, 0)).topLeft(),
                                           object)});
            // The form's new button shows once the event loop has run.
            const auto findLoad = [&]() -> QPushButton* {
                for (QPushButton* b : designer.properties().findChildren<QPushButton*>())
                    if (b->text() == u"Load picture..."_s && b->isVisible())
                        return b;
                return nullptr;
            };
            QTRY_VERIFY(findLoad());
            QPushButton* load = findLoad();
            const auto chosen = whenModal<QFileDialog>([&](QFileDialog* dialog) {
                // Typed into the name field and Open pressed, as the operator does.
                auto* name = dialog->findChild<QLineEdit*>(u"fileNameEdit"_s);
                QVERIFY(name);
                name->setText(picture);
                QMetaObject::invokeMethod(dialog, "accept");
            });
            load->click();
            QVERIFY(*chosen);
            break;
        }
        }
        QCOMPARE(boxes.requests.size(), size_t(1));
        const kalvo::MessageBox::Request& box = boxes.requests.front();
        QCOMPARE(box.kind, kind);
        QCOMPARE(box.title, title);
        QVERIFY2(box.text.contains(saying), qPrintable(box.text));
        QVERIFY(!box.text.isEmpty());
        QVERIFY(designer.findChildren<QMessageBox*>().isEmpty());
        QVERIFY(!designer.findChild<PreviewWindow*>());
    }

    // The script editor's check answers in the editor: the problem, then "No errors." for a
    // mended script; a check still running when the editor closes is given up with it.
    void scriptCheckAnswersInTheEditor()
    {
        QTemporaryDir dir;
        ReportDesigner designer(environment(dir.path()));
        designer.setReport(ticket(), QString());
        designer.show();
        const auto edited = whenModal<QDialog>([&](QDialog* dialog) {
            QCOMPARE(dialog->objectName(), u"Script"_s);
            auto* editor = dialog->findChild<QPlainTextEdit*>(u"editor"_s);
            auto* result = dialog->findChild<QLabel*>(u"result"_s);
            QPushButton* check = nullptr;
            for (QPushButton* button : dialog->findChildren<QPushButton*>())
                if (button->text() == u"Check Syntax"_s)
                    check = button;
            QVERIFY(editor && result && check);
            editor->setPlainText(u"function broken( {"_s);
            check->click();
            QVERIFY(designer.rendering());
            QTRY_VERIFY_WITH_TIMEOUT(!designer.rendering(), 20000);
            QVERIFY(!result->text().isEmpty());
            QVERIFY(result->text() != u"No errors."_s);
            editor->setPlainText(u"var mended = 1;"_s);
            check->click();
            QTRY_COMPARE_WITH_TIMEOUT(result->text(), u"No errors."_s, 20000);
            editor->setPlainText(slowTicket().script);
            check->click();
            QVERIFY(designer.rendering());
            dialog->reject();
        });
        designer.editScript();
        QVERIFY(*edited);
        QVERIFY(!designer.rendering());
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(designer.definition().script, ticket().script);
    }
};

QTEST_MAIN(DesignerTest)
#include "tst_designer.moc"
