/*
 * Builds the ERROR_0022 text naming the order and its missing kilograms; the code stays in
 * characters 7 to 10, where codigoErro reads it.
 */
#include "production/erros.h"

#include "platform/format.h"

namespace erros {

QString erro0022(const QString &ordem, double quilosFaltando)
{
    return QStringLiteral("ERROR_0022: Operação não permitida! A O.P ( ") + ordem + QStringLiteral(" ), falta pesar ") +
           pa::formatFloat(QStringLiteral("#,##0.00"), quilosFaltando) +
           QStringLiteral(" Kg, é necessário concluir a mesma!");
}

} // namespace erros
