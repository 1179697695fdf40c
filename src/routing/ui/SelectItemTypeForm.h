#pragma once

#include "common/ui/Dialog.h"
#include "routing/ItemTypePicking.h"

#include <exception>

class QPushButton;
class QTableView;
class QWidget;

namespace kalvo::routing {

class ItemTypePickModel;

// The item type picker ("Pilih Jenis Item"): every item type of the server with a tick box.
// Its creation reads the item types; the ticks live only in the dialog. The space bar ticks
// the current row, which is always the row shown selected; Tab moves on to OK and Cancel.
class TfrmSelectItemType : public Dialog
{
    Q_OBJECT
public:
    static constexpr int clientWidth = 311;
    static constexpr int clientHeight = 275;

    TfrmSelectItemType(server::ServerConnection& conMain, QWidget* owner);

    QTableView* cxGrid1 = nullptr;
    QWidget* Panel1 = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

    ItemTypePicking qryItemType;

    // What stopped the item types from being read at creation (the server not reached comes
    // as a silent abort); null when they were read.
    std::exception_ptr loadError() const { return m_loadError; }

    // The rows changed from outside (ticks set by the caller): the grid shows them again, on
    // its first row.
    void first();

    void btnOKClick();

private:
    void FormCreate();
    // Selects the current row when nothing or another row is shown selected.
    void selectCurrentRow();

    ItemTypePickModel* m_model = nullptr;
    std::exception_ptr m_loadError;
};

} // namespace kalvo::routing
