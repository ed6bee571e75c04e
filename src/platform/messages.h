#pragma once
// Every operator message of the plug-in goes through here: device warnings, the standard message
// window, exception dialogs. Tests install a handler that answers instead of an operator. Each
// message is also written to the process log (platform/log.h): errors as errors, warnings and
// messages with the error sound as warnings, the rest as info.

#include <QString>

#include <functional>

namespace pa {

enum class MessageKind { Information, Warning, Error, Confirmation, Standard };

struct OperatorMessage {
    MessageKind kind = MessageKind::Information;
    QString caption;
    QString text;
    int fontSize = 0;        // standard window: the caller's font size
    bool errorSound = false; // standard window: play the error sound
};

// The answer: true for OK / Yes.
using MessageHandler = std::function<bool(const OperatorMessage &)>;

// Replaces the handler; returns the previous one. The default handler shows a Qt message box.
MessageHandler setMessageHandler(MessageHandler handler);

// Shows the message on the user-interface thread and waits for the answer; callable from any thread.
bool showMessage(const OperatorMessage &message);

// The ".:: Advertência ::." box with a warning icon and OK.
void warning(const QString &text);
inline const QString kWarningCaption = QStringLiteral(".:: Advertência ::.");

} // namespace pa
