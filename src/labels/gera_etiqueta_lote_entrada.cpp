// The label run's box entries (TGeraEtiquetaTesteira, gera_etiqueta.h) and their undoing: the insert
// with its dependent records, slaughter-lot pieces, shelf positions, slaughter-record marks, and the
// cancellation of a copy.

#include "data/korva.h"
#include "data/producao_automatica.h"
#include "labels/gera_etiqueta.h"
#include "platform/database.h"
#include "platform/datetime.h"
#include "platform/format.h"
#include "platform/vinculo.h"

#include <mutex>
#include <stdexcept>

namespace {

// Works on the label held in etiqueta over the thread's database connection. GravaLoteEntrada
// inserts the box under a fresh key and, for a reprocessing, takes the earlier box out of stock in
// one transaction, recording in m_reprocessamento what it changed. The slaughter-lot pieces and
// the shelf position read the box it wrote (its key or its number), so they come after it.
// CancelaEtiqueta undoes a copy from the same state: it frees the positions and deletes the row
// under idLoteEntradaGerado, and restores the earlier box only when m_reprocessamento says this
// copy changed it. The failure handlers of GravaLoteEntrada, GravaLoteEntradaLoteAbate and
// AlocaPrateleira each call CancelaEtiqueta with their own numbered prefix.
const QString kSqlInsereLoteEntrada = QStringLiteral(
    " INSERT INTO /*PRG #8214*/ korva_pcp.lote_entrada "
    "        (id_lote_entrada, numero_caixa, data_producao, sequencial_produto, peso, tipo_movimento, "
    "         especie_movimento, id_parametro_lote, data_validade, quantidade, tipo_embalagem, tara_total, "
    "         reimpressao, producao, reprocessamento, tara_embalagem, tara_caixa, id_tabela_pcp, id_idioma, "
    "         id_item_tabela_pcp, data_impressa, data_abate, id_lote_anterior, data_congelamento, sexo, "
    "         codigo_sif, id_local_producao, id_linha_producao, id_ordem_venda, id_pallet, nome_terminal, "
    "         peso_padrao_real, ID_PROCESSO, AGRUPARPROCESSO, UTILIZA_PROCESSO_PRODUCAO, QTDE_VARA, "
    "         ID_RECIPIENTE_INDUSTRIAL, TARA_TOTAL_VARA, PESO_RECIPIENTE, ID_RECEPCAO_ORIGEM, ID_RASTREIO_ORIGEM) "
    " VALUES (:id_lote_entrada, :numero_caixa, date_trunc('day', :data_producao), :sequencial_produto, :peso, "
    "         :tipo_movimento, :especie_movimento, :id_parametro_lote, date_trunc('day', :data_validade), "
    "         :quantidade, :tipo_embalagem, :tara_total, :reimpressao, :producao, :reprocessamento, "
    "         :tara_embalagem, :tara_caixa, :id_tabela_pcp, :id_idioma, :id_item_tabela_pcp, "
    "         date_trunc('day', :data_impressa ), :data_abate, :id_lote_anterior, :data_congelamento, :sexo, "
    "         :codigo_sif, :id_local_producao, :id_linha_producao, :id_ordem_venda, :id_pallet, :nome_terminal, "
    "         :peso_padrao_real, :ID_PROCESSO, :AGRUPARPROCESSO, :UTILIZA_PROCESSO_PRODUCAO, :QTDE_VARA, "
    "         :ID_RECIPIENTE_INDUSTRIAL, :TARA_TOTAL_VARA, :PESO_RECIPIENTE, :ID_RECEPCAO_ORIGEM, "
    "         :ID_RASTREIO_ORIGEM) ");

// The earlier box of a reprocessing, read before it leaves stock, with its marks and the keys of its
// stock movements as they are before this copy changes them.
const QString kSqlLoteAnterior = QStringLiteral(
    " select /*PRG #8214*/ l.id_lote_entrada, l.sequencial_produto, "
    "        coalesce(l.codigo_almoxarifado, m.codigo_almoxarifado) codigo_almoxarifado, l.numero_caixa, "
    "        l.data_producao, l.peso, l.tipo_movimento, l.especie_movimento, l.reprocessamento, l.cancelado, "
    "        (select string_agg(c.id_conta_corrente_lote::text, ',') from korva_pcp.conta_corrente_lote c "
    "          where c.id_lote_entrada = l.id_lote_entrada) movimentacoes "
    "   from korva_pcp.lote_entrada l "
    "   join korva_ven.produto p on p.sequencial_produto = l.sequencial_produto "
    "   join korva_mat.material m on m.codigo_material = p.codigo_material "
    "  where l.id_lote_entrada = :id_lote_entrada "
    "    for update of l ");

// Marks the earlier box as both reprocessed and cancelled; kSqlLoteAnterior read the two marks'
// previous values first, so CancelaEtiqueta can put them back.
const QString kSqlReprocessaAnterior = QStringLiteral(
    " update /*PRG #8214*/ korva_pcp.lote_entrada "
    "    set reprocessamento = 1, cancelado = 1 "
    "  where id_lote_entrada = :id_lote_entrada ");

// Posts the earlier box's exit through the database package, using the values read by
// kSqlLoteAnterior; the call's result is not read, which is why kSqlSaidasPostadas finds the new
// movements afterwards by difference.
const QString kSqlSaidaAnterior = QStringLiteral(
    " select /*PRG #8214*/ pkg_conta_corrente_lote.incluir(:id_lote_entrada, null, null, null, null, null, "
    "        :sequencial_produto, :codigo_almoxarifado, :numero_caixa, :data_producao, :peso, :id_lote_entrada, "
    "        :tipo_movimento, :especie_movimento, null, 'S', 0) ");

// The movements the exit posting just added: those of the earlier box that were not there before.
// Keys are compared as a set, since a sequence with a cache does not hand them out in order.
const QString kSqlSaidasPostadas = QStringLiteral(
    " select /*PRG #8214*/ string_agg(c.id_conta_corrente_lote::text, ',') postadas "
    "   from korva_pcp.conta_corrente_lote c "
    "  where c.id_lote_entrada = :id_lote_entrada "
    "    and not c.id_conta_corrente_lote = any(string_to_array(coalesce(:anteriores, ''), ',')::bigint[]) ");

// Links one internal label to the new box; it runs once for each row of the label's internal-label
// query.
const QString kSqlEtiquetaInterna = QStringLiteral(
    " update /*PRG #8214*/ KORVA_PCP.ETIQUETA_INTERNA "
    "    set ID_LOTE_ENTRADA = :id_lote_entrada "
    "  where ID_ETIQUETA_INTERNA = :ID_ETIQUETA_INTERNA ");

// Adds the pieces to the box's link with the lot, creating the link the first time.
const QString kSqlLoteEntradaLoteAbate = QStringLiteral(
    " with atualizado as ( "
    "   update/*prg #8214*/ korva_pcp.lote_entrada_lote_abate "
    "      set quantidade_peca = coalesce(quantidade_peca, 0) + :quantidade_peca "
    "    where id_lote_entrada = :id_lote_entrada "
    "      and id_lote_abate = :id_lote_abate "
    "   returning 1) "
    " insert into korva_pcp.lote_entrada_lote_abate "
    "        (quantidade_peca, id_lote_entrada_lote_abate, id_lote_entrada, id_lote_abate) "
    " select :quantidade_peca, :id_lote_entrada_lote_abate, :id_lote_entrada, :id_lote_abate "
    "  where not exists (select 1 from atualizado) ");

// Shelf allocations of every workstation queue on this lock, so the choice of a position and its
// filling are one step for the whole plant.
const QString kSqlTravaPrateleira =
    QStringLiteral(" select pg_advisory_xact_lock(hashtext('korva_pcp.item_prateleira')) ");

// The set is the product's shelves ('P') or the loose ones ('A'). When some shelf of the set has its
// last position taken, each shelf offers its lowest free position; otherwise the positions of the next
// order after the highest one taken. The first candidate by aisle and shelf number gets the box.
const QString kSqlAlocaPrateleira = QStringLiteral(
    " with conjunto as ( "
    "   select ip.id_item_prateleira, ip.ordem, ip.id_lote_entrada, p.numero_prateleira, p.corredor "
    "     from korva_pcp.item_prateleira ip "
    "     join korva_pcp.prateleira p on p.id_prateleira = ip.id_prateleira "
    "    where (:tipo_prateleira = 'P' and p.sequencial_produto = :sequencial_produto) "
    "       or (:tipo_prateleira = 'A' and p.sequencial_produto is null)), "
    " cheio as ( "
    "   select exists (select 1 from conjunto c "
    "                   where c.id_lote_entrada is not null "
    "                     and c.id_item_prateleira = (select max(u.id_item_prateleira) from conjunto u "
    "                                                  where u.numero_prateleira = c.numero_prateleira)) v), "
    " proxima as ( "
    "   select coalesce(max(ordem), 0) + 1 ordem from conjunto where id_lote_entrada is not null), "
    " candidatos as ( "
    "   select c.id_item_prateleira, c.corredor, c.numero_prateleira "
    "     from conjunto c, cheio, proxima "
    "    where c.id_lote_entrada is null "
    "      and case when cheio.v "
    "               then c.ordem = (select min(f.ordem) from conjunto f "
    "                                where f.numero_prateleira = c.numero_prateleira "
    "                                  and f.id_lote_entrada is null) "
    "               else c.ordem = proxima.ordem end) "
    " update /*PRG #8214*/ korva_pcp.item_prateleira "
    "    set id_lote_entrada = (select le.id_lote_entrada from korva_pcp.lote_entrada le "
    "                            where le.numero_caixa = :numero_caixa) "
    "  where id_lote_entrada is null "
    "    and id_item_prateleira = (select k.id_item_prateleira from candidatos k "
    "                               order by k.corredor, k.numero_prateleira, k.id_item_prateleira "
    "                               limit 1) ");

// Shared WHERE of the slaughter-record updates. Only the first four characters of the badge count,
// so badges '1234A' and '1234B' of the same date and company touch the same rows.
const QString kSqlRegistroAbateFiltro = QStringLiteral(
    "  WHERE SUBSTR(CRACHA, 1, 4) = SUBSTR(:CRACHA, 1, 4) "
    "    AND DATA_ABATE = :DATA_ABATE "
    "    AND CODIGO_EMPRESA = :CODIGO_EMPRESA ");

// Frees every position that holds the box, not just one; when the key is null the comparison is
// never true and no position changes.
const QString kSqlLiberaPrateleira = QStringLiteral(" UPDATE /*PRG #8214*/ korva_pcp.item_prateleira "
                                                    "    SET id_lote_entrada = null "
                                                    "  WHERE id_lote_entrada = :id_lote_entrada ");

// Both settings are session-wide (third argument false), yet they still roll back with the
// transaction that set them; a null reason is stored as an empty string.
const QString kSqlMarcaCancelando = QStringLiteral(
    " select set_config('pkg_lote_entrada.v_cancelando_impressao', '1', false), "
    "        set_config('pkg_lote_entrada.v_motivo_nao_impressao', coalesce(:motivo, ''), false) ");

// Runs inside the same transaction, before commit. Because the flag is session-wide, leaving it at
// '1' would keep it on for later deletes on this connection.
const QString kSqlDesmarcaCancelando =
    QStringLiteral(" select set_config('pkg_lote_entrada.v_cancelando_impressao', '0', false) ");

// Deletes only the row under this copy's key; a null key deletes nothing.
const QString kSqlApagaLoteEntrada = QStringLiteral(" delete /*PRG #8214*/ from korva_pcp.lote_entrada "
                                                    "  where id_lote_entrada = :id_lote_entrada ");

// The earlier box's marks as they were before the copy.
const QString kSqlDesfazReprocessamento = QStringLiteral(" UPDATE /*PRG #8214*/ KORVA_PCP.LOTE_ENTRADA "
                                                         "    SET REPROCESSAMENTO = :reprocessamento, "
                                                         "        CANCELADO = :cancelado "
                                                         "  WHERE ID_LOTE_ENTRADA = :id_lote_entrada ");

// The exit movements the copy posted, and no other movement of the earlier box.
const QString kSqlDesfazSaidaAnterior = QStringLiteral(
    " delete /*PRG #8214*/ from korva_pcp.conta_corrente_lote "
    "  where id_lote_entrada = :id_lote_entrada "
    "    and id_conta_corrente_lote = any(string_to_array(:postadas, ',')::bigint[]) ");

// Prefers the database error's own message and falls back to what(), read as UTF-8, for any other
// exception.
QString mensagemDe(const std::exception &e)
{
    if (const auto *db = dynamic_cast<const pa::DbError *>(&e))
        return db->message();
    return QString::fromUtf8(e.what());
}

// Resolves the named connection for a pa::Transaction; when the name is missing it throws DbError
// instead of handing back null.
pa::Database &banco(const QString &nome)
{
    pa::Database *db = pa::Database::find(nome);
    if (!db)
        throw pa::DbError(QStringLiteral("Database '%1' not found").arg(nome));
    return *db;
}

} // namespace

// Writes the box entry for a validated label, then its reprocessing, its internal-label links and
// its automatic production record, in that order. Any std::exception is shown, passed to
// CancelaEtiqueta with the prefix '05-' and turned into EAbortEtiqueta; if CancelaEtiqueta throws
// in turn, its exception leaves instead.
void TGeraEtiquetaTesteira::GravaLoteEntrada()
{
    if (!validouEtq)
        return;
    // e is a reference to etiqueta, not a copy, so e.idLoteEntradaGerado reads the key that is
    // assigned through etiqueta below.
    const TEtiqueta &e = etiqueta;
    // Until this copy has its own key and changes, a cancellation must find nothing of an earlier copy
    // to undo: that copy is recorded and printed.
    etiqueta.idLoteEntradaGerado = QVariant();
    m_reprocessamento = ReprocessamentoFeito();
    try {
        // A box entry is found by its number (shelves, reprints, the plant's own screens): none is
        // written without one.
        if (e.numeroCaixa.trimmed().isEmpty())
            throw std::runtime_error("Caixa sem número: o lote de entrada não foi gravado.");
        pa::Query q(dataBaseNameThread);
        q.setSql(kSqlInsereLoteEntrada);
        // The key is drawn from the sequence before the insert. The same value is bound here and
        // then kept for the dependent records and for a cancellation, which receives it even when
        // the insert fails.
        etiqueta.idLoteEntradaGerado = ProximoSequencial(QStringLiteral("korva_pcp.sq_lote_entrada"));
        auto p = [&q](const char *nome) -> pa::Param & { return q.param(QLatin1String(nome)); };
        p("id_lote_entrada").setDouble(e.idLoteEntradaGerado.toDouble());
        p("numero_caixa").setText(e.numeroCaixa);
        pa::bindData(p("data_producao"), e.dataProducao);
        p("sequencial_produto").setDouble(e.sequencialProduto);
        p("peso").setDouble(double(e.pesoLiquido));
        p("tipo_movimento").setDouble(e.tipoMovimento);
        p("especie_movimento").setText(e.especieMovimento);
        p("id_parametro_lote").setDouble(e.idParametroLote);
        pa::bindData(p("data_validade"), e.dataValidade);
        p("quantidade").setInt(e.qtdPC);
        pa::bindNumero(p("tipo_embalagem"), e.tipoEmbalagem);
        p("tara_total").setDouble(double(e.tara));
        p("reimpressao").setInt(e.reimpressao);
        p("producao").setInt(e.producao);
        p("reprocessamento").setInt(e.reprocessamento);
        p("tara_embalagem").setDouble(double(e.taraEmbalagem));
        p("tara_caixa").setDouble(double(e.taraCaixa));
        pa::bindNumero(p("id_tabela_pcp"), e.idTabelaPcp);
        pa::bindNumero(p("id_idioma"), e.idIdioma);
        pa::bindNumero(p("id_item_tabela_pcp"), e.idItemTabelaPcp);
        pa::bindData(p("data_impressa"), e.dataImpressa);
        pa::bindData(p("data_abate"), e.dataAbate);
        pa::bindNumero(p("id_lote_anterior"), e.idLoteAnteriorRep);
        pa::bindData(p("data_congelamento"), e.dataCongelamento);
        pa::bindTexto(p("sexo"), e.sexo);
        p("codigo_sif").setText(e.codigoSif);
        pa::bindNumero(p("id_local_producao"), e.idLocalProducao);
        p("id_linha_producao").setDouble(double(e.idLinhaProducao));
        pa::bindNumero(p("id_ordem_venda"), e.idOrdemVenda);
        pa::bindNumero(p("id_pallet"), e.idPallet);
        p("nome_terminal").setText(e.nomeTerminal);
        pa::bindNumero(p("peso_padrao_real"), pa::semZero(e.pesoPadraoReal));
        pa::bindNumero(p("ID_PROCESSO"), pa::semZero(e.idProcesso));
        p("AGRUPARPROCESSO").setText(e.agruparProcesso);
        p("UTILIZA_PROCESSO_PRODUCAO").setDouble(e.utilizaProcessoProducao ? 1 : 0);
        p("QTDE_VARA").setDouble(e.qtdeVara);
        pa::bindNumero(p("ID_RECIPIENTE_INDUSTRIAL"), pa::semZero(e.idRecipienteIndustrial));
        p("TARA_TOTAL_VARA").setDouble(e.taraTotalVara);
        p("PESO_RECIPIENTE").setDouble(e.pesoRecipiente);
        pa::bindNumero(p("ID_RECEPCAO_ORIGEM"), pa::semZero(e.idRecepcaoOrigem));
        pa::bindNumero(p("ID_RASTREIO_ORIGEM"), pa::semZero(e.idRastreioOrigem));
        q.execSql();

        // Only reprocessing copies (reprocessamento 1) touch the earlier box named by
        // idLoteAnteriorRep.
        if (e.reprocessamento == 1) {
            // The earlier box leaves stock as one step: marked and its exit posted, or neither.
            pa::Transaction t(banco(dataBaseNameThread));
            pa::Query a(dataBaseNameThread);
            a.setSql(kSqlLoteAnterior);
            pa::bindNumero(a.param(QStringLiteral("id_lote_entrada")), e.idLoteAnteriorRep);
            // The select locks the earlier box's row (for update) until this transaction ends, so
            // another copy cannot mark or post it between the read and the update.
            a.open();
            if (!a.isEmpty()) {
                pa::Query u(dataBaseNameThread);
                u.setSql(kSqlReprocessaAnterior);
                // The key is taken from the locked row rather than from idLoteAnteriorRep; the
                // where clause makes the two equal.
                u.param(QStringLiteral("id_lote_entrada")).setDouble(a.field(QStringLiteral("id_lote_entrada")).asFloat());
                u.execSql();
                pa::Query s(dataBaseNameThread);
                s.setSql(kSqlSaidaAnterior);
                auto campo = [&a](const char *nome) { return a.field(QLatin1String(nome)); };
                pa::bindNumero(s.param(QStringLiteral("id_lote_entrada")), campo("id_lote_entrada").value());
                pa::bindNumero(s.param(QStringLiteral("sequencial_produto")), campo("sequencial_produto").value());
                pa::bindNumero(s.param(QStringLiteral("codigo_almoxarifado")), campo("codigo_almoxarifado").value());
                s.param(QStringLiteral("numero_caixa")).setText(campo("numero_caixa").asString());
                pa::bindData(s.param(QStringLiteral("data_producao")), campo("data_producao").value());
                pa::bindNumero(s.param(QStringLiteral("peso")), campo("peso").value());
                pa::bindNumero(s.param(QStringLiteral("tipo_movimento")), campo("tipo_movimento").value());
                s.param(QStringLiteral("especie_movimento")).setText(campo("especie_movimento").asString());
                s.execSql();
                // Runs after the exit posting and compares against the movement list read before
                // it, so only the movements the posting added end up in saidas.
                pa::Query postadas(dataBaseNameThread);
                postadas.setSql(kSqlSaidasPostadas);
                pa::bindNumero(postadas.param(QStringLiteral("id_lote_entrada")), campo("id_lote_entrada").value());
                postadas.param(QStringLiteral("anteriores")).setText(campo("movimentacoes").asString());
                postadas.open();
                // The previous marks come from the row read before the update, so undoing
                // restores, say, cancelado 0 rather than the 1 just written.
                ReprocessamentoFeito feito;
                feito.feito = true;
                feito.reprocessamento = campo("reprocessamento").value();
                feito.cancelado = campo("cancelado").value();
                feito.saidas = postadas.field(QStringLiteral("postadas")).asString();
                t.commit();
                // Recorded only once the commit has succeeded. If commit throws, the state stays
                // not done and a cancellation leaves the earlier box alone.
                m_reprocessamento = feito;
            } else {
                // No earlier box was found: nothing changed, and m_reprocessamento keeps the
                // not-done state set at the top.
                t.commit();
            }
        }

        // Internal labels are linked only when the label carries an open query of them; each row's
        // ID field receives the new key.
        if (pa::Query *internas = e.Q_EtiquetaInterna; internas && internas->active()) {
            // ha holds the result of first() and never changes, so the loop ends on eof().
            for (bool ha = internas->first(); ha && !internas->eof(); internas->next()) {
                pa::Query u(dataBaseNameThread);
                u.setSql(kSqlEtiquetaInterna);
                u.param(QStringLiteral("id_lote_entrada")).setDouble(e.idLoteEntradaGerado.toDouble());
                u.param(QStringLiteral("ID_ETIQUETA_INTERNA")).setDouble(internas->field(QStringLiteral("ID")).asFloat());
                u.execSql();
            }
            // Closing and opening again re-runs the query after the links have been written.
            internas->close();
            internas->open();
        }

        // Only when the label asks for it, a production record is written with the new key and a
        // PLC string: the pre-label reading, the piece count formatted with '00', and the net
        // weight times 1000 followed by 'g', joined by '%'.
        if (e.geraProducaoAutomatica) {
            RegistroProducaoAutomatica r;
            r.idPreEtiqueta = e.PreEtiquetaID;
            r.idLoteEntrada = e.idLoteEntradaGerado;
            r.idTabelaPcp = e.idTabelaPcp;
            r.idLinhaProducao = double(e.idLinhaProducao);
            r.dataProducao = pa::fromDayNumber(e.dataProducao);
            r.mensagemErro = QStringLiteral("Gerado Lote Entrada (Saída de Produção)");
            r.stringPlc = e.PreEtiquetasLeitura + u'%' + pa::formatFloat(QStringLiteral("00"), e.PreEtiquetaQtdePecas) +
                          u'%' + pa::formatNumberPlain(double(e.pesoLiquido * 1000)) + u'g';
            r.origemAutomatica = 0;
            GravaProducaoAutomatica(r, dataBaseNameThread);
        }
    } catch (const std::exception &ex) {
        const QString msg = QStringLiteral("Problemas ao gerar Etiqueta Testeira! \r") + mensagemDe(ex);
        mostra(msg, 12, true);
        // Also reached when the failure came before the insert, as with an empty box number;
        // idLoteEntradaGerado is then still empty from the reset at the top.
        CancelaEtiqueta(QStringLiteral("05-") + msg);
        // The caller sees EAbortEtiqueta, not the original exception; the cause survives only in
        // the message shown and in the cancellation reason.
        throw EAbortEtiqueta();
    }
}

// Writes the box's slaughter-lot pieces under the key GravaLoteEntrada generated. The list is
// taken out of etiqueta first, so a second call finds none and returns, and each item is removed
// as it is written.
void TGeraEtiquetaTesteira::GravaLoteEntradaLoteAbate()
{
    if (!validouEtq || !etiqueta.listaLoteAbate)
        return;
    std::shared_ptr<TListaLoteAbate> lista = std::move(etiqueta.listaLoteAbate);
    etiqueta.listaLoteAbate.reset();
    try {
        while (!lista->isEmpty()) {
            const TLoteAbate item = lista->takeFirst();
            pa::Query q(dataBaseNameThread);
            q.setSql(kSqlLoteEntradaLoteAbate);
            pa::bindNumero(q.param(QStringLiteral("QUANTIDADE_PECA")), item.quantidadePeca);
            // A new key is drawn for every item, but the insert uses it only when the box has no
            // link with that lot yet; when the update adds to an existing link, the key goes
            // unused.
            q.param(QStringLiteral("ID_LOTE_ENTRADA_LOTE_ABATE"))
                .setDouble(ProximoSequencial(QStringLiteral("KORVA_PCP.SQ_LOTE_ENTRADA_LOTE_ABATE")));
            pa::bindNumero(q.param(QStringLiteral("ID_LOTE_ENTRADA")), etiqueta.idLoteEntradaGerado);
            pa::bindNumero(q.param(QStringLiteral("ID_LOTE_ABATE")), item.idLoteAbate);
            q.execSql();
        }
    } catch (const std::exception &ex) {
        // Items not yet written are dropped with the list and not retried; the copy ends through
        // CancelaEtiqueta with the prefix '06-'.
        lista.reset();
        const QString msg = QStringLiteral("Problemas ao gerar Etiqueta Testeira! \r") + mensagemDe(ex);
        mostra(msg, 12, true);
        CancelaEtiqueta(QStringLiteral("06-") + msg);
        throw EAbortEtiqueta();
    }
}

// Puts the box in a shelf position. It returns false after cancelling with '01-' on any
// std::exception, and it also returns true when no free position qualified, because the update
// then just matches no row.
bool TGeraEtiquetaTesteira::AlocaPrateleira()
{
    try {
        pa::Transaction t(banco(dataBaseNameThread));
        // The advisory lock is the transaction's first statement and is held until commit, so no
        // other terminal picks a position while this allocation runs.
        pa::Query trava(dataBaseNameThread);
        trava.setSql(kSqlTravaPrateleira);
        trava.open();
        pa::Query q(dataBaseNameThread);
        q.setSql(kSqlAlocaPrateleira);
        q.param(QStringLiteral("tipo_prateleira")).setText(etiqueta.tipoPrateleira);
        q.param(QStringLiteral("sequencial_produto")).setDouble(etiqueta.sequencialProduto);
        // The box is found by its number, so GravaLoteEntrada must have inserted it first; when no
        // box has that number, the chosen position is set to null and stays free.
        q.param(QStringLiteral("numero_caixa")).setText(etiqueta.numeroCaixa);
        q.execSql();
        t.commit();
        return true;
    } catch (const std::exception &ex) {
        CancelaEtiqueta(QStringLiteral("01-") + mensagemDe(ex));
        return false;
    }
}

// Marks as printed the slaughter records that share the label's badge prefix, date and company.
// For a second copy (seta2ViaImpressa), records already printed get the second-copy mark and the
// current user instead.
void TGeraEtiquetaTesteira::AtualizaRegistroAbate(const TEtiqueta &etq)
{
    // Binds the three filter values the same way for each statement below.
    auto vincula = [&etq](pa::Query &q) {
        q.param(QStringLiteral("CRACHA")).setText(etq.cracha);
        pa::bindData(q.param(QStringLiteral("DATA_ABATE")), etq.dataAbate);
        pa::bindNumero(q.param(QStringLiteral("CODIGO_EMPRESA")), etq.codigoEmpresa);
    };
    if (etq.seta2ViaImpressa) {
        pa::Transaction t(banco(dataBaseNameThread));
        pa::Query q(dataBaseNameThread);
        q.setSql(QStringLiteral("UPDATE KORVA_PEC.REGISTRO_ABATE "
                                "   SET SEGUNDA_VIA = 1, USUARIO_SEGUNDA_VIA = TRIM(CURRENT_USER) ") +
                 kSqlRegistroAbateFiltro + QStringLiteral("    AND COALESCE(IMPRIMIU, 0) = 1 "));
        vincula(q);
        q.execSql();
        // No matching row was printed yet, so this counts as the first printing: rows with
        // IMPRIMIU 0 or null skip the second-copy update and get IMPRIMIU 1 here, in the same
        // transaction.
        if (q.rowsAffected() == 0) {
            pa::Query i(dataBaseNameThread);
            i.setSql(QStringLiteral("UPDATE KORVA_PEC.REGISTRO_ABATE "
                                    "   SET IMPRIMIU = 1 ") +
                     kSqlRegistroAbateFiltro);
            vincula(i);
            i.execSql();
        }
        t.commit();
        return;
    }
    // Without the second-copy flag, a single update runs with no explicit transaction.
    pa::Query q(dataBaseNameThread);
    q.setSql(QStringLiteral("UPDATE KORVA_PEC.REGISTRO_ABATE  "
                            "   SET IMPRIMIU = 1  ") +
             kSqlRegistroAbateFiltro);
    vincula(q);
    q.execSql();
}

// Undoes a copy in three steps, chosen by the label's flags and by m_reprocessamento: free its
// shelf positions, delete its box row, and restore the earlier box of a reprocessing. The callers
// put a numbered prefix in motivo.
void TGeraEtiquetaTesteira::CancelaEtiqueta(const QString &motivo)
{
    // Each step stands on its own, as the statements did on the host: a failure in a later step leaves
    // the earlier ones done and reaches the caller.
    if (etiqueta.atualizaPrateleira) {
        pa::Query q(dataBaseNameThread);
        q.setSql(kSqlLiberaPrateleira);
        pa::bindNumero(q.param(QStringLiteral("id_lote_entrada")), etiqueta.idLoteEntradaGerado);
        q.execSql();
    }
    if (etiqueta.geraLoteEntrada) {
        // The host's delete trigger reads the reason from the session while the row goes; the
        // settings live and die with the transaction, so a failure leaves them as they were.
        pa::Transaction t(banco(dataBaseNameThread));
        pa::Query marca(dataBaseNameThread);
        marca.setSql(kSqlMarcaCancelando);
        marca.param(QStringLiteral("motivo")).setText(motivo);
        marca.open();
        pa::Query apaga(dataBaseNameThread);
        apaga.setSql(kSqlApagaLoteEntrada);
        pa::bindNumero(apaga.param(QStringLiteral("id_lote_entrada")), etiqueta.idLoteEntradaGerado);
        apaga.execSql();
        pa::Query desmarca(dataBaseNameThread);
        desmarca.setSql(kSqlDesmarcaCancelando);
        desmarca.open();
        t.commit();
    }
    // Only what this copy's reprocessing changed is undone: when it failed before (or never got there),
    // the earlier box's marks and movements belong to someone else.
    if (etiqueta.reprocessamento == 1 && m_reprocessamento.feito) {
        pa::Transaction t(banco(dataBaseNameThread));
        pa::Query u(dataBaseNameThread);
        u.setSql(kSqlDesfazReprocessamento);
        pa::bindNumero(u.param(QStringLiteral("id_lote_entrada")), etiqueta.idLoteAnteriorRep);
        // Restores the marks read before this copy changed them, not fixed values.
        pa::bindNumero(u.param(QStringLiteral("reprocessamento")), m_reprocessamento.reprocessamento);
        pa::bindNumero(u.param(QStringLiteral("cancelado")), m_reprocessamento.cancelado);
        u.execSql();
        pa::Query d(dataBaseNameThread);
        d.setSql(kSqlDesfazSaidaAnterior);
        pa::bindNumero(d.param(QStringLiteral("id_lote_entrada")), etiqueta.idLoteAnteriorRep);
        d.param(QStringLiteral("postadas")).setText(m_reprocessamento.saidas);
        // Deletes only the keys listed in saidas; an empty list matches no movement.
        d.execSql();
        t.commit();
        // Cleared after the commit so that a second cancellation does not restore the earlier box
        // again.
        m_reprocessamento = ReprocessamentoFeito();
    }
    // Every step above committed on its own; nothing is left open to commit.
}
