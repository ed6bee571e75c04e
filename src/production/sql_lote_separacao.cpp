/*
 * Holds the SQL that places weighed boxes (pre-labels) into separation lots, counts a lot's
 * samples and finds the orders of a product that are still open for a line and destination. The
 * read statements join pre-labels, lots, products, order items, sales orders and destinations; the
 * write statements insert a lot, rewrite a pre-label with its weighing and lot, and add each box's
 * weight to its lot. The two advisory-lock statements only protect what runs after them in the
 * same transaction: the search for a product's current lot on a date, and the choice of a date's
 * next lot sequence. A shared macro computes the planned quantity in kilograms for two queries and
 * is undefined at the end of the file.
 */
#include "production/sql_lote_separacao.h"

namespace sqllote {

// The planned quantity in kilograms: items counted in other units than 'P' (weight) are converted
// with the product's net weight.
#define PA_QUANTIDADE_KG                                                                                   \
    "       case when coalesce(it.tipo_unidade_medida, 'U') = 'P' then coalesce(it.quantidade_produzir, 0)\n" \
    "            else coalesce(it.quantidade_produzir, 0) * coalesce(pr.peso_liquido, 0) end quantidade_produzir"

const QString Q_DestinoOP = QStringLiteral(
    "select /*PRG# 4902*/ d.id_destino_abate, d.sigla, d.id_familia, d.utiliza_separacao_lote,\n"
    "       d.qtde_maxima_kg_lote, d.formatacao_lote, d.tempo_parada_lote, d.coleta_primeira_caixa_lote,\n"
    "       d.coleta_ultima_caixa_lote, d.coleta_aleatoria_caixa_lote, d.qtde_caixa_coleta_lote,\n"
    "       d.utiliza_coleta_lote, d.controle_lote_por_op,\n"
    PA_QUANTIDADE_KG "\n"
    "  from korva_pec.destino_abate d, korva_ven.ordem_venda ov, korva_pcp.item_tabela_pcp it,\n"
    "       korva_pcp.tabela_pcp t, korva_ven.produto pr\n"
    " where ov.id_destino_abate = d.id_destino_abate\n"
    "   and it.id_ordem_venda = ov.id_ordem_venda\n"
    "   and it.sequencial_produto = pr.sequencial_produto\n"
    "   and it.id_tabela_pcp = t.id_tabela_pcp\n"
    "   and t.id_tabela_pcp = :id_tabela_pcp\n"
    "   and pr.sequencial_produto = :sequencial_produto\n"
    " order by it.prioridade_producao, it.id_item_tabela_pcp");

// The two branches exclude each other through :id_lote_separacao. With 0, the first branch returns
// the lot with the highest id for the date and product (the highest id, not the highest
// sequencia_lote), and the second only matches a lot whose id is 0. With any other value, the
// first branch is switched off by ":id_lote_separacao = 0" and the second returns that lot. The
// result is empty when the product has no lot on the date.
const QString Q_LoteSeparacao = QStringLiteral(
    "select /*PRG# 4902*/ l.*\n"
    "  from korva_pcp.lote_separacao l\n"
    " where l.id_lote_separacao = (select max(x.id_lote_separacao) from korva_pcp.lote_separacao x\n"
    "                               where x.data_lote = :data_producao\n"
    "                                 and x.sequencial_produto = :sequencial_produto)\n"
    "   and :id_lote_separacao = 0\n"
    "union\n"
    "select l.*\n"
    "  from korva_pcp.lote_separacao l\n"
    " where l.id_lote_separacao = :id_lote_separacao");

// count() skips nulls and the filter keeps only 'S', so the result is the number of pre-labels of
// the lot marked as samples. It is always one row, with 0 for a lot without samples or for an
// unknown lot.
const QString Q_PreEtiquetaQtdAmostra = QStringLiteral(
    "select count(p.amostra) qtd_amostras\n"
    "  from korva_pcp.pre_etiqueta p\n"
    " where p.amostra = 'S'\n"
    "   and p.id_lote_separacao = :id_lote_separacao");

// The production date is matched on the lot's date, not on the pre-labels' creation day: boxes made
// after midnight for the previous production day (hora_inicio_dia), or for an item with a production
// date of its own, belong to that day's lot and must find it.
const QString Q_PreEtiqueta = QStringLiteral(
    "select /*PRG# 4902*/ p.*,\n"
    "       l.data_lote,\n"
    "       a.total_peso_liquido,\n"
    "       a.ultima_sequencia,\n"
    "       case when p.amostra = 'S' then 'Pesagem Selecionada para Amostra' end descricao_amostra,\n"
    "       a.total_amostra_automatica,\n"
    "       pkg_lote_separacao.etiqueta_lote(l.data_lote, pr.codigo_produto, l.sequencia_lote,\n"
    "                                        d.formatacao_lote) etiqueta_lote,\n"
    "       d.qtde_maxima_kg_lote,\n"
    "       d.qtde_caixa_coleta_lote,\n"
    "       pr.codigo_produto,\n"
    "       pr.descricao descricao_produto,\n"
    "       to_char(p.data_criacao, 'HH24:MI:SS') hora_criacao,\n"
    "       lpad(pr.codigo_produto, 9, '0') || lpad(p.id_pre_etiqueta::text, 10, '0') etiqueta,\n"
    "       round(a.total_peso_liquido / nullif(a.quantidade, 0), 2) media_peso_liquido\n"
    "  from korva_pcp.pre_etiqueta p\n"
    "  join korva_pcp.lote_separacao l on l.id_lote_separacao = p.id_lote_separacao\n"
    "  join korva_ven.produto pr on pr.sequencial_produto = l.sequencial_produto\n"
    "  cross join lateral (\n"
    "       select coalesce(sum(x.peso_liquido), 0) total_peso_liquido,\n"
    "              max(x.sequencia_etiqueta) ultima_sequencia,\n"
    "              coalesce(sum(x.amostra_automatica), 0) total_amostra_automatica,\n"
    "              count(1) quantidade\n"
    "         from korva_pcp.pre_etiqueta x\n"
    "        where x.id_lote_separacao = p.id_lote_separacao) a\n"
    "  left join lateral (\n"
    "       select da.formatacao_lote, da.qtde_maxima_kg_lote, da.qtde_caixa_coleta_lote\n"
    "         from korva_pcp.item_tabela_pcp it\n"
    "         join korva_ven.ordem_venda ov on ov.id_ordem_venda = it.id_ordem_venda\n"
    "         join korva_pec.destino_abate da on da.id_destino_abate = ov.id_destino_abate\n"
    "        where it.id_tabela_pcp = p.id_tabela_pcp\n"
    "          and it.sequencial_produto = l.sequencial_produto\n"
    "        order by it.prioridade_producao, it.id_item_tabela_pcp\n"
    "        limit 1) d on true\n"
    " where (:SEQUENCIAL_PRODUTO = 0 or l.sequencial_produto = :SEQUENCIAL_PRODUTO)\n"
    "   and (:ID_PRE_ETIQUETA = 0 or p.id_pre_etiqueta = :ID_PRE_ETIQUETA)\n"
    "   and (:ID_TABELA_PCP = 0 or p.id_tabela_pcp = :ID_TABELA_PCP)\n"
    "   and l.data_lote = :DATA_PRODUCAO\n"
    " order by l.sequencia_lote desc, p.sequencia_etiqueta desc nulls last, p.data_criacao desc nulls last,\n"
    "          p.id_pre_etiqueta desc");

// Ordered by priority so that the order reported as unfinished is always the same one.
const QString Q_BuscaOPAtiva = QStringLiteral(
    "select /*PRG# 4902*/ x.*, coalesce(x.qtde_maxima_kg_lote, 0) - x.peso_liquido restante\n"
    "  from (\n"
    "select t.id_tabela_pcp, t.id_tabela_pcp || ' - ' || t.descricao op, t.descricao, t.prioridade,\n"
    "       t.data_fechamento, t.usuario_fechamento, t.data_encerramento, t.usuario_encerramento,\n"
    "       t.situacao situacao_op,\n"
    PA_QUANTIDADE_KG ",\n"
    "       it.quantidade_produzir programado_op,\n"
    "       d.qtde_maxima_kg_lote,\n"
    "       coalesce((select sum(pe.peso_liquido)\n"
    "                   from korva_pcp.pre_etiqueta pe\n"
    "                   join korva_pcp.lote_separacao ls on ls.id_lote_separacao = pe.id_lote_separacao\n"
    "                  where pe.id_tabela_pcp = t.id_tabela_pcp\n"
    "                    and ls.sequencial_produto = it.sequencial_produto), 0) peso_liquido,\n"
    "       row_number() over (partition by t.id_tabela_pcp order by it.prioridade_producao, it.id_item_tabela_pcp) rn\n"
    "  from korva_pcp.tabela_pcp t\n"
    "  join korva_pcp.item_tabela_pcp it on it.id_tabela_pcp = t.id_tabela_pcp\n"
    "  join korva_ven.produto pr on pr.sequencial_produto = it.sequencial_produto\n"
    "  join korva_ven.ordem_venda ov on ov.id_ordem_venda = it.id_ordem_venda\n"
    "  join korva_pec.destino_abate d on d.id_destino_abate = ov.id_destino_abate\n"
    " where d.id_destino_abate = :id_destino_abate\n"
    "   and t.id_linha_producao = :id_linha_producao\n"
    "   and it.sequencial_produto = :sequencial_produto\n"
    "   and t.data_programacao = :DATA_PRODUCAO\n"
    "   and not exists (select 1\n"
    "                     from korva_pcp.pre_etiqueta pe\n"
    "                     join korva_pcp.lote_separacao ls on ls.id_lote_separacao = pe.id_lote_separacao\n"
    "                    where pe.id_tabela_pcp = t.id_tabela_pcp\n"
    "                      and ls.sequencial_produto = it.sequencial_produto\n"
    "                      and pe.ultima_etiqueta_lote = 1)\n"
    "  ) x\n"
    " where x.rn = 1\n"
    " order by x.prioridade, x.id_tabela_pcp");

// The key and sequencia_lote are both parameters and no sequence is read here, so the caller
// supplies both. MaiorSequenciaLote returns a date's highest sequence, from which the next one can
// be taken while TravaSequenciaLote is held.
const QString Q_InsereLoteSeparacao = QStringLiteral(
    "insert into korva_pcp.lote_separacao\n"
    "  (id_lote_separacao, codigo_empresa, data_lote, sequencial_produto, sequencia_lote, peso_limite_lote,\n"
    "   peso_produzido, total_amostras, situacao)\n"
    "values\n"
    "  (:id_lote_separacao, :codigo_empresa, :data_lote, :sequencial_produto, :sequencia_lote, :peso_limite_lote,\n"
    "   :peso_produzido, :total_amostras, :situacao)");

// Every listed column is set from its parameter, so a value that has to stay as it is must be
// bound again from the current row. An id with no pre-label updates nothing and raises no error.
const QString Q_AlteraPreEtiqueta = QStringLiteral(
    "update korva_pcp.pre_etiqueta\n"
    "   set peso_liquido           = :peso_liquido\n"
    "     , tara                   = :tara\n"
    "     , pecas                  = :pecas\n"
    "     , id_lote_separacao      = :id_lote_separacao\n"
    "     , data_criacao           = :data_criacao\n"
    "     , sequencia_etiqueta     = :sequencia_etiqueta\n"
    "     , amostra                = :amostra\n"
    "     , amostra_automatica     = :amostra_automatica\n"
    "     , user_separacao_amostra = :user_separacao_amostra\n"
    "     , data_separacao_amostra = :data_separacao_amostra\n"
    "     , ultima_etiqueta_lote   = :ultima_etiqueta_lote\n"
    "     , id_tabela_pcp          = :id_tabela_pcp\n"
    " where id_pre_etiqueta = :id_pre_etiqueta");

// Advisory locks need nothing of the host's schema (no unique key on the lot sequence, which a host
// database may lack). Both end with the transaction.
const QString TravaLotesProduto = QStringLiteral(
    " select pg_advisory_xact_lock(hashtext('korva_pcp.lote_separacao'),"
    "        hashtext(cast(:sequencial_produto as text) || '|' || coalesce(to_char(:data_producao, 'YYYYMMDD'), '')))");

// The key holds only the date, not the product, so lots of different products on the same day wait
// for each other. That matches MaiorSequenciaLote, which reads the highest sequence over all
// products of a date. A null :data_lote hashes the empty text, so every null-date call shares one
// lock.
const QString TravaSequenciaLote = QStringLiteral(
    " select pg_advisory_xact_lock(hashtext('korva_pcp.lote_separacao.sequencia_lote'),"
    "        hashtext(coalesce(to_char(:data_lote, 'YYYYMMDD'), '')))");

// The weight is added by the statement, so the lot's total never rests on a value read earlier.
const QString AtualizaLoteSeparacao = QStringLiteral(
    " UPDATE KORVA_PCP.LOTE_SEPARACAO "
    "    SET PESO_PRODUZIDO = COALESCE(PESO_PRODUZIDO, 0) + CAST(:PESO_CAIXA AS NUMERIC)"
    "      , SITUACAO       = :SITUACAO"
    "  WHERE ID_LOTE_SEPARACAO = :ID_LOTE_SEPARACAO ");

// Changes only the state to 'F' and leaves the produced weight alone. An unknown id updates no
// row.
const QString FechaLoteSeparacao = QStringLiteral(
    " UPDATE KORVA_PCP.LOTE_SEPARACAO SET SITUACAO = 'F'"
    "  WHERE ID_LOTE_SEPARACAO = :ID_LOTE_SEPARACAO ");

// Taken over every product of the date. It always returns one row, with a null sequence when the
// date has no lot yet (the first lot of a day), so a caller has to treat null as "none" before
// adding 1.
const QString MaiorSequenciaLote = QStringLiteral(
    " select max(l.sequencia_lote) sequencia_lote from korva_pcp.lote_separacao l where l.data_lote = :data_lote");

#undef PA_QUANTIDADE_KG

} // namespace sqllote
