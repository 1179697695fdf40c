/*
 * Builds the database connection dialog and carries its values between the editors and the
 * configuration row. The constructor creates the editors and connects their signals, then
 * FormCreate opens the query and showRow fills the editors. From then on each change by the
 * operator passes through changedByOperator, which collects the touched columns and moves the
 * state out of Browse. OK hands the edited row and that set of columns to the query and closes the
 * dialog; Cancel closes it without posting.
 */
#include "config/ui/ConnectionForm.h"

#include "common/ui/Guard.h"
#include "config/ui/WholeNumberEdit.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

namespace kalvo::config {

namespace {

QLineEdit* addEditor(QWidget* parent, int left, int top, int width)
{
    auto* editor = new QLineEdit(parent);
    editor->setGeometry(left, top, width, 21);
    return editor;
}

// A small computer, monitor and tower, on a transparent ground.
QPixmap computerPicture()
{
    QPixmap picture(32, 32);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing, false);
    // Tower.
    p.setPen(QColor(64, 64, 64));
    p.setBrush(QColor(200, 200, 196));
    // With a one-pixel pen drawRect covers one pixel more each way: this one spans x 21 to 30 and
    // y 6 to 29, inside the 32 by 32 picture.
    p.drawRect(21, 6, 9, 23);
    p.setPen(QColor(96, 96, 96));
    p.drawLine(23, 10, 28, 10);
    p.drawLine(23, 13, 28, 13);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 160, 0));
    p.drawRect(24, 24, 2, 2);
    // Monitor: case, screen, stand.
    p.setPen(QColor(64, 64, 64));
    p.setBrush(QColor(220, 220, 216));
    p.drawRect(1, 5, 18, 15);
    p.setBrush(QColor(0, 64, 160));
    p.drawRect(3, 7, 14, 11);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(120, 170, 230));
    p.drawRect(4, 8, 6, 3);
    p.setPen(QColor(64, 64, 64));
    p.setBrush(QColor(200, 200, 196));
    p.drawRect(7, 21, 6, 3);
    p.drawRect(3, 24, 14, 4);
    return picture;
}

} // namespace

TfrmConnection::TfrmConnection(ConfigDatabase& conSQLite, QWidget* owner)
    : Dialog(owner), qryConfig(conSQLite, false)
{
    setWindowTitle(QStringLiteral("Device Setting"));
    setFixedSize(clientWidth, clientHeight);

    Image1 = new QLabel(this);
    Image1->setAttribute(Qt::WA_TranslucentBackground);
    Image1->setPixmap(computerPicture());
    Image1->setGeometry(8, 8, 32, 32);

    cxGroupBox1 = new QGroupBox(QStringLiteral(" Konfigurasi Koneksi Database "), this);
    cxGroupBox1->setGeometry(48, 4, 237, 145);
    cxLabel3 = addLabel(cxGroupBox1, QStringLiteral("IP Server:"), 12, 20);
    editServer = addEditor(cxGroupBox1, 104, 20, 121);
    cxLabel4 = addLabel(cxGroupBox1, QStringLiteral("Port:"), 12, 44);
    // The local pointer keeps the WholeNumberEdit type, whose textEdited signal is connected
    // below; the member is declared as a plain QSpinBox.
    auto* port = new WholeNumberEdit(cxGroupBox1);
    port->setGeometry(104, 44, 57, 21);
    editPort = port;
    cxLabel7 = addLabel(cxGroupBox1, QStringLiteral("DB User:"), 12, 68);
    editUser = addEditor(cxGroupBox1, 104, 68, 121);
    cxLabel8 = addLabel(cxGroupBox1, QStringLiteral("DB Password:"), 12, 92);
    editPassword = addEditor(cxGroupBox1, 104, 92, 121);
    editPassword->setEchoMode(QLineEdit::Password);
    cxLabel2 = addLabel(cxGroupBox1, QStringLiteral("Nama Database:"), 12, 116);
    editDatabase = addEditor(cxGroupBox1, 104, 116, 121);

    btnOK = addButton(QStringLiteral("OK"), this, 84, 160);
    btnCancel = addButton(QStringLiteral("Cancel"), this, 164, 160);

    setTabOrder(editServer, editPort);
    setTabOrder(editPort, editUser);
    setTabOrder(editUser, editPassword);
    setTabOrder(editPassword, editDatabase);
    setTabOrder(editDatabase, btnOK);
    setTabOrder(btnOK, btnCancel);

    const std::pair<QLineEdit*, ConfigQuery::Column> texts[] = {
        {editServer, ConfigQuery::Server},
        {editUser, ConfigQuery::Username},
        {editPassword, ConfigQuery::Password},
        {editDatabase, ConfigQuery::Database},
    };
    for (const auto& [editor, column] : texts) {
        // QLineEdit emits textEdited for the operator's typing but not for setText. The column is
        // captured by value because the lambda outlives the loop.
        connect(editor, &QLineEdit::textEdited, this,
                [this, column = column] { changedByOperator(column); });
    }
    // Typing and stepping both count; filling the editor from the row does not.
    connect(port, &WholeNumberEdit::textEdited, this,
            [this] { changedByOperator(ConfigQuery::Port); });
    // Unlike textEdited, valueChanged also fires on setValue, so m_loading has to mask it while
    // showRow runs. A change that sends both signals is harmless: the same column is marked twice.
    connect(port, &QSpinBox::valueChanged, this, [this] { changedByOperator(ConfigQuery::Port); });

    connect(btnOK, &QPushButton::clicked, this, guard(this, [this] { btnOKClick(); }));
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // This comes after the editors and connections exist, because showRow writes to all the
    // editors.
    FormCreate();
    centreOnScreen();
}

void TfrmConnection::FormCreate()
{
    // A configuration database that cannot be read is shown, and the dialog still opens,
    // with nothing to edit.
    guarded(this, [this] { OpenConfig(); });
    showRow();
}

void TfrmConnection::OpenConfig()
{
    qryConfig.open();
}

void TfrmConnection::showRow()
{
    // Without this flag, setting a port other than the one shown would count as an edit, and OK
    // would then write a row nobody changed.
    m_loading = true;
    const ConfigRow& row = qryConfig.row();
    editServer->setText(row.server);
    editUser->setText(row.username);
    editPassword->setText(row.password);
    editDatabase->setText(row.database);
    auto* port = static_cast<WholeNumberEdit*>(editPort);
    // With no row the port is left empty instead of showing 0, though an empty editor still reads
    // as 0 when posted.
    if (qryConfig.hasRow())
        port->setValue(row.port);
    else
        port->showBlank();
    m_loading = false;
    // Editors bound to a closed query cannot start an edit.
    cxGroupBox1->setEnabled(qryConfig.isOpen());
}

void TfrmConnection::changedByOperator(ConfigQuery::Column column)
{
    if (m_loading || !qryConfig.isOpen())
        return;
    // Just the first change picks the state: Edit when a row exists, Insert when the table has
    // none. Later changes add their column to m_changed.
    if (m_state == State::Browse)
        m_state = qryConfig.hasRow() ? State::Edit : State::Insert;
    m_changed |= column;
}

void TfrmConnection::PostConfig()
{
    if (m_state == State::Browse)
        return;
    // Starting from a copy of the current row keeps the fields that have no editor here.
    ConfigRow row = qryConfig.row();
    row.server = editServer->text();
    // Takes the text as it stands in the editor, so a port still being typed is not lost.
    row.port = static_cast<WholeNumberEdit*>(editPort)->currentValue();
    row.username = editUser->text();
    row.password = editPassword->text();
    row.database = editDatabase->text();
    // A failed post leaves the row being edited: the operator can press OK again.
    qryConfig.post(row, m_changed);
    // Reached only when post did not throw; otherwise the state and the changed columns remain for
    // the next attempt.
    m_state = State::Browse;
    m_changed = {};
}

void TfrmConnection::btnOKClick()
{
    // If posting throws, accept is skipped and the dialog stays open with the operator's input.
    PostConfig();
    accept();
}

} // namespace kalvo::config
