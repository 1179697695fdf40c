#pragma once

#include "common/ui/Dialog.h"
#include "config/ConfigQueries.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace kalvo::config {

class ConfigDatabase;

// The Database Setup dialog ("Device Setting"): the server, port, user name, password and
// database name of the configuration row. Like data-aware editors, the first change in any
// editor starts editing the row (or a new row when the table has none); OK writes the
// changed columns at once, and OK without a change writes nothing.
class TfrmConnection : public Dialog
{
    Q_OBJECT
public:
    static constexpr int clientWidth = 298;
    static constexpr int clientHeight = 195;

    // conSQLite is the main window's connection to config.db; the dialog's query is its own.
    TfrmConnection(ConfigDatabase& conSQLite, QWidget* owner);

    QLabel* Image1 = nullptr;
    QGroupBox* cxGroupBox1 = nullptr;
    QLabel* cxLabel3 = nullptr;
    QLineEdit* editServer = nullptr;
    QLabel* cxLabel4 = nullptr;
    QSpinBox* editPort = nullptr;
    QLabel* cxLabel7 = nullptr;
    QLineEdit* editUser = nullptr;
    QLabel* cxLabel8 = nullptr;
    QLineEdit* editPassword = nullptr;
    QLabel* cxLabel2 = nullptr;
    QLineEdit* editDatabase = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

    ConfigQuery qryConfig;

    // The row's editing state, as a data-aware dataset has it.
    enum class State { Browse, Edit, Insert };
    State state() const { return m_state; }

    void btnOKClick();

private:
    void FormCreate();
    void OpenConfig();
    void PostConfig();
    void showRow();
    // The operator changed the editor of column: the first change starts editing.
    void changedByOperator(ConfigQuery::Column column);

    State m_state = State::Browse;
    ConfigQuery::Columns m_changed;
    // Set while the editors are filled from the row, so that filling is not an edit.
    bool m_loading = false;
};

} // namespace kalvo::config
