#pragma once
// Every statement of the production cycle, in one place. The window's design-time queries take their
// texts from here (see textoQuery), and the reading thread copies them (CriaQuerys), so the station
// and a headless runner execute exactly the same statements.

#include <QString>
#include <QStringList>

namespace sqlproducao {

// ---- the window's selection and parameter rows --------------------------------------------------

extern const QString Q_Empresa;
extern const QString Q_Parametros;
extern const QString Q_Processo;
extern const QString Q_ValidaTodasLinhasAplipack;
extern const QString Q_ParametrosPLC; // the station's OPC tag names ('Asuan')

// ---- the thread's own queries (copied from the window's by CriaQuerys) --------------------------

extern const QString Q_LinhaProducao;
extern const QString Q_OrdemProducaoDefault;
extern const QString Q_Prioridade_OP;
extern const QString Q_OrdemProducao;
extern const QString Q_DetalhesProduto;
extern const QString Q_Tara;
// Q_ValidarEtiqueta (piece control) runs the label check's remaining-pieces statement, SqlPecasRestantes.
extern const QString Q_InsereLoteEntrada;

// ---- ad-hoc statements run on Q_Aux ----------------------------------------------------------------

extern const QString PreEtiquetaDaCaixa;
extern const QString PreEtiquetaLinha;
extern const QString PreEtiquetaPorAlfa;
extern const QString PreEtiquetaPorId;
extern const QString SituacaoItem;
// Whether a box entry exists, or a box was taken as its lot's sample (a commit whose answer the
// connection lost).
extern const QString LoteEntradaExiste;
extern const QString AmostraRegistrada;
extern const QString DestinoPadrao;
extern const QString DestinoOrdemVenda;
extern const QString QuantidadeProduzidaUnidades;
extern const QString QuantidadeProduzidaPeso;
extern const QString ConcluiItem;

// The names CriaQuerys copies, in its order.
const QStringList &nomesQuerysThread();
// The design-time text of a window query by component name; empty for queries other work owns
// (labels, export lots) until they are filled there.
QString textoQuery(const QString &nome);

} // namespace sqlproducao
