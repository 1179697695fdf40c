#pragma once

// A way to the fixture's PostgreSQL server that a test opens and shuts as a network or a
// server machine would: it turns connections away (a server still starting), holds them
// without a word (a server that never answers), or passes them on. It runs on a thread of its
// own, so that a connection that blocks the test's thread (a dialog's blocking read) still
// gets through.

#include <QMetaObject>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <atomic>
#include <utility>
#include <vector>

namespace kalvo::test {

class ServerGate : public QThread
{
public:
    enum class Mode { Refuse, Hold, Pass };

    ServerGate(const QString& host, int port, Mode mode)
        : m_host(host), m_port(port), m_mode(mode)
    {
        start();
        m_ready.acquire();
    }
    ~ServerGate() override
    {
        quit();
        wait();
    }
    ServerGate(const ServerGate&) = delete;
    ServerGate& operator=(const ServerGate&) = delete;

    int port() const { return m_listening; }
    // From the test's thread. Held connections go on to the server once the mode is Pass.
    void setMode(Mode mode)
    {
        QMetaObject::invokeMethod(
            m_context,
            [this, mode] {
                m_mode = mode;
                if (mode == Mode::Pass)
                    for (QTcpSocket* client : std::exchange(m_held, {}))
                        pass(client);
            },
            Qt::BlockingQueuedConnection);
    }
    // Connections that came in, and those turned away.
    int arrived() const { return m_arrived; }
    int turnedAway() const { return m_turnedAway; }

protected:
    void run() override
    {
        QObject context;
        QTcpServer listener;
        listener.listen(QHostAddress::LocalHost);
        m_listening = listener.serverPort();
        m_context = &context;
        QObject::connect(&listener, &QTcpServer::newConnection, &context, [&] {
            while (QTcpSocket* client = listener.nextPendingConnection()) {
                ++m_arrived;
                switch (m_mode) {
                case Mode::Refuse:
                    ++m_turnedAway;
                    client->abort();
                    client->deleteLater();
                    break;
                case Mode::Hold:
                    m_held.push_back(client);
                    break;
                case Mode::Pass:
                    pass(client);
                    break;
                }
            }
        });
        m_ready.release();
        exec();
        m_held.clear();
    }

private:
    void pass(QTcpSocket* client)
    {
        // One that gave up while it was held has nobody to pass on for.
        if (client->state() != QAbstractSocket::ConnectedState) {
            client->deleteLater();
            return;
        }
        auto* upstream = new QTcpSocket(client);
        const auto forward = [](QTcpSocket* from, QTcpSocket* to) {
            if (to->state() == QAbstractSocket::ConnectedState)
                to->write(from->readAll());
        };
        QObject::connect(client, &QTcpSocket::readyRead, upstream,
                         [=] { forward(client, upstream); });
        QObject::connect(upstream, &QTcpSocket::connected, client,
                         [=] { forward(client, upstream); });
        QObject::connect(upstream, &QTcpSocket::readyRead, client,
                         [=] { forward(upstream, client); });
        QObject::connect(client, &QTcpSocket::disconnected, upstream,
                         &QTcpSocket::disconnectFromHost);
        QObject::connect(upstream, &QTcpSocket::disconnected, client,
                         &QTcpSocket::disconnectFromHost);
        upstream->connectToHost(m_host, quint16(m_port));
    }

    QString m_host;
    int m_port;
    // Touched only on the gate's thread, but for its start.
    Mode m_mode;
    std::vector<QTcpSocket*> m_held;
    QObject* m_context = nullptr;
    int m_listening = 0;
    std::atomic<int> m_arrived{0};
    std::atomic<int> m_turnedAway{0};
    QSemaphore m_ready;
};

} // namespace kalvo::test
