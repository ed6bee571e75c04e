#include "station/sql_estacao.h"

namespace sqlestacao {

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

// The day's station records, newest first, a slice at a time: those newer than :depois_de and older
// than :antes_de and not among :conhecidos (an array of ids the grid holds), at most :limite of them.
// Every record of the day appears with what is known of it: its pre-label, product and box entry
// when they exist (a pre-label of zeros or one without product still shows its message). Line 0 is
// every line. Ids are bound as integers so the key's index serves the slice.
const QString MainTable = QStringLiteral(R"SQL(select /*PRG# 4902*/
       pa.id_producao_automatica,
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
  left join korva_pcp.pre_etiqueta pe on pe.id_pre_etiqueta = pa.id_pre_etiqueta
  left join korva_ven.produto pr on pr.sequencial_produto = pe.sequencial_produto
  left join korva_pcp.lote_entrada le on le.id_lote_entrada = pa.id_lote_entrada
 where (pa.origem_automatica = 1 or pa.id_pre_etiqueta is null)
   and pa.data_criacao >= date_trunc('day', cast(:data_criacao as timestamp))
   and pa.data_criacao < date_trunc('day', cast(:data_criacao as timestamp)) + interval '1 day'
   and (:id_linha_producao = 0 or coalesce(pa.id_linha_producao, 0) = :id_linha_producao)
   and pa.id_producao_automatica > :depois_de
   and pa.id_producao_automatica < :antes_de
   and pa.id_producao_automatica <> all (cast(:conhecidos as bigint[]))
 order by pa.id_producao_automatica desc
 limit :limite)SQL");

} // namespace sqlestacao
