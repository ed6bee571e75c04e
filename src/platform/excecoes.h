#pragma once
// What an exception says, whatever its type: the threads of the station must catch everything (an
// exception that leaves a thread ends the host's process) and still tell the log why.

#include <QString>

#include <exception>

namespace pa {

// The text of an exception as the operator should see it: the server's message for a database error,
// what() for a standard exception, "Erro desconhecido" for anything else.
QString exceptionMessage(std::exception_ptr e);

// The same for the exception being handled; call only inside a catch block.
inline QString currentExceptionMessage() { return exceptionMessage(std::current_exception()); }

} // namespace pa
