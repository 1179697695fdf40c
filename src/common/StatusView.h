#pragma once

#include <QString>

namespace kalvo {

// The status panel's four operations. The main window implements them on its labels; the
// connection and dispatch logic only ever talk to this interface, so they run in tests
// without a window.
class StatusView
{
public:
    virtual ~StatusView() = default;
    virtual void showConnectionState(bool connected) = 0;
    virtual void showPrinterCount(int count) = 0;
    virtual void showPrintingStatus(const QString& text) = 0;
    virtual void showConnectButton(bool visible) = 0;
};

namespace status {
inline const QString connected = QStringLiteral("Connected");
inline const QString disconnected = QStringLiteral("Disconnected");
inline const QString waitingOrders = QStringLiteral("Waiting Orders...");
inline const QString tryingConnect = QStringLiteral("Trying connect to server...");
inline const QString checkingOrders = QStringLiteral("Checking orders....");
inline const QString printingOrders = QStringLiteral("Printing orders....");
} // namespace status

} // namespace kalvo
