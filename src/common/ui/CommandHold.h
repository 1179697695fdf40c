#pragma once

#include <QObject>
#include <functional>

class QTimer;
class QWidget;

namespace kalvo {

// Holds back a command that opens a window while something further down the stack waits in
// an event loop of its own (a dispatch cycle, a ticket on the render worker, a connect) and
// lets window events through. A window opened on top of such a wait runs its own loop, and
// the wait cannot return until the operator closes the window: every ticket would wait with
// it. A held command runs once a retry (every 100 ms) finds the predicate true and no modal
// window but the owner's own is up; the owner shows a busy cursor meanwhile. The command
// chosen last is the one that runs: a command that runs at once, or another that is held,
// drops the one held before.
class CommandHold : public QObject
{
public:
    // owner: the window that shows the busy cursor and owns the retry.
    explicit CommandHold(QWidget* owner);

    // Runs command now when free() says so and no other modal window is up, otherwise holds
    // it with that predicate.
    void run(std::function<void()> command, std::function<bool()> free);
    // Forgets a held command.
    void drop();
    bool pending() const { return bool(m_command); }

private:
    bool canRun() const;
    void retry();

    QWidget* m_owner;
    QTimer* m_timer = nullptr;
    std::function<void()> m_command;
    std::function<bool()> m_free;
};

} // namespace kalvo
