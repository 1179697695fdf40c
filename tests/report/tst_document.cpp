#include "ReportTestSupport.h"
#include "report/ReportDocument.h"

#include <QSignalSpy>
#include <QtTest>

using namespace kalvo::report;
using namespace kalvo::report::test;
using namespace Qt::StringLiterals;

namespace {

// Two pages: the first with a title (two texts) and a data band (one text), the second
// with one band.
ReportDefinition twoPages()
{
    ReportDefinition def;
    def.name = u"Ticket"_s;
    def.datasets = {u"OrderItem"_s};
    Page first = newDefaultPage(u"Page1"_s);
    first.bands = {band(BandKind::ReportTitle, u"Title"_s, 10,
                        {text(u"Heading"_s, u"Kitchen"_s, QRectF(0, 0, 40, 6)),
                         text(u"When"_s, u"[Date]"_s, QRectF(50, 0, 30, 6))}),
                   masterData(u"Lines"_s, 5, u"OrderItem"_s,
                              {text(u"Item"_s, u"[OrderItem.item_name]"_s, QRectF(0, 0, 60, 5))})};
    Page second = newDefaultPage(u"Page2"_s);
    second.bands = {band(BandKind::ReportSummary, u"End"_s, 8)};
    def.pages = {first, second};
    return def;
}

QStringList objectNames(const Band& band)
{
    QStringList names;
    for (const ReportObject& o : band.objects)
        names.append(o.name);
    return names;
}

DocumentChange lastChange(const QSignalSpy& spy)
{
    return spy.last().at(0).value<DocumentChange>();
}

} // namespace

Q_DECLARE_METATYPE(kalvo::report::DocumentChange)

class DocumentTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<DocumentChange>(); }

    // An id keeps naming the same object while others come and go before it, through undo
    // and redo, and a removed object's id finds nothing until an undo brings it back.
    void idsFollowTheirItems()
    {
        ReportDocument doc;
        doc.reset(twoPages());
        const ItemId title = doc.bandId(0, 0);
        const ItemId when = doc.objectId(0, 0, 1);
        const ItemId lines = doc.bandId(0, 1);
        QVERIFY(title && when && lines);
        QCOMPARE(doc.object(when)->name, u"When"_s);
        QCOMPARE(doc.bandOf(when), title);

        const ItemId first = doc.insertObject(title, text(u"Logo"_s, u"x"_s, QRectF()), 0);
        const ItemId header = doc.insertBand(0, band(BandKind::PageHeader, u"Head"_s, 4), 0);
        QVERIFY(first && header && first != when && header != title);
        QCOMPARE(*doc.find(when), (ItemPath{0, 1, 2}));
        QCOMPARE(doc.object(when)->name, u"When"_s);

        doc.remove({doc.objectId(0, 1, 1)}); // "Heading"
        QCOMPARE(*doc.find(when), (ItemPath{0, 1, 1}));
        doc.remove({when});
        QVERIFY(!doc.find(when));
        QCOMPARE(doc.object(when), nullptr);
        doc.undoStack()->undo();
        QCOMPARE(doc.object(when)->name, u"When"_s);
        QCOMPARE(*doc.find(when), (ItemPath{0, 1, 1}));

        // Removing a band takes its objects; removing it and one of its objects together
        // does the same.
        doc.remove({title, when});
        QVERIFY(!doc.find(title) && !doc.find(when) && !doc.find(first));
        QCOMPARE(doc.band(lines)->name, u"Lines"_s);
        doc.undoStack()->undo();
        QCOMPARE(objectNames(*doc.band(title)), (QStringList{u"Logo"_s, u"When"_s}));
        QCOMPARE(doc.object(first)->name, u"Logo"_s);
    }

    // Every step undone brings back exactly the report before it, and the modified mark is
    // off again at the point of the last save, whichever way it is reached.
    void undoAndRedoRestoreTheReportAndTheMark()
    {
        ReportDocument doc;
        QSignalSpy modified(&doc, &ReportDocument::modifiedChanged);
        doc.reset(twoPages());
        const ReportDefinition original = doc.definition();
        QVERIFY(!doc.isModified());

        QList<ReportDefinition> states{original};
        const ItemId item = doc.objectId(0, 1, 0);
        doc.setGeometries({{item, QRectF(5, 1, 60, 5)}});
        states.append(doc.definition());
        ReportObject bigger = *doc.object(item);
        std::get<TextObject>(bigger.content).font.pointSize = 14;
        std::get<TextObject>(bigger.content).font.bold = true;
        doc.setObject(item, bigger);
        states.append(doc.definition());
        doc.setUnmodified(); // saved here
        QVERIFY(!doc.isModified());
        doc.editReport([](ReportDefinition& r) { r.printOptions.copies = 2; });
        states.append(doc.definition());
        doc.remove({doc.pageId(1)});
        states.append(doc.definition());
        QCOMPARE(doc.definition().pages.size(), 1);
        QVERIFY(doc.isModified());

        for (qsizetype i = states.size() - 1; i > 0; --i) {
            QCOMPARE(doc.definition(), states[i]);
            doc.undoStack()->undo();
            QCOMPARE(doc.isModified(), i - 1 != 2);
        }
        QCOMPARE(doc.definition(), original);
        for (qsizetype i = 1; i < states.size(); ++i) {
            doc.undoStack()->redo();
            QCOMPARE(doc.definition(), states[i]);
            QCOMPARE(doc.isModified(), i != 2);
        }
        QVERIFY(modified.count() >= 4);
        QCOMPARE(modified.last().at(0).toBool(), true);
    }

    // An edit that changes nothing makes no undo step and does not mark the report.
    void editsThatChangeNothingLeaveNoStep()
    {
        ReportDocument doc;
        doc.reset(twoPages());
        const ItemId item = doc.objectId(0, 0, 0);
        doc.setObject(item, *doc.object(item));
        doc.setGeometries({{item, doc.object(item)->geometry}});
        doc.editReport([](ReportDefinition& r) { r.pages.clear(); }); // pages are not its own
        doc.remove({ItemId(987654)});
        doc.setBand(doc.bandId(0, 0), Band(*doc.band(doc.bandId(0, 0))));
        QCOMPARE(doc.undoStack()->count(), 0);
        QVERIFY(!doc.isModified());
        QCOMPARE(doc.insertObject(ItemId(987654), text(u"X"_s, u"x"_s, QRectF())), ItemId(0));
        QCOMPARE(doc.insertBand(7, band(BandKind::PageHeader, u"H"_s, 4)), ItemId(0));
        QCOMPARE(doc.undoStack()->count(), 0);
    }

    // Objects set together are one step, across bands; undo brings all of them back, and
    // the change names each of them. An id that is no object changes nothing.
    void objectsSetTogetherAreOneStep()
    {
        ReportDocument doc;
        doc.reset(twoPages());
        QSignalSpy spy(&doc, &ReportDocument::changed);
        const ItemId heading = doc.objectId(0, 0, 0);
        const ItemId item = doc.objectId(0, 1, 0);
        const ReportDefinition before = doc.definition();
        QHash<ItemId, ReportObject> bold;
        for (ItemId id : {heading, item, doc.bandId(0, 0), ItemId(987654)}) {
            if (!doc.object(id))
                continue;
            ReportObject o = *doc.object(id);
            std::get<TextObject>(o.content).font.bold = true;
            bold.insert(id, o);
        }
        bold.insert(ItemId(987654), ReportObject());
        doc.setObjects(bold, u"Bold"_s);
        QCOMPARE(doc.undoStack()->count(), 1);
        QCOMPARE(doc.undoStack()->undoText(), u"Bold"_s);
        QVERIFY(std::get<TextObject>(doc.object(heading)->content).font.bold);
        QVERIFY(std::get<TextObject>(doc.object(item)->content).font.bold);
        QVERIFY(!std::get<TextObject>(doc.object(doc.objectId(0, 0, 1))->content).font.bold);
        QCOMPARE(lastChange(spy).items, (QSet<ItemId>{heading, item}));
        doc.undoStack()->undo();
        QCOMPARE(doc.definition(), before);
        doc.setObjects({{heading, *doc.object(heading)}});
        QCOMPARE(doc.undoStack()->index(), 0); // nothing changed: no step
    }

    // A view that asks for an edit while it follows a change (a form rebuilt under a field
    // being typed in) would push a step amid the undo or redo being applied: the redo's own
    // step would be deleted while it runs. Such an edit is refused; the history stays whole.
    void editsAskedForWhileAChangeIsSaidAreRefused()
    {
        ReportDocument doc;
        doc.reset(twoPages());
        const ItemId item = doc.objectId(0, 0, 0);
        const ReportDefinition original = doc.definition();
        doc.setGeometries({{item, QRectF(5, 1, 40, 6)}});
        const ReportDefinition moved = doc.definition();
        bool meddle = true;
        connect(&doc, &ReportDocument::changed, &doc, [&] {
            if (!meddle)
                return;
            ReportObject renamed = *doc.object(item);
            renamed.name = u"Meddled"_s;
            doc.setObject(item, renamed);
            doc.remove({doc.pageId(1)});
        });
        QUndoStack& undo = *doc.undoStack();
        undo.undo();
        QCOMPARE(doc.definition(), original);
        QCOMPARE(undo.count(), 1);
        QCOMPARE(undo.index(), 0);
        undo.redo();
        QCOMPARE(doc.definition(), moved);
        QCOMPARE(undo.count(), 1);
        QCOMPARE(undo.index(), 1);
        // Outside a change, edits go through as ever.
        meddle = false;
        doc.remove({doc.pageId(1)});
        QCOMPARE(undo.count(), 2);
        QCOMPARE(doc.definition().pages.size(), 1);
    }

    // Nudging the same objects again and again is one step; another object or another kind
    // of change starts a new one.
    void successiveMovesOfTheSameObjectsAreOneStep()
    {
        ReportDocument doc;
        doc.reset(twoPages());
        const ItemId a = doc.objectId(0, 0, 0);
        const ItemId b = doc.objectId(0, 0, 1);
        const QRectF start = doc.object(a)->geometry;
        for (int i = 1; i <= 5; ++i)
            doc.setGeometries({{a, start.translated(i, 0)}, {b, QRectF(50 + i, 0, 30, 6)}});
        QCOMPARE(doc.undoStack()->count(), 1);
        doc.setGeometries({{a, start.translated(9, 0)}});
        QCOMPARE(doc.undoStack()->count(), 2);
        doc.undoStack()->undo();
        doc.undoStack()->undo();
        QCOMPARE(doc.object(a)->geometry, start);
        QCOMPARE(doc.object(b)->geometry, QRectF(50, 0, 30, 6));
    }

    // Nudges that bring the objects back where they were leave no step and no mark: the
    // report is as it was saved.
    void nudgesBackToTheStartLeaveNoStep()
    {
        ReportDocument doc;
        doc.reset(twoPages());
        const ItemId a = doc.objectId(0, 0, 0);
        const QRectF start = doc.object(a)->geometry;
        doc.setGeometries({{a, start.translated(1, 0)}});
        QVERIFY(doc.isModified());
        doc.setGeometries({{a, start}});
        QVERIFY(!doc.isModified());
        QCOMPARE(doc.undoStack()->count(), 0);
        QCOMPARE(doc.object(a)->geometry, start);
    }

    // Gestures each end in a step of their own: a second drag or align of the same objects
    // is undone by itself.
    void unmergedGeometriesAreStepsOfTheirOwn()
    {
        ReportDocument doc;
        doc.reset(twoPages());
        const ItemId a = doc.objectId(0, 0, 0);
        const QRectF start = doc.object(a)->geometry;
        doc.setGeometries({{a, start.translated(5, 0)}}, u"Move"_s, false);
        doc.setGeometries({{a, start.translated(9, 0)}}, u"Move"_s, false);
        QCOMPARE(doc.undoStack()->count(), 2);
        // A nudge after a gesture starts a step too.
        doc.setGeometries({{a, start.translated(10, 0)}}, u"Move"_s);
        QCOMPARE(doc.undoStack()->count(), 3);
        doc.undoStack()->undo();
        doc.undoStack()->undo();
        QCOMPARE(doc.object(a)->geometry, start.translated(5, 0));
    }

    // Band and page values change without touching what they hold; an object moves to
    // another band under its id.
    void bandsPagesAndMovesKeepWhatTheyHold()
    {
        ReportDocument doc;
        doc.reset(twoPages());
        const ItemId title = doc.bandId(0, 0);
        Band changed = band(BandKind::ReportTitle, u"Top"_s, 20);
        changed.canGrow = true;
        doc.setBand(title, changed);
        QCOMPARE(doc.band(title)->name, u"Top"_s);
        QCOMPARE(doc.band(title)->height, 20.0);
        QCOMPARE(objectNames(*doc.band(title)), (QStringList{u"Heading"_s, u"When"_s}));

        Page landscape = newDefaultPage(u"Wide"_s);
        landscape.orientation = Orientation::Landscape;
        std::swap(landscape.width, landscape.height);
        doc.setPage(doc.pageId(0), landscape);
        QCOMPARE(doc.page(doc.pageId(0))->width, 297.0);
        QCOMPARE(doc.page(doc.pageId(0))->bands.size(), 2);

        const ItemId when = doc.objectId(0, 0, 1);
        const ItemId lines = doc.bandId(0, 1);
        doc.moveObject(when, lines, QRectF(70, 0, 30, 5));
        QCOMPARE(doc.bandOf(when), lines);
        QCOMPARE(objectNames(*doc.band(lines)), (QStringList{u"Item"_s, u"When"_s}));
        QCOMPARE(doc.object(when)->geometry, QRectF(70, 0, 30, 5));
        doc.undoStack()->undo();
        QCOMPARE(doc.bandOf(when), title);
    }

    // What each edit, undo and redo says it changed: the item whose values changed, or the
    // structure when items came or went.
    void changesNameWhatChanged()
    {
        ReportDocument doc;
        QSignalSpy spy(&doc, &ReportDocument::changed);
        doc.reset(twoPages());
        QVERIFY(lastChange(spy).reset);

        const ItemId item = doc.objectId(0, 1, 0);
        doc.setGeometries({{item, QRectF(1, 1, 10, 5)}});
        DocumentChange c = lastChange(spy);
        QVERIFY(!c.structure && !c.report && !c.reset);
        QCOMPARE(c.items, QSet<ItemId>{item});

        doc.undoStack()->undo();
        QCOMPARE(lastChange(spy).items, QSet<ItemId>{item});

        const ItemId band = doc.bandId(0, 0);
        Band taller = *doc.band(band);
        taller.height = 30;
        doc.setBand(band, taller);
        QCOMPARE(lastChange(spy).items, QSet<ItemId>{band});

        doc.editReport([](ReportDefinition& r) { r.script = u"var n = 0;"_s; });
        c = lastChange(spy);
        QVERIFY(c.report && !c.structure && c.items.isEmpty());

        doc.insertObject(band, text(u"New"_s, u"x"_s, QRectF()));
        c = lastChange(spy);
        QVERIFY(c.structure && !c.report);
        QVERIFY(c.items.isEmpty());
    }

    // What the template cannot hold is said for the item that holds it.
    void violationsNameTheirItem()
    {
        ReportDocument doc;
        doc.reset(twoPages());
        const ItemId item = doc.objectId(0, 1, 0);
        ReportObject tiny = *doc.object(item);
        std::get<TextObject>(tiny.content).font.pointSize = 0.5;
        doc.setObject(item, tiny);
        Band negative = *doc.band(doc.bandId(1, 0));
        negative.height = -1;
        doc.setBand(doc.bandId(1, 0), negative);
        doc.editReport([](ReportDefinition& r) { r.printOptions.copies = 0; });

        const QList<ReportDocument::ItemViolation> found = doc.violations();
        QCOMPARE(found.size(), 3);
        QCOMPARE(found[0].item, ItemId(0));
        QCOMPARE(found[0].violation.property, u"printOptions.copies"_s);
        QCOMPARE(found[1].item, item);
        QCOMPARE(found[1].violation.property, u"font.pointSize"_s);
        QCOMPARE(found[2].item, doc.bandId(1, 0));
        QCOMPARE(found[2].violation.property, u"height"_s);
    }
};

QTEST_MAIN(DocumentTest)
#include "tst_document.moc"
