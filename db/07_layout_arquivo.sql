-- The demo's 'Torfresma' line (1) also boxes beef hearts (product 1004), whose label is the file layout 4:
-- an item of today's order 1002 and twenty pre-labels for it, 1000000301 to 1000000320.
-- A box text for it: 0000010041000000301R1006%12400g

insert into korva_pcp.item_tabela_pcp (id_item_tabela_pcp, id_tabela_pcp, sequencial_produto, situacao,
        prioridade_producao, quantidade_produzir, quantidade_produzida, tolerancia, tipo_unidade_medida, id_processo,
        id_ordem_venda, id_parametro_lote, id_idioma, id_layout_exp, id_layout_exp_reprocesso, data_producao,
        data_etiqueta, data_abate, dias_validade, dias_congelamento, imprime_validade, limite_minimo_peso,
        limite_maximo_peso, qtd_minima_pecas, qtd_maxima_pecas, tara_ordem_producao, tara_embalagem, sexo,
        fator_rastreabilidade_desossa, codigo_almoxarifado, imprime_etiqueta_pallet, id_layout_etiqueta_pallet,
        quantidade_produzida_pallet, unidade_produzida_pallet, enderecar_automaticamente, id_endereco_almoxarifado,
        pallet_distinto) values
    (15, 1002, 104, 'A', 3, 400, 0, 0, 'U', null, null, 1, 14, 4, null, null, null, current_date - 1, null, 5, 1,
     0, 0, 1, 10, null, null, 'M', 1, 20, 0, null, null, null, 0, null, 0)
on conflict (id_item_tabela_pcp) do nothing;

insert into korva_pcp.pre_etiqueta (id_pre_etiqueta, id_alfa, id_linha_producao, sequencial_produto, data_impressao,
        amostra)
select 1000000300 + n, null, 1, 104, current_date - 1 + time '18:00', 'N'
  from generate_series(1, 20) n
on conflict (id_pre_etiqueta) do nothing;
