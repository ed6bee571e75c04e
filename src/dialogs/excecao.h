#pragma once
// Exceptions that escape a handler of the plug-in's windows. Qt's event loop cannot carry an
// exception, and the host owns the application object (so no QApplication::notify override): every
// handler of our windows runs inside a guard instead. Widgets derive from ComExcecaoTratada, which
// wraps their whole event() dispatch (show, close, keys, paint, timers, posted calls), and signal
// connections go through guarded(), which wraps the slot. Whatever escapes reaches the handler that
// DBSync installs (the exception dialog's Translate).

#include "platform/excecoes.h"

#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

class QEvent;

namespace pa {

using ExceptionHandler = std::function<void(QObject *sender, const QString &message)>;

// Replaces the handler and returns the previous one; an empty handler restores the default, which
// shows the message as an error box through the message service.
ExceptionHandler setExceptionHandler(ExceptionHandler handler);

// Reports the exception being handled (a silent pa::EAbort shows nothing); call only inside a catch block.
void handleCurrentException(QObject *sender);

// A slot that never lets an exception out.
template <class F>
auto guarded(QObject *sender, F f)
{
    return [sender, f = std::move(f)](auto &&...args) {
        try {
            // Slots may take fewer arguments than the signal gives, as Qt allows.
            if constexpr (std::is_invocable_v<const F &, decltype(args)...>)
                f(std::forward<decltype(args)>(args)...);
            else
                f();
        } catch (...) {
            handleCurrentException(sender);
        }
    };
}

// A widget (or dialog) whose event handlers report their exceptions instead of unwinding into Qt.
template <class Base>
class ComExcecaoTratada : public Base {
public:
    using Base::Base;

protected:
    bool event(QEvent *e) override
    {
        try {
            return Base::event(e);
        } catch (...) {
            handleCurrentException(this);
            return true;
        }
    }
};

} // namespace pa
