/*
 * Shows and changes the font size, bold, italic and alignment of the selected text objects. Data
 * runs in a circle: a new selection or a change in the document calls refresh(), which sets the
 * controls from the texts; a control used by the operator goes through editTexts(), which writes
 * changed copies to the document and refreshes again. The bar keeps only the ids of the selection
 * and looks the objects up each time, so it holds no pointers that an edit could leave dangling.
 */
#include "report/designer/FontToolBar.h"

#include "report/designer/DesignerIcons.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QDoubleValidator>
#include <QLineEdit>
#include <QScopedValueRollback>

namespace kalvo::report::designer {

FontToolBar::FontToolBar(ReportDocument& document, QWidget* parent)
    : QToolBar(tr("Font"), parent), m_document(document)
{
    setObjectName(QStringLiteral("FontToolBar"));
    m_size = new QComboBox;
    m_size->setObjectName(QStringLiteral("FontSize"));
    m_size->setToolTip(tr("Font size"));
    m_size->setEditable(true);
    // A typed size is applied but does not join the list.
    m_size->setInsertPolicy(QComboBox::NoInsert);
    for (int points : {6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 18, 20, 24, 28, 36, 48, 72})
        m_size->addItem(QString::number(points));
    // One decimal is allowed, so 10.5 can be typed although the list has whole sizes only.
    m_size->setValidator(new QDoubleValidator(0, 1000, 1, m_size));
    m_size->setMinimumContentsLength(4);
    addWidget(m_size);
    // A size picked from the list, or typed and confirmed with Enter.
    connect(m_size, &QComboBox::textActivated, this, &FontToolBar::applySize);

    m_bold = addAction(designerIcon(DesignerIcon::Bold), tr("&Bold"));
    m_bold->setShortcut(QKeySequence::Bold);
    m_italic = addAction(designerIcon(DesignerIcon::Italic), tr("&Italic"));
    m_italic->setShortcut(QKeySequence::Italic);
    for (QAction* action : {m_bold, m_italic})
        action->setCheckable(true);
    // The triggered signal comes from a click or the shortcut and not from setChecked(), so the
    // ticks set by refresh() start no edit.
    connect(m_bold, &QAction::triggered, this,
            [this](bool on) { editTexts(tr("bold"), [on](TextObject& t) { t.font.bold = on; }); });
    connect(m_italic, &QAction::triggered, this, [this](bool on) {
        editTexts(tr("italic"), [on](TextObject& t) { t.font.italic = on; });
    });

    addSeparator();
    // None ticked when the texts are aligned differently.
    m_alignment = new QActionGroup(this);
    m_alignment->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    const std::pair<QString, DesignerIcon> alignments[] = {
        {tr("Align Text &Left"), DesignerIcon::TextLeft},
        {tr("&Centre Text"), DesignerIcon::TextCentre},
        {tr("Align Text &Right"), DesignerIcon::TextRight}};
    // Matched by position with the texts and icons above. refresh() compares the enumerator's
    // number with the action's position, so this order must also be that of HAlign, counted from
    // 0.
    const HAlign values[] = {HAlign::Left, HAlign::Center, HAlign::Right};
    for (int i = 0; i < 3; ++i) {
        QAction* action = addAction(designerIcon(alignments[i].second), alignments[i].first);
        action->setToolTip(QString(alignments[i].first).remove(u'&'));
        action->setCheckable(true);
        m_alignment->addAction(action);
        const HAlign value = values[i];
        connect(action, &QAction::triggered, this, [this, action, value] {
            // A second click on the ticked one leaves the alignment as it is.
            action->setChecked(true);
            editTexts(tr("alignment"), [value](TextObject& t) { t.hAlign = value; });
        });
    }

    // Changes made outside this bar show here too. The direct call after it sets the first state:
    // nothing is selected yet, so the bar starts disabled.
    connect(&m_document, &ReportDocument::changed, this, [this] { refresh(); });
    refresh();
}

QList<QAction*> FontToolBar::alignmentActions() const
{
    return m_alignment->actions();
}

void FontToolBar::setSelection(const QList<ItemId>& ids)
{
    m_selection = ids;
    refresh();
}

QList<ItemId> FontToolBar::texts() const
{
    QList<ItemId> texts;
    for (ItemId id : m_selection) {
        // An id whose object is no longer in the document gives null and is skipped, as are lines,
        // pictures and other objects without text.
        const ReportObject* object = m_document.object(id);
        if (object && std::holds_alternative<TextObject>(object->content))
            texts.append(id);
    }
    return texts;
}

void FontToolBar::refresh()
{
    // While this is set, editTexts() returns at once, so filling the controls cannot change the
    // document. The old value comes back on leaving, also when refresh() was called from within
    // another refresh.
    const QScopedValueRollback refreshing(m_refreshing, true);
    const QList<ItemId> ids = texts();
    setEnabled(!ids.isEmpty());
    bool allBold = !ids.isEmpty();
    bool allItalic = !ids.isEmpty();
    std::optional<double> size;
    std::optional<HAlign> alignment;
    bool sizesDiffer = false;
    bool alignmentsDiffer = false;
    for (ItemId id : ids) {
        const TextObject& t = std::get<TextObject>(m_document.object(id)->content);
        allBold = allBold && t.font.bold;
        allItalic = allItalic && t.font.italic;
        // Comparing each text with the one before is enough, because the flag stays set once a
        // difference is found: sizes 10, 12, 12 differ at the second and leave the field blank.
        sizesDiffer = sizesDiffer || (size && *size != t.font.pointSize);
        alignmentsDiffer = alignmentsDiffer || (alignment && *alignment != t.hAlign);
        size = t.font.pointSize;
        alignment = t.hAlign;
    }
    m_bold->setChecked(allBold);
    m_italic->setChecked(allItalic);
    m_size->setEditText(size && !sizesDiffer ? QString::number(*size) : QString());
    const QList<QAction*> actions = m_alignment->actions();
    for (int i = 0; i < int(actions.size()); ++i)
        actions[i]->setChecked(alignment && !alignmentsDiffer && int(*alignment) == i);
}

void FontToolBar::editTexts(const QString& what, const std::function<void(TextObject&)>& change)
{
    if (m_refreshing)
        return;
    QHash<ItemId, ReportObject> edited;
    for (ItemId id : texts()) {
        // The document's object is copied and the copy changed. texts() has just found each id to
        // be a text object, so neither the pointer nor std::get can fail here. All the copies then
        // go to the document in one call, as a single change.
        ReportObject object = *m_document.object(id);
        change(std::get<TextObject>(object.content));
        edited.insert(id, object);
    }
    if (!edited.isEmpty())
        m_document.setObjects(edited, tr("Change %1").arg(what));
    // What the texts hold now, also when nothing changed (a click on a ticked box).
    refresh();
}

void FontToolBar::applySize(const QString& typed)
{
    bool ok = false;
    // Read by the operator's locale, where 10,5 may be the way to write ten and a half. Text that
    // is no number changes nothing, and refresh() puts the texts' own size back in the field.
    const double points = QLocale().toDouble(typed, &ok);
    if (!ok)
        return refresh();
    editTexts(tr("font size"), [points](TextObject& t) { t.font.pointSize = points; });
}

} // namespace kalvo::report::designer
