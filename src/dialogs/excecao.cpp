#include "dialogs/excecao.h"

#include "platform/abort.h"
#include "platform/database.h"
#include "platform/messages.h"

#include <mutex>

namespace pa {

namespace {

void defaultExceptionHandler(QObject *, const QString &message)
{
    showMessage(OperatorMessage{MessageKind::Error, QStringLiteral("Erro"), message});
}

std::mutex handlerMutex;
ExceptionHandler &current()
{
    static ExceptionHandler h = defaultExceptionHandler;
    return h;
}

} // namespace

ExceptionHandler setExceptionHandler(ExceptionHandler handler)
{
    std::lock_guard<std::mutex> g(handlerMutex);
    ExceptionHandler old = current();
    current() = handler ? std::move(handler) : ExceptionHandler(defaultExceptionHandler);
    return old;
}

void handleCurrentException(QObject *sender)
{
    try {
        throw;
    } catch (const EAbort &) {
        return; // the operator has been told already
    } catch (...) {
    }
    const QString message = exceptionMessage(std::current_exception());
    ExceptionHandler h;
    {
        std::lock_guard<std::mutex> g(handlerMutex);
        h = current();
    }
    try {
        h(sender, message);
    } catch (...) {
        // The handler itself failed (the translation query lost its connection, say): the platform's
        // own report still shows what happened.
        try {
            defaultExceptionHandler(sender, exceptionMessage(std::current_exception()));
        } catch (...) {
        }
    }
}

} // namespace pa
