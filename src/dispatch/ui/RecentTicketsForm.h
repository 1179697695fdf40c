#pragma once

#include <QDialog>
#include <QStringList>

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace kalvo::dispatch {

class TicketArchive;
class TicketFollower;

// File -> Recent Tickets: every ticket the spooler accepted, newest first, with its time,
// printer (and the backup that printed it), invoices, lines, job and state. Preview shows a
// ticket's pages as printed; Reprint sends them again, headed "REPRINT", to the printer
// chosen (the ticket's own by default). A reprint is a job like any other, followed and
// logged; nothing of this touches the sales database. The list follows the archive as it
// changes while the dialog is open.
class TfrmRecentTickets : public QDialog
{
    Q_OBJECT
public:
    TfrmRecentTickets(TicketArchive& archive, TicketFollower& follower, QStringList printers,
                      QWidget* parent = nullptr);

    QTableWidget* grdTickets = nullptr;
    QComboBox* cbPrinter = nullptr;
    QPushButton* btnPreview = nullptr;
    QPushButton* btnReprint = nullptr;
    QPushButton* btnClose = nullptr;
    // What the last reprint came to.
    QLabel* lblResult = nullptr;

    // The archive id of the selected ticket; 0 when none.
    qint64 selectedId() const;
    void selectId(qint64 id);
    void previewSelected();
    void reprintSelected();

private:
    void reload();
    void selectionChanged();

    TicketArchive& m_archive;
    TicketFollower& m_follower;
    QStringList m_printers;
    // The ticket whose own printer the printer list was last set to.
    qint64 m_offeredFor = 0;
};

} // namespace kalvo::dispatch
