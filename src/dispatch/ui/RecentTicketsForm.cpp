/*
 * Shows the archive's tickets as table rows and acts on the selected one. The archive's changed
 * signal runs reload, which rewrites the rows, so a ticket is known by the archive id stored in
 * its Time cell and not by its row number. A change of selection sets the buttons and the offered
 * printer. Preview takes its pages straight from the archive, while a reprint goes through the
 * follower, whose callback writes the result label. The archive and the follower are held by
 * reference and must outlive the dialog.
 */
#include "dispatch/ui/RecentTicketsForm.h"

#include "common/ui/Guard.h"
#include "common/ui/MessageBox.h"
#include "common/ui/ScreenFit.h"
#include "dispatch/TicketArchive.h"
#include "dispatch/TicketFollower.h"
#include "report/designer/PreviewWindow.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kalvo::dispatch {

namespace {

// The order must match the header labels set in the constructor. ColumnCount stays last, so it
// equals the number of columns before it.
enum Column { Time, Printer, Backup, Invoices, Lines, Job, State, ColumnCount };

// Leaves out the editable flag. The table takes ownership once the item is passed to setItem, and
// deletes it when a later reload replaces it.
QTableWidgetItem* cell(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

} // namespace

// Builds the widgets before the first reload, which already uses the table, both action buttons
// and the printer list. The printer names are fixed here; a reload refreshes the tickets only.
TfrmRecentTickets::TfrmRecentTickets(TicketArchive& archive, TicketFollower& follower,
                                     QStringList printers, QWidget* parent)
    : QDialog(parent), m_archive(archive), m_follower(follower), m_printers(std::move(printers))
{
    setWindowTitle(QStringLiteral("Recent Tickets"));
    auto* layout = new QVBoxLayout(this);

    grdTickets = new QTableWidget(0, ColumnCount, this);
    grdTickets->setHorizontalHeaderLabels({QStringLiteral("Time"), QStringLiteral("Printer"),
                                           QStringLiteral("Backup"), QStringLiteral("Invoices"),
                                           QStringLiteral("Lines"), QStringLiteral("Job"),
                                           QStringLiteral("State")});
    grdTickets->setSelectionBehavior(QAbstractItemView::SelectRows);
    // selectedId relies on at most one row being selected.
    grdTickets->setSelectionMode(QAbstractItemView::SingleSelection);
    grdTickets->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdTickets->setTabKeyNavigation(false);
    grdTickets->verticalHeader()->hide();
    grdTickets->horizontalHeader()->setSectionResizeMode(Invoices, QHeaderView::Stretch);
    layout->addWidget(grdTickets);

    auto* row = new QHBoxLayout;
    auto* printerLabel = new QLabel(QStringLiteral("Reprint &on:"), this);
    cbPrinter = new QComboBox(this);
    cbPrinter->addItems(m_printers);
    printerLabel->setBuddy(cbPrinter);
    btnPreview = new QPushButton(QStringLiteral("Pre&view"), this);
    btnReprint = new QPushButton(QStringLiteral("&Reprint"), this);
    btnClose = new QPushButton(QStringLiteral("Close"), this);
    row->addWidget(printerLabel);
    row->addWidget(cbPrinter, 1);
    row->addWidget(btnPreview);
    row->addWidget(btnReprint);
    row->addStretch();
    row->addWidget(btnClose);
    layout->addLayout(row);
    lblResult = new QLabel(this);
    lblResult->setWordWrap(true);
    layout->addWidget(lblResult);

    connect(btnPreview, &QPushButton::clicked, this, guard(this, [this] { previewSelected(); }));
    connect(btnReprint, &QPushButton::clicked, this, guard(this, [this] { reprintSelected(); }));
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    // Connected before the first row is selected below, so that selection already offers the
    // ticket's printer.
    connect(grdTickets, &QTableWidget::itemSelectionChanged, this,
            &TfrmRecentTickets::selectionChanged);
    connect(grdTickets, &QTableWidget::cellDoubleClicked, this,
            guard(this, [this] { previewSelected(); }));
    connect(&m_archive, &TicketArchive::changed, this, &TfrmRecentTickets::reload);

    reload();
    if (grdTickets->rowCount() > 0)
        grdTickets->selectRow(0);
    selectionChanged();
    resize(fitToScreen(this, QSize(760, 420)));
}

// A selected row yields one item per column, all in the same row, so the first is enough to find
// the Time cell. 0 stands for no selection.
qint64 TfrmRecentTickets::selectedId() const
{
    const QList<QTableWidgetItem*> selected = grdTickets->selectedItems();
    return selected.isEmpty() ? 0
                              : grdTickets->item(selected.first()->row(), Time)
                                    ->data(Qt::UserRole)
                                    .toLongLong();
}

// An id that is not in the table leaves the selection as it was.
void TfrmRecentTickets::selectId(qint64 id)
{
    for (int r = 0; r < grdTickets->rowCount(); ++r)
        if (grdTickets->item(r, Time)->data(Qt::UserRole).toLongLong() == id)
            grdTickets->selectRow(r);
}

void TfrmRecentTickets::reload()
{
    // Read before the cells are replaced, because the table keeps the row selected, not the
    // ticket. If ticket 7 is in row 0 and ticket 8 arrives above it, row 0 stays selected but now
    // shows 8; selectId(7) then moves the selection to row 1.
    const qint64 selected = selectedId();
    const std::vector<ArchivedTicket> tickets = m_archive.list();
    grdTickets->setRowCount(int(tickets.size()));
    const QLocale locale;
    for (int r = 0; r < int(tickets.size()); ++r) {
        const ArchivedTicket& t = tickets[std::size_t(r)];
        auto* time = cell(locale.toString(t.sentAt, QLocale::ShortFormat));
        time->setData(Qt::UserRole, t.id);
        grdTickets->setItem(r, Time, time);
        grdTickets->setItem(r, Printer,
                            cell(t.reprint ? QStringLiteral("%1 (reprint)").arg(t.printer)
                                           : t.printer));
        grdTickets->setItem(r, Backup, cell(t.backup));
        grdTickets->setItem(r, Invoices, cell(t.invoices));
        grdTickets->setItem(r, Lines, cell(QString::number(t.lines)));
        // A job id of 0 gives an empty cell, 42 gives "42".
        grdTickets->setItem(r, Job, cell(t.jobId > 0 ? QString::number(t.jobId) : QString()));
        grdTickets->setItem(r, State, cell(stateText(t)));
    }
    grdTickets->resizeColumnsToContents();
    if (selected != 0)
        selectId(selected);
    // Replacing the cells of a selected row emits no selection signal, though the id in it may
    // have changed, so the buttons are updated here.
    selectionChanged();
}

void TfrmRecentTickets::selectionChanged()
{
    const qint64 id = selectedId();
    btnPreview->setEnabled(id != 0);
    btnReprint->setEnabled(id != 0 && cbPrinter->count() > 0);
    // The ticket's own printer is offered when the ticket is chosen, not again as the list
    // changes under it: the printer chosen for its reprint stays chosen.
    if (id == 0 || id == m_offeredFor)
        return;
    // Set even when the printer is not found below, so a later reload does not try again. Choosing
    // ticket 8 and then 7 offers 7's printer anew.
    m_offeredFor = id;
    if (const auto ticket = m_archive.find(id)) {
        // Matches the whole name without regard to case. A printer missing from the list gives -1,
        // and the current choice stays.
        const int own = cbPrinter->findText(ticket->printer, Qt::MatchFixedString);
        if (own >= 0)
            cbPrinter->setCurrentIndex(own);
    }
}

void TfrmRecentTickets::previewSelected()
{
    // A double click gets here without the Preview button, so its disabled state is no protection.
    const qint64 id = selectedId();
    if (id == 0)
        return;
    const std::optional<ArchivedPages> pages = m_archive.pages(id);
    if (!pages || pages->pages.isEmpty()) {
        MessageBox::error(this, QStringLiteral("The pages of this ticket are no longer kept."));
        return;
    }
    auto* preview = new report::designer::PreviewWindow(pages->pages, this);
    // Without this, each closed preview would stay in memory as a child of the dialog until the
    // dialog itself goes.
    preview->setAttribute(Qt::WA_DeleteOnClose);
    preview->setWindowTitle(QStringLiteral("Ticket %1").arg(pages->title));
    preview->open();
}

void TfrmRecentTickets::reprintSelected()
{
    const qint64 id = selectedId();
    const QString printer = cbPrinter->currentText();
    if (id == 0 || printer.isEmpty())
        return;
    // Set before the request, so that the callback's text is the last one written, however soon it
    // comes.
    lblResult->setText(QStringLiteral("Sending the reprint to printer \"%1\"...").arg(printer));
    // The dialog may be gone when the answer arrives; the QPointer is then null and the answer is
    // dropped. The printer name is copied, as the choice in the list may have changed by then. An
    // empty failure means success.
    m_follower.reprint(id, printer, [self = QPointer<TfrmRecentTickets>(this),
                                     printer](const QString& failure) {
        if (!self)
            return;
        self->lblResult->setText(
            failure.isEmpty()
                ? QStringLiteral("The reprint went to printer \"%1\".").arg(printer)
                : QStringLiteral("The reprint did not print: %1").arg(failure));
    });
}

} // namespace kalvo::dispatch
