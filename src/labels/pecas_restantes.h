#pragma once
// Traceability piece control: how many pieces of an order item are still backed by the raw material
// that entered its order. The production cycle's piece check and the label copy check ask the same
// question, so they run this one statement and cannot disagree about a box.

#include <QString>

// Parameters :CODIGO_PRODUTO (text) and :ID_ITEM_TABELA_PCP (number); one row with
// QUANTIDADE_PC_RESTANTE (null when the item has no traceability factor), or no row when the item is
// not of that product.
const QString &SqlPecasRestantes();
