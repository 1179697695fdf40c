// The forms of a band and of a page.

#include "report/designer/PropertyEditor.h"

#include <QComboBox>
#include <QLineEdit>

namespace kalvo::report::designer {

// Fills the property form for one band or one page and wires the fields so that what the operator
// enters goes back to the document. Every row starts from the value passed in, and its handler
// calls editBand() or editPage() with a small function that changes the fields concerned. Line
// edits write on editingFinished; lists write on activated, which answers the operator's choice
// and not setCurrentIndex(), so filling a list here causes no edit. Which rows a band gets depends
// on its kind: the condition belongs to group headers, the dataset to master data.
void PropertyEditor::buildBand(const Band& band)
{
    auto* name = new QLineEdit(band.name);
    connect(name, &QLineEdit::editingFinished, this,
            [this, name] { editBand(tr("name"), [&](Band& b) { b.name = name->text(); }); });
    addRow(tr("Name"), QStringLiteral("name"), name);
    addNumber(tr("Height"), QStringLiteral("height"), band.height, -kEntryLimit, kEntryLimit,
              tr(" mm"), 2,
              [this](double v) { editBand(tr("height"), [&](Band& b) { b.height = v; }); });
    addCheck(tr("Can grow"), QStringLiteral("canGrow"), band.canGrow,
             [this](bool on) { editBand(tr("can grow"), [&](Band& b) { b.canGrow = on; }); });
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
        // A band may name a dataset that the report does not list. It gets an entry of its own
        // here, or findData() below would return -1 and the list would look blank although the
        // band has a dataset. A band without one matches the first entry, whose data is empty.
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
    // Sizes are in mm and upright; the handler below turns them for landscape. A row's index here
    // is also its index in the list, so papers are added to the list in this order, with Custom
    // after them.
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
    // A paper name not in the table is shown as Custom, the last entry: index 5 with the five
    // papers above.
    paper->setCurrentIndex(known >= 0 ? known : paper->count() - 1);
    connect(paper, &QComboBox::activated, this, [this](int i) {
        editPage(tr("paper"), [&](Page& p) {
            // Custom changes the paper's name and leaves size and continuous as they were, so the
            // operator goes on from the current measures.
            if (i >= int(std::size(papers))) {
                p.paper = QStringLiteral("Custom");
                return;
            }
            const Paper& chosen = papers[i];
            p.paper = QString::fromLatin1(chosen.name);
            // The page keeps its orientation when the paper changes: A4 on a landscape page
            // becomes 297 wide and 210 high.
            const bool landscape = p.orientation == Orientation::Landscape;
            p.width = landscape ? chosen.height : chosen.width;
            p.height = landscape ? chosen.width : chosen.height;
            // Set both ways: a roll turns continuous on, and going back to A4 turns it off again.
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
            // The signal also comes when the entry already shown is picked again. Without this
            // check the swap below would turn a 210 x 297 portrait page into 297 x 210 while it
            // still says portrait.
            if (wanted == p.orientation)
                return;
            p.orientation = wanted;
            std::swap(p.width, p.height);
        });
    });
    addRow(tr("Orientation"), QStringLiteral("orientation"), orientation);

    // One row for a length in mm. The inner function takes label and apply by copy because it runs
    // long after buildPage() has returned; the lower-cased label names the edit.
    const auto length = [&](const QString& label, const QString& property, double value,
                            auto apply) {
        addNumber(label, property, value, -kEntryLimit, kEntryLimit, tr(" mm"), 2,
                  [this, label, apply](double v) {
                      editPage(label.toLower(), [&](Page& p) { apply(p, v); });
                  });
    };
    length(tr("Width"), QStringLiteral("width"), page.width,
           [](Page& p, double v) { p.width = v; });
    length(tr("Height"), QStringLiteral("height"), page.height,
           [](Page& p, double v) { p.height = v; });
    addCheck(tr("Continuous roll"), QStringLiteral("continuous"), page.continuous,
             [this](bool on) { editPage(tr("continuous"), [&](Page& p) { p.continuous = on; }); });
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
