/*
 * Defines the texts of the two scale queries declared in the header. Both take the company code
 * and the station name as the named parameters CODIGO_EMPRESA and NOME_ESTACAO, which whoever runs
 * them must bind.
 */
#include "peripherals/sql_perifericos.h"

namespace sqlperifericos {

// The derived table numbers the station's distinct connections from 0. A connection's key is its
// port, or, when the port is null, its address with ":" and the TCP port appended; the TCP port
// part is left out when it is null. The outer query keeps only items with padrao = 1 and gets each
// item's INDICE by matching that same key expression, so both copies of the expression must stay
// identical. For example, items on COM1 and COM2 get INDICE 0 and 1.
const QString Q_Balanca = QStringLiteral(
    "select pb.descricao_balanca\n"
    "     , b.id_balanca\n"
    "     , pb.id_parametro_balanca_item\n"
    "     , pb.porta\n"
    "     , pb.id_parametro_balanca\n"
    "     , tmp.indice\n"
    "     , pb.padrao\n"
    "     , p.codigo_empresa\n"
    "     , b.nome_modelo_balanca\n"
    "  from korva_pcp.parametro_balanca_item pb\n"
    "     , korva_pcp.balanca b\n"
    "     , korva_pcp.parametro_balanca p\n"
    "     , (select row_number() over (order by x.porta, x.ip_porta, x.ip) - 1 indice\n"
    "             , x.chave\n"
    "          from (select distinct pbi.porta\n"
    "                     , pbi.ip_porta\n"
    "                     , pbi.ip\n"
    "                     , coalesce(pbi.porta, pbi.ip || coalesce(':' || pbi.ip_porta, '')) chave\n"
    "                  from korva_pcp.parametro_balanca_item pbi\n"
    "                     , korva_pcp.parametro_balanca pp\n"
    "                 where pbi.id_parametro_balanca = pp.id_parametro_balanca\n"
    "                   and pp.codigo_empresa = :CODIGO_EMPRESA\n"
    "                   and pp.estacao = :NOME_ESTACAO) x) tmp\n"
    " where pb.id_balanca = b.id_balanca\n"
    "   and pb.padrao = 1\n"
    "   and pb.id_parametro_balanca = p.id_parametro_balanca\n"
    "   and p.codigo_empresa = :CODIGO_EMPRESA\n"
    "   and p.estacao = :NOME_ESTACAO\n"
    "   and coalesce(pb.porta, pb.ip || coalesce(':' || pb.ip_porta, '')) = tmp.chave\n"
    " order by pb.padrao desc");

// Grouping by porta lists a port shared by several items once, carrying its smallest item id.
// row_number then numbers the grouped rows, so the ports COM1 and COM3 give 0 and 1. Items with a
// null porta form one group of their own.
const QString Q_ListaBalanca = QStringLiteral(
    "select row_number() over (order by pbi.porta) - 1 indice\n"
    "     , pbi.porta\n"
    "     , min(pbi.id_parametro_balanca_item) id_parametro_balanca_item\n"
    "  from korva_pcp.parametro_balanca_item pbi\n"
    "  join korva_pcp.parametro_balanca pb\n"
    "    on pb.id_parametro_balanca = pbi.id_parametro_balanca\n"
    " where pb.codigo_empresa = :CODIGO_EMPRESA\n"
    "   and pb.estacao = :NOME_ESTACAO\n"
    " group by pbi.porta\n"
    " order by pbi.porta");

} // namespace sqlperifericos
