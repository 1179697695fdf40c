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

// Wider than what a template may hold, so that a value out of bounds can be typed and is
// then named, instead of being silently clipped.
constexpr double kEntryLimit = 100000.0;

QDoubleSpinBox* numberBox(double value, double min, double max, const QString& suffix,
                          int decimals = 2)
{
    auto* box = new QDoubleSpinBox;
    box->setRange(min, max);
    box->setDecimals(decimals);
    box->setSingleStep(1.0);
    box->setSuffix(suffix);
    box->setKeyboardTracking(false);
    box->setValue(value);
    return box;
}

// A multi-line text that is committed when the field is left.
class TextField : public QPlainTextEdit
{
public:
    explicit TextField(const QString& text, std::function<void(const QString&)> commit)
        : m_commit(std::move(commit))
    {
        setPlainText(text);
        setTabChangesFocus(true);
        setMaximumHeight(72);
    }

protected:
    void focusOutEvent(QFocusEvent* event) override
    {
        QPlainTextEdit::focusOutEvent(event);
        m_commit(toPlainText());
    }

private:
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
    connect(&m_document, &ReportDocument::changed, this, [this](const DocumentChange&) {
        if (!m_writing)
            rebuild();
        else
            showViolations();
    });
}

void PropertyEditor::setSubject(ItemId id)
{
    if (id == m_subject)
        return;
    // A field being typed in is left before the form changes, so what it holds goes to the
    // subject it was typed for.
    if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
        focus->clearFocus();
    m_subject = id;
    rebuild();
}

void PropertyEditor::addRow(const QString& label, const QString& property, QWidget* editor)
{
    auto* caption = new QLabel(label);
    m_form->addRow(caption, editor);
    m_editors.insert(property, editor);
    m_labels.insert(property, caption);
}

void PropertyEditor::rebuild()
{
    const QScopedValueRollback rebuilding(m_rebuilding, true);
    while (m_form->rowCount() > 0) {
        // Taken out now, deleted later: the row may hold the widget whose signal got here.
        const QFormLayout::TakeRowResult row = m_form->takeRow(0);
        for (QLayoutItem* item : {row.labelItem, row.fieldItem}) {
            if (item && item->widget()) {
                item->widget()->hide();
                item->widget()->deleteLater();
            }
            delete item;
        }
    }
    m_editors.clear();
    m_labels.clear();
    if (const ReportObject* object = m_document.object(m_subject))
        buildObject(*object);
    else if (const Band* band = m_document.band(m_subject))
        buildBand(*band);
    else if (const Page* page = m_document.page(m_subject))
        buildPage(*page);
    showViolations();
}

void PropertyEditor::showViolations()
{
    for (QLabel* label : std::as_const(m_labels))
        label->setStyleSheet(QString());
    QStringList lines;
    for (const ReportDocument::ItemViolation& v : m_document.violations()) {
        if (v.item != m_subject || m_subject == 0)
            continue;
        lines.append(
            QStringLiteral("%1 — allowed: %2").arg(v.violation.problem, v.violation.allowed));
        // "geometry.width" and the like name their editor; "margins" names both margins.
        for (auto it = m_labels.begin(); it != m_labels.end(); ++it) {
            if (it.key() == v.violation.property ||
                it.key().startsWith(v.violation.property + u'.'))
                it.value()->setStyleSheet(QStringLiteral("color: #b00020; font-weight: bold;"));
        }
    }
    m_problems->setText(lines.isEmpty() ? QString()
                                        : tr("Cannot be saved:") + u'\n' + lines.join(u'\n'));
}

template <class T>
void PropertyEditor::edit(const T* current, const QString& what,
                          const std::function<void(T&)>& change,
                          void (ReportDocument::*set)(ItemId, const T&, const QString&))
{
    if (m_rebuilding || !current)
        return;
    T edited = *current;
    change(edited);
    m_writing = true;
    (m_document.*set)(m_subject, edited, tr("Change %1 of %2").arg(what, current->name));
    m_writing = false;
}

void PropertyEditor::editObject(const QString& what,
                                const std::function<void(ReportObject&)>& change)
{
    edit(m_document.object(m_subject), what, change, &ReportDocument::setObject);
}

void PropertyEditor::editBand(const QString& what, const std::function<void(Band&)>& change)
{
    edit(m_document.band(m_subject), what, change, &ReportDocument::setBand);
}

void PropertyEditor::editPage(const QString& what, const std::function<void(Page&)>& change)
{
    edit(m_document.page(m_subject), what, change, &ReportDocument::setPage);
}

void PropertyEditor::buildObject(const ReportObject& object)
{
    auto* name = new QLineEdit(object.name);
    connect(name, &QLineEdit::editingFinished, this, [this, name] {
        editObject(tr("name"), [&](ReportObject& o) { o.name = name->text(); });
    });
    addRow(tr("Name"), QStringLiteral("name"), name);

    const QRectF g = object.geometry;
    const auto geometryBox = [&](const QString& label, const QString& property, double value,
                                 double min, auto apply) {
        auto* box = numberBox(value, min, kEntryLimit, tr(" mm"));
        connect(box, &QDoubleSpinBox::valueChanged, this, [this, label, apply](double v) {
            editObject(label.toLower(), [&](ReportObject& o) { apply(o.geometry, v); });
        });
        addRow(label, property, box);
    };
    geometryBox(tr("Left"), QStringLiteral("geometry.x"), g.left(), -kEntryLimit,
                [](QRectF& r, double v) { r.moveLeft(v); });
    geometryBox(tr("Top"), QStringLiteral("geometry.y"), g.top(), -kEntryLimit,
                [](QRectF& r, double v) { r.moveTop(v); });
    geometryBox(tr("Width"), QStringLiteral("geometry.width"), g.width(), -kEntryLimit,
                [](QRectF& r, double v) { r.setWidth(v); });
    geometryBox(tr("Height"), QStringLiteral("geometry.height"), g.height(), -kEntryLimit,
                [](QRectF& r, double v) { r.setHeight(v); });

    if (const auto* t = std::get_if<TextObject>(&object.content)) {
        const auto editText = [this](const QString& what,
                                     const std::function<void(TextObject&)>& change) {
            editObject(what, [&](ReportObject& o) { change(std::get<TextObject>(o.content)); });
        };
        auto* text = new TextField(t->text, [this, editText](const QString& value) {
            editText(tr("text"), [&](TextObject& x) { x.text = value; });
        });
        addRow(tr("Text"), QStringLiteral("text"), text);

        auto* family = new QFontComboBox;
        // As narrow as the panel: the longest family name would set its width otherwise.
        family->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        family->setMinimumContentsLength(6);
        family->setCurrentFont(QFont(t->font.family));
        family->setEditText(t->font.family);
        connect(family, &QFontComboBox::currentFontChanged, this, [editText](const QFont& font) {
            editText(tr("font"), [&](TextObject& x) { x.font.family = font.family(); });
        });
        addRow(tr("Font"), QStringLiteral("font.family"), family);

        auto* size = numberBox(t->font.pointSize, 0, 1000, tr(" pt"), 1);
        connect(size, &QDoubleSpinBox::valueChanged, this, [editText](double v) {
            editText(tr("font size"), [&](TextObject& x) { x.font.pointSize = v; });
        });
        addRow(tr("Font size"), QStringLiteral("font.pointSize"), size);

        const auto check = [&](const QString& label, const QString& property, bool value,
                               auto apply) {
            auto* box = new QCheckBox;
            box->setChecked(value);
            connect(box, &QCheckBox::toggled, this, [editText, label, apply](bool on) {
                editText(label.toLower(), [&](TextObject& x) { apply(x, on); });
            });
            addRow(label, property, box);
        };
        check(tr("Bold"), QStringLiteral("font.bold"), t->font.bold,
              [](TextObject& x, bool on) { x.font.bold = on; });
        check(tr("Italic"), QStringLiteral("font.italic"), t->font.italic,
              [](TextObject& x, bool on) { x.font.italic = on; });
        check(tr("Underline"), QStringLiteral("font.underline"), t->font.underline,
              [](TextObject& x, bool on) { x.font.underline = on; });

        auto* hAlign = new QComboBox;
        hAlign->addItems({tr("Left"), tr("Centre"), tr("Right"), tr("Justify")});
        hAlign->setCurrentIndex(int(t->hAlign));
        connect(hAlign, &QComboBox::activated, this, [editText](int i) {
            editText(tr("alignment"), [&](TextObject& x) { x.hAlign = HAlign(i); });
        });
        addRow(tr("Horizontal alignment"), QStringLiteral("hAlign"), hAlign);
        auto* vAlign = new QComboBox;
        vAlign->addItems({tr("Top"), tr("Centre"), tr("Bottom")});
        vAlign->setCurrentIndex(int(t->vAlign));
        connect(vAlign, &QComboBox::activated, this, [editText](int i) {
            editText(tr("alignment"), [&](TextObject& x) { x.vAlign = VAlign(i); });
        });
        addRow(tr("Vertical alignment"), QStringLiteral("vAlign"), vAlign);

        check(tr("Word wrap"), QStringLiteral("wordWrap"), t->wordWrap,
              [](TextObject& x, bool on) { x.wordWrap = on; });
        check(tr("Can grow"), QStringLiteral("canGrow"), t->canGrow,
              [](TextObject& x, bool on) { x.canGrow = on; });
        check(tr("Frame left"), QStringLiteral("frame.left"), t->frame.left,
              [](TextObject& x, bool on) { x.frame.left = on; });
        check(tr("Frame top"), QStringLiteral("frame.top"), t->frame.top,
              [](TextObject& x, bool on) { x.frame.top = on; });
        check(tr("Frame right"), QStringLiteral("frame.right"), t->frame.right,
              [](TextObject& x, bool on) { x.frame.right = on; });
        check(tr("Frame bottom"), QStringLiteral("frame.bottom"), t->frame.bottom,
              [](TextObject& x, bool on) { x.frame.bottom = on; });
        auto* frameWidth = numberBox(t->frame.width, 0, 1000, tr(" mm"));
        connect(frameWidth, &QDoubleSpinBox::valueChanged, this, [editText](double v) {
            editText(tr("frame width"), [&](TextObject& x) { x.frame.width = v; });
        });
        addRow(tr("Frame width"), QStringLiteral("frame.width"), frameWidth);
    } else if (const auto* l = std::get_if<LineObject>(&object.content)) {
        auto* width = numberBox(l->lineWidth, 0, 1000, tr(" mm"));
        connect(width, &QDoubleSpinBox::valueChanged, this, [this](double v) {
            editObject(tr("line width"),
                       [&](ReportObject& o) { std::get<LineObject>(o.content).lineWidth = v; });
        });
        addRow(tr("Line width"), QStringLiteral("lineWidth"), width);
    } else if (const auto* r = std::get_if<RectObject>(&object.content)) {
        auto* width = numberBox(r->lineWidth, 0, 1000, tr(" mm"));
        connect(width, &QDoubleSpinBox::valueChanged, this, [this](double v) {
            editObject(tr("line width"),
                       [&](ReportObject& o) { std::get<RectObject>(o.content).lineWidth = v; });
        });
        addRow(tr("Line width"), QStringLiteral("lineWidth"), width);
    } else if (const auto* p = std::get_if<PictureObject>(&object.content)) {
        auto* keep = new QCheckBox;
        keep->setChecked(p->keepAspectRatio);
        connect(keep, &QCheckBox::toggled, this, [this](bool on) {
            editObject(tr("aspect ratio"), [&](ReportObject& o) {
                std::get<PictureObject>(o.content).keepAspectRatio = on;
            });
        });
        addRow(tr("Keep aspect ratio"), QStringLiteral("keepAspectRatio"), keep);
        auto* load = new QPushButton(tr("Load picture..."));
        connect(load, &QPushButton::clicked, this, [this] {
            const ItemId subject = m_subject;
            const QString path =
                QFileDialog::getOpenFileName(this, tr("Load Picture"), QString(),
                                             tr("Pictures (*.png *.jpg *.jpeg *.bmp *.gif)"));
            // The file dialog lets events through: the picture goes only into the object it
            // was chosen for, and only while that still is a picture.
            const ReportObject* shown = m_document.object(subject);
            if (path.isEmpty() || m_subject != subject || !shown ||
                !std::holds_alternative<PictureObject>(shown->content))
                return;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                MessageBox::error(this, tr("Load Picture"),
                                  tr("%1 cannot be read: %2").arg(path, file.errorString()));
                return;
            }
            if (file.size() > bounds::kMaxPictureBytes) {
                MessageBox::error(this, tr("Load Picture"),
                                  tr("%1 is larger than %2 MiB, the most a template holds "
                                     "for one picture.")
                                      .arg(path)
                                      .arg(bounds::kMaxPictureBytes / bounds::kMiB));
                return;
            }
            const QByteArray data = file.readAll();
            editObject(tr("picture"),
                       [&](ReportObject& o) { std::get<PictureObject>(o.content).data = data; });
        });
        addRow(tr("Picture"), QStringLiteral("data"), load);
    }
}

void PropertyEditor::buildBand(const Band& band)
{
    auto* name = new QLineEdit(band.name);
    connect(name, &QLineEdit::editingFinished, this,
            [this, name] { editBand(tr("name"), [&](Band& b) { b.name = name->text(); }); });
    addRow(tr("Name"), QStringLiteral("name"), name);
    auto* height = numberBox(band.height, -kEntryLimit, kEntryLimit, tr(" mm"));
    connect(height, &QDoubleSpinBox::valueChanged, this,
            [this](double v) { editBand(tr("height"), [&](Band& b) { b.height = v; }); });
    addRow(tr("Height"), QStringLiteral("height"), height);
    auto* grow = new QCheckBox;
    grow->setChecked(band.canGrow);
    connect(grow, &QCheckBox::toggled, this,
            [this](bool on) { editBand(tr("can grow"), [&](Band& b) { b.canGrow = on; }); });
    addRow(tr("Can grow"), QStringLiteral("canGrow"), grow);
    if (band.kind == BandKind::GroupHeader) {
        auto* condition = new QLineEdit(band.condition);
        connect(condition, &QLineEdit::editingFinished, this, [this, condition] {
            editBand(tr("condition"), [&](Band& b) { b.condition = condition->text(); });
        });
        addRow(tr("Condition"), QStringLiteral("condition"), condition);
    }
    if (band.kind == BandKind::MasterData) {
        auto* dataset = new QComboBox;
        dataset->addItem(tr("(none: prints once)"), QString());
        for (const QString& d : m_document.definition().datasets)
            dataset->addItem(d, d);
        if (!band.dataset.isEmpty() && dataset->findData(band.dataset) < 0)
            dataset->addItem(band.dataset, band.dataset);
        dataset->setCurrentIndex(dataset->findData(band.dataset));
        connect(dataset, &QComboBox::activated, this, [this, dataset](int i) {
            const QString value = dataset->itemData(i).toString();
            editBand(tr("dataset"), [&](Band& b) { b.dataset = value; });
        });
        addRow(tr("Dataset"), QStringLiteral("dataset"), dataset);
    }
}

void PropertyEditor::buildPage(const Page& page)
{
    auto* name = new QLineEdit(page.name);
    connect(name, &QLineEdit::editingFinished, this,
            [this, name] { editPage(tr("name"), [&](Page& p) { p.name = name->text(); }); });
    addRow(tr("Name"), QStringLiteral("name"), name);

    struct Paper
    {
        const char* name;
        double width, height;
    };
    static const Paper papers[] = {{"A4", 210, 297},
                                   {"A5", 148, 210},
                                   {"Letter", 215.9, 279.4},
                                   {"Roll 80 mm", 80, 297},
                                   {"Roll 58 mm", 58, 297}};
    auto* paper = new QComboBox;
    for (const Paper& p : papers)
        paper->addItem(QString::fromLatin1(p.name));
    paper->addItem(QStringLiteral("Custom"));
    const int known = paper->findText(page.paper);
    paper->setCurrentIndex(known >= 0 ? known : paper->count() - 1);
    connect(paper, &QComboBox::activated, this, [this](int i) {
        editPage(tr("paper"), [&](Page& p) {
            if (i >= int(std::size(papers))) {
                p.paper = QStringLiteral("Custom");
                return;
            }
            const Paper& chosen = papers[i];
            p.paper = QString::fromLatin1(chosen.name);
            const bool landscape = p.orientation == Orientation::Landscape;
            p.width = landscape ? chosen.height : chosen.width;
            p.height = landscape ? chosen.width : chosen.height;
            p.continuous = p.paper.startsWith(QStringLiteral("Roll"));
        });
    });
    addRow(tr("Paper"), QStringLiteral("paper"), paper);

    auto* orientation = new QComboBox;
    orientation->addItems({tr("Portrait"), tr("Landscape")});
    orientation->setCurrentIndex(page.orientation == Orientation::Landscape ? 1 : 0);
    connect(orientation, &QComboBox::activated, this, [this](int i) {
        editPage(tr("orientation"), [&](Page& p) {
            const Orientation wanted = i == 1 ? Orientation::Landscape : Orientation::Portrait;
            if (wanted == p.orientation)
                return;
            p.orientation = wanted;
            std::swap(p.width, p.height);
        });
    });
    addRow(tr("Orientation"), QStringLiteral("orientation"), orientation);

    const auto length = [&](const QString& label, const QString& property, double value,
                            auto apply) {
        auto* box = numberBox(value, -kEntryLimit, kEntryLimit, tr(" mm"));
        connect(box, &QDoubleSpinBox::valueChanged, this, [this, label, apply](double v) {
            editPage(label.toLower(), [&](Page& p) { apply(p, v); });
        });
        addRow(label, property, box);
    };
    length(tr("Width"), QStringLiteral("width"), page.width,
           [](Page& p, double v) { p.width = v; });
    length(tr("Height"), QStringLiteral("height"), page.height,
           [](Page& p, double v) { p.height = v; });
    auto* continuous = new QCheckBox;
    continuous->setChecked(page.continuous);
    connect(continuous, &QCheckBox::toggled, this,
            [this](bool on) { editPage(tr("continuous"), [&](Page& p) { p.continuous = on; }); });
    addRow(tr("Continuous roll"), QStringLiteral("continuous"), continuous);
    length(tr("Left margin"), QStringLiteral("margins.left"), page.margins.left,
           [](Page& p, double v) { p.margins.left = v; });
    length(tr("Top margin"), QStringLiteral("margins.top"), page.margins.top,
           [](Page& p, double v) { p.margins.top = v; });
    length(tr("Right margin"), QStringLiteral("margins.right"), page.margins.right,
           [](Page& p, double v) { p.margins.right = v; });
    length(tr("Bottom margin"), QStringLiteral("margins.bottom"), page.margins.bottom,
           [](Page& p, double v) { p.margins.bottom = v; });
}

} // namespace kalvo::report::designer
