#pragma once
// The statements of export lot separation and sampling. The window's design-time queries of the
// same names take their texts from here (sqlproducao::textoQuery), the reading thread copies them.

#include <QString>

namespace sqllote {

// Destination settings of the box's order item (through the item's sales order).
extern const QString Q_DestinoOP;
// The latest lot of a product on a date (when :id_lote_separacao is 0), or the lot :id_lote_separacao.
extern const QString Q_LoteSeparacao;
extern const QString Q_PreEtiquetaQtdAmostra;
// The pre-labels placed in lots of a production date, each with its lot's aggregates; newest first.
extern const QString Q_PreEtiqueta;
// Orders of the same product, line and destination scheduled for the date, with what they still lack.
extern const QString Q_BuscaOPAtiva;
extern const QString Q_InsereLoteSeparacao;
extern const QString Q_AlteraPreEtiqueta;

// Ad-hoc statements (run on Q_Aux).
// Transaction locks: the lots of a product on a date (:sequencial_produto, :data_producao), and the lot
// sequence of a date (:data_lote).
extern const QString TravaLotesProduto;
extern const QString TravaSequenciaLote;
// Adds :PESO_CAIXA to the lot's produced weight and sets its state.
extern const QString AtualizaLoteSeparacao;
extern const QString FechaLoteSeparacao;
extern const QString MaiorSequenciaLote;

} // namespace sqllote
