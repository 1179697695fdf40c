#pragma once

#include "common/StatusView.h"

#include <QColor>

class QLabel;
class QPushButton;

namespace kalvo {

// The main window's status panel: the connection state, the printer count, what the
// service is doing, and the Connect button. It holds no state beyond what it shows.
class StatusPanel final : public StatusView
{
public:
    StatusPanel(QLabel* dbStatus, QLabel* numOfPrinters, QLabel* printingStatus,
                QPushButton* connect);

    static inline const QColor connectedColour{0, 128, 0};
    static inline const QColor disconnectedColour{128, 0, 0};

    void showConnectionState(bool connected) override;
    void showPrinterCount(int count) override;
    void showPrintingStatus(const QString& text) override;
    void showConnectButton(bool visible) override;

private:
    QLabel* m_dbStatus;
    QLabel* m_numOfPrinters;
    QLabel* m_printingStatus;
    QPushButton* m_connect;
};

} // namespace kalvo
