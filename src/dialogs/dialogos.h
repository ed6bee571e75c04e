#pragma once
// The plug-in's own windows as the one message service's handler: the standard message window for
// standard messages, the exception dialog for errors, message boxes for warnings and questions.

namespace pa {
void instalaDialogosOperador();
} // namespace pa
