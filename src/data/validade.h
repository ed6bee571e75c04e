#pragma once
// The expiry date of a box: what the box entry records and what its label prints are this one value.

#include <QString>

namespace pa {
class Query;
}

// The expiry date, as a day number, of a box produced on `diaProducao` (day number) whose product row
// in its order is the current row of `detalhes` (dias_validade, data_validade). A reprocessing line
// ('RE') or a box of origin 'T' keeps the product for its days; otherwise the item's own date wins,
// then its days, then the product's days (KORVA_VEN.PRODUTO of `codigoProduto`), then none.
// Database errors propagate.
double DiaValidade(const pa::Query *detalhes, const QString &operacao, const QString &origem, double diaProducao,
                   const QString &codigoProduto);
