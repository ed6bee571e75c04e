/*
 * Turns a stored exception into a message text: a database error's own message, a standard
 * exception's text, or a fixed fallback.
 */
#include "platform/excecoes.h"

#include "platform/database.h"

namespace pa {

QString exceptionMessage(std::exception_ptr e)
{
    try {
        // Rethrowing lets the catch clauses below sort the exception by type; the first matching
        // clause wins.
        std::rethrow_exception(e);
    } catch (const DbError &err) {
        return err.message();
    } catch (const std::exception &err) {
        return QString::fromUtf8(err.what());
    } catch (...) {
        return QStringLiteral("Erro desconhecido");
    }
}

} // namespace pa
