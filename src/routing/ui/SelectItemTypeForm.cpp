#include "routing/ui/SelectItemTypeForm.h"

#include "routing/ui/TableModels.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableView>

namespace kalvo::routing {

TfrmSelectItemType::TfrmSelectItemType(server::ServerConnection& conMain, QWidget* owner)
    : Dialog(owner), qryItemType(conMain)
{
    setWindowTitle(QStringLiteral("Pilih Jenis Item"));
    setFixedSize(clientWidth, clientHeight);

    m_model = new ItemTypePickModel(qryItemType, this);
    cxGrid1 = new QTableView(this);
    cxGrid1->setGeometry(0, 0, clientWidth, clientHeight - 35);
    cxGrid1->setModel(m_model);
    cxGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    cxGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    // The tick is changed by a click or the space bar, never through an editor.
    cxGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    cxGrid1->verticalHeader()->hide();
    cxGrid1->verticalHeader()->setDefaultSectionSize(20);
    cxGrid1->horizontalHeader()->setSectionResizeMode(ItemTypePickModel::Checked,
                                                      QHeaderView::Fixed);
    cxGrid1->horizontalHeader()->resizeSection(ItemTypePickModel::Checked, 28);
    cxGrid1->horizontalHeader()->setSectionResizeMode(ItemTypePickModel::TypeName,
                                                      QHeaderView::Stretch);
    cxGrid1->horizontalHeader()->setHighlightSections(false);
    // Tab moves on to OK and Cancel; the arrow keys move from row to row.
    cxGrid1->setTabKeyNavigation(false);
    // Only the tick column takes the focus: the name cannot be changed.
    connect(cxGrid1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid() && current.column() != ItemTypePickModel::Checked)
                    cxGrid1->setCurrentIndex(
                        m_model->index(current.row(), ItemTypePickModel::Checked));
            });
    // The space bar ticks the current row: that row is always the one shown selected, so that
    // no tick changes where the operator does not look.
    connect(cxGrid1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { selectCurrentRow(); });

    Panel1 = new QWidget(this);
    Panel1->setGeometry(0, clientHeight - 35, clientWidth, 35);
    btnOK = addButton(QStringLiteral("OK"), Panel1, 78, 4);
    btnCancel = addButton(QStringLiteral("Cancel"), Panel1, 158, 4);

    setTabOrder(cxGrid1, btnOK);
    setTabOrder(btnOK, btnCancel);
    cxGrid1->setFocus();

    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    FormCreate();
    centreOnScreen();
}

void TfrmSelectItemType::FormCreate()
{
    // The caller decides what a picker without item types means; a server that cannot be
    // reached has already said so through the main window's status panel.
    try {
        qryItemType.open();
    } catch (...) {
        m_loadError = std::current_exception();
    }
    first();
}

void TfrmSelectItemType::first()
{
    m_model->reload();
    if (m_model->rowCount() > 0)
        cxGrid1->setCurrentIndex(m_model->index(0, ItemTypePickModel::Checked));
}

void TfrmSelectItemType::selectCurrentRow()
{
    QItemSelectionModel* selection = cxGrid1->selectionModel();
    const QModelIndex current = selection->currentIndex();
    if (current.isValid() && !selection->isRowSelected(current.row()))
        selection->select(current, QItemSelectionModel::ClearAndSelect |
                                       QItemSelectionModel::Rows);
}

void TfrmSelectItemType::btnOKClick()
{
    // No tick at all is a valid answer: the printer then gets the empty list.
    accept();
}

} // namespace kalvo::routing
