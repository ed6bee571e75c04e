/*
 * Holds the SQL of automated-line production: choosing the line and the company parameters,
 * finding an order and item for a product, reading product details and tare, recording the box
 * entry, and checking a box's pre-label, item state and destination. The window's named queries
 * get their texts through textoQuery, a lookup from lower-cased names to these texts and to those
 * of the lot, remaining-pieces and peripheral modules. nomesQuerysThread gives a fixed list of
 * query names. Several order and quantity queries are assembled from macros, so that their
 * variants share the same filters and differ only in the parts passed in.
 */
#include "production/sql_producao.h"

#include "labels/pecas_restantes.h"
#include "production/sql_lote_separacao.h"

#include "peripherals/sql_perifericos.h"

#include <QHash>

namespace sqlproducao {

// The lines the user may run: active automated lines of a permitted company assigned to the user,
// plus the pseudo-line "TODAS" (line 0) that shows every line's records.
const QString Q_Empresa = QStringLiteral(R"SQL(select /*PRG# 4902*/
       cast(0 as bigint) id_linha_producao,
       1 codigo_empresa,
       cast('TODAS' as varchar) descricao,
       cast(null as varchar) fornecedor_esteira_automat,
       1 imprime_etiqueta_erro,
       cast(null as integer) codigo_almoxarifado_producao,
       1 utiliza_esteira_automatizada,
       cast(null as bigint) id_layout_pre_etq_produto,
       cast(null as integer) layout_pre_etq_quantidade,
       cast(null as varchar) tipo_processo,
       cast(null as varchar) codigo_fabrica,
       cast(null as integer) desativar_controle_pc_produz,
       cast(null as integer) permite_selecionar_op,
       cast(null as integer) lote_abate_etiqueta_op_destino,
       cast(null as integer) informar_qtde_pecas,
       cast(null as integer) possui_etapas_producao,
       cast(null as integer) localiza_op_said_prod_codbarra,
       cast(null as integer) identifica_produto_produzir,
       cast(null as integer) permite_alt_dt_impres_sd_prd,
       cast(null as bigint) id_layout_etq_entrada_desossa,
       cast(null as bigint) id_layout_pre_etq_erro,
       7000 timeout_pesagem,
       cast(null as varchar) host_automatizacao,
       cast(null as integer) port_automatizacao
union
select lp.id_linha_producao,
       lp.codigo_empresa,
       lp.descricao,
       lp.fornecedor_esteira_automat,
       lp.imprime_etiqueta_erro,
       lp.codigo_almoxarifado_producao,
       lp.utiliza_esteira_automatizada,
       lp.id_layout_pre_etq_produto,
       lp.layout_pre_etq_quantidade,
       lp.tipo_processo,
       lp.codigo_fabrica,
       lp.desativar_controle_pc_produz,
       lp.permite_selecionar_op,
       lp.lote_abate_etiqueta_op_destino,
       lp.informar_qtde_pecas,
       lp.possui_etapas_producao,
       lp.localiza_op_said_prod_codbarra,
       lp.identifica_produto_produzir,
       lp.permite_alt_dt_impres_sd_prd,
       lp.id_layout_etq_entrada_desossa,
       lp.id_layout_pre_etq_erro,
       lp.timeout_pesagem,
       lp.host_automatizacao,
       lp.port_automatizacao
  from korva_pcp.linha_producao lp
  join korva_fis.empresa e on e.codigo_empresa = lp.codigo_empresa
  join korva_pcp.usuario_linha_producao ulp on ulp.id_linha_producao = lp.id_linha_producao
 where e.codigo_empresa in (select ep.codigo_empresa from korva.empresas_permitidas ep)
   and lp.ativa = 1
   and lp.utiliza_esteira_automatizada = 1
   and ulp.usuario = trim(current_user)
 order by descricao)SQL");

// Parameters of company :codigo_empresa. The start of the production day and the server's time,
// which in PostgreSQL is the start of the transaction, both come back as 'HH24:MI' text, so they
// are compared as text or parsed. habilitado_ue is 0 when the other parameter table has no row for
// the company. The joins to the label-number parameters and to the company are inner, so a company
// that lacks either one returns no row.
const QString Q_Parametros = QStringLiteral(R"SQL(select /*PRG# 4902*/
       p.producao,
       p.reprocessamento,
       p.reclassificacao,
       p.miudos,
       p.desossa,
       to_char(p.hora_inicio_dia, 'HH24:MI') hora_inicio_dia,
       to_char(localtimestamp(0), 'HH24:MI') hora_transacao,
       p.atualiza_tara_embalagem,
       p.informar_layout_reprocesso,
       p.impressao_automatica_producao,
       p.impressao_automatica_miudos,
       p.impressao_automatica_tendal,
       p.sql_carne_com_osso,
       p.utiliza_estocagem_producao,
       p.utiliza_estocagem_miudos,
       p.tipo_mov_industrializado,
       p.tara_carretilha,
       p.tara_gancheira,
       p.desmontar_pallet_ler_etq_exp,
       coalesce((select pp.habilitado_ue from korva_pec.parametros pp
                  where pp.codigo_empresa = p.codigo_empresa), 0) habilitado_ue,
       p.imprime_lote_abate_testeira,
       p.utiliza_controle_paradas,
       p.id_motivo_estorno,
       pne.imprime_empresa,
       e.sif
  from korva_pcp.parametros p
  join korva_pcp.parametro_numero_etiqueta pne on pne.codigo_empresa = p.codigo_empresa
  join korva_fis.empresa e on e.codigo_empresa = p.codigo_empresa
 where p.codigo_empresa = :codigo_empresa)SQL");

// Only processes of the line whose output weighing is manual ('M'), in their sequence order. The
// descriptions map 'A' to "Automática" and anything else, null included, to "Manual".
// possui_processo_irmao counts the line's processes with the same agrupar, the row included: it is
// at least 1 when agrupar is set and 0 when it is null, because null never equals null.
const QString Q_Processo = QStringLiteral(
    "select lpp.id_linha_producao_processo, lpp.id_linha_producao, lpp.id_processo, p.descricao_processo,\n"
    "       lpp.sequencia, lpp.pesagem_entrada,\n"
    "       case lpp.pesagem_entrada when 'A' then 'Automática' else 'Manual' end descricao_entrada,\n"
    "       case lpp.pesagem_saida when 'A' then 'Automática' else 'Manual' end descricao_saida,\n"
    "       lpp.pesagem_saida, lpp.agrupar, lpp.imprimir_etiqueta, lpp.codigo_almoxarifado,\n"
    "       (select count(1) from korva_pcp.linha_producao_processo x\n"
    "         where x.id_linha_producao = lpp.id_linha_producao and x.agrupar = lpp.agrupar) possui_processo_irmao\n"
    "  from korva_pcp.processo p\n"
    "  join korva_pcp.linha_producao_processo lpp on lpp.id_processo = p.id_processo\n"
    " where lpp.id_linha_producao = :id_linha_producao\n"
    "   and lpp.pesagem_saida = 'M'\n"
    " order by lpp.sequencia");

// The user test sits in the join, so only lines assigned to the current user remain. The supplier
// test means only automated lines of that one supplier are returned, ordered by line id.
const QString Q_ValidaTodasLinhasAplipack = QStringLiteral(
    "select l.id_linha_producao, l.codigo_empresa, l.descricao, l.timeout_pesagem,\n"
    "       l.host_automatizacao, l.port_automatizacao\n"
    "  from korva_pcp.linha_producao l\n"
    "  join korva_fis.empresa e on e.codigo_empresa = l.codigo_empresa\n"
    "  join korva_pcp.usuario_linha_producao u on u.id_linha_producao = l.id_linha_producao\n"
    "                                         and u.usuario = trim(current_user)\n"
    " where e.codigo_empresa in (select ep.codigo_empresa from korva.empresas_permitidas ep)\n"
    "   and l.ativa = 1\n"
    "   and l.utiliza_esteira_automatizada = 1\n"
    "   and l.fornecedor_esteira_automat = 'Aplipack'\n"
    " order by l.id_linha_producao");

// At most one expected row per company and station. When the station has no scale parameters the
// result is empty.
const QString Q_ParametrosPLC = QStringLiteral(
    "select /*PRG# 4902*/\n"
    "       pb.plc_comunicacao,\n"
    "       pb.plc_tag_server,\n"
    "       pb.plc_tag_identificador,\n"
    "       pb.plc_tag_read_item1,\n"
    "       pb.plc_tag_write_item1\n"
    "  from korva_pcp.parametro_balanca pb\n"
    " where pb.codigo_empresa = :codigo_empresa\n"
    "   and pb.estacao = :estacao");

// The line-user table only has to name the user (it is not tied to the line, as the host does it).
const QString Q_LinhaProducao = QStringLiteral(
    "select /*PRG# 4902*/ l.id_linha_producao, l.codigo_empresa, l.descricao, l.codigo_almoxarifado_producao,\n"
    "       l.fornecedor_esteira_automat, l.utiliza_esteira_automatizada, l.id_layout_pre_etq_produto,\n"
    "       l.id_layout_pre_etq_quantidade, l.tipo_processo, l.codigo_fabrica, l.desativar_controle_pc_produz,\n"
    "       l.permite_selecionar_op, l.lote_abate_etiqueta_op_destino, l.informar_qtde_pecas,\n"
    "       l.possui_etapas_producao, l.localiza_op_said_prod_codbarra, l.identifica_produto_produzir,\n"
    "       l.permite_alt_dt_impres_sd_prd, l.id_layout_etq_entrada_desossa, l.id_layout_pre_etq_erro,\n"
    "       l.imprime_etiqueta_erro, l.timeout_pesagem, l.host_automatizacao, l.port_automatizacao\n"
    "  from korva_pcp.linha_producao l, korva_fis.empresa e\n"
    " where l.codigo_empresa = e.codigo_empresa\n"
    "   and e.codigo_empresa in (select ep.codigo_empresa from korva.empresas_permitidas ep)\n"
    "   and l.ativa = 1\n"
    "   and l.utiliza_esteira_automatizada = 1\n"
    "   and exists (select 1 from korva_pcp.usuario_linha_producao u where u.usuario = trim(current_user))\n"
    "   and l.id_linha_producao = :id_linha_producao");

// Production-control condition of an order, by the company parameter.
#define PA_CONTROLE(sit)                                                                                   \
    "   and (coalesce(p.utiliza_controle_producao, 0) = 0\n"                                              \
    "        or (p.utiliza_controle_producao = 1\n"                                                       \
    "            and pkg_historico_horas_tabela_pcp.situacao_tabela_pcp(t.id_tabela_pcp) = 'Iniciada'\n"  \
    "            and pkg_historico_horas_tabela_pcp.situacao_historico(t.id_tabela_pcp) " sit "))\n"

// Shared filters of both branches of Q_OrdemProducaoDefault, which expect the aliases t, i and pr.
// A :codigo_produto of '0' matches every product. An :id_processo of 0 matches every item, and any
// other value excludes items without a process, because coalesce turns their null process into 0.
// Only items in state 'A' of orders in state 'A' pass.
#define PA_COMUNS_OP                                                                                       \
    " where i.id_tabela_pcp = t.id_tabela_pcp\n"                                                          \
    "   and i.sequencial_produto = pr.sequencial_produto\n"                                               \
    "   and pr.codigo_produto = case when :codigo_produto = '0' then pr.codigo_produto\n"                 \
    "                                else :codigo_produto end\n"                                          \
    "   and i.situacao = 'A' and i.situacao not in ('C', 'P')\n"                                          \
    "   and t.situacao = 'A'\n"                                                                           \
    "   and t.id_linha_producao = :id_linha_producao\n"                                                   \
    "   and (:id_processo = 0 or coalesce(i.id_processo, 0) = :id_processo)\n"

// The first branch takes the order named in the company's parameters (history 'S'). The second
// takes the orders scheduled for :data on the line, with the company taken from the line (history
// 'A' or 'S'). union all keeps duplicates, so the parameters' order may appear twice when it is
// also scheduled that day. The id is text with nine digits, so 123 becomes '000000123'. generica
// is 1 when the order has no scheduling date. Rows come by order priority and then item priority;
// equal priorities have no fixed order.
const QString Q_OrdemProducaoDefault = QStringLiteral(
    "select /*PRG# 4902*/ x.id_tabela_pcp, x.id_item_tabela_pcp, x.generica, x.id_linha_producao, x.data_etiqueta\n"
    "  from (\n"
    "select to_char(t.id_tabela_pcp, 'FM000000000') id_tabela_pcp, i.id_item_tabela_pcp,\n"
    "       case when t.data_programacao is null then 1 else 0 end generica,\n"
    "       t.id_linha_producao, i.data_etiqueta, t.prioridade, i.prioridade_producao\n"
    "  from korva_pcp.tabela_pcp t, korva_pcp.item_tabela_pcp i, korva_ven.produto pr, korva_pcp.parametros p\n"
    PA_COMUNS_OP
    "   and p.codigo_empresa = :codigo_empresa\n"
    "   and p.id_tabela_pcp = t.id_tabela_pcp\n"
    PA_CONTROLE("= 'S'")
    "union all\n"
    "select to_char(t.id_tabela_pcp, 'FM000000000') id_tabela_pcp, i.id_item_tabela_pcp,\n"
    "       case when t.data_programacao is null then 1 else 0 end generica,\n"
    "       t.id_linha_producao, i.data_etiqueta, t.prioridade, i.prioridade_producao\n"
    "  from korva_pcp.tabela_pcp t, korva_pcp.item_tabela_pcp i, korva_ven.produto pr, korva_pcp.parametros p,\n"
    "       korva_pcp.linha_producao lp\n"
    PA_COMUNS_OP
    "   and lp.id_linha_producao = t.id_linha_producao\n"
    "   and p.codigo_empresa = lp.codigo_empresa\n"
    "   and t.data_programacao = :data\n"
    PA_CONTROLE("in ('A', 'S')")
    ") x\n"
    " order by x.prioridade, x.prioridade_producao");

// Open items of the product on the line, filtered by the process rule and by the shift function,
// whose null result counts as visible. parametros is a left join, so when the line's company has
// no parameters row, the control condition sees a null flag, coalesces it to 0 and passes. data is
// the item's label date cut to the day, or today when the item has none, and it is the third sort
// key after order and item priority.
const QString Q_Prioridade_OP = QStringLiteral(
    "select /*PRG# 4902*/ to_char(t.id_tabela_pcp, 'FM000000000') id_tabela_pcp, t.prioridade,\n"
    "       date_trunc('day', coalesce(i.data_etiqueta, localtimestamp(0))) data,\n"
    "       i.id_item_tabela_pcp,\n"
    "       case when t.data_programacao is null then 1 else 0 end generica,\n"
    "       i.data_etiqueta, t.descricao\n"
    "  from korva_pcp.tabela_pcp t\n"
    "  join korva_pcp.linha_producao lp on lp.id_linha_producao = t.id_linha_producao\n"
    "  join korva_pcp.item_tabela_pcp i on i.id_tabela_pcp = t.id_tabela_pcp\n"
    "  join korva_ven.produto pr on pr.sequencial_produto = i.sequencial_produto\n"
    "  left join korva_pcp.parametros p on p.codigo_empresa = lp.codigo_empresa\n"
    " where i.situacao = 'A'\n"
    "   and t.situacao = 'A'\n"
    "   and pr.codigo_produto = :codigo_produto\n"
    "   and t.id_linha_producao = :id_linha_producao\n"
    "   and (:id_processo = 0 or coalesce(i.id_processo, 0) = :id_processo)\n"
    "   and coalesce(pkg_linha_producao.visualizaopturno(t.id_tabela_pcp, :id_linha_producao, 'I'), 1) = 1\n"
    PA_CONTROLE("in ('A', 'S')")
    " order by t.prioridade, i.prioridade_producao, date_trunc('day', coalesce(i.data_etiqueta, localtimestamp(0)))");

// The orders of key list 9 with the selectable item of the product: only the first one by order and
// item priority when the line does not let the operator choose. The list is read first, as an array of
// keys, so that only its orders are looked up (by their keys) and asked about their shift.
const QString Q_OrdemProducao = QStringLiteral(
    "select /*PRG# 4902*/ t.id_tabela_pcp, t.id_tabela_pcp || ' - ' || t.descricao descricao, t.operacao,\n"
    "       it.id_item_tabela_pcp, it.situacao, it.codigo_produto, it.prioridade_producao, it.id_tabela_pcp,\n"
    "       it.codigo_almoxarifado, it.imprime_etiqueta_pallet, it.id_layout_etiqueta_pallet,\n"
    "       it.quantidade_produzida_pallet, it.unidade_produzida_pallet, it.enderecar_automaticamente,\n"
    "       it.id_endereco_almoxarifado, it.pallet_distinto, it.exige_etiqueta_interna\n"
    "  from korva_pcp.tabela_pcp t\n"
    "  left join (\n"
    "       select x.* from (\n"
    "         select i.id_item_tabela_pcp, i.situacao, pr.codigo_produto, i.prioridade_producao, i.id_tabela_pcp,\n"
    "                m.codigo_almoxarifado, i.imprime_etiqueta_pallet, i.id_layout_etiqueta_pallet,\n"
    "                i.quantidade_produzida_pallet,\n"
    "                case when i.unidade_produzida_pallet = 'C' then 'Cx' else 'Kg' end unidade_produzida_pallet,\n"
    "                coalesce(i.enderecar_automaticamente, 0) enderecar_automaticamente,\n"
    "                i.id_endereco_almoxarifado, i.pallet_distinto, da.exige_etiqueta_interna,\n"
    "                lp.permite_selecionar_op,\n"
    "                row_number() over (order by t2.prioridade, i.prioridade_producao, i.id_item_tabela_pcp) rn\n"
    "           from korva_pcp.item_tabela_pcp i\n"
    "           join korva_pcp.tabela_pcp t2 on t2.id_tabela_pcp = i.id_tabela_pcp\n"
    "           join korva_ven.produto pr on pr.sequencial_produto = i.sequencial_produto\n"
    "           left join korva_mat.material m on m.codigo_material = pr.codigo_material\n"
    "           left join korva_pcp.linha_producao lp on lp.id_linha_producao = t2.id_linha_producao\n"
    "           left join korva_ven.ordem_venda ov on ov.id_ordem_venda = coalesce(t2.id_ordem_venda, i.id_ordem_venda)\n"
    "           left join korva_pec.destino_abate da on da.id_destino_abate = ov.id_destino_abate\n"
    "          where i.id_tabela_pcp = any (array (select cast(coalesce(c.numero, c.caracter::numeric) as bigint)\n"
    "                                                from korva.clausula_in c where c.chave = 9))\n"
    "            and pr.codigo_produto = :codigo_produto\n"
    "            and coalesce(i.situacao, 'A') <> 'C'\n"
    "       ) x\n"
    "        where (x.rn = 1 and coalesce(x.permite_selecionar_op, 0) = 0) or x.permite_selecionar_op = 1\n"
    "  ) it on it.id_tabela_pcp = t.id_tabela_pcp\n"
    " where t.id_tabela_pcp = any (array (select cast(coalesce(c.numero, c.caracter::numeric) as bigint)\n"
    "                                     from korva.clausula_in c where c.chave = 9))\n"
    "   and coalesce(pkg_linha_producao.visualizaopturno(t.id_tabela_pcp, t.id_linha_producao, 'I'), 1) = 1\n"
    " order by t.prioridade, it.id_item_tabela_pcp is null, it.prioridade_producao");

// The item subquery is a left join, so the product still comes back, with null order columns, when
// :id_item_tabela_pcp and :ordem_producao do not match. Its origin then falls back to the product
// line's origin. quantidade_produzir adds the tolerance: 1000 with 5 gives 1050. data_validade
// counts the validity days from the label date (calcula_validade_sobre 'E' or null) or from the
// slaughter date. limite_peso with a gross weight of 20: origin 'T' gives 2; with an item, the
// item's minimum weight; with a variation of 25 it gives 15; with none of these it gives 6.
const QString Q_DetalhesProduto = QStringLiteral(
    "select distinct /*PRG# 4902*/\n"
    "       p.sequencial_produto, p.codigo_produto, p.descricao, p.codigo_barra, p.id_embalagem,\n"
    "       p.permite_peso_padrao, p.tipo_peso_padrao,\n"
    "       coalesce(p.quantidade_embalagem, 0) quantidade_embalagem,\n"
    "       coalesce(p.embalagem_individual, 0) embalagem_individual,\n"
    "       coalesce(p.embalagem_coletiva, 0) embalagem_coletiva, p.especie_volume,\n"
    "       coalesce(p.peso_liquido, 0) peso_liquido, coalesce(p.peso_bruto, 0) peso_bruto,\n"
    "       p.tipo_classificacao, p.utiliza_gancheira, p.tara_gancheira, p.tara_carretilha,\n"
    "       p.valida_producao_peso_padrao, p.variacao_peso_padrao_minimo, p.variacao_peso_padrao_maximo,\n"
    "       m.id_layout_exp, l.origem, le.ativo,\n"
    "       op.id_tabela_pcp, op.id_item_tabela_pcp, op.id_ordem_venda, op.data_producao, op.operacao,\n"
    "       coalesce(op.qtd_minima_pecas, 0) qtd_minima_pecas, coalesce(op.qtd_maxima_pecas, 0) qtd_maxima_pecas,\n"
    "       op.quantidade_produzir + op.quantidade_produzir * coalesce(op.tolerancia, 0) / 100 quantidade_produzir,\n"
    "       coalesce(op.dias_validade, p.dias_validade) dias_validade,\n"
    "       coalesce(op.tipo_unidade_medida, 'U') tipo_unidade_medida,\n"
    "       coalesce(op.limite_minimo_peso, 0) limite_minimo_peso,\n"
    "       coalesce(op.limite_maximo_peso, 0) limite_maximo_peso,\n"
    "       op.numero_lote, op.operacao_lote, op.id_parametro_lote,\n"
    "       coalesce(op.tara_ordem_producao, 0) tara_ordem_producao,\n"
    "       coalesce(op.id_idioma, le.id_idioma) id_idioma, op.data_etiqueta,\n"
    "       coalesce(op.imprime_validade, 1) imprime_validade, op.tara_embalagem tara_embalagem_ordem,\n"
    "       op.data_abate, op.dias_congelamento, op.sexo, coalesce(op.lote_abate_etiqueta, 0) lote_abate_etiqueta,\n"
    "       case when coalesce(p.calcula_validade_sobre, 'E') = 'E'\n"
    "            then op.data_etiqueta + coalesce(op.dias_validade, p.dias_validade) * interval '1 day'\n"
    "            else op.data_abate + coalesce(op.dias_validade, p.dias_validade) * interval '1 day'\n"
    "       end data_validade,\n"
    "       case when coalesce(p.peso_bruto, 0) = 0 then 0\n"
    "            when l.origem = 'T' then p.peso_bruto - p.peso_bruto * 0.9\n"
    "            when op.id_item_tabela_pcp is not null then op.limite_minimo_peso\n"
    "            when p.percentual_variacao_embalagem is not null\n"
    "                 then p.peso_bruto - p.peso_bruto * p.percentual_variacao_embalagem / 100\n"
    "            else p.peso_bruto - p.peso_bruto * 0.7\n"
    "       end limite_peso,\n"
    "       case when op.operacao = 'P' and (p.exige_etiqueta_interna = 1 or op.exige_etiqueta_interna_destino = 1)\n"
    "            then 1 else 0 end exige_etiqueta_interna\n"
    "  from korva_ven.produto p\n"
    "  join korva_ven.linha l on l.sequencial_linha = p.sequencial_linha\n"
    "  join korva_mat.material m on m.codigo_material = p.codigo_material\n"
    "  left join korva_ven.layout_exp le on le.id_layout_exp = m.id_layout_exp\n"
    "  left join (\n"
    "       select i.sequencial_produto, i.id_tabela_pcp, i.id_item_tabela_pcp,\n"
    "              coalesce(t.id_ordem_venda, i.id_ordem_venda) id_ordem_venda, i.data_producao, t.operacao,\n"
    "              i.qtd_minima_pecas, i.qtd_maxima_pecas, i.quantidade_produzir, i.tolerancia, i.dias_validade,\n"
    "              i.tipo_unidade_medida, i.limite_minimo_peso, i.limite_maximo_peso, pl.numero_lote,\n"
    "              pl.operacao_lote, i.id_parametro_lote, i.tara_ordem_producao, i.id_idioma, i.data_etiqueta,\n"
    "              i.imprime_validade, i.tara_embalagem, i.data_abate, i.dias_congelamento, i.sexo,\n"
    "              t.lote_abate_etiqueta, t.origem, da.exige_etiqueta_interna exige_etiqueta_interna_destino\n"
    "         from korva_pcp.item_tabela_pcp i\n"
    "         left join korva_pcp.tabela_pcp t on t.id_tabela_pcp = i.id_tabela_pcp\n"
    "         left join korva_pcp.parametro_lote pl on pl.id_parametro_lote = i.id_parametro_lote\n"
    "         left join korva_ven.ordem_venda ov on ov.id_ordem_venda = coalesce(t.id_ordem_venda, i.id_ordem_venda)\n"
    "         left join korva_pec.destino_abate da on da.id_destino_abate = ov.id_destino_abate\n"
    "        where i.id_item_tabela_pcp = :id_item_tabela_pcp\n"
    "          and i.id_tabela_pcp = :ordem_producao\n"
    "  ) op on op.sequencial_produto = p.sequencial_produto\n"
    " where p.codigo_produto = :codigo_produto\n"
    "   and coalesce(op.origem, l.origem) = :origem");

// The item join also requires the item to be of this product, or its columns are null.
// peso_embalagem is the item's order tare when it is not zero, otherwise the packaging's weight,
// otherwise 0. tara_embalagem is the item's own packaging tare when it is set, otherwise the gross
// weight that korva_ven.peso_bruto_produto gives for :p_qtd_pc pieces minus peso_embalagem. For
// example, if the function gives 2.0 and the packaging weighs 0.5, the result is 1.5. tara_total
// calls the same function with an order tare of 0.
const QString Q_Tara = QStringLiteral(
    "select /*PRG# 4902*/\n"
    "       coalesce(emb.utiliza_embalagem_plastica, 0) utiliza_embalagem_plastica,\n"
    "       coalesce(emb.peso_embalagem_plastica, 0) peso_embalagem_plastica,\n"
    "       coalesce(case when coalesce(i.tara_ordem_producao, 0) <> 0 then i.tara_ordem_producao\n"
    "                     else emb.peso end, 0) peso_embalagem,\n"
    "       coalesce(p.quantidade_embalagem, 0) quantidade_embalagem,\n"
    "       coalesce(p.embalagem_individual, 0) embalagem_individual,\n"
    "       coalesce(p.embalagem_coletiva, 0) embalagem_coletiva,\n"
    "       coalesce(i.tara_embalagem, 0) + coalesce(i.tara_ordem_producao, 0) tara_embalagem_prg,\n"
    "       coalesce(i.tara_embalagem,\n"
    "                korva_ven.peso_bruto_produto(p.sequencial_produto, 0, :p_qtd_pc, 1, coalesce(i.tara_ordem_producao, 0))\n"
    "                - coalesce(case when coalesce(i.tara_ordem_producao, 0) <> 0 then i.tara_ordem_producao\n"
    "                                else emb.peso end, 0)) tara_embalagem,\n"
    "       korva_ven.peso_bruto_produto(p.sequencial_produto, 0, :p_qtd_pc, 1, 0) tara_total\n"
    "  from korva_ven.produto p\n"
    "  left join korva_ven.embalagem emb on emb.id_embalagem = p.id_embalagem\n"
    "  left join korva_pcp.item_tabela_pcp i on i.sequencial_produto = p.sequencial_produto\n"
    "                                       and i.id_item_tabela_pcp = :id_item_tabela_pcp\n"
    " where p.codigo_produto = :codigo_produto");

// The box entry takes its key from the sequence as it is inserted and returns it, for the station
// record that follows in the same transaction.
const QString Q_InsereLoteEntrada = QStringLiteral(
    "insert into korva_pcp.lote_entrada\n"
    "  (id_lote_entrada, numero_caixa, data_producao, sequencial_produto, peso, tipo_movimento,\n"
    "   especie_movimento, data_validade, quantidade, tipo_embalagem, tara_total, estorno, segunda_via,\n"
    "   reprocessamento, reimpressao, producao, liberado, codigo_almoxarifado, tara_embalagem, tara_caixa,\n"
    "   data_etiqueta, usuario_criacao, id_idioma, data_impressa, sexo, origem, nome_terminal, id_tabela_pcp,\n"
    "   id_item_tabela_pcp, id_parametro_lote, id_linha_producao, codigo_sif, utiliza_processo_producao,\n"
    "   peso_recipiente, qtde_vara, tara_total_vara, id_ordem_venda, data_abate, peso_padrao_real, id_processo)\n"
    "values\n"
    "  (nextval('korva_pcp.sq_lote_entrada'), :numero_caixa, :data_producao, :sequencial_produto, :peso, :tipo_movimento,\n"
    "   :especie_movimento, :data_validade, :quantidade, '1', :tara_total, 0, 0,\n"
    "   :reprocessamento, :reimpressao, 1, 0, :codigo_almoxarifado, :tara_embalagem, :tara_caixa,\n"
    "   :data_etiqueta, current_user, :id_idioma, :data_impressa, :sexo, :origem, :nome_terminal, :id_tabela_pcp,\n"
    "   :id_item_tabela_pcp, :id_parametro_lote, :id_linha_producao, :codigo_sif, 0,\n"
    "   0, 0, 0, :id_ordem_venda, :data_abate, :peso_padrao_real, :id_processo)\n"
    "returning id_lote_entrada");

// The box's pre-label in one round trip: whether a box entry was recorded on it already, the
// pre-label with its line (null columns when it does not exist or its line does not), and the
// server's time, which is the box's.
const QString PreEtiquetaDaCaixa = QStringLiteral(
    " select exists (select 1 from korva_pcp.producao_automatica a"
    "                 where a.id_pre_etiqueta = x.id and a.id_lote_entrada is not null) utilizada,"
    "        pe.id_pre_etiqueta, pe.id_linha_producao, pe.amostra, pe.data_coleta_amostra, pe.codigo_empresa,"
    "        localtimestamp(0) agora_servidor"
    "   from (select cast(:id_pre_etiqueta as bigint) id) x"
    "   left join (select pe.id_pre_etiqueta, pe.id_linha_producao, pe.amostra, pe.data_coleta_amostra, l.codigo_empresa"
    "                from korva_pcp.pre_Etiqueta pe"
    "                join korva_pcp.linha_producao l on l.id_linha_producao = pe.id_linha_producao) pe"
    "          on pe.id_pre_etiqueta = x.id");

// Unlike PreEtiquetaDaCaixa, the join to the line is inner and there is no outer row, so an
// unknown pre-label, or one whose line is missing, gives an empty result instead of a row of
// nulls.
const QString PreEtiquetaLinha = QStringLiteral(
    " select pe.id_pre_etiqueta, pe.id_linha_producao, pe.amostra, pe.data_coleta_amostra, l.codigo_empresa"
    "   from korva_pcp.pre_Etiqueta pe"
    "   join korva_pcp.linha_producao l on l.id_linha_producao = pe.id_linha_producao"
    "  where pe.id_pre_etiqueta = :id_pre_etiqueta");

// Looked up by the alphanumeric id instead of the numeric key. It returns no company, and no row
// when nothing matches.
const QString PreEtiquetaPorAlfa = QStringLiteral(
    " select pe.id_pre_etiqueta"
    "      , pe.id_linha_producao"
    "      , pe.amostra"
    "      , pe.data_coleta_amostra"
    "   from korva_pcp.pre_Etiqueta pe"
    " where  pe.id_alfa    = :vIdAlfanumerico");

// validaEPesa binds here the number read from the ten characters that start at offset 9 of a
// 25-character reading. It turns an empty result into ERROR_0004 and otherwise takes the line from
// the first row.
const QString PreEtiquetaPorId = QStringLiteral(
    " select pe.id_pre_etiqueta"
    "      , pe.id_linha_producao"
    "      , pe.amostra"
    "      , pe.data_coleta_amostra"
    "   from korva_pcp.pre_Etiqueta pe"
    " where  pe.id_pre_etiqueta    = :id_pre_etiqueta");

// One row when the box entry exists, none otherwise, so callers test for emptiness rather than
// read a value.
const QString LoteEntradaExiste =
    QStringLiteral("select 1 from korva_pcp.lote_entrada where id_lote_entrada = :id_lote_entrada");

// A pre-label is taken as its lot's sample once: after that it is refused until its collection.
const QString AmostraRegistrada = QStringLiteral(
    "select 1 from korva_pcp.producao_automatica"
    " where id_pre_etiqueta = :id_pre_etiqueta and mensagem_erro like 'ERROR_0020%'");

// The inner join to the product means an item whose product row is missing gives no row, just like
// an unknown item.
const QString SituacaoItem = QStringLiteral(
    "select i.situacao, i.quantidade_produzida, i.id_processo"
    "  from korva_pcp.item_tabela_pcp i"
    "  join korva_ven.produto p on p.sequencial_produto = i.sequencial_produto"
    " where i.id_item_tabela_pcp = :id_item_tabela_pcp");

// limit 1 with the id order makes the answer the domestic-market destination of type 'D' with the
// lowest id. It is empty when no destination qualifies.
const QString DestinoPadrao = QStringLiteral(
    "select da.utiliza_controle_peca from korva_pec.destino_abate da"
    " where da.mercado_interno = 1 and da.tipo_destino = 'D'"
    " order by da.id_destino_abate limit 1");

// The join is inner, so an unknown sales order, or one without a destination, gives no row.
const QString DestinoOrdemVenda = QStringLiteral(
    "select da.utiliza_controle_peca from korva_pec.destino_abate da"
    "  join korva_ven.ordem_venda ov on ov.id_destino_abate = da.id_destino_abate"
    " where ov.id_ordem_venda = :ID_ORDEM_VENDA");

// Builds the produced-against-planned query of one item and product, where expr aggregates over
// the item's box entries with producao = 1. The planned quantity is coalesced to 0. When the item
// is not of :codigo_produto the query returns no row.
#define PA_QTD_PRODUZIDA(expr)                                                                              \
    "select (select " expr " from korva_pcp.lote_entrada l"                                                  \
    "         where l.id_item_tabela_pcp = i.id_item_tabela_pcp and l.producao = 1) quantidade_produzida,"      \
    "       coalesce(i.quantidade_produzir, 0) quantidade_produzir"                                           \
    "  from korva_pcp.item_tabela_pcp i"                                                                     \
    "  join korva_ven.produto p on p.sequencial_produto = i.sequencial_produto"                              \
    " where i.id_item_tabela_pcp = :id_item_tabela_pcp"                                                      \
    "   and p.codigo_produto = :codigo_produto"

// Counts the boxes: an item without entries yet gives 0.
const QString QuantidadeProduzidaUnidades = QStringLiteral(PA_QTD_PRODUZIDA("count(1)"));
// Adds the box weights: sum over no entries is null, not 0, so the first box of an item sees a
// null produced quantity.
const QString QuantidadeProduzidaPeso = QStringLiteral(PA_QTD_PRODUZIDA("sum(l.peso)"));

// Both the item and its product must match, so a wrong product changes nothing. State 'C' takes
// the item out of searches that require 'A' (PA_COMUNS_OP) or reject 'C' (Q_OrdemProducao).
const QString ConcluiItem = QStringLiteral(
    "update korva_pcp.item_tabela_pcp set situacao = 'C'"
    " where id_item_tabela_pcp = :id_item_tabela_pcp"
    "   and sequencial_produto = :sequencial_produto");

// The list is a function-local static: it is built on the first call and the returned reference
// stays valid for the rest of the program.
const QStringList &nomesQuerysThread()
{
    // Q_Aux, Q_Layout_Ordem and Q_Layout are in this list but have no entry in textoQuery, so
    // asking textoQuery for them returns an empty text.
    static const QStringList nomes = {
        QStringLiteral("Q_Balanca"),           QStringLiteral("Q_ListaBalanca"),
        QStringLiteral("Q_DetalhesProduto"),   QStringLiteral("Q_OrdemProducao"),
        QStringLiteral("Q_Prioridade_OP"),     QStringLiteral("Q_OrdemProducaoDefault"),
        QStringLiteral("Q_InsereLoteEntrada"), QStringLiteral("Q_Tara"),
        QStringLiteral("Q_Aux"),               QStringLiteral("Q_Layout_Ordem"),
        QStringLiteral("Q_Layout"),
        QStringLiteral("Q_LinhaProducao"),     QStringLiteral("Q_ValidarEtiqueta"),
        QStringLiteral("Q_DestinoOP"),         QStringLiteral("Q_LoteSeparacao"),
        QStringLiteral("Q_PreEtiquetaQtdAmostra"), QStringLiteral("Q_InsereLoteSeparacao"),
        QStringLiteral("Q_PreEtiqueta"),       QStringLiteral("Q_AlteraPreEtiqueta"),
        QStringLiteral("Q_BuscaOPAtiva"),
    };
    return nomes;
}

// Matches names without regard to case: the keys are stored in lower case and the name is lowered
// before the lookup, so "Q_Empresa" finds "q_empresa". An unknown name returns an empty QString,
// which is QHash::value's default.
QString textoQuery(const QString &nome)
{
    // The table is built once, on the first call. It is the moment when SqlPecasRestantes() is
    // called for q_validaretiqueta and the texts of the other modules are copied in; later calls
    // reuse the same table.
    static const QHash<QString, QString> textos = {
        {QStringLiteral("q_empresa"), Q_Empresa},
        {QStringLiteral("q_parametros"), Q_Parametros},
        {QStringLiteral("q_processo"), Q_Processo},
        {QStringLiteral("q_validatodaslinhasaplipack"), Q_ValidaTodasLinhasAplipack},
        {QStringLiteral("q_linhaproducao"), Q_LinhaProducao},
        {QStringLiteral("q_ordemproducaodefault"), Q_OrdemProducaoDefault},
        {QStringLiteral("q_prioridade_op"), Q_Prioridade_OP},
        {QStringLiteral("q_ordemproducao"), Q_OrdemProducao},
        {QStringLiteral("q_detalhesproduto"), Q_DetalhesProduto},
        {QStringLiteral("q_tara"), Q_Tara},
        {QStringLiteral("q_validaretiqueta"), SqlPecasRestantes()},
        {QStringLiteral("q_insereloteentrada"), Q_InsereLoteEntrada},
        {QStringLiteral("q_destinoop"), sqllote::Q_DestinoOP},
        {QStringLiteral("q_loteseparacao"), sqllote::Q_LoteSeparacao},
        {QStringLiteral("q_preetiquetaqtdamostra"), sqllote::Q_PreEtiquetaQtdAmostra},
        {QStringLiteral("q_preetiqueta"), sqllote::Q_PreEtiqueta},
        {QStringLiteral("q_buscaopativa"), sqllote::Q_BuscaOPAtiva},
        {QStringLiteral("q_insereloteseparacao"), sqllote::Q_InsereLoteSeparacao},
        {QStringLiteral("q_alterapreetiqueta"), sqllote::Q_AlteraPreEtiqueta},
        {QStringLiteral("q_balanca"), sqlperifericos::Q_Balanca},
        {QStringLiteral("q_listabalanca"), sqlperifericos::Q_ListaBalanca},
    };
    return textos.value(nome.toLower());
}

} // namespace sqlproducao
