/*
 * Builds a form of editors for the selected objects, band or page of a report and writes what is
 * entered back to the document. setSubjects() chooses what is shown and rebuild() makes the rows
 * from the document's present values. An editor's signal goes through editObjects(), editBand() or
 * editPage(), which change a copy and hand it to the document with a text naming the change. Two
 * flags keep this from going in circles: m_rebuilding drops edits while rows are replaced, and
 * m_writing keeps the document's changed signal from rebuilding the form during the editor's own
 * write.
 */
#include "report/designer/PropertyEditor.h"

#include "common/ui/MessageBox.h"
#include "report/TemplateBounds.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFontComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QVBoxLayout>

namespace kalvo::report::designer {

namespace {

// The value all of the items have; none when they differ.
template <class T, class V>
std::optional<V> shared(const QList<const T*>& items, const std::function<V(const T&)>& get)
{
    // Sizes 10, 10 and 12 give none, found at the third item. An empty list gives none as well. V
    // is deduced from get, so callers wrap their lambdas in a std::function.
    std::optional<V> value;
    for (const T* item : items) {
        const V v = get(*item);
        if (value && !(*value == v))
            return std::nullopt;
        value = v;
    }
    return value;
}

// A multi-line text that is committed when the field is left, if it was changed: several
// objects with different texts show none, and a visit to the field must not give them one.
class TextField : public QPlainTextEdit
{
public:
    TextField(std::optional<QString> text, std::function<void(const QString&)> commit)
        : m_shown(text.value_or(QString())), m_commit(std::move(commit))
    {
        setPlainText(m_shown);
        // A shared text that is empty and texts that differ both start out blank; the placeholder
        // tells them apart.
        if (!text)
            setPlaceholderText(tr("(differs)"));
        // Tab leaves the field, and so commits it, instead of being typed into the text.
        setTabChangesFocus(true);
        setMaximumHeight(72);
    }

protected:
    void focusOutEvent(QFocusEvent* event) override
    {
        QPlainTextEdit::focusOutEvent(event);
        if (toPlainText() != m_shown)
            m_commit(toPlainText());
    }

private:
    QString m_shown;
    std::function<void(const QString&)> m_commit;
};

} // namespace

PropertyEditor::PropertyEditor(ReportDocument& document, QWidget* parent)
    : QWidget(parent), m_document(document)
{
    auto* outer = new QVBoxLayout(this);
    auto* formHolder = new QWidget;
    m_form = new QFormLayout(formHolder);
    m_form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    outer->addWidget(formHolder);
    m_problems = new QLabel;
    m_problems->setWordWrap(true);
    m_problems->setStyleSheet(QStringLiteral("color: #b00020;"));
    outer->addWidget(m_problems);
    outer->addStretch(1);
    // A change that did not start here rebuilds the rows from the document. During the editor's
    // own write the rows stay, so the field in use keeps its focus and cursor, and just the marks
    // are renewed. This relies on changed arriving before the setter returns, while m_writing is
    // still set.
    connect(&m_document, &ReportDocument::changed, this, [this](const DocumentChange&) {
        if (!m_writing)
            rebuild();
        else
            showViolations();
    });
}

void PropertyEditor::setSubject(ItemId id)
{
    // Id 0 stands for no subject and empties the form.
    setSubjects(id == 0 ? QList<ItemId>() : QList<ItemId>{id});
}

void PropertyEditor::setSubjects(const QList<ItemId>& ids)
{
    QList<ItemId> subjects = ids;
    // Among several ids only objects are kept, as bands and pages have no common rows. A single id
    // stays as it is, since it may be a band or a page, which rebuild() finds out.
    if (ids.size() > 1)
        subjects.removeIf([this](ItemId id) { return !m_document.object(id); });
    // Selecting the same items again must not throw away the rows and what is being typed in them.
    if (subjects == m_subjects)
        return;
    // A field being typed in is left before the form changes, so what it holds goes to the
    // subjects it was typed for.
    if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
        focus->clearFocus();
    m_subjects = subjects;
    rebuild();
}

void PropertyEditor::addRow(const QString& label, const QString& property, QWidget* editor)
{
    auto* caption = new QLabel(label);
    m_form->addRow(caption, editor);
    // The property name is the key to both the editor and its label. showViolations() compares it
    // with the names in the document's violations, so a key spelled differently would never be
    // marked.
    m_editors.insert(property, editor);
    m_labels.insert(property, caption);
}

QDoubleSpinBox* PropertyEditor::addNumber(const QString& label, const QString& property,
                                          std::optional<double> value, double min, double max,
                                          const QString& suffix, int decimals,
                                          const std::function<void(double)>& apply)
{
    auto* box = new QDoubleSpinBox;
    // Range and decimals come before setValue(), which clamps and rounds to them.
    box->setRange(min, max);
    box->setDecimals(decimals);
    box->setSingleStep(1.0);
    box->setSuffix(suffix);
    // The value is reported when typing ends, by Enter or by leaving the box, so entering 12.5
    // makes one change and not one for each key.
    box->setKeyboardTracking(false);
    // Values that differ show blank: the lowest value stands for them.
    if (!value)
        box->setSpecialValueText(QStringLiteral(" "));
    // Set before the connection is made, so that showing the value is not taken for a change.
    box->setValue(value.value_or(min));
    connect(box, &QDoubleSpinBox::valueChanged, this, apply);
    addRow(label, property, box);
    return box;
}

QCheckBox* PropertyEditor::addCheck(const QString& label, const QString& property,
                                    std::optional<bool> value,
                                    const std::function<void(bool)>& apply)
{
    auto* box = new QCheckBox;
    if (value) {
        box->setChecked(*value);
    } else {
        // The third state stands for values that differ. A click moves on from it to checked, so
        // the first click turns the property on for all the subjects.
        box->setTristate(true);
        box->setCheckState(Qt::PartiallyChecked);
    }
    connect(box, &QCheckBox::stateChanged, this, [box, apply](int state) {
        if (state == Qt::PartiallyChecked)
            return;
        // Once set, the box goes between on and off only.
        box->setTristate(false);
        apply(state == Qt::Checked);
    });
    addRow(label, property, box);
    return box;
}

QComboBox* PropertyEditor::addChoice(const QString& label, const QString& property,
                                     const QStringList& items, std::optional<int> value,
                                     const std::function<void(int)>& apply)
{
    auto* box = new QComboBox;
    box->addItems(items);
    // Values that differ leave the box with no current item.
    box->setCurrentIndex(value.value_or(-1));
    // activated reports picks by the user, not indexes set by code.
    connect(box, &QComboBox::activated, this, apply);
    addRow(label, property, box);
    return box;
}

void PropertyEditor::rebuild()
{
    // Hiding a field that has the focus makes it lose it, and a TextField then commits its text.
    // With this flag set, edit() and editObjects() drop such late signals, which would otherwise
    // write to the new subjects. The old value comes back on leaving the function.
    const QScopedValueRollback rebuilding(m_rebuilding, true);
    while (m_form->rowCount() > 0) {
        // Taken out now, deleted later: the row may hold the widget whose signal got here.
        const QFormLayout::TakeRowResult row = m_form->takeRow(0);
        for (QLayoutItem* item : {row.labelItem, row.fieldItem}) {
            if (item && item->widget()) {
                // Deletion waits for the event loop, so the old widgets are hidden at once or they
                // would lie among the new rows.
                item->widget()->hide();
                item->widget()->deleteLater();
            }
            // takeRow() hands over the layout items too; deleting one leaves its widget alone. The
            // label item is null for a row that spans both columns, such as the object count, and
            // deleting null does nothing.
            delete item;
        }
    }
    // Emptied before the new rows come in, so that no entry points to a widget waiting for
    // deletion.
    m_editors.clear();
    m_labels.clear();
    QList<const ReportObject*> objects;
    for (ItemId id : std::as_const(m_subjects)) {
        if (const ReportObject* object = m_document.object(id))
            objects.append(object);
    }
    // The sizes differ when one of the subjects is no longer an object in the document. No object
    // rows are built then, since they would speak for just part of the selection; the id is tried
    // as a band and then as a page, and if it is neither the form stays empty.
    if (!objects.isEmpty() && objects.size() == m_subjects.size())
        buildObjects(objects);
    else if (const Band* band = m_document.band(subject()))
        buildBand(*band);
    else if (const Page* page = m_document.page(subject()))
        buildPage(*page);
    showViolations();
}

void PropertyEditor::showViolations()
{
    // The marks are taken off first, so a value that has been put right does not stay red.
    for (QLabel* label : std::as_const(m_labels))
        label->setStyleSheet(QString());
    QStringList lines;
    for (const ReportDocument::ItemViolation& v : m_document.violations()) {
        // Violations tied to no item, or to items not shown here, are left out.
        if (v.item == 0 || !m_subjects.contains(v.item))
            continue;
        lines.append(
            QStringLiteral("%1 — allowed: %2").arg(v.violation.problem, v.violation.allowed));
        // "geometry.width" and the like name their editor; "margins" names both margins.
        for (auto it = m_labels.begin(); it != m_labels.end(); ++it) {
            // A violation of "font" marks font.family, font.bold and the other rows of that group,
            // while "hAlign" marks its own row alone. The added dot keeps a name from matching
            // another that merely begins with the same letters.
            if (it.key() == v.violation.property ||
                it.key().startsWith(v.violation.property + u'.'))
                it.value()->setStyleSheet(QStringLiteral("color: #b00020; font-weight: bold;"));
        }
    }
    m_problems->setText(lines.isEmpty() ? QString()
                                        : tr("Cannot be saved:") + u'\n' + lines.join(u'\n'));
}

// The common path of editBand() and editPage(): copies the current item, lets change alter the
// copy and passes it to the document through set, the setter for that type.
template <class T>
void PropertyEditor::edit(const T* current, const QString& what,
                          const std::function<void(T&)>& change,
                          void (ReportDocument::*set)(ItemId, const T&, const QString&))
{
    // current is null when the subject is not of type T or is no longer in the document.
    if (m_rebuilding || !current)
        return;
    T edited = *current;
    change(edited);
    // Set around the call alone, so that the changed signal it causes renews the marks and leaves
    // the rows in place. The item's name is read for the text before the setter runs, so a change
    // of name is described by the old one.
    m_writing = true;
    (m_document.*set)(subject(), edited, tr("Change %1 of %2").arg(what, current->name));
    m_writing = false;
}

// Applies change to a copy of each subject that is still an object, then hands over the copies in
// one call, so that they change together. The text for a width reads "Change width of 3 objects",
// or has the object's name when there is one.
void PropertyEditor::editObjects(const QString& what,
                                 const std::function<void(ReportObject&)>& change)
{
    if (m_rebuilding)
        return;
    QHash<ItemId, ReportObject> edited;
    for (ItemId id : std::as_const(m_subjects)) {
        if (const ReportObject* object = m_document.object(id)) {
            ReportObject copy = *object;
            change(copy);
            edited.insert(id, copy);
        }
    }
    if (edited.isEmpty())
        return;
    m_writing = true;
    // The name comes from the edited copy, so renaming an object is described by its new name.
    if (edited.size() == 1)
        m_document.setObject(edited.begin().key(), edited.begin().value(),
                             tr("Change %1 of %2").arg(what, edited.begin()->name));
    else
        m_document.setObjects(edited,
                              tr("Change %1 of %n objects", nullptr, int(edited.size())).arg(what));
    m_writing = false;
}

// Objects with other content pass through unchanged. buildObjects() offers the text rows only when
// all the subjects are texts.
void PropertyEditor::editTexts(const QString& what, const std::function<void(TextObject&)>& change)
{
    editObjects(what, [&](ReportObject& o) {
        if (auto* text = std::get_if<TextObject>(&o.content))
            change(*text);
    });
}

void PropertyEditor::editBand(const QString& what, const std::function<void(Band&)>& change)
{
    edit(m_document.band(subject()), what, change, &ReportDocument::setBand);
}

void PropertyEditor::editPage(const QString& what, const std::function<void(Page&)>& change)
{
    edit(m_document.page(subject()), what, change, &ReportDocument::setPage);
}

void PropertyEditor::buildObjects(const QList<const ReportObject*>& objects)
{
    if (objects.size() > 1) {
        auto* count = new QLabel(tr("%n objects", nullptr, int(objects.size())));
        count->setObjectName(QStringLiteral("SubjectCount"));
        QFont bold = count->font();
        bold.setBold(true);
        count->setFont(bold);
        // Goes straight into the form and not through addRow(), as it edits no property and has
        // nothing to mark.
        m_form->addRow(count);
    }
    // Names are each object's own: one name for several makes no sense.
    if (objects.size() == 1) {
        auto* name = new QLineEdit(objects.first()->name);
        // Comes on Enter and when the field loses the focus, so a name is not written letter by
        // letter.
        connect(name, &QLineEdit::editingFinished, this, [this, name] {
            editObjects(tr("name"), [&](ReportObject& o) { o.name = name->text(); });
        });
        addRow(tr("Name"), QStringLiteral("name"), name);
    }
    // Geometry is common to all objects; which of the rows after it appear depends on their
    // content.
    buildGeometry(objects);
    QList<const TextObject*> texts;
    for (const ReportObject* object : objects) {
        if (const auto* text = std::get_if<TextObject>(&object->content))
            texts.append(text);
    }
    // Two texts and a line give 2 of 3, and no text rows are built. buildShape() and
    // buildPicture() make the same kind of test themselves.
    if (texts.size() == objects.size()) {
        buildText(texts);
        buildTextLayout(texts);
    }
    buildShape(objects);
    buildPicture(objects);
}

void PropertyEditor::buildGeometry(const QList<const ReportObject*>& objects)
{
    using Get = std::function<double(const ReportObject&)>;
    using Set = void (*)(QRectF&, double);
    // Left and Top use moveLeft() and moveTop(), which keep the size. A rectangle at 10 mm and 50
    // mm wide that is moved to 20 stays 50 wide; setLeft() would hold its right edge and make it
    // 40.
    const struct
    {
        QString label;
        const char* property;
        Get get;
        Set set;
    } rows[] = {
        {tr("Left"), "geometry.x", [](const ReportObject& o) { return o.geometry.left(); },
         [](QRectF& r, double v) { r.moveLeft(v); }},
        {tr("Top"), "geometry.y", [](const ReportObject& o) { return o.geometry.top(); },
         [](QRectF& r, double v) { r.moveTop(v); }},
        {tr("Width"), "geometry.width", [](const ReportObject& o) { return o.geometry.width(); },
         [](QRectF& r, double v) { r.setWidth(v); }},
        {tr("Height"), "geometry.height", [](const ReportObject& o) { return o.geometry.height(); },
         [](QRectF& r, double v) { r.setHeight(v); }},
    };
    for (const auto& row : rows) {
        // Copied out because the rows end with this function, while the handler lives as long as
        // the box.
        const QString what = row.label.toLower();
        const Set set = row.set;
        // A number entered for several objects is set on each and not added: Left 20 lines them
        // all up at 20 mm.
        addNumber(row.label, QString::fromLatin1(row.property), shared(objects, row.get),
                  -kEntryLimit, kEntryLimit, tr(" mm"), 2, [this, what, set](double v) {
                      editObjects(what, [&](ReportObject& o) { set(o.geometry, v); });
                  });
    }
}

// Adds a check box for one flag of the texts. member returns a reference to that flag and is used
// both to read it from a const text and to write it, so it has to be a generic lambda; reading and
// writing thus cannot name different fields. The label in lower case goes into the text of the
// change.
template <class Member>
void PropertyEditor::addTextCheck(const QList<const TextObject*>& texts, const QString& label,
                                  const QString& property, Member member)
{
    addCheck(label, property,
             shared(texts, std::function([member](const TextObject& t) { return member(t); })),
             [this, label, member](bool on) {
                 editTexts(label.toLower(), [&](TextObject& x) { member(x) = on; });
             });
}

void PropertyEditor::buildText(const QList<const TextObject*>& texts)
{
    using Text = std::function<QString(const TextObject&)>;
    auto* text = new TextField(shared(texts, Text([](const TextObject& t) { return t.text; })),
                               [this](const QString& value) {
                                   editTexts(tr("text"), [&](TextObject& x) { x.text = value; });
                               });
    addRow(tr("Text"), QStringLiteral("text"), text);

    auto* family = new QFontComboBox;
    // As narrow as the panel: the longest family name would set its width otherwise.
    family->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    family->setMinimumContentsLength(6);
    const std::optional<QString> familyName =
        shared(texts, Text([](const TextObject& t) { return t.font.family; }));
    if (familyName)
        family->setCurrentFont(QFont(*familyName));
    // Overrides whatever the box chose to display: the stored family name is shown as it is, and
    // families that differ leave the text empty.
    family->setEditText(familyName.value_or(QString()));
    // Connected after the box is filled, so that setting the current font does not write to the
    // texts.
    connect(family, &QFontComboBox::currentFontChanged, this, [this](const QFont& font) {
        editTexts(tr("font"), [&](TextObject& x) { x.font.family = font.family(); });
    });
    addRow(tr("Font"), QStringLiteral("font.family"), family);

    addNumber(tr("Font size"), QStringLiteral("font.pointSize"),
              shared(texts, std::function([](const TextObject& t) { return t.font.pointSize; })), 0,
              1000, tr(" pt"), 1, [this](double v) {
                  editTexts(tr("font size"), [&](TextObject& x) { x.font.pointSize = v; });
              });

    addTextCheck(
        texts, tr("Bold"), QStringLiteral("font.bold"),
        [](auto& t) -> auto& { return t.font.bold; });
    addTextCheck(
        texts, tr("Italic"), QStringLiteral("font.italic"),
        [](auto& t) -> auto& { return t.font.italic; });
    addTextCheck(
        texts, tr("Underline"), QStringLiteral("font.underline"),
        [](auto& t) -> auto& { return t.font.underline; });
}

void PropertyEditor::buildTextLayout(const QList<const TextObject*>& texts)
{
    // The index is cast straight to HAlign and back, so the items must stand in the order of that
    // enumeration's values, counted from 0. Reordering either one alone would set the wrong
    // alignment.
    addChoice(tr("Horizontal alignment"), QStringLiteral("hAlign"),
              {tr("Left"), tr("Centre"), tr("Right"), tr("Justify")},
              shared(texts, std::function([](const TextObject& t) { return int(t.hAlign); })),
              [this](int i) {
                  editTexts(tr("alignment"), [&](TextObject& x) { x.hAlign = HAlign(i); });
              });
    // Tied to the order of VAlign in the same way.
    addChoice(tr("Vertical alignment"), QStringLiteral("vAlign"),
              {tr("Top"), tr("Centre"), tr("Bottom")},
              shared(texts, std::function([](const TextObject& t) { return int(t.vAlign); })),
              [this](int i) {
                  editTexts(tr("alignment"), [&](TextObject& x) { x.vAlign = VAlign(i); });
              });
    addTextCheck(
        texts, tr("Word wrap"), QStringLiteral("wordWrap"),
        [](auto& t) -> auto& { return t.wordWrap; });
    addTextCheck(
        texts, tr("Can grow"), QStringLiteral("canGrow"),
        [](auto& t) -> auto& { return t.canGrow; });
    addTextCheck(
        texts, tr("Frame left"), QStringLiteral("frame.left"),
        [](auto& t) -> auto& { return t.frame.left; });
    addTextCheck(
        texts, tr("Frame top"), QStringLiteral("frame.top"),
        [](auto& t) -> auto& { return t.frame.top; });
    addTextCheck(
        texts, tr("Frame right"), QStringLiteral("frame.right"),
        [](auto& t) -> auto& { return t.frame.right; });
    addTextCheck(
        texts, tr("Frame bottom"), QStringLiteral("frame.bottom"),
        [](auto& t) -> auto& { return t.frame.bottom; });
    addNumber(tr("Frame width"), QStringLiteral("frame.width"),
              shared(texts, std::function([](const TextObject& t) { return t.frame.width; })), 0,
              1000, tr(" mm"), 2, [this](double v) {
                  editTexts(tr("frame width"), [&](TextObject& x) { x.frame.width = v; });
              });
}

void PropertyEditor::buildShape(const QList<const ReportObject*>& objects)
{
    // Lines and rectangles alike have a line width; one row for any mix of them.
    const auto lineWidth = [](const ReportObject& o) -> std::optional<double> {
        if (const auto* l = std::get_if<LineObject>(&o.content))
            return l->lineWidth;
        if (const auto* r = std::get_if<RectObject>(&o.content))
            return r->lineWidth;
        return std::nullopt;
    };
    // One object without a line width, such as a text, leaves the row out.
    for (const ReportObject* object : objects) {
        if (!lineWidth(*object))
            return;
    }
    // The value can be taken from the optional without a test because the loop has found one in
    // each object. The handler looks at the content of each object again, as lines and rectangles
    // may be mixed and keep the width in different types.
    addNumber(tr("Line width"), QStringLiteral("lineWidth"),
              shared(objects, std::function([&](const ReportObject& o) { return *lineWidth(o); })),
              0, 1000, tr(" mm"), 2, [this](double v) {
                  editObjects(tr("line width"), [&](ReportObject& o) {
                      if (auto* l = std::get_if<LineObject>(&o.content))
                          l->lineWidth = v;
                      else if (auto* r = std::get_if<RectObject>(&o.content))
                          r->lineWidth = v;
                  });
              });
}

void PropertyEditor::buildPicture(const QList<const ReportObject*>& objects)
{
    // std::get in the rows below throws for content that is not a picture, so they are built only
    // when all the objects are pictures.
    for (const ReportObject* object : objects) {
        if (!std::holds_alternative<PictureObject>(object->content))
            return;
    }
    addCheck(tr("Keep aspect ratio"), QStringLiteral("keepAspectRatio"),
             shared(objects, std::function([](const ReportObject& o) {
                        return std::get<PictureObject>(o.content).keepAspectRatio;
                    })),
             [this](bool on) {
                 editObjects(tr("aspect ratio"), [&](ReportObject& o) {
                     std::get<PictureObject>(o.content).keepAspectRatio = on;
                 });
             });
    // The aspect ratio can be set for several pictures at once, but a file is loaded into a single
    // one.
    if (objects.size() != 1)
        return;
    auto* load = new QPushButton(tr("Load picture..."));
    connect(load, &QPushButton::clicked, this, [this] {
        // Remembered by id and looked up after the dialog, so no pointer into the document is held
        // while other events run.
        const ItemId subject = this->subject();
        const QString path = QFileDialog::getOpenFileName(
            this, tr("Load Picture"), QString(), tr("Pictures (*.png *.jpg *.jpeg *.bmp *.gif)"));
        // The file dialog lets events through: the picture goes only into the object it
        // was chosen for, and only while that still is a picture.
        const ReportObject* shown = m_document.object(subject);
        // A cancelled dialog gives an empty path.
        if (path.isEmpty() || this->subject() != subject || !shown ||
            !std::holds_alternative<PictureObject>(shown->content))
            return;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            MessageBox::error(this, tr("Load Picture"),
                              tr("%1 cannot be read: %2").arg(path, file.errorString()));
            return;
        }
        // Checked before readAll(), so a file over the limit is not brought into memory first.
        if (file.size() > bounds::kMaxPictureBytes) {
            MessageBox::error(this, tr("Load Picture"),
                              tr("%1 is larger than %2 MiB, the most a template holds "
                                 "for one picture.")
                                  .arg(path)
                                  .arg(bounds::kMaxPictureBytes / bounds::kMiB));
            return;
        }
        const QByteArray data = file.readAll();
        editObjects(tr("picture"),
                    [&](ReportObject& o) { std::get<PictureObject>(o.content).data = data; });
    });
    addRow(tr("Picture"), QStringLiteral("data"), load);
}

} // namespace kalvo::report::designer
