// The copy checks of the label thread: traceability, the line's plant code, the order, lot, product,
// weights and pieces, the order item's state, dates, yield, the traced receipt and the return balance.

#include "labels/valida_etiqueta.h"

#include "data/korva.h"
#include "labels/gera_etiqueta.h"
#include "labels/pecas_restantes.h"
#include "platform/database.h"
#include "platform/datetime.h"
#include "platform/format.h"
#include "platform/vinculo.h"

#include <cmath>
#include <memory>

namespace {

// The item is matched both by its id and by the product code, so an item id that belongs to
// another product finds no row. An empty state then lets the copy pass this check.
const QString kSqlSituacaoItem = QStringLiteral(
    " select /*PRG #8214*/ i.situacao, i.quantidade_produzida "
    "   from korva_pcp.item_tabela_pcp i, korva_ven.produto p "
    "  where i.sequencial_produto = p.sequencial_produto "
    "    and i.id_item_tabela_pcp = :id_item_tabela_pcp "
    "    and p.codigo_produto = :codigo_produto ");

// The planned quantity is raised by the tolerance percentage, with a null tolerance counting as 0:
// 100 planned with tolerance 5 gives 105. Because the lots table is inner-joined, an item with no
// lots yet returns no row.
const QString kSqlProduzidoItem = QStringLiteral(
    " SELECT /*PRG #8214*/ COUNT(1) quantidade, "
    "        SUM(l.peso) peso, "
    "        i.situacao, "
    "        i.quantidade_produzir + ((i.quantidade_produzir * coalesce(i.tolerancia,0))/100) quantidade_produzir "
    "   FROM korva_ven.produto p, korva_pcp.lote_entrada l, korva_pcp.item_tabela_pcp i "
    "  WHERE l.id_tabela_pcp = i.id_tabela_pcp "
    "    AND l.sequencial_produto = p.sequencial_produto "
    "    AND i.sequencial_produto = p.sequencial_produto "
    "    AND l.id_tabela_pcp = :id_tabela_pcp "
    "    AND p.codigo_produto = :codigo_produto "
    "    AND l.id_item_tabela_pcp = :id_item_tabela_pcp "
    "    AND i.id_item_tabela_pcp = :id_item_tabela_pcp "
    "  GROUP BY i.situacao, i.quantidade_produzir, i.tolerancia ");

// Marks the order item as concluded ('C'). It is run only from the generic-order check in
// ValidaCopia.
const QString kSqlConcluiItem = QStringLiteral(" update /*PRG #8214*/ korva_pcp.item_tabela_pcp "
                                               "    set situacao = 'C' "
                                               "  where id_item_tabela_pcp = :id_item_tabela_pcp "
                                               "    and sequencial_produto = :sequencial_produto ");

// A row with a non-null description is what proves the product has text in that language.
const QString kSqlIdiomaProduto = QStringLiteral(" SELECT /*PRG #8214*/ DESCRICAO "
                                                 "   FROM KORVA_VEN.PRODUTO_PCP "
                                                 "  WHERE SEQUENCIAL_PRODUTO = :SEQUENCIAL_PRODUTO "
                                                 "    AND ID_IDIOMA = :ID_IDIOMA ");

// A null future-days value is read as 0. No row comes back when the product's warehouse has no
// materials parameter for its company.
const QString kSqlDiasFuturos = QStringLiteral(
    "SELECT /*PRG #8214*/ COALESCE(pm.dias_futuros_estoque,0) dias_futuros_estoque "
    "  FROM korva_ven.produto p, korva_mat.almoxarifado a, korva_mat.parametro_materiais pm "
    " WHERE pm.codigo_empresa = a.codigo_empresa "
    "   AND a.codigo_almoxarifado = p.codigo_almoxarifado "
    "   AND p.codigo_produto = :codigo_produto ");

// Calls the order-situation function directly and keeps at most 30 characters of its answer.
// ordemIniciada compares that text with "Iniciada".
const QString kSqlSituacaoOrdem = QStringLiteral(
    "SELECT /*PRG #8214*/ substr(pkg_historico_horas_tabela_pcp.situacao_tabela_pcp(:id_tabela_pcp),1,30) situacao");

// Only the presence of a row matters: at least one raw material linked to the product's group
// family counts as a yield parameter.
const QString kSqlParametroRendimento = QStringLiteral(
    " SELECT /*PRG #8214*/ 1 "
    "   FROM korva_ven.produto p, korva_pcp.grupo g, korva_pcp.familia f, korva_pcp.familia_materia_prima fm, "
    "        korva_mat.material m, korva_ven.produto mp "
    "  WHERE p.sequencial_produto = :sequencial_produto "
    "    AND g.id_grupo = p.id_grupo "
    "    AND f.id_familia = g.id_familia "
    "    AND fm.id_familia = f.id_familia "
    "    AND m.codigo_material = fm.codigo_material "
    "    AND mp.codigo_material = m.codigo_material "
    "  LIMIT 1 ");

// Received weight sums the lots tied to a receipt item. Produced weight sums the lots of an order
// that have neither a receipt item nor a return item. Saldo is received minus produced. Only lots
// traced to this receipt item count, and receipts marked to be ignored are excluded.
const QString kSqlRastreioOrigem = QStringLiteral(
    " SELECT /*PRG #8214*/ r.id_recepcao_produto id_ordemRecebimento, "
    "        i.id_recepcao_item_rastreado, "
    "        r.data_recepcao, "
    "        pr.codigo_produto, "
    "        substr(pr.descricao, 1, 40) descricao, "
    "        i.sif, r.tipo_documento, r.numero_documento, i.data_producao, i.data_validade, i.lote, "
    "        SUM(CASE WHEN l.id_item_recepcao_produto IS NOT NULL THEN l.peso ELSE 0 END) Recepcionado, "
    "        SUM(CASE WHEN l.id_item_recepcao_produto IS NULL AND l.id_tabela_pcp IS NOT NULL "
    "                  AND l.id_item_lote_devolucao IS NULL THEN l.peso ELSE 0 END) Produzido, "
    "        SUM(CASE WHEN l.id_item_recepcao_produto IS NOT NULL THEN l.peso ELSE 0 END) - "
    "        SUM(CASE WHEN l.id_item_recepcao_produto IS NULL AND l.id_tabela_pcp IS NOT NULL "
    "                  AND l.id_item_lote_devolucao IS NULL THEN l.peso ELSE 0 END) Saldo, "
    "        pr.codigo_unidade_medida "
    "   FROM korva_pcp.recepcao_item_rastreado i, korva_ven.recepcao_produto r, korva_ven.produto pr, "
    "        korva_pcp.lote_entrada l "
    "  WHERE r.id_recepcao_produto = i.id_recepcao_produto "
    "    AND pr.sequencial_produto = i.sequencial_produto "
    "    AND l.id_rastreio_origem = i.id_recepcao_item_rastreado "
    "    AND coalesce(i.ignorar_recepcao, 0) = 0 "
    "    AND i.id_recepcao_item_rastreado = :id_recepcao_item_rastreado "
    "  GROUP BY r.id_recepcao_produto, i.id_recepcao_item_rastreado, r.data_recepcao, pr.codigo_produto, "
    "           pr.descricao, i.sif, r.tipo_documento, r.numero_documento, i.data_producao, i.data_validade, "
    "           i.lote, pr.codigo_unidade_medida ");

// Per production run of the order: the deboning weight of the return piece type, less what already
// returned; the run with the most left comes first.
const QString kSqlSaldoRetorno = QStringLiteral(
    " SELECT /*PRG #8214*/ OP.ID_ORDEM_PRODUCAO, "
    "        COALESCE(ENT.PESO_ENTRADA, 0) PESO_ENTRADA, "
    "        COALESCE(ENT.PESO_ENTRADA, 0) - COALESCE(RET.PESO_RETORNO, 0) SALDO_RETORNO "
    "   FROM KORVA_PCP.ORDEM_PRODUCAO OP "
    "   LEFT JOIN (SELECT PD.ID_ORDEM_PRODUCAO, SUM(PD.PESO) PESO_ENTRADA "
    "                FROM KORVA_PEC.PESAGEM_DESOSSA PD, KORVA_VEN.PRODUTO PR "
    "               WHERE PR.SEQUENCIAL_PRODUTO = PD.SEQUENCIAL_PRODUTO "
    "                 AND PR.TIPO_PECA IN (SELECT PPR.TIPO_PECA_RETORNO "
    "                                        FROM KORVA_PCP.PARAMETROS_PRODUTO_RETORNO PPR, KORVA_PCP.PARAMETROS PA "
    "                                       WHERE PA.CODIGO_EMPRESA = PPR.CODIGO_EMPRESA "
    "                                         AND PA.ID_PARAMETROS = PPR.ID_PARAMETROS "
    "                                         AND PPR.SEQUENCIAL_PRODUTO = :SEQUENCIAL_PRODUTO) "
    "               GROUP BY PD.ID_ORDEM_PRODUCAO) ENT ON ENT.ID_ORDEM_PRODUCAO = OP.ID_ORDEM_PRODUCAO "
    "   LEFT JOIN (SELECT R.ID_ORDEM_PRODUCAO, SUM(R.PESO_RETORNO) PESO_RETORNO "
    "                FROM KORVA_PEC.ENTRADA_DESOSSA_RETORNO R "
    "               GROUP BY R.ID_ORDEM_PRODUCAO) RET ON RET.ID_ORDEM_PRODUCAO = OP.ID_ORDEM_PRODUCAO "
    "  WHERE OP.ID_TABELA_PCP = :ID_TABELA_PCP "
    "  ORDER BY SALDO_RETORNO DESC ");

// Turns a day number into the short date text used in the operator messages.
QString dataCurta(double diaNumero) { return pa::formatDateShort(pa::fromDayNumber(diaNumero).date()); }

// A null value gives empty text, a numeric value gives plain number text, and anything that is not
// a number falls back to its own text.
QString textoNumero(const QVariant &v)
{
    if (pa::nulo(v))
        return QString();
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok ? pa::formatNumberPlain(d) : v.toString();
}

// The order-started check (yield and raw-material return).
bool ordemIniciada(const TGeraEtiquetaTesteira &t)
{
    try {
        pa::Query q(t.dataBaseNameThread);
        q.setSql(kSqlSituacaoOrdem);
        pa::bindNumero(q.param(QStringLiteral("id_tabela_pcp")), t.etiqueta.idTabelaPcp);
        q.open();
        // Only the exact text "Iniciada" counts as started. Any other situation makes the caller
        // fail the copy.
        return q.field(QStringLiteral("situacao")).asString() == QLatin1String("Iniciada");
    } catch (...) {
        return true; // errors are ignored: the check does not fail the copy
    }
}

} // namespace

// No row gives a default-constructed TRastreioOrigem. Database errors are not caught here, so they
// propagate to ValidaCopia's caller.
TRastreioOrigem BuscaRastreioOrigem(double idRastreioOrigem)
{
    pa::Query q(QStringLiteral("Data_Base"));
    q.setSql(kSqlRastreioOrigem);
    q.param(QStringLiteral("id_recepcao_item_rastreado")).setDouble(idRastreioOrigem);
    q.open();
    TRastreioOrigem r;
    if (q.isEmpty())
        return r;
    r.idOrdemRecebimento = q.field(QStringLiteral("id_ordemRecebimento")).asFloat();
    r.idRastreioOrigem = q.field(QStringLiteral("id_recepcao_item_rastreado")).asFloat();
    r.dataRecebimento = q.field(QStringLiteral("data_recepcao")).asDayNumber();
    r.pesoRecepcionado = q.field(QStringLiteral("Recepcionado")).asFloat();
    r.pesoProduzido = q.field(QStringLiteral("Produzido")).asFloat();
    r.saldoProduzir = q.field(QStringLiteral("Saldo")).asFloat();
    r.unidadeMedida = q.field(QStringLiteral("codigo_unidade_medida")).asString();
    return r;
}

// Nothing here sets validouEtq to true, so the caller must enter with it true; otherwise every
// check gated by valido() is skipped. Once falha clears the flag, the gated checks after it are
// skipped, so usually only the first failure is shown. Steps 1 and 10 are not gated and can still
// show their own messages.
void ValidaCopia(TGeraEtiquetaTesteira &t)
{
    TEtiqueta &e = t.etiqueta;
    const QString base = t.dataBaseNameThread;
    // The server time is read once, so the expiry check and the future-days limit compare against
    // the same instant.
    const double agora = DataHoraServidor();

    // Each failure clears the valid flag, stores the message and its font size for display, asks
    // for the error sound, and shows the message right away.
    auto falha = [&t](const QString &msg, int fonte) {
        t.validouEtq = false;
        t.mensagemSincronizada = msg;
        t.tamanhoFonteMsg = fonte;
        t.disparaSomErro = true;
        t.ExibeMensagem();
    };
    auto valido = [&t] { return t.validouEtq; };
    // Every query opens on the thread's own connection name, taken from dataBaseNameThread.
    auto query = [&base](const QString &sql) {
        auto q = std::make_unique<pa::Query>(base);
        q->setSql(sql);
        return q;
    };
    // For a raw-material return, the label count and the return weight stand in for the piece
    // count and the net weight in the comparisons below.
    const bool retorno = e.etiquetaRetornoMateriaPrima;

    // 1. Traceability.
    if (e.validaPcPrdRastreabilidade) {
        try {
            // SqlPecasRestantes supplies the query for the remaining-pieces count, bound to the
            // product code and the order item.
            auto q = query(SqlPecasRestantes());
            q->param(QStringLiteral("CODIGO_PRODUTO")).setText(e.codigoProduto);
            pa::bindNumero(q->param(QStringLiteral("ID_ITEM_TABELA_PCP")), e.idItemTabelaPcp);
            q->open();
            const double r = q->field(QStringLiteral("QUANTIDADE_PC_RESTANTE")).asFloat();
            auto mensagem = [r](qint64 informada) {
                return QStringLiteral("Rastreabilidade Ativada para esta OP!\r\rQuantidade de Peças informada (") +
                       QString::number(informada) +
                       QStringLiteral(") ultrapassou a quantidade restante possível(") + pa::formatNumberPlain(r) +
                       QStringLiteral(") em Relação a Matéria Prima que Entrou na Produção!");
            };
            // For example, 5 pieces remaining with qtdPC 6 fails, and the message shows 6 informed
            // against 5 remaining. A return compares the label count instead.
            if (retorno && r < e.qtdEtiquetas)
                falha(mensagem(e.qtdEtiquetas), 18);
            else if (r < e.qtdPC)
                falha(mensagem(e.qtdPC), 18);
        } catch (...) {
            // A query error fails the copy without a message, a font size or a sound.
            t.validouEtq = false;
        }
    }

    if (e.origemProcessoLinha == QLatin1String("T")) {
        // 2. The line's plant code, the only check of its group for origin "T".
        if (valido() && e.imprimeCodigoFabricaCodBar && e.codigoFabricaCodBar.isEmpty())
            falha(QStringLiteral("É necessário parametrizar o Código de Fábrica no Cadastro de Linhas de Produção! "
                                 "Linha código => ") +
                      pa::formatNumberPlain(double(e.idLinhaProducao)),
                  20);
    } else if (e.operacaoProcessoTela != QLatin1String("RE") && e.operacaoProcessoTela != QLatin1String("RP")) {
        // 3. Order, lot, product, pieces and weights.
        QVariant ordem, lote;
        // The order and the lot are looked up by value. A failed lookup leaves them null, which
        // the checks below then report as not informed.
        try {
            BuscaValor(QStringLiteral("KORVA_PCP.TABELA_PCP"), QStringLiteral("ID_TABELA_PCP"),
                       QStringLiteral("ID_TABELA_PCP"), ordem, e.idTabelaPcp);
        } catch (...) {
            ordem = QVariant();
        }
        try {
            BuscaValor(QStringLiteral("KORVA_PCP.PARAMETRO_LOTE"), QStringLiteral("Numero_Lote"),
                       QStringLiteral("Numero_Lote"), lote, e.numeroLote);
        } catch (...) {
            lote = QVariant();
        }
        if (valido() && pa::nulo(ordem))
            falha(QStringLiteral("Ordem de Produção não informada!\rÉ necessário Informar!"), 24);
        if (valido() && pa::nulo(lote))
            falha(QStringLiteral("Informe o Lote!"), 35);
        if (valido() && e.codigoProduto.trimmed().isEmpty())
            falha(QStringLiteral("Informe o Produto!"), 35);
        // A piece count of zero always fails in this branch, with no switch to turn it off.
        if (valido() && e.qtdPC == 0)
            falha(QStringLiteral("Informe a Quantidade de Peças!"), 35);
        if (valido() && e.validaTara && e.tara < 0)
            falha(QStringLiteral("Tara inválida, não pode ser negativa!"), 30);
        if (valido() && e.validaPeso && e.pesoLiquido == 0)
            falha(QStringLiteral("Peso inválido!\rPeso 0(zerado)!"), 30);
        if (valido() && e.validaQtdMinima && e.qtdPC < e.qtdPcMinima)
            falha(QStringLiteral("Quantidade inferior à quantidade mínima exigida para cada caixa!\r( Mínimo: ") +
                      QString::number(e.qtdPcMinima) + QStringLiteral(" )"),
                  20);
        if (valido() && e.validaQtdMaxima && e.qtdPC > e.qtdPcMaxima)
            falha(QStringLiteral("Quantidade superior à quantidade máxima permitida para cada caixa! ( Máximo: ") +
                      QString::number(e.qtdPcMaxima) + QStringLiteral(" )"),
                  20);
        // The state check runs only while the copy is still valid. A database error shows the
        // error's own text and skips the state tests below.
        if (valido()) {
            QString situacao;
            double produzida = 0;
            bool erro = false;
            try {
                auto q = query(kSqlSituacaoItem);
                pa::bindNumero(q->param(QStringLiteral("id_item_tabela_pcp")), e.idItemTabelaPcp);
                q->param(QStringLiteral("codigo_produto")).setText(e.codigoProduto);
                q->open();
                if (!q->isEmpty()) {
                    situacao = q->field(QStringLiteral("situacao")).asString();
                    produzida = q->field(QStringLiteral("quantidade_produzida")).asFloat();
                }
            } catch (const pa::DbError &ex) {
                erro = true;
                falha(ex.message(), 12);
            } catch (const std::exception &ex) {
                erro = true;
                falha(QString::fromUtf8(ex.what()), 12);
            }
            if (!erro) {
                // The state is tested in this order: 'P' fails as paused, 'C' fails as concluded,
                // and otherwise any manual production greater than zero refuses. No row means
                // empty state and zero produced, which passes.
                if (situacao == QLatin1String("P"))
                    falha(QStringLiteral("Item em Pausa!"), 35);
                else if (situacao == QLatin1String("C"))
                    falha(QStringLiteral("Item já concluído!"), 35);
                else if (produzida > 0)
                    falha(QStringLiteral("Operação não permitida! Já existe lançamento de produção manual para este "
                                         "produto ") +
                              e.codigoProduto + QStringLiteral(" e OP ") + textoNumero(e.idTabelaPcp) +
                              QStringLiteral(" !"),
                          18);
            }
        }
        if (valido() && e.OrdemProducaoGenerica) {
            // The box that takes a generic item past its planned quantity closes it.
            try {
                auto q = query(kSqlProduzidoItem);
                pa::bindNumero(q->param(QStringLiteral("id_tabela_pcp")), e.idTabelaPcp);
                q->param(QStringLiteral("codigo_produto")).setText(e.codigoProduto);
                pa::bindNumero(q->param(QStringLiteral("id_item_tabela_pcp")), e.idItemTabelaPcp);
                q->open();
                // Only an active item, with state 'A', is considered. No lots means no row, so the
                // first box never closes the item.
                if (!q->isEmpty() && q->field(QStringLiteral("situacao")).asString() == QLatin1String("A")) {
                    double total;
                    // Weight units add this box's net weight, or the return weight, to the lots'
                    // total. Unit "U" adds 1, or the label count, to the lot count. For example,
                    // 105 allowed with 104 kg produced plus a 2 kg box gives 106, which concludes
                    // the item.
                    if (e.unidadeMedidaProduto != QLatin1String("U"))
                        total = q->field(QStringLiteral("peso")).asFloat() +
                                (retorno ? e.pesoRetornoMateriaPrima : double(e.pesoLiquido));
                    else
                        total = q->field(QStringLiteral("quantidade")).asFloat() + (retorno ? e.qtdEtiquetas : 1);
                    if (q->field(QStringLiteral("quantidade_produzir")).asFloat() < total) {
                        auto u = query(kSqlConcluiItem);
                        pa::bindNumero(u->param(QStringLiteral("id_item_tabela_pcp")), e.idItemTabelaPcp);
                        u->param(QStringLiteral("sequencial_produto")).setDouble(e.sequencialProduto);
                        u->execSql();
                        // Closing the item fails the copy only for a raw-material return. An
                        // ordinary box still passes and prints.
                        if (retorno)
                            falha(QStringLiteral("Peso do retorno Matéria-Prima, ultrapassou o item programado na OP!"),
                                  35);
                    }
                }
            } catch (...) {
            }
        }
        // The language counts as found only when a row comes back with a non-null description. Any
        // query error also counts as not found.
        if (valido() && e.validaIdiomaProduto) {
            bool achou = false;
            try {
                auto q = query(kSqlIdiomaProduto);
                q->param(QStringLiteral("SEQUENCIAL_PRODUTO")).setDouble(e.sequencialProduto);
                pa::bindNumero(q->param(QStringLiteral("ID_IDIOMA")), e.idIdioma);
                q->open();
                achou = !q->isEmpty() && !q->field(0).isNull();
            } catch (...) {
                achou = false;
            }
            if (!achou)
                falha(QStringLiteral("Idioma não cadastrado para o produto selecionado!"), 20);
        }
        // Both bounds are allowed: a net weight exactly at the minimum or the maximum passes.
        if (valido() && e.validaPesoMinimoMaximo && (e.pesoLiquido > e.pesoMaximo || e.pesoLiquido < e.pesoMinimo))
            falha(QStringLiteral("Peso inválido!\rDeve estar entre ") +
                      pa::formatFloat(QStringLiteral("0.000 Kg"), double(e.pesoMinimo)) + QStringLiteral(" e ") +
                      pa::formatFloat(QStringLiteral("0.000 Kg"), double(e.pesoMaximo)),
                  23);
    }

    // 4. Production date against the stock's future days.
    if (valido() && e.validarDataValidade) {
        // The limit is now plus the future days, compared by date only. With 0 days, a production
        // date of tomorrow fails. When no row comes back or an error occurs, the check is skipped.
        try {
            auto q = query(kSqlDiasFuturos);
            q->param(QStringLiteral("codigo_produto")).setText(e.codigoProduto);
            q->open();
            if (!q->isEmpty()) {
                const double d = q->field(QStringLiteral("dias_futuros_estoque")).asFloat();
                const QDate limite = pa::fromDayNumber(agora + d).date();
                if (limite < pa::fromDayNumber(e.dataProducao).date())
                    falha(QStringLiteral("Data de Produção(") + dataCurta(e.dataProducao) +
                              QStringLiteral(") inválida!!") + QStringLiteral("\r") +
                              QStringLiteral("A maior data possível setada nos parâmetros de Materiais (parâmetro "
                                             "\"Dias Futuro Estoque\") é ") +
                              pa::formatDateShort(limite) + QStringLiteral(".") + QStringLiteral("\r") +
                              QStringLiteral("Altere o parâmetro ou modifique a data de produção na Ordem de Produção."),
                          20);
            }
        } catch (...) {
        }
    }

    // 5. Expiry date: a request without one fails too.
    if (valido() && e.dataValidade < agora)
        falha(QStringLiteral("Data de Validade(") + dataCurta(e.dataValidade) + QStringLiteral(") inválida!!"), 20);

    // The order-started and yield-parameter checks below apply only when yield is on and the
    // line's origin is "D".
    const bool rendimentoDesossa = e.utilizaRendimento && e.origemProcessoLinha == QLatin1String("D");
    const QString naoIniciada = QStringLiteral("Ordem de Produção não Iniciada pelo Controle de Produção!");

    // 6. The order started by production control.
    if (valido() && rendimentoDesossa && e.operacaoProcessoTela != QLatin1String("RE") && !ordemIniciada(t))
        falha(naoIniciada, 25);

    // 7. The product's yield parameter.
    if (valido() && rendimentoDesossa && e.producao == 1) {
        // The yield parameter is checked only when e.producao is 1. A query error skips the check.
        try {
            auto q = query(kSqlParametroRendimento);
            q->param(QStringLiteral("sequencial_produto")).setDouble(e.sequencialProduto);
            q->open();
            if (q->isEmpty())
                falha(QStringLiteral("Rendimento ativado!!!\rProduto ") + e.codigoProduto.trimmed() +
                          QStringLiteral(" não possui \"parâmetro de rendimento\" cadastrado.") + QStringLiteral("\r") +
                          QStringLiteral("Processo abortado!"),
                      25);
        } catch (...) {
        }
    }

    // 8. The traced receipt's balance; a database error here ends the run.
    if (valido() && !pa::nulo(e.idRastreioOrigem)) {
        const double id = e.idRastreioOrigem.toDouble();
        const TRastreioOrigem b = BuscaRastreioOrigem(id);
        // The balance is checked only for receipts measured in kilograms, in any letter case. For
        // example, a balance of 50 with a 52 kg box fails, and so does a return of 52 against 50.
        const bool insuficiente =
            b.unidadeMedida.toUpper() == QLatin1String("KG") &&
            (retorno ? b.saldoProduzir < e.pesoRetornoMateriaPrima : double(e.pesoLiquido) > b.saldoProduzir);
        if (insuficiente)
            falha(QStringLiteral("Atenção! Saldo a produzir insuficiente! Quantidade recepcionada: ") +
                      pa::formatFloat(QStringLiteral("#####0.00"), b.pesoRecepcionado) +
                      QStringLiteral(" Kg, Quantidade Produzida ") +
                      pa::formatFloat(QStringLiteral("#####0.00"), b.pesoProduzido) +
                      QStringLiteral(" Kg. Ordem de Recebimento ") + pa::formatNumberPlain(b.idOrdemRecebimento) +
                      QStringLiteral(" de ") + dataCurta(b.dataRecebimento) + QStringLiteral(" ID. Rastreio: ") +
                      pa::formatNumberPlain(id),
                  18);
    }

    // 9. A raw-material return needs the order started.
    if (valido() && retorno && !ordemIniciada(t))
        falha(naoIniciada, 25);

    // 10. The return balance, checked even after an earlier failure.
    if (retorno) {
        // The return balance is checked even after an earlier failure. Only the first row, the
        // production run with the largest balance, is compared. A balance of 10 against a 12.5
        // return asks for 2.500 Kg more. Query errors are ignored.
        try {
            auto q = query(kSqlSaldoRetorno);
            pa::bindNumero(q->param(QStringLiteral("ID_TABELA_PCP")), e.idTabelaPcp);
            q->param(QStringLiteral("SEQUENCIAL_PRODUTO")).setDouble(e.sequencialProduto);
            q->open();
            if (!q->isEmpty()) {
                const double saldo = q->field(QStringLiteral("SALDO_RETORNO")).asFloat();
                if (saldo - e.pesoRetornoMateriaPrima < 0)
                    falha(QStringLiteral("Atenção! Não há saldo para realizar o Retorno de Estoque. Para esta operação "
                                         "é necessário que exista ao menos ") +
                              pa::formatFloat(QStringLiteral("#,##0.000"), e.pesoRetornoMateriaPrima - saldo) +
                              QStringLiteral("Kg lançados na Entrada da Produção !"),
                          25);
            }
        } catch (...) {
        }
    }
}
