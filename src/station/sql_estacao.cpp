#include "station/sql_estacao.h"

namespace sqlestacao {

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

const QString Q_ValidaTodasLinhasAplipack = QStringLiteral(R"SQL(select /*PRG# 4902*/
       lp.id_linha_producao,
       lp.codigo_empresa,
       lp.descricao,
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
   and lp.fornecedor_esteira_automat = 'Aplipack')SQL");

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

// The station's scale, reader and printer parameters: the peripheral loader's statement without its
// choice of one scale item and without the weighing-sequence columns.
const QString Q_ParametrosProducao = QStringLiteral(R"SQL(select /*PRG# 4902*/
       coalesce(pbi.armazena_buffer, p.armazena_buffer) armazena_buffer,
       coalesce(pbi.bits_dados, p.bits_dados) bits_dados,
       coalesce(pbi.bits_parada, p.bits_parada) bits_parada,
       coalesce(pbi.bits_segundos, p.bits_segundos) bits_segundos,
       coalesce(pbi.caracter_estab, p.caracter_estab) caracter_estab,
       coalesce(pbi.caracter_zerada, p.caracter_zerada) caracter_zerada,
       coalesce(pbi.controle_fluxo, p.controle_fluxo) controle_fluxo,
       coalesce(pbi.fim_string, p.fim_string) fim_string,
       coalesce(pbi.inicio_string, p.inicio_string) inicio_string,
       coalesce(pbi.intervalo_peso, p.intervalo_peso) intervalo_peso,
       coalesce(pbi.mascara_string_peso, p.mascara_string_peso) mascara_string_peso,
       coalesce(pbi.numero_decimais, p.numero_decimais) numero_decimais,
       coalesce(pbi.paridade, p.paridade) paridade,
       coalesce(pbi.porta, p.porta) porta,
       coalesce(pbi.posicoes_estab, p.posicoes_estab) posicoes_estab,
       coalesce(pbi.posicoes_peso, p.posicoes_peso) posicoes_peso,
       coalesce(pbi.quantidade_verificacao_peso, p.quantidade_verificacao_peso) quantidade_verificacao_peso,
       coalesce(pbi.sleep, p.sleep) sleep,
       coalesce(pbi.tamanho_string, p.tamanho_string) tamanho_string,
       coalesce(pbi.utiliza_estabilizacao_balanca, p.utiliza_estabilizacao_balanca) utiliza_estabilizacao_balanca,
       coalesce(pbi.variacao_verificacao_peso, p.variacao_verificacao_peso) variacao_verificacao_peso,
       coalesce(pbi.casas_decimais_arredonda_peso, p.casas_decimais_arredonda_peso) casas_decimais_arredonda_peso,
       coalesce(b.nome_modelo_balanca, p.balanca) nome_modelo_balanca,
       coalesce(b.rotina, 'G') rotina,
       coalesce(pbi.tamanho_buffer, 0) tamanho_buffer,
       pbi.comando_leitura_balanca,
       pbi.protocolo_captura_peso,
       pbi.comunicacao,
       pbi.id_parametro_balanca_item,
       pbi.detectar_porta_serial,
       pbi.ip,
       pbi.ip_porta,
       p.utiliza_estabilizacao_balancao,
       p.trocar_prod_balanca_zerada,
       p.terminal_sem_porta_serial,
       p.terminal_dif,
       p.porta_leitor,
       p.tipo_leitor,
       p.string_inicio_leitor,
       p.string_fim_leitor,
       p.bits_segundos_leitor,
       p.bits_dados_leitor,
       p.bits_parada_leitor,
       p.paridade_leitor,
       p.controle_fluxo_leitor,
       p.enviar_feedback_leitor_serial,
       p.ativa_leitor_2,
       p.porta_leitor_2,
       p.tipo_leitor_2,
       p.string_inicio_leitor_2,
       p.string_fim_leitor_2,
       p.bits_segundos_leitor_2,
       p.bits_dados_leitor_2,
       p.bits_parada_leitor_2,
       p.paridade_leitor_2,
       p.controle_fluxo_leitor_2,
       p.env_feedback_leitor_serial_2,
       p.tamanho_string_leitor_2,
       p.utiliza_leitor_ph,
       p.porta_leitor_ph,
       p.tipo_leitor_ph,
       p.bits_segundos_leitor_ph,
       p.bits_dados_leitor_ph,
       p.bits_parada_leitor_ph,
       p.paridade_leitor_ph,
       p.controle_fluxo_leitor_ph,
       p.string_inicio_leitor_ph,
       p.string_fim_leitor_ph,
       p.tamanho_medicao_ph,
       p.posicao_inicio_medicao_ph,
       p.numero_decimais_medicao_ph,
       p.tamanho_string_leitor_ph,
       p.equip_clas_utiliza,
       p.equip_clas_confirmacao_auto,
       p.equip_clas_carc_ini_str,
       p.equip_clas_carc_fim_str,
       p.equip_clas_porta,
       p.equip_clas_bits_segundos,
       p.equip_clas_bits_dados,
       p.equip_clas_bits_parada,
       p.equip_clas_paridade,
       p.equip_clas_controle_fluxo,
       p.equip_clas_inicio_toucinho,
       p.equip_clas_tamanho_toucinho,
       p.equip_clas_inicio_lombo,
       p.equip_clas_tamanho_lombo,
       p.equip_clas_inicio_pcm,
       p.equip_clas_tamanho_pcm,
       p.porta_impressora_1,
       p.porta_impressora_2,
       p.usa_spool_impressao_etiqueta,
       p.utiliza_rfid,
       p.id_parametro_balanca
  from korva_pcp.parametro_balanca p
  left join korva_pcp.parametro_balanca_item pbi on pbi.id_parametro_balanca = p.id_parametro_balanca
  left join korva_pcp.balanca b on b.id_balanca = pbi.id_balanca
 where p.estacao = :nome_estacao
   and p.codigo_empresa = :codigo_empresa)SQL");

const QString Q_ParametrosPLC = QStringLiteral(R"SQL(select /*PRG# 4902*/
       pb.plc_comunicacao,
       pb.plc_tag_server,
       pb.plc_tag_identificador,
       pb.plc_tag_read_item1,
       pb.plc_tag_write_item1
  from korva_pcp.parametro_balanca pb
 where pb.codigo_empresa = :codigo_empresa
   and pb.estacao = :estacao)SQL");

const QString Q_Processo = QStringLiteral(R"SQL(select /*PRG# 4902*/
       lpp.id_linha_producao_processo,
       lpp.id_linha_producao,
       lpp.id_processo,
       p.descricao_processo,
       lpp.sequencia,
       lpp.pesagem_entrada,
       case when lpp.pesagem_entrada = 'A' then 'Automática' else 'Manual' end descricao_entrada,
       case when lpp.pesagem_saida = 'A' then 'Automática' else 'Manual' end descricao_saida,
       lpp.pesagem_saida,
       lpp.agrupar,
       lpp.imprimir_etiqueta,
       lpp.codigo_almoxarifado,
       (select count(*) from korva_pcp.linha_producao_processo irmao
         where irmao.id_linha_producao = lpp.id_linha_producao
           and irmao.agrupar = lpp.agrupar) possui_processo_irmao
  from korva_pcp.processo p
  join korva_pcp.linha_producao_processo lpp on lpp.id_processo = p.id_processo
 where lpp.id_linha_producao = :id_linha_producao
   and lpp.pesagem_saida = 'M'
 order by lpp.sequencia)SQL");

// The day's station records, newest first: those of a pre-label with the product and, when the box
// was recorded, its entry; and those without pre-label. Line 0 is every line.
const QString MainTable = QStringLiteral(R"SQL(select /*PRG# 4902*/ *
  from (select pa.id_producao_automatica,
               cast(pa.id_pre_etiqueta as varchar) id_pre_etiqueta,
               pa.id_linha_producao,
               pa.data_criacao,
               pa.mensagem_erro mensagem,
               le.data_etiqueta,
               coalesce(le.id_tabela_pcp, pa.id_tabela_pcp) op,
               le.numero_caixa,
               le.peso + case when coalesce(pr.tara_producao, 0) <> 0 then pr.tara_producao else le.tara_total end peso,
               case when coalesce(pr.tara_producao, 0) <> 0 then pr.tara_producao else le.tara_total end tara,
               coalesce(le.peso, pe.peso_liquido) peso_liquido,
               pr.codigo_produto,
               pr.descricao descproduto,
               le.quantidade qtd_pecas
          from korva_pcp.producao_automatica pa
          join korva_pcp.pre_etiqueta pe on pe.id_pre_etiqueta = pa.id_pre_etiqueta
          join korva_ven.produto pr on pr.sequencial_produto = pe.sequencial_produto
          left join korva_pcp.lote_entrada le on le.id_lote_entrada = pa.id_lote_entrada
         where pa.origem_automatica = 1
           and pa.data_criacao >= date_trunc('day', cast(:data_criacao as timestamp))
           and pa.data_criacao < date_trunc('day', cast(:data_criacao as timestamp)) + interval '1 day'
           and (:id_linha_producao = 0 or coalesce(pa.id_linha_producao, 0) = :id_linha_producao)
        union all
        select pa.id_producao_automatica,
               cast(null as varchar) id_pre_etiqueta,
               pa.id_linha_producao,
               pa.data_criacao,
               pa.mensagem_erro mensagem,
               cast(null as timestamp(0)) data_etiqueta,
               pa.id_tabela_pcp op,
               cast(null as varchar) numero_caixa,
               cast(null as numeric) peso,
               cast(null as numeric) tara,
               cast(null as numeric) peso_liquido,
               cast(null as varchar) codigo_produto,
               cast(null as varchar) descproduto,
               cast(null as numeric) qtd_pecas
          from korva_pcp.producao_automatica pa
         where pa.id_pre_etiqueta is null
           and pa.data_criacao >= date_trunc('day', cast(:data_criacao as timestamp))
           and pa.data_criacao < date_trunc('day', cast(:data_criacao as timestamp)) + interval '1 day'
           and (:id_linha_producao = 0 or coalesce(pa.id_linha_producao, 0) = :id_linha_producao)) registros
 order by id_producao_automatica desc)SQL");

} // namespace sqlestacao
