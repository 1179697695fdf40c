/*
 * Writes the service's state straight into three labels and a button that the caller supplies, so
 * each call replaces what was shown before.
 */
#include "shell/StatusPanel.h"

#include <QLabel>
#include <QPushButton>

namespace kalvo {

// The widgets are borrowed: none may be null, since the methods use them unchecked, and nothing
// here deletes them.
StatusPanel::StatusPanel(QLabel* dbStatus, QLabel* numOfPrinters, QLabel* printingStatus,
                         QPushButton* connect)
    : m_dbStatus(dbStatus), m_numOfPrinters(numOfPrinters), m_printingStatus(printingStatus),
      m_connect(connect)
{
}

void StatusPanel::showConnectionState(bool connected)
{
    // Text and colour change together, never one without the other.
    QPalette palette = m_dbStatus->palette();
    // Changing a copy of the label's own palette keeps its other colours.
    palette.setColor(QPalette::WindowText, connected ? connectedColour : disconnectedColour);
    m_dbStatus->setPalette(palette);
    m_dbStatus->setText(connected ? status::connected : status::disconnected);
    // Setting the text does not resize a label outside a layout, so a longer text would be cut
    // off.
    m_dbStatus->adjustSize();
}

void StatusPanel::showPrinterCount(int count)
{
    m_numOfPrinters->setText(QString::number(count));
    m_numOfPrinters->adjustSize();
}

void StatusPanel::showPrintingStatus(const QString& text)
{
    m_printingStatus->setText(text);
    m_printingStatus->adjustSize();
}

void StatusPanel::showConnectButton(bool visible)
{
    m_connect->setVisible(visible);
}

} // namespace kalvo
