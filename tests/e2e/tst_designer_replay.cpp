// An operator's work in the report designer, replayed against the running service: after a
// ticket, File -> Report Designer; the item name moves and becomes 14 pt bold, the room number
// is dragged from the data tree onto the line band, a preview is looked at, the layout is
// saved and the designer closed. The next ticket that reaches the printer shows the change.

#include "PgTestServer.h"
#include "dispatch/SalesFixture.h"
#include "report/designer/DesignScene.h"
#include "report/designer/PreviewWindow.h"
#include "report/designer/PropertyEditor.h"
#include "report/designer/ReportDesigner.h"
#include "shell/MainForm.h"
#include "support/BoxRecorder.h"
#include "support/CupsJobs.h"
#include "support/MainWindowParts.h"
#include "support/ModalDriver.h"
#include "support/ProgramFolder.h"

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QDropEvent>
#include <QFile>
#include <QGraphicsView>
#include <QMenuBar>
#include <QMimeData>
#include <QStandardPaths>
#include <QTest>
#include <QTreeWidget>

using namespace kalvo;
using namespace kalvo::test;
using namespace kalvo::report;
using namespace Qt::StringLiterals;

namespace {

ItemId objectNamed(const designer::ReportDesigner& d, ReportDocument& doc, const QString& name)
{
    const Page& page = d.definition().pages[0];
    for (int b = 0; b < int(page.bands.size()); ++b)
        for (int o = 0; o < int(page.bands[b].objects.size()); ++o)
            if (page.bands[b].objects[o].name == name)
                return doc.objectId(0, b, o);
    return 0;
}

QAction* menuAction(QMainWindow* window, const QString& text)
{
    for (QAction* menu : window->menuBar()->actions())
        for (QAction* action : menu->menu()->actions())
            if (action->text().remove(u'&') == text)
                return action;
    return nullptr;
}

int occurrences(const QString& text, const QString& what)
{
    return int(text.count(what));
}

} // namespace

class TestDesignerReplay : public QObject
{
    Q_OBJECT

private slots:
    void operatorChangesTheTicket()
    {
        if (!cupsFixtureRunning())
            QFAIL("The CUPS fixture is not running: run the tests through scripts/test.sh.");
        QStandardPaths::setTestModeEnabled(true);
        PgTestServer server;
        const QString db = server.createDatabase(u"e2e_designer"_s);
        SalesFixture sales(server, db);
        server.exec(db, u"insert into item_type values (1, 'Makanan')"_s);

        ProgramFolderFixture folder;
        folder.writeConfig(server.host, server.port, db, server.user, server.password);
        folder.addPrinter(u"Kitchen"_s, u"1"_s);
        folder.writeLogo();
        QVERIFY(QFile::copy(sourceFile(u"resources/KitchenOrder.fr3"_s),
                            folder.file(u"KitchenOrder.fr3"_s)));
        QFile::setPermissions(folder.file(u"KitchenOrder.fr3"_s),
                              QFile::ReadOwner | QFile::WriteOwner);

        BoxRecorder boxes;
        TfrmMain window({folder.path(), {}, {}, QStringLiteral("-")});
        window.FormCreate();
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(partsOf(window).conMain().connected(), 30000);

        // The first ticket, with the layout as installed.
        int since = lastJobId();
        sales.invoice(801, u"INV-801"_s, u"1207"_s);
        sales.line(801, 1, u"Rawon"_s, 1, 2);
        QList<CapturedTicket> tickets;
        QTRY_VERIFY_WITH_TIMEOUT((tickets = ticketsSince(since)).size() == 1, 30000);
        QCOMPARE(occurrences(tickets[0].text, u"1207"_s), 1); // "Room: 1207"

        // The operator's work.
        const auto worked = whenModal<designer::ReportDesigner>([&](designer::ReportDesigner* d) {
            ReportDocument& doc = d->document();
            QCOMPARE(d->fileName(), folder.file(u"KitchenOrder.fr3"_s));
            const ItemId item = objectNamed(*d, doc, u"ItemNameText"_s);
            QVERIFY(item);
            // Moved 2 mm down with the keyboard.
            d->scene().selectIds({item});
            d->view().setFocus();
            QTest::keyClick(d->view().viewport(), Qt::Key_Down);
            QTest::keyClick(d->view().viewport(), Qt::Key_Down);
            // 14 pt bold in the property editor.
            auto* size = qobject_cast<QDoubleSpinBox*>(
                d->properties().editorFor(u"font.pointSize"_s));
            QVERIFY(size);
            size->setValue(14);
            auto* bold = qobject_cast<QCheckBox*>(d->properties().editorFor(u"font.bold"_s));
            bold->setChecked(false);
            bold->setChecked(true);
            // The room number from the data tree onto the line band, right of the item.
            QTreeWidgetItem* room = nullptr;
            for (QTreeWidgetItemIterator it(&d->dataTree()); *it; ++it)
                if ((*it)->data(0, Qt::UserRole).toString() == u"[OrderItem.room_no]"_s)
                    room = *it;
            QVERIFY(room);
            const ItemId line = doc.bandOf(item);
            const QRectF band = d->scene().bandRect(line);
            std::unique_ptr<QMimeData> mime(
                d->dataTree().model()->mimeData({d->dataTree().indexFromItem(room)}));
            QVERIFY(mime);
            const QPoint at = d->view().mapFromScene(band.topLeft() + QPointF(50, 0.5));
            QDragEnterEvent enter(at, Qt::CopyAction, mime.get(), Qt::LeftButton, {});
            QApplication::sendEvent(d->view().viewport(), &enter);
            QDragMoveEvent move(at, Qt::CopyAction, mime.get(), Qt::LeftButton, {});
            QApplication::sendEvent(d->view().viewport(), &move);
            QDropEvent drop(at, Qt::CopyAction, mime.get(), Qt::LeftButton, {});
            QApplication::sendEvent(d->view().viewport(), &drop);
            QVERIFY(drop.isAccepted());
            // Narrowed to fit the roll, in the property editor of the new text.
            QCoreApplication::processEvents();
            auto* width = qobject_cast<QDoubleSpinBox*>(
                d->properties().editorFor(u"geometry.width"_s));
            QVERIFY(width);
            width->setValue(20);
            QCoreApplication::processEvents();
            keepPicture(d, u"designer-operator"_s);
            // A look at the preview, then Save and close.
            const auto previewed = whenModal<designer::PreviewWindow>(
                [](designer::PreviewWindow* p) {
                    QCOMPARE(p->pageCount(), 1);
                    keepPicture(p, u"designer-operator-preview"_s);
                    p->accept();
                });
            // The preview opens when the worker has prepared it; the command returns at once.
            menuAction(d, u"Preview"_s)->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(*previewed, 20000);
            menuAction(d, u"Save"_s)->trigger();
            QVERIFY(!d->isModified());
            menuAction(d, u"Close"_s)->trigger();
        });
        partsOf(window).ReportDesigner1()->trigger();
        QVERIFY(*worked);

        // The next ticket prints the saved layout: the room number on the line as well.
        since = lastJobId();
        sales.invoice(802, u"INV-802"_s, u"1207"_s);
        sales.line(802, 1, u"Soto Betawi"_s, 1, 1);
        QTRY_VERIFY_WITH_TIMEOUT((tickets = ticketsSince(since)).size() == 1, 30000);
        QVERIFY2(tickets[0].text.contains(u"Soto Betawi"_s), qPrintable(tickets[0].text));
        QCOMPARE(occurrences(tickets[0].text, u"1207"_s), 2);
        QVERIFY2(boxes.requests.empty(),
                 qPrintable(boxes.requests.empty() ? QString() : boxes.requests.front().text));
        partsOf(window).Timer1()->stop();

        // The file holds the change the ticket showed.
        Report saved;
        saved.loadFromFile(folder.file(u"KitchenOrder.fr3"_s));
        bool found = false;
        for (const Band& b : saved.definition().pages[0].bands)
            for (const ReportObject& o : b.objects)
                if (o.name == u"ItemNameText"_s) {
                    const FontSpec& f = std::get<TextObject>(o.content).font;
                    QCOMPARE(f.pointSize, 14.0);
                    QVERIFY(f.bold);
                    QCOMPARE(o.geometry.top(), 2.5);
                    found = true;
                }
        QVERIFY(found);
    }
};

QTEST_MAIN(TestDesignerReplay)
#include "tst_designer_replay.moc"
