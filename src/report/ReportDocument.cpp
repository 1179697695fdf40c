/*
 * Holds a report definition under edit, with a tree of ids shaped like its pages, bands and
 * objects, so that an item can be followed while its index changes. An editing method copies the
 * whole state, alters definition and ids together in the copy and hands it to commit, which pushes
 * an undo step holding the states before and after. Pushing runs the step's redo, and redo and
 * undo both go through apply, which works out what differs, swaps the state and emits changed.
 * Loading through reset bypasses the undo stack and gives out new ids.
 */
#include "report/ReportDocument.h"

#include <QScopedValueRollback>
#include <QUndoCommand>
#include <algorithm>

namespace kalvo::report {

namespace {

// The report's own values: everything but its pages.
bool sameReportValues(const ReportDefinition& a, const ReportDefinition& b)
{
    // Compared field by field: a value of the report missing from this list could change while
    // difference leaves change.report false.
    return a.name == b.name && a.printOptions == b.printOptions && a.datasets == b.datasets &&
           a.variables == b.variables && a.script == b.script;
}

// Taken by value, so that the bands can be emptied without touching the caller's page. Without
// that, a change to one object would also mark the page around it as changed.
bool samePageValues(Page a, Page b)
{
    a.bands.clear();
    b.bands.clear();
    return a == b;
}

// As for pages: with the objects emptied, a moved text box marks itself and not its band.
bool sameBandValues(Band a, Band b)
{
    a.objects.clear();
    b.objects.clear();
    return a == b;
}

// The undo id of steps that may merge. Other steps carry -1, which QUndoStack takes as never to be
// merged.
constexpr int kMergeGeometry = 1;

} // namespace

// Holds two whole states rather than a description of the edit, so undo and redo need no code for
// each kind of edit. The lists in them are implicitly shared, which keeps the unchanged parts from
// being copied.
class ReportDocument::Step : public QUndoCommand
{
public:
    Step(ReportDocument& document, State before, State after, const QString& text, int mergeId,
         QList<ItemId> mergeKey)
        : QUndoCommand(text), m_document(document), m_before(std::move(before)),
          m_after(std::move(after)), m_mergeId(mergeId), m_mergeKey(std::move(mergeKey))
    {
    }

    void redo() override { m_document.apply(m_after); }
    void undo() override { m_document.apply(m_before); }
    int id() const override { return m_mergeId; }
    // QUndoStack calls this on the step at the top of the stack, after the newer one has been
    // redone, and only when both have the same id other than -1. The same objects and the same
    // text are needed as well, so nudging A and then B gives two steps.
    bool mergeWith(const QUndoCommand* other) override
    {
        const auto* step = static_cast<const Step*>(other);
        if (step->m_mergeKey != m_mergeKey || step->text() != text())
            return false;
        // Only the end moves; m_before stays that of the first step. An object nudged from x 10 to
        // 11 and then to 12 becomes one step from 10 to 12, and a single undo returns it to 10.
        m_after = step->m_after;
        // Nudged back where they were: no step, and the mark goes if it was saved there.
        setObsolete(m_after.ids == m_before.ids && m_after.definition == m_before.definition);
        // True tells the stack that the newer step is absorbed and can be deleted.
        return true;
    }

private:
    ReportDocument& m_document;
    State m_before;
    State m_after;
    int m_mergeId;
    QList<ItemId> m_mergeKey;
};

ReportDocument::ReportDocument(QObject* parent) : QObject(parent)
{
    // The stack's clean mark decides what counts as modified, so undoing back to the marked point
    // reports an unmodified document again.
    connect(&m_undo, &QUndoStack::cleanChanged, this,
            [this](bool clean) { emit modifiedChanged(!clean); });
}

ReportDocument::~ReportDocument()
{
    // The steps refer to the document: they go before anything else of it.
    m_undo.clear();
}

// Replaces the content without an undo step. The old steps have to go, since they hold states of
// the former content and its ids.
void ReportDocument::reset(const ReportDefinition& definition)
{
    // Read first, because the stack is emptied and marked clean below.
    const bool wasModified = isModified();
    m_undo.clear();
    State state;
    state.definition = definition;
    // Gives ids.bands and ids.objects one entry per page, and each page's object lists one entry
    // per band, even where those are empty. The lookups index these lists with the positions of
    // the definition and rely on equal lengths.
    for (const Page& page : definition.pages) {
        state.ids.pages.append(newId());
        QList<ItemId> bands;
        QList<QList<ItemId>> objects;
        for (const Band& band : page.bands) {
            bands.append(newId());
            QList<ItemId> ids;
            for (qsizetype i = 0; i < band.objects.size(); ++i)
                ids.append(newId());
            objects.append(ids);
        }
        state.ids.bands.append(bands);
        state.ids.objects.append(objects);
    }
    m_state = std::move(state);
    m_undo.setClean();
    DocumentChange change;
    // The items set stays empty; the reset flag tells listeners to take everything as new.
    change.reset = change.structure = change.report = true;
    emit changed(change);
    if (wasModified)
        emit modifiedChanged(false);
}

// Returns 0, the id that stands for no item, when the index is out of range. insertBand uses this
// as its range check.
ItemId ReportDocument::pageId(int page) const
{
    return page >= 0 && page < m_state.ids.pages.size() ? m_state.ids.pages[page] : 0;
}

ItemId ReportDocument::bandId(int page, int band) const
{
    if (page < 0 || page >= m_state.ids.bands.size())
        return 0;
    const QList<ItemId>& bands = m_state.ids.bands[page];
    return band >= 0 && band < bands.size() ? bands[band] : 0;
}

ItemId ReportDocument::objectId(int page, int band, int object) const
{
    // Checks page and band at once, so that the indexing below stays in range.
    if (bandId(page, band) == 0)
        return 0;
    const QList<ItemId>& objects = m_state.ids.objects[page][band];
    return object >= 0 && object < objects.size() ? objects[object] : 0;
}

// A plain search through the tree. The indices that do not apply are -1, so band 2 of page 0 is
// {0, 2, -1}. The path holds only until the structure changes; the id is what to keep.
std::optional<ItemPath> ReportDocument::findIn(const Ids& ids, ItemId id)
{
    if (id == 0)
        return std::nullopt;
    for (int p = 0; p < int(ids.pages.size()); ++p) {
        if (ids.pages[p] == id)
            return ItemPath{p, -1, -1};
        for (int b = 0; b < int(ids.bands[p].size()); ++b) {
            if (ids.bands[p][b] == id)
                return ItemPath{p, b, -1};
            const int o = int(ids.objects[p][b].indexOf(id));
            if (o >= 0)
                return ItemPath{p, b, o};
        }
    }
    return std::nullopt;
}

std::optional<ItemPath> ReportDocument::find(ItemId id) const
{
    return findIn(m_state.ids, id);
}

// The pointer leads into the current state, which the next edit, undo or redo replaces. Keep the
// id, not the pointer.
const Page* ReportDocument::page(ItemId id) const
{
    const auto path = find(id);
    return path && path->isPage() ? &m_state.definition.pages[path->page] : nullptr;
}

const Band* ReportDocument::band(ItemId id) const
{
    const auto path = find(id);
    return path && path->isBand() ? &m_state.definition.pages[path->page].bands[path->band]
                                  : nullptr;
}

const ReportObject* ReportDocument::object(ItemId id) const
{
    const auto path = find(id);
    if (!path || !path->isObject())
        return nullptr;
    return &m_state.definition.pages[path->page].bands[path->band].objects[path->object];
}

ItemId ReportDocument::bandOf(ItemId object) const
{
    const auto path = find(object);
    return path && path->isObject() ? bandId(path->page, path->band) : 0;
}

// An index out of range appends: with 3 pages, both -1 and 7 become 3. Returns 0 if commit refuses
// the edit, as it does while a change is being announced.
ItemId ReportDocument::insertPage(Page page, int index, const QString& text)
{
    State after = m_state;
    const int count = int(after.definition.pages.size());
    if (index < 0 || index > count)
        index = count;
    const ItemId id = newId();
    QList<ItemId> bands;
    QList<QList<ItemId>> objects;
    // The ids are made before the page is moved into the definition, as its bands are still read
    // here.
    for (const Band& band : page.bands) {
        bands.append(newId());
        QList<ItemId> ids;
        for (qsizetype i = 0; i < band.objects.size(); ++i)
            ids.append(newId());
        objects.append(ids);
    }
    after.definition.pages.insert(index, std::move(page));
    // The three id lists take their entry at the same index as the page; leaving one out would
    // shift the ids of every later page.
    after.ids.pages.insert(index, id);
    after.ids.bands.insert(index, bands);
    after.ids.objects.insert(index, objects);
    return commit(std::move(after), text.isEmpty() ? tr("Insert page") : text) ? id : 0;
}

ItemId ReportDocument::insertBand(int page, Band band, int index, const QString& text)
{
    if (pageId(page) == 0)
        return 0;
    State after = m_state;
    // Taking this reference detaches the copy's lists, so m_state stays as it was until the step
    // is applied.
    QList<Band>& bands = after.definition.pages[page].bands;
    const int count = int(bands.size());
    if (index < 0 || index > count)
        index = count;
    const ItemId id = newId();
    QList<ItemId> objects;
    for (qsizetype i = 0; i < band.objects.size(); ++i)
        objects.append(newId());
    bands.insert(index, std::move(band));
    after.ids.bands[page].insert(index, id);
    after.ids.objects[page].insert(index, objects);
    return commit(std::move(after), text.isEmpty() ? tr("Insert band") : text) ? id : 0;
}

ItemId ReportDocument::insertObject(ItemId band, ReportObject object, int index,
                                    const QString& text)
{
    // An id of 0, an unknown id or one of a page or object ends here without a step.
    const auto path = find(band);
    if (!path || !path->isBand())
        return 0;
    State after = m_state;
    QList<ReportObject>& objects = after.definition.pages[path->page].bands[path->band].objects;
    const int count = int(objects.size());
    if (index < 0 || index > count)
        index = count;
    const ItemId id = newId();
    objects.insert(index, std::move(object));
    after.ids.objects[path->page][path->band].insert(index, id);
    return commit(std::move(after), text.isEmpty() ? tr("Insert object") : text) ? id : 0;
}

// Appends in the given order as one step, so a single undo takes back the whole paste.
QList<ItemId> ReportDocument::insertObjects(ItemId band, const QList<ReportObject>& objects,
                                            const QString& text)
{
    const auto path = find(band);
    if (!path || !path->isBand() || objects.isEmpty())
        return {};
    State after = m_state;
    QList<ItemId> made;
    for (const ReportObject& object : objects) {
        made.append(newId());
        after.definition.pages[path->page].bands[path->band].objects.append(object);
        after.ids.objects[path->page][path->band].append(made.last());
    }
    return commit(std::move(after), text.isEmpty() ? tr("Paste") : text) ? made : QList<ItemId>();
}

void ReportDocument::remove(const QList<ItemId>& ids, const QString& text)
{
    QList<ItemPath> paths;
    for (ItemId id : ids) {
        // Unknown ids are skipped and repeated ones dropped, since a second removal at the same
        // index would take a neighbour.
        if (const auto path = find(id); path && !paths.contains(*path))
            paths.append(*path);
    }
    // An item inside one that goes goes with it.
    const auto inside = [&](const ItemPath& p) {
        for (const ItemPath& q : paths) {
            if (q.isPage() && p.page == q.page && !p.isPage())
                return true;
            if (q.isBand() && p.isObject() && p.page == q.page && p.band == q.band)
                return true;
        }
        return false;
    };
    paths.erase(std::remove_if(paths.begin(), paths.end(), inside), paths.end());
    if (paths.isEmpty())
        return;
    // From the back, so that the indices still to come stay right.
    std::sort(paths.begin(), paths.end(), [](const ItemPath& a, const ItemPath& b) {
        // Descending by page, band and object: of objects 1 and 3 in a band, 3 goes first and 1
        // keeps its index.
        return std::tie(a.page, a.band, a.object) > std::tie(b.page, b.band, b.object);
    });
    State after = m_state;
    for (const ItemPath& p : paths) {
        if (p.isPage()) {
            after.definition.pages.removeAt(p.page);
            after.ids.pages.removeAt(p.page);
            after.ids.bands.removeAt(p.page);
            after.ids.objects.removeAt(p.page);
        } else if (p.isBand()) {
            after.definition.pages[p.page].bands.removeAt(p.band);
            after.ids.bands[p.page].removeAt(p.band);
            after.ids.objects[p.page].removeAt(p.band);
        } else {
            after.definition.pages[p.page].bands[p.band].objects.removeAt(p.object);
            after.ids.objects[p.page][p.band].removeAt(p.object);
        }
    }
    commit(std::move(after), text.isEmpty() ? tr("Delete") : text);
}

void ReportDocument::setGeometries(const QHash<ItemId, QRectF>& geometry, const QString& text,
                                   bool merge)
{
    State after = m_state;
    QList<ItemId> key;
    for (auto it = geometry.begin(); it != geometry.end(); ++it) {
        const auto path = find(it.key());
        if (!path || !path->isObject())
            continue;
        after.definition.pages[path->page].bands[path->band].objects[path->object].geometry =
            it.value();
        key.append(it.key());
    }
    // A hash has no fixed order, while mergeWith compares the keys as lists. Sorted, the same set
    // of objects gives the same key.
    std::sort(key.begin(), key.end());
    commit(std::move(after), text.isEmpty() ? tr("Move") : text, merge ? kMergeGeometry : -1,
           key);
}

// The object keeps its id, so it can still be found in the new band. It goes to the end even
// within its own band: the first of 3 objects ends at index 2.
void ReportDocument::moveObject(ItemId object, ItemId toBand, const QRectF& geometry,
                                const QString& text)
{
    const auto from = find(object);
    const auto to = find(toBand);
    if (!from || !from->isObject() || !to || !to->isBand())
        return;
    State after = m_state;
    QList<ReportObject>& source = after.definition.pages[from->page].bands[from->band].objects;
    // Taking the object out shifts only objects of the source band, so the band path in to stays
    // right.
    ReportObject moved = source.takeAt(from->object);
    after.ids.objects[from->page][from->band].removeAt(from->object);
    moved.geometry = geometry;
    after.definition.pages[to->page].bands[to->band].objects.append(std::move(moved));
    after.ids.objects[to->page][to->band].append(object);
    commit(std::move(after), text.isEmpty() ? tr("Move") : text);
}

void ReportDocument::setObject(ItemId id, const ReportObject& object, const QString& text)
{
    const auto path = find(id);
    if (!path || !path->isObject())
        return;
    State after = m_state;
    after.definition.pages[path->page].bands[path->band].objects[path->object] = object;
    commit(std::move(after), text.isEmpty() ? tr("Change object") : text);
}

void ReportDocument::setObjects(const QHash<ItemId, ReportObject>& objects, const QString& text)
{
    State after = m_state;
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const auto path = find(it.key());
        if (path && path->isObject())
            after.definition.pages[path->page].bands[path->band].objects[path->object] =
                it.value();
    }
    commit(std::move(after), text.isEmpty() ? tr("Change objects") : text);
}

void ReportDocument::setBand(ItemId id, const Band& band, const QString& text)
{
    const auto path = find(id);
    if (!path || !path->isBand())
        return;
    State after = m_state;
    Band& target = after.definition.pages[path->page].bands[path->band];
    // The band's present objects are kept and those in the argument ignored. Their number must go
    // on matching the id lists, which this edit leaves alone.
    QList<ReportObject> objects = std::move(target.objects);
    target = band;
    target.objects = std::move(objects);
    commit(std::move(after), text.isEmpty() ? tr("Change band") : text);
}

void ReportDocument::setPage(ItemId id, const Page& page, const QString& text)
{
    const auto path = find(id);
    if (!path || !path->isPage())
        return;
    State after = m_state;
    Page& target = after.definition.pages[path->page];
    // The same for a page: its bands stay, with the ids that belong to them.
    QList<Band> bands = std::move(target.bands);
    target = page;
    target.bands = std::move(bands);
    commit(std::move(after), text.isEmpty() ? tr("Change page") : text);
}

void ReportDocument::editReport(const std::function<void(ReportDefinition&)>& edit,
                                const QString& text)
{
    State after = m_state;
    // Works on the copy, so an exception from edit leaves the document unchanged.
    edit(after.definition);
    // The pages are not the report's own values: they change through the edits above.
    after.definition.pages = m_state.definition.pages;
    commit(std::move(after), text.isEmpty() ? tr("Change report") : text);
}

QList<ReportDocument::ItemViolation> ReportDocument::violations() const
{
    QList<ItemViolation> found;
    for (const Violation& v : templateViolations(m_state.definition)) {
        // Stays 0 for a violation of the report itself. The deepest index that is set decides the
        // item, so it is tested from object up to page.
        ItemId item = 0;
        if (v.object >= 0)
            item = objectId(v.page, v.band, v.object);
        else if (v.band >= 0)
            item = bandId(v.page, v.band);
        else if (v.page >= 0)
            item = pageId(v.page);
        found.append({item, v});
    }
    return found;
}

// An edit that changes nothing leaves no step and does not mark the document modified. While
// m_applying is set, edits are refused, so a listener of changed cannot push a step in the middle
// of another.
bool ReportDocument::commit(State after, const QString& text, int mergeId,
                            const QList<ItemId>& mergeKey)
{
    if (m_applying || (after.ids == m_state.ids && after.definition == m_state.definition))
        return false;
    // The push calls redo at once: by the time it returns, m_state is the new state and changed
    // has been emitted.
    m_undo.push(new Step(*this, m_state, std::move(after), text, mergeId, mergeKey));
    return true;
}

void ReportDocument::apply(const State& to)
{
    // Worked out before the assignment, while the old state is still there to compare.
    const DocumentChange change = difference(m_state, to);
    m_state = to;
    // Reset when the scope ends, even if a listener throws.
    const QScopedValueRollback applying(m_applying, true);
    emit changed(change);
}

DocumentChange ReportDocument::difference(const State& from, const State& to)
{
    DocumentChange change;
    // Ids differ when an item was added, removed or moved. Added and removed items show only here;
    // change.items holds ids found in both states.
    change.structure = from.ids != to.ids;
    change.report = !sameReportValues(from.definition, to.definition);
    // Where each item stood before.
    QHash<ItemId, ItemPath> before;
    for (int p = 0; p < int(from.ids.pages.size()); ++p) {
        before.insert(from.ids.pages[p], {p, -1, -1});
        for (int b = 0; b < int(from.ids.bands[p].size()); ++b) {
            before.insert(from.ids.bands[p][b], {p, b, -1});
            for (int o = 0; o < int(from.ids.objects[p][b].size()); ++o)
                before.insert(from.ids.objects[p][b][o], {p, b, o});
        }
    }
    const auto findBefore = [&](ItemId id) -> std::optional<ItemPath> {
        const auto it = before.constFind(id);
        return it == before.constEnd() ? std::nullopt : std::optional<ItemPath>(*it);
    };
    // Items in both states whose own values differ.
    for (int p = 0; p < int(to.ids.pages.size()); ++p) {
        // Matched by id, not by index: after page 0 is removed, the former page 1 stands at 0 but
        // is compared with its own old values and not reported as changed.
        const auto was = findBefore(to.ids.pages[p]);
        const Page& now = to.definition.pages[p];
        if (was && !samePageValues(from.definition.pages[was->page], now))
            change.items.insert(to.ids.pages[p]);
        for (int b = 0; b < int(to.ids.bands[p].size()); ++b) {
            const Band& band = now.bands[b];
            const auto wasBand = findBefore(to.ids.bands[p][b]);
            if (wasBand &&
                !sameBandValues(from.definition.pages[wasBand->page].bands[wasBand->band], band))
                change.items.insert(to.ids.bands[p][b]);
            for (int o = 0; o < int(to.ids.objects[p][b].size()); ++o) {
                const ItemId id = to.ids.objects[p][b][o];
                // An object moved to another band is found at its old place. With its values
                // unchanged, only change.structure tells of the move; with a new geometry its id
                // is in change.items too.
                const auto wasObject = findBefore(id);
                if (wasObject && !(from.definition.pages[wasObject->page]
                                       .bands[wasObject->band]
                                       .objects[wasObject->object] == band.objects[o]))
                    change.items.insert(id);
            }
        }
    }
    return change;
}

} // namespace kalvo::report
