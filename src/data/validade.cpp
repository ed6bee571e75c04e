/*
 * Chooses a box's expiry day from its order item in a fixed order of precedence. The product table
 * is read only when the item gives neither a date nor a positive number of days.
 */
#include "data/validade.h"

#include "data/korva.h"
#include "platform/campos.h"
#include "platform/datetime.h"
#include "platform/vinculo.h"

#include <QDateTime>

double DiaValidade(const pa::Query *detalhes, const QString &operacao, const QString &origem, double diaProducao,
                   const QString &codigoProduto)
{
    const double dias = pa::numero(detalhes, QStringLiteral("dias_validade"));
    if (operacao == QLatin1String("RE") || origem == QLatin1String("T"))
        return diaProducao + dias;
    const QVariant data = pa::valor(detalhes, QStringLiteral("data_validade"));
    if (!pa::nulo(data)) {
        // A date column may come as a date or a date-time; either counts from its midnight or its time.
        return pa::toDayNumber(pa::dataHora(data));
    }
    if (dias > 0)
        return diaProducao + dias;
    // Example: production day 45000, dias_validade 0 and no date, with product days 30, give
    // 45030; a Null product value gives 45000.
    QVariant doProduto;
    BuscaValor(QStringLiteral("KORVA_VEN.PRODUTO"), QStringLiteral("DIAS_VALIDADE"), QStringLiteral("CODIGO_PRODUTO"),
               doProduto, codigoProduto);
    return diaProducao + (pa::nulo(doProduto) ? 0 : doProduto.toDouble());
}
