#include "labels/pecas_restantes.h"

namespace {

// With F the item's traceability factor (pieces of the product per head of raw material):
//   heads x F - (pieces of the product + round(pieces of the group x F, 2) + pieces of the composition)
// over the box entries of the item's order, rounded to 2 decimals.
// - Group: boxes of the other products of the group, each counted in its own pieces per head (its
//   item's factor; 1 when it has none, the quantity itself when that factor is 0). A box without an
//   item consumed raw material all the same.
// - Heads: every deboning weighing of the order on a deboning line (those of the group's raw material
//   and the others), plus the carcasses weighed for the item on a slaughter line, slaughtered for the
//   order's company on its programming day, whose classification the destination counts: the item's
//   sales order destination, or, for an item without a sales order, each domestic destination.
const QString kSql = QStringLiteral(
    "select /*PRG# 8214*/\n"
    "       round(x.cabecas * x.fator - (x.pecas_produto + round(x.pecas_grupo * x.fator, 2) + x.pecas_composicao), 2)\n"
    "       QUANTIDADE_PC_RESTANTE\n"
    "  from (select i.fator_rastreabilidade_desossa fator,\n"
    "               coalesce((select sum(l.quantidade)\n"
    "                           from korva_pcp.lote_entrada l\n"
    "                          where l.id_tabela_pcp = i.id_tabela_pcp\n"
    "                            and l.sequencial_produto = p.sequencial_produto), 0) pecas_produto,\n"
    "               coalesce((select sum(case when coalesce(it.fator_rastreabilidade_desossa, 1) = 0 then l.quantidade\n"
    "                                         else l.quantidade / coalesce(it.fator_rastreabilidade_desossa, 1) end)\n"
    "                           from korva_pcp.lote_entrada l\n"
    "                           join korva_ven.produto pr on pr.sequencial_produto = l.sequencial_produto\n"
    "                           left join korva_pcp.item_tabela_pcp it on it.id_item_tabela_pcp = l.id_item_tabela_pcp\n"
    "                          where l.id_tabela_pcp = i.id_tabela_pcp\n"
    "                            and pr.id_grupo = p.id_grupo\n"
    "                            and pr.codigo_produto <> p.codigo_produto), 0) pecas_grupo,\n"
    "               coalesce((select max(c.quantidade)\n"
    "                           from (select sum(l.quantidade) quantidade\n"
    "                                   from korva_pcp.lote_entrada l\n"
    "                                   join korva_ven.produto pr on pr.sequencial_produto = l.sequencial_produto\n"
    "                                  where l.id_tabela_pcp = i.id_tabela_pcp\n"
    "                                    and pr.id_grupo in (select fc.id_grupo_composicao\n"
    "                                                          from korva_pcp.familia_composicao_produto fc\n"
    "                                                         where fc.sequencial_produto = p.sequencial_produto)\n"
    "                                  group by l.sequencial_produto) c), 0)\n"
    "             + coalesce((select sum(l.quantidade)\n"
    "                           from korva_pcp.lote_entrada l\n"
    "                          where l.id_tabela_pcp = i.id_tabela_pcp\n"
    "                            and l.sequencial_produto in (select fc.sequencial_produto_composicao\n"
    "                                                           from korva_pcp.familia_composicao_produto fc\n"
    "                                                          where fc.id_grupo = p.id_grupo)), 0) pecas_composicao,\n"
    "               (select count(1)\n"
    "                  from korva_pec.pesagem_desossa pd\n"
    "                  join korva_pcp.ordem_producao op on op.id_ordem_producao = pd.id_ordem_producao\n"
    "                  join korva_pcp.linha_producao lp on lp.id_linha_producao = op.id_linha_producao\n"
    "                 where op.id_tabela_pcp = i.id_tabela_pcp\n"
    "                   and lp.tipo_processo = 'D')\n"
    "             + (select count(1)\n"
    "                  from korva_pec.carcaca_pesagem cp\n"
    "                  join korva_pec.lote_abate la on la.id_lote_abate = cp.id_lote_abate\n"
    "                  join korva_pec.ordem_compra_gado oc on oc.id_ordem_compra_gado = la.id_ordem_compra_gado\n"
    "                  join korva_pec.registro_abate ra on ra.id_registro_abate = cp.id_registro_abate\n"
    "                  join korva_pcp.linha_producao lp on lp.id_linha_producao = cp.id_linha_producao\n"
    "                  join korva_pec.destino_abate da\n"
    "                    on (i.id_ordem_venda is null and da.mercado_interno = 1 and da.tipo_destino = 'D')\n"
    "                    or da.id_destino_abate = (select ov.id_destino_abate from korva_ven.ordem_venda ov\n"
    "                                               where ov.id_ordem_venda = i.id_ordem_venda)\n"
    "                 where cp.id_item_tabela_pcp = i.id_item_tabela_pcp\n"
    "                   and lp.tipo_processo = 'M'\n"
    "                   and oc.codigo_empresa = t.codigo_empresa\n"
    "                   and date_trunc('day', oc.data_abate) = date_trunc('day', t.data_programacao)\n"
    "                   and ((da.modelo_rastreabilidade = 'N' and ra.resultado_classificacao in ('EX', 'NR'))\n"
    "                     or (da.modelo_rastreabilidade in ('S', 'B') and ra.resultado_classificacao = 'EX'))) cabecas\n"
    "          from korva_ven.produto p\n"
    "          join korva_pcp.item_tabela_pcp i on i.sequencial_produto = p.sequencial_produto\n"
    "          join korva_pcp.tabela_pcp t on t.id_tabela_pcp = i.id_tabela_pcp\n"
    "         where i.id_item_tabela_pcp = :ID_ITEM_TABELA_PCP\n"
    "           and p.codigo_produto = :CODIGO_PRODUTO) x");

} // namespace

const QString &SqlPecasRestantes() { return kSql; }
