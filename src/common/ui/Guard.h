#pragma once

#include "common/Errors.h"

#include <QWidget>
#include <exception>
#include <utility>

namespace kalvo {

void showUnhandled(QWidget* parent, const QString& message);

// The one guard at every entry from the event loop: a silent abort is dropped, any other
// exception is shown in an error box with its message, and nothing reaches Qt.
template <class F> void guarded(QWidget* parent, F&& f) noexcept
{
    try {
        std::forward<F>(f)();
    } catch (const SilentAbort&) {
    } catch (const std::exception& e) {
        showUnhandled(parent, messageOf(e));
    } catch (...) {
        showUnhandled(parent, QStringLiteral("An unexpected error occurred."));
    }
}

// Wraps a handler for connect(): guard(this, [this] { ... }). The handler takes no
// arguments; Qt drops the signal's.
template <class F> auto guard(QWidget* parent, F f)
{
    return [parent, f = std::move(f)]() { guarded(parent, f); };
}

} // namespace kalvo
