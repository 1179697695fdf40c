#pragma once

#include "report/Model.h"

#include <QHash>
#include <QObject>
#include <QRectF>
#include <QSet>
#include <QUndoStack>
#include <functional>
#include <optional>

namespace kalvo::report {

// A page, band or object of the report being edited, for as long as it exists: unlike its
// index, its id stays the same when others are inserted, removed or moved, and an undo that
// brings it back brings it back under the same id. 0 is no item.
using ItemId = quint64;

// Where an item stands now: indices into ReportDefinition::pages, the page's bands and the
// band's objects; -1 below the level of the item.
struct ItemPath
{
    int page = -1;
    int band = -1;
    int object = -1;

    bool isPage() const { return page >= 0 && band < 0; }
    bool isBand() const { return band >= 0 && object < 0; }
    bool isObject() const { return object >= 0; }
    friend bool operator==(const ItemPath&, const ItemPath&) = default;
};

// What an edit, an undo or a redo changed, for views to update what shows it.
struct DocumentChange
{
    // Pages, bands or objects came or went, or changed their order: anything that shows the
    // structure must look again.
    bool structure = false;
    // The report's own values (name, print options, datasets, variables, script).
    bool report = false;
    // Items whose own values changed (a band's objects are not its values); items that
    // came or went are not listed.
    QSet<ItemId> items;
    // A new report altogether (reset()).
    bool reset = false;
};

// The report being edited, and the one way to change it: every edit is an undo step on
// undoStack(), and each edit, undo and redo says what it changed with changed(). The value
// model stays plain; the document keeps the ids beside it.
//
// An undo step holds the report as it was and as it became: the model's lists share their
// data until written, so a step costs the items it changed, not the whole report.
class ReportDocument : public QObject
{
    Q_OBJECT
public:
    explicit ReportDocument(QObject* parent = nullptr);
    ~ReportDocument() override;

    // Starts over on another report: every item gets a new id, the undo history is emptied
    // and the document is unmodified.
    void reset(const ReportDefinition& definition);
    const ReportDefinition& definition() const { return m_state.definition; }

    QUndoStack* undoStack() { return &m_undo; }
    // Changed since the last reset() or setUnmodified(); an undo back to that point makes it
    // unmodified again.
    bool isModified() const { return !m_undo.isClean(); }
    void setUnmodified() { m_undo.setClean(); }

    // Ids by place; 0 when there is no such item.
    ItemId pageId(int page) const;
    ItemId bandId(int page, int band) const;
    ItemId objectId(int page, int band, int object) const;
    // An item's place; empty when it does not exist (now).
    std::optional<ItemPath> find(ItemId id) const;
    const Page* page(ItemId id) const;
    const Band* band(ItemId id) const;
    const ReportObject* object(ItemId id) const;
    // The band an object lies on.
    ItemId bandOf(ItemId object) const;

    // The edits. Each one is one undo step named by `text` (or a default) and does nothing
    // (no step) when it would change nothing or names an item that does not exist. Those that
    // make items return their ids (0 for none made). An edit asked for from a slot of
    // changed() (while an edit, an undo or a redo is being applied) is refused: it would land
    // amid that step.
    ItemId insertPage(Page page, int index = -1, const QString& text = {});
    ItemId insertBand(int page, Band band, int index = -1, const QString& text = {});
    ItemId insertObject(ItemId band, ReportObject object, int index = -1, const QString& text = {});
    QList<ItemId> insertObjects(ItemId band, const QList<ReportObject>& objects,
                                const QString& text = {});
    // Removes pages, bands and objects together; an item inside one removed goes with it.
    void remove(const QList<ItemId>& ids, const QString& text = {});
    // Moves or resizes objects. Successive calls for the same objects with the same text (a
    // nudge with the arrow keys, held down) make one undo step, and none when they end where
    // they began; with merge false (a gesture: a drag, an align) the call is a step of its own.
    void setGeometries(const QHash<ItemId, QRectF>& geometry, const QString& text = {},
                       bool merge = true);
    // Moves an object to another band (or another place on its band) with a new geometry.
    void moveObject(ItemId object, ItemId toBand, const QRectF& geometry, const QString& text = {});
    // Replaces an item's own values: an object wholly; a band or page but its contents
    // (its objects, its bands), which stay as they are.
    void setObject(ItemId id, const ReportObject& object, const QString& text = {});
    // Several objects at once, as one step (an edit of a selection).
    void setObjects(const QHash<ItemId, ReportObject>& objects, const QString& text = {});
    void setBand(ItemId id, const Band& band, const QString& text = {});
    void setPage(ItemId id, const Page& page, const QString& text = {});
    // Changes the report's own values (anything but its pages).
    void editReport(const std::function<void(ReportDefinition&)>& edit, const QString& text = {});

    // What templateViolations() finds, each with the item it belongs to (0: the report).
    struct ItemViolation
    {
        ItemId item = 0;
        Violation violation;
    };
    QList<ItemViolation> violations() const;

signals:
    void changed(const kalvo::report::DocumentChange& change);
    void modifiedChanged(bool modified);

private:
    struct Ids
    {
        QList<ItemId> pages;
        QList<QList<ItemId>> bands;          // per page
        QList<QList<QList<ItemId>>> objects; // per page, per band
        friend bool operator==(const Ids&, const Ids&) = default;
    };

public:
    // One state of the document: the report and its ids. Public for the undo steps only.
    struct State
    {
        ReportDefinition definition;
        Ids ids;
    };

private:
    class Step;
    friend class Step;
    // Pushes a step from the current state to `after`, unless they are the same (or a change
    // is being said); whether it did.
    bool commit(State after, const QString& text, int mergeId = -1,
                const QList<ItemId>& mergeKey = {});
    // Makes `to` the state and says what changed against the one before.
    void apply(const State& to);
    static DocumentChange difference(const State& from, const State& to);
    ItemId newId() { return ++m_lastId; }
    static std::optional<ItemPath> findIn(const Ids& ids, ItemId id);

    State m_state;
    QUndoStack m_undo;
    ItemId m_lastId = 0;
    bool m_applying = false;
};

} // namespace kalvo::report
