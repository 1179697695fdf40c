#include "routing/ui/PrintSettingForm.h"

#include "common/Errors.h"
#include "common/ui/Guard.h"
#include "report/print/PrinterRegistry.h"
#include "routing/ui/AddPrinterForm.h"
#include "routing/ui/PrinterOutputBox.h"
#include "routing/ui/SelectItemTypeForm.h"
#include "routing/ui/TableModels.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTableView>
#include <memory>

namespace kalvo::routing {

namespace {

QTableView* addGrid(QWidget* parent, QAbstractItemModel* model, int left, int top, int width,
                    int height)
{
    auto* grid = new QTableView(parent);
    grid->setGeometry(left, top, width, height);
    grid->setModel(model);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setDefaultSectionSize(20);
    grid->horizontalHeader()->setHighlightSections(false);
    grid->setWordWrap(false);
    // Tab moves on to the next control; the arrow keys move within the grid.
    grid->setTabKeyNavigation(false);
    return grid;
}

} // namespace

TfrmPrintSetting::TfrmPrintSetting(config::ConfigDatabase& conSQLite,
                                   server::ServerConnection& conMain,
                                   report::PrinterRegistry& printers, QWidget* owner)
    : Dialog(owner), data(conSQLite, conMain), m_conMain(conMain), m_registry(printers)
{
    setWindowTitle(QStringLiteral("Print Setting"));
    // A normal, resizable window; the controls keep their places.
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    resize(clientWidth, clientHeight);

    m_printers = new PrinterListModel(data, this);
    m_itemTypes = new ItemTypeListModel(data, this);

    cxLabel1 = new QLabel(QStringLiteral("Used Printers:"), this);
    cxLabel1->move(8, 8);
    cxLabel1->adjustSize();
    cxGrid1 = addGrid(this, m_printers, 8, 28, 341, 289);
    cxGrid1->horizontalHeader()->resizeSection(0, 318);
    cxGrid1->setIconSize(QSize(14, 14));

    cxLabel2 = new QLabel(QStringLiteral("Item Types to print by selected printer"), this);
    cxLabel2->move(356, 8);
    cxLabel2->adjustSize();
    cxGrid2 = addGrid(this, m_itemTypes, 356, 28, 217, 289);
    cxGrid2->horizontalHeader()->setStretchLastSection(true);

    btnAdd = addButton(QStringLiteral("Add"), this, 8, 320);
    btnEdit = addButton(QStringLiteral("Edit"), this, 88, 320);
    btnRemove = addButton(QStringLiteral("Remove"), this, 164, 320);
    cxButton1 = addButton(QStringLiteral("Add"), this, 356, 320);
    cxButton2 = addButton(QStringLiteral("Remove"), this, 436, 320);
    outputBox = new PrinterOutputBox(data, this);
    outputBox->move(8, 354);
    btnOK = addButton(QStringLiteral("OK"), this, 216, 484);
    btnCancel = addButton(QStringLiteral("Cancel"), this, 296, 484);

    setTabOrder(cxGrid1, cxGrid2);
    setTabOrder(cxGrid2, btnAdd);
    setTabOrder(btnAdd, btnRemove);
    setTabOrder(btnRemove, cxButton1);
    setTabOrder(cxButton1, cxButton2);
    setTabOrder(cxButton2, outputBox->cboOutput);
    setTabOrder(outputBox->cboBackup, btnOK);
    setTabOrder(btnOK, btnCancel);
    setTabOrder(btnCancel, btnEdit);

    connect(&data, &PrinterSetup::printersChanged, this, [this] {
        const QScopedValueRollback following(m_following, true);
        m_printers->reload();
        dsPrinterDataChange();
    });
    connect(&data, &PrinterSetup::currentChanged, this,
            [this](int index) { showCurrentPrinter(index); });
    connect(&data, &PrinterSetup::itemTypesChanged, this, [this] { showItemTypes(); });
    connect(cxGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (!m_following && current.isValid())
                    guarded(this, [&] { qryPrinterAfterScroll(current.row()); });
            });
    connect(cxGrid2->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { enableButtons(); });

    const auto onClick = [this](QPushButton* button, void (TfrmPrintSetting::*handler)()) {
        connect(button, &QPushButton::clicked, this,
                guard(this, [this, handler] { (this->*handler)(); }));
    };
    onClick(btnAdd, &TfrmPrintSetting::btnAddClick);
    onClick(btnEdit, &TfrmPrintSetting::btnEditClick);
    onClick(btnRemove, &TfrmPrintSetting::btnRemoveClick);
    onClick(cxButton1, &TfrmPrintSetting::cxButton1Click);
    onClick(cxButton2, &TfrmPrintSetting::cxButton2Click);
    onClick(btnOK, &TfrmPrintSetting::btnOKClick);
    onClick(btnCancel, &TfrmPrintSetting::btnCancelClick);

    move(screenLeft, screenTop);
    FormCreate();
}

TfrmPrintSetting::~TfrmPrintSetting()
{
    delete cxGrid1;
    delete cxGrid2;
    delete outputBox;
}

void TfrmPrintSetting::FormCreate()
{
    readInstalled();
    dsPrinterDataChange();
    // A configuration database that cannot be read is shown; the dialog opens empty. A server
    // that cannot be reached only leaves the item types empty.
    guarded(this, [this] { data.open(); });
}

void TfrmPrintSetting::readInstalled()
{
    try {
        m_printers->setInstalled(m_registry.listInstalled());
    } catch (const std::exception&) {
        // Without the spooler nothing is known about the printers, and nothing is marked.
        m_printers->setInstalled(std::nullopt);
    }
}

void TfrmPrintSetting::dsPrinterDataChange()
{
    enableButtons();
}

int TfrmPrintSetting::selectedItemType() const
{
    const QModelIndexList rows = cxGrid2->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void TfrmPrintSetting::enableButtons()
{
    // A button is there to be used only when it can act: the printer's buttons need a
    // selected printer, removing an item type needs one that is shown selected.
    const bool printer = data.currentRow() != nullptr;
    btnEdit->setEnabled(printer);
    btnRemove->setEnabled(printer);
    cxButton1->setEnabled(printer);
    cxButton2->setEnabled(printer && selectedItemType() >= 0);
}

void TfrmPrintSetting::qryPrinterAfterScroll(int index)
{
    data.select(index);
}

void TfrmPrintSetting::showCurrentPrinter(int index)
{
    const QScopedValueRollback following(m_following, true);
    if (index < 0)
        cxGrid1->selectionModel()->clear();
    else
        cxGrid1->setCurrentIndex(m_printers->index(index, 0));
    dsPrinterDataChange();
}

void TfrmPrintSetting::showItemTypes()
{
    m_itemTypes->reload();
    if (m_itemTypes->rowCount() > 0)
        cxGrid2->setCurrentIndex(m_itemTypes->index(0, 0));
    // A reset selection model says nothing of the selection it dropped.
    enableButtons();
}

QString TfrmPrintSetting::pickPrinter()
{
    auto dialog = std::make_unique<TfrmAddPrinter>(m_registry, this);
    const bool ok = dialog->exec() == QDialog::Accepted;
    // The list the dialog read is the freshest word on what is installed.
    if (dialog->listRead())
        m_printers->setInstalled(dialog->installed());
    return ok ? dialog->cboPrinter->currentText() : QString();
}

void TfrmPrintSetting::btnAddClick()
{
    const QString name = pickPrinter();
    if (name.isEmpty())
        return;
    data.addPrinter(name);
}

void TfrmPrintSetting::btnEditClick()
{
    if (!data.currentRow())
        return;
    const QString name = pickPrinter();
    if (!name.isEmpty())
        data.renamePrinter(name);
}

void TfrmPrintSetting::btnRemoveClick()
{
    data.removePrinter();
}

void TfrmPrintSetting::cxButton1Click()
{
    // Without a printer there is nobody to give item types to.
    if (!data.currentRow())
        return;
    const QString printerName = data.currentRow()->printer_name;
    const QString itemTypeIds = data.currentRow()->item_type_ids;
    auto picker = std::make_unique<TfrmSelectItemType>(m_conMain, this);
    if (const std::exception_ptr failed = picker->loadError()) {
        try {
            std::rethrow_exception(failed);
        } catch (const SilentAbort&) {
            // The status panel says the server is not reached; here the operator asked for
            // something that did not happen, and must know the list stayed as it was.
            throw Error(QStringLiteral("The item types cannot be read from the server, so the "
                                       "item types of \"%1\" stay as they were.")
                            .arg(printerName));
        }
    }
    picker->qryItemType.tickMembersOf(itemTypeIds);
    picker->first();
    if (picker->exec() != QDialog::Accepted)
        return;
    data.storeItemTypes(picker->qryItemType.tickedIds());
}

void TfrmPrintSetting::cxButton2Click()
{
    // Only the item type the operator sees selected goes.
    const int selected = selectedItemType();
    if (!data.currentRow() || selected < 0)
        return;
    data.removeItemType(selected);
    // Like walking the rows to rejoin them, the removal leaves the selection on the last row.
    if (m_itemTypes->rowCount() > 0)
        cxGrid2->setCurrentIndex(m_itemTypes->index(m_itemTypes->rowCount() - 1, 0));
    enableButtons();
}

void TfrmPrintSetting::btnOKClick()
{
    accept();
}

void TfrmPrintSetting::btnCancelClick()
{
    reject();
}

} // namespace kalvo::routing
