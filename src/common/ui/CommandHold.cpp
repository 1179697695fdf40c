/*
 * Runs a command at once when canRun() allows it; otherwise keeps it in m_command, its predicate
 * in m_free, and lets a timer call retry() until it may run.
 */
#include "common/ui/CommandHold.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <utility>

namespace kalvo {

CommandHold::CommandHold(QWidget* owner) : QObject(owner), m_owner(owner) {}

bool CommandHold::canRun() const
{
    const QWidget* modal = QApplication::activeModalWidget();
    return (!modal || modal == m_owner->window()) && m_free();
}

void CommandHold::run(std::function<void()> command, std::function<bool()> free)
{
    m_free = std::move(free);
    if (canRun()) {
        drop();
        command();
        return;
    }
    if (!m_timer) {
        m_timer = new QTimer(this);
        m_timer->setInterval(100);
        connect(m_timer, &QTimer::timeout, this, [this] { retry(); });
    }
    m_command = std::move(command);
    m_timer->start();
    m_owner->setCursor(Qt::BusyCursor);
}

void CommandHold::drop()
{
    m_command = nullptr;
    m_free = nullptr;
    if (m_timer && m_timer->isActive()) {
        m_timer->stop();
        m_owner->unsetCursor();
    }
}

void CommandHold::retry()
{
    if (!m_free || !canRun())
        return;
    // Taken out first because drop() clears m_command. Nothing is held any more when the command
    // runs, so it may itself call run() and hold another.
    const std::function<void()> command = std::exchange(m_command, nullptr);
    drop();
    if (command)
        command();
}

} // namespace kalvo
