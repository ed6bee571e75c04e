/*
 * Routes operator messages. showMessage logs each one, takes the current handler under
 * handlerMutex and runs it on the application's thread, blocking a calling worker thread until the
 * answer returns. The default handler is a modal Qt message box, and setMessageHandler swaps it
 * for another.
 */
#include "platform/messages.h"

#include "platform/log.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include <mutex>

namespace pa {

namespace {

bool defaultHandler(const OperatorMessage &m)
{
    // Information and Standard messages keep the information icon; only Confirmation gets Yes and
    // No buttons.
    QMessageBox::Icon icon = QMessageBox::Information;
    switch (m.kind) {
    case MessageKind::Warning: icon = QMessageBox::Warning; break;
    case MessageKind::Error: icon = QMessageBox::Critical; break;
    case MessageKind::Confirmation: icon = QMessageBox::Question; break;
    default: break;
    }
    QMessageBox box(icon, m.caption, m.text,
                    m.kind == MessageKind::Confirmation ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
    if (m.fontSize > 0) {
        QFont f = box.font();
        f.setPointSize(m.fontSize);
        box.setFont(f);
    }
    if (m.errorSound)
        QApplication::beep();
    const int r = box.exec();
    // Any other result, such as No, counts as false.
    return r == QMessageBox::Ok || r == QMessageBox::Yes;
}

std::mutex handlerMutex;
MessageHandler &currentHandler()
{
    static MessageHandler h = defaultHandler;
    return h;
}

// What an operator was told also reaches the process log: a kiosk's journal shows why a line stopped
// even when nobody was at the screen.
void logMessage(const OperatorMessage &m)
{
    log::Level level = log::Level::Info;
    if (m.kind == MessageKind::Error)
        level = log::Level::Error;
    else if (m.kind == MessageKind::Warning || (m.kind == MessageKind::Standard && m.errorSound))
        level = log::Level::Warning;
    if (log::enabled(level))
        log::write(level, (m.caption.isEmpty() ? QString() : QStringLiteral("[%1] ").arg(m.caption)) + m.text);
}

} // namespace

MessageHandler setMessageHandler(MessageHandler handler)
{
    std::lock_guard<std::mutex> g(handlerMutex);
    MessageHandler old = currentHandler();
    // An empty handler puts the default back, so currentHandler() never holds an empty function.
    currentHandler() = handler ? std::move(handler) : MessageHandler(defaultHandler);
    return old;
}

bool showMessage(const OperatorMessage &message)
{
    logMessage(message);
    MessageHandler h;
    {
        std::lock_guard<std::mutex> g(handlerMutex);
        // The handler is copied under the lock and called after the lock is released, so a modal
        // box never holds the mutex.
        h = currentHandler();
    }
    QCoreApplication *app = QCoreApplication::instance();
    // With no application object, or when already on the application's thread, the handler runs
    // here directly.
    if (!app || QThread::currentThread() == app->thread())
        return h(message);
    bool answer = false;
    // The worker waits until the application's thread has run the lambda, which is why capturing
    // answer and message by reference holds.
    QMetaObject::invokeMethod(app, [&] { answer = h(message); }, Qt::BlockingQueuedConnection);
    return answer;
}

void warning(const QString &text)
{
    showMessage(OperatorMessage{MessageKind::Warning, kWarningCaption, text});
}

} // namespace pa
