-- Demo plant: company 1 with four automated lines (one per kind of conveyor link), products, production
-- orders of today, pre-labels, the workstation 'PRODAUTO-DEMO' with its scale, reader, printer and OPC
-- tags, label layouts, and a few station records of today. Dates are relative to current_date, so the
-- demo works on any day. db/README.md lists the ids that the demo script and tests rely on.
--
-- Safe to run more than once: rows that already exist are left as they are.

set client_min_messages = warning;

-- ---------------------------------------------------------------------------------------------------------
-- Company, configuration, languages
-- ---------------------------------------------------------------------------------------------------------

insert into korva_fis.empresa (codigo_empresa, razao_social, nome_fantasia, cnpj, sif, logotipo, ativa) values
    (1, 'Frigorífico Modelo S.A.', 'Frigorífico Modelo', '12.345.678/0001-90', '1234',
     decode(
        'iVBORw0KGgoAAAANSUhEUgAAAKAAAAAwCAIAAAAZy+Y5AAAAyklEQVR42u3cuxGAIBAFQIswtmLbNdYWQD7HZ29eKApswIgO' ||
        'x6OWrsMUAFYzA9/nJQsHMGABLIAFsAAWwAIYsGwB/CZUrVYpzQsvrvWslBtmzUa7AQIGDHgH4H9Dim3Vjqr6jLW7BjBgwIDH' ||
        'BB6kFWDAgAG3Bu7wmhRCldVVwIABA55uDY5dvazBgAEDBlwIHLK7ZCcLMGDAgKt3rsPn0p49LJzV+O/BgAEDHhVY/DYrgAWw' ||
        'ABbAAhiwABbAAlh6ATvsz1mVCrAatT7c1yD02P3/WwAAAABJRU5ErkJggg==', 'base64'), 1)
on conflict (codigo_empresa) do nothing;

insert into korva.config_korva (id_config_korva, utiliza_rendimento) values (1, 0)
on conflict (id_config_korva) do nothing;

insert into korva_ven.idioma (id_idioma, descricao) values
    (1, 'Inglês'), (2, 'Espanhol'), (14, 'Português')
on conflict (id_idioma) do nothing;

-- ---------------------------------------------------------------------------------------------------------
-- Materials, stock locations, movement types
-- ---------------------------------------------------------------------------------------------------------

insert into korva_mat.tipo_movimentacao (codigo_tipo_movimentacao, descricao, codigo_especie, entrada_saida) values
    (1, 'PRODUÇÃO', 'PRD', 'E'),
    (2, 'REPROCESSAMENTO', 'REP', 'E'),
    (3, 'RECLASSIFICAÇÃO', 'RCL', 'E'),
    (4, 'PRODUÇÃO INDUSTRIALIZADOS', 'IND', 'E')
on conflict (codigo_tipo_movimentacao) do nothing;

insert into korva_mat.almoxarifado (codigo_almoxarifado, codigo_empresa, descricao) values
    (10, 1, 'CÂMARA DE RESFRIADOS'),
    (20, 1, 'TÚNEL DE CONGELAMENTO'),
    (30, 1, 'CÂMARA DE EXPORTAÇÃO')
on conflict (codigo_almoxarifado) do nothing;

insert into korva_mat.parametro_materiais (codigo_empresa, dias_futuros_estoque) values (1, 2)
on conflict (codigo_empresa) do nothing;

insert into korva_mat.material (codigo_material, descricao, codigo_empresa, codigo_almoxarifado, id_layout_exp) values
    (501, 'PICANHA BOVINA', 1, 10, 1),
    (502, 'CONTRAFILÉ BOVINO', 1, 10, 1),
    (503, 'FÍGADO BOVINO', 1, 20, 1),
    (504, 'CORAÇÃO BOVINO', 1, 20, 4),
    (505, 'COSTELA BOVINA EXPORTAÇÃO', 1, 30, 3),
    (506, 'ACÉM BOVINO', 1, 10, 1),
    (599, 'TRASEIRO BOVINO (MATÉRIA-PRIMA)', 1, 10, null)
on conflict (codigo_material) do nothing;

-- ---------------------------------------------------------------------------------------------------------
-- Label layouts: 1 box label, 2 rejected-box label, 3 export carton label (English), 4 file layout
-- ---------------------------------------------------------------------------------------------------------

insert into korva_ven.layout_exp (id_layout_exp, descricao, prefixo, extensao, tipo, id_idioma, sql, ativo, novo_layout,
                                  layout_etiqueta, layout_etiqueta_300dpi, layout_etiqueta_600dpi) values
    (1, 'ETIQUETA DE CAIXA PADRÃO (ZPL)', 'ETQ', 'zpl', 'ZPL', 14, $q$select le.numero_caixa,
       p.codigo_produto,
       coalesce(pp.descricao, p.descricao) descricao_produto,
       replace(to_char(le.peso, 'FM999990.000'), '.', ',') peso_liquido,
       replace(to_char(le.peso + coalesce(le.tara_total, 0), 'FM999990.000'), '.', ',') peso_bruto,
       replace(to_char(coalesce(le.tara_total, 0), 'FM999990.000'), '.', ',') tara,
       to_char(le.quantidade, 'FM990') pecas,
       to_char(le.data_producao, 'DD/MM/YYYY') data_producao,
       to_char(le.data_validade, 'DD/MM/YYYY') data_validade,
       coalesce(le.codigo_sif, e.sif) sif,
       e.razao_social empresa,
       e.cnpj,
       l.descricao linha,
       to_char(le.id_tabela_pcp, 'FM000000000') op,
       -- GS1: a variable-measure trade item (indicator 9) of the product's EAN, net weight in kg with
       -- two decimals (3102), production date (11) and the box number as serial (21)
       g.gtin13 || (10 - (select sum(substr(g.gtin13, i, 1)::integer * (case when i % 2 = 1 then 3 else 1 end))
                            from generate_series(1, 13) i) % 10) % 10 gtin,
       lpad(round(le.peso * 100)::text, 6, '0') peso_gs1,
       to_char(le.data_producao, 'YYMMDD') data_gs1
  from korva_pcp.lote_entrada le
  join korva_ven.produto p on p.sequencial_produto = le.sequencial_produto
  cross join lateral (select '9' || lpad(left(regexp_replace(coalesce(p.codigo_barra, ''), '[^0-9]', '', 'g'), 12),
                                         12, '0') gtin13) g
  left join korva_ven.produto_pcp pp on pp.sequencial_produto = p.sequencial_produto
                                    and pp.id_idioma = :ID_IDIOMA
  left join korva_pcp.linha_producao l on l.id_linha_producao = le.id_linha_producao
  left join korva_fis.empresa e on e.codigo_empresa = coalesce(l.codigo_empresa, :CODIGO_EMPRESA)
 where le.numero_caixa = :NUMERO_CAIXA
 order by le.id_lote_entrada desc
 limit 1$q$, 1, 1,
     $z$^XA
^CI28
^PW812
^LL1218
^LH0,0
^FO30,30^A0N,36,36^FD<<EMPRESA>>^FS
^FO30,74^A0N,24,24^FDCNPJ <<CNPJ>>^FS
^FO30,104^A0N,24,24^FD<<LINHA>>^FS
^FO30,134^A0N,24,24^FDOP <<OP>>^FS
^FO622,20^GC160,5^FS
^FO622,52^FB160,1,0,C^A0N,20,20^FDBRASIL^FS
^FO622,78^FB160,1,0,C^A0N,28,28^FDS.I.F.^FS
^FO622,110^FB160,1,0,C^A0N,32,32^FD<<SIF>>^FS
^FO622,146^FB160,1,0,C^A0N,15,13^FDINSPECIONADO^FS
^FO30,196^GB752,4,4^FS
^FO30,216^FB752,2,4,L^A0N,48,44^FD<<DESCRICAO_PRODUTO>>^FS
^FO30,322^A0N,26,26^FDProduto <<CODIGO_PRODUTO>>      GTIN <<GTIN>>^FS
^FO30,362^GB752,4,4^FS
^FO30,382^A0N,24,24^FDPESO LÍQUIDO^FS
^FO30,412^A0N,96,80^FD<<PESO_LIQUIDO>> kg^FS
^FO580,382^A0N,24,24^FDPEÇAS^FS
^FO580,412^A0N,96,80^FD<<PECAS>>^FS
^FO30,522^A0N,26,26^FDTara <<TARA>> kg      Peso bruto <<PESO_BRUTO>> kg^FS
^FO30,562^GB752,4,4^FS
^FO30,582^A0N,24,24^FDPRODUÇÃO^FS
^FO30,612^A0N,44,44^FD<<DATA_PRODUCAO>>^FS
^FO330,582^A0N,24,24^FDVALIDADE^FS
^FO330,612^A0N,44,44^FD<<DATA_VALIDADE>>^FS
^FO30,682^GB752,4,4^FS
^FO80,712^BY2^BCN,170,Y,N,N,D^FD(01)<<GTIN>>(3102)<<PESO_GS1>>(11)<<DATA_GS1>>(21)<<NUMERO_CAIXA>>^FS
^FO30,940^BXN,8,200,,,,_^FD_101<<GTIN>>3102<<PESO_GS1>>11<<DATA_GS1>>21<<NUMERO_CAIXA>>^FS
^FO250,950^A0N,26,26^FDCAIXA^FS
^FO250,984^A0N,64,56^FDCx <<NUMERO_CAIXA>>^FS
^FO250,1064^A0N,24,24^FDEmbalado em <<DATA_PRODUCAO>>^FS
^FO30,1162^A0N,22,22^FDIndústria Brasileira - Inspecionado pelo SIF/DIPOA sob nº <<SIF>>^FS
^XZ$z$,
     $z$^XA
^CI28
^PW1218^LL1827^LH0,0
^FO45,45^A0N,54,54^FD<<EMPRESA>>^FS
^FO45,111^A0N,36,36^FDCNPJ <<CNPJ>>^FS
^FO45,156^A0N,36,36^FD<<LINHA>>^FS
^FO45,201^A0N,36,36^FDOP <<OP>>^FS
^FO933,30^GC240,8^FS
^FO933,78^FB240,1,0,C^A0N,30,30^FDBRASIL^FS
^FO933,117^FB240,1,0,C^A0N,42,42^FDS.I.F.^FS
^FO933,165^FB240,1,0,C^A0N,48,48^FD<<SIF>>^FS
^FO933,219^FB240,1,0,C^A0N,22,20^FDINSPECIONADO^FS
^FO45,294^GB1128,6,6^FS
^FO45,324^FB1128,2,6,L^A0N,72,66^FD<<DESCRICAO_PRODUTO>>^FS
^FO45,483^A0N,39,39^FDProduto <<CODIGO_PRODUTO>>      GTIN <<GTIN>>^FS
^FO45,543^GB1128,6,6^FS
^FO45,573^A0N,36,36^FDPESO LÍQUIDO^FS
^FO45,618^A0N,144,120^FD<<PESO_LIQUIDO>> kg^FS
^FO870,573^A0N,36,36^FDPEÇAS^FS
^FO870,618^A0N,144,120^FD<<PECAS>>^FS
^FO45,783^A0N,39,39^FDTara <<TARA>> kg      Peso bruto <<PESO_BRUTO>> kg^FS
^FO45,843^GB1128,6,6^FS
^FO45,873^A0N,36,36^FDPRODUÇÃO^FS
^FO45,918^A0N,66,66^FD<<DATA_PRODUCAO>>^FS
^FO495,873^A0N,36,36^FDVALIDADE^FS
^FO495,918^A0N,66,66^FD<<DATA_VALIDADE>>^FS
^FO45,1023^GB1128,6,6^FS
^FO120,1068^BY3^BCN,255,Y,N,N,D^FD(01)<<GTIN>>(3102)<<PESO_GS1>>(11)<<DATA_GS1>>(21)<<NUMERO_CAIXA>>^FS
^FO45,1410^BXN,12,200,,,,_^FD_101<<GTIN>>3102<<PESO_GS1>>11<<DATA_GS1>>21<<NUMERO_CAIXA>>^FS
^FO375,1425^A0N,39,39^FDCAIXA^FS
^FO375,1476^A0N,96,84^FDCx <<NUMERO_CAIXA>>^FS
^FO375,1596^A0N,36,36^FDEmbalado em <<DATA_PRODUCAO>>^FS
^FO45,1743^A0N,33,33^FDIndústria Brasileira - Inspecionado pelo SIF/DIPOA sob nº <<SIF>>^FS
^XZ$z$,
     $z$^XA
^CI28
^PW2436^LL3654^LH0,0
^FO90,90^A0N,108,108^FD<<EMPRESA>>^FS
^FO90,222^A0N,72,72^FDCNPJ <<CNPJ>>^FS
^FO90,312^A0N,72,72^FD<<LINHA>>^FS
^FO90,402^A0N,72,72^FDOP <<OP>>^FS
^FO1866,60^GC480,15^FS
^FO1866,156^FB480,1,0,C^A0N,60,60^FDBRASIL^FS
^FO1866,234^FB480,1,0,C^A0N,84,84^FDS.I.F.^FS
^FO1866,330^FB480,1,0,C^A0N,96,96^FD<<SIF>>^FS
^FO1866,438^FB480,1,0,C^A0N,45,39^FDINSPECIONADO^FS
^FO90,588^GB2256,12,12^FS
^FO90,648^FB2256,2,12,L^A0N,144,132^FD<<DESCRICAO_PRODUTO>>^FS
^FO90,966^A0N,78,78^FDProduto <<CODIGO_PRODUTO>>      GTIN <<GTIN>>^FS
^FO90,1086^GB2256,12,12^FS
^FO90,1146^A0N,72,72^FDPESO LÍQUIDO^FS
^FO90,1236^A0N,288,240^FD<<PESO_LIQUIDO>> kg^FS
^FO1740,1146^A0N,72,72^FDPEÇAS^FS
^FO1740,1236^A0N,288,240^FD<<PECAS>>^FS
^FO90,1566^A0N,78,78^FDTara <<TARA>> kg      Peso bruto <<PESO_BRUTO>> kg^FS
^FO90,1686^GB2256,12,12^FS
^FO90,1746^A0N,72,72^FDPRODUÇÃO^FS
^FO90,1836^A0N,132,132^FD<<DATA_PRODUCAO>>^FS
^FO990,1746^A0N,72,72^FDVALIDADE^FS
^FO990,1836^A0N,132,132^FD<<DATA_VALIDADE>>^FS
^FO90,2046^GB2256,12,12^FS
^FO240,2136^BY6^BCN,510,Y,N,N,D^FD(01)<<GTIN>>(3102)<<PESO_GS1>>(11)<<DATA_GS1>>(21)<<NUMERO_CAIXA>>^FS
^FO90,2820^BXN,24,200,,,,_^FD_101<<GTIN>>3102<<PESO_GS1>>11<<DATA_GS1>>21<<NUMERO_CAIXA>>^FS
^FO750,2850^A0N,78,78^FDCAIXA^FS
^FO750,2952^A0N,192,168^FDCx <<NUMERO_CAIXA>>^FS
^FO750,3192^A0N,72,72^FDEmbalado em <<DATA_PRODUCAO>>^FS
^FO90,3486^A0N,66,66^FDIndústria Brasileira - Inspecionado pelo SIF/DIPOA sob nº <<SIF>>^FS
^XZ$z$),
    (2, 'ETIQUETA DE CAIXA REJEITADA (ZPL)', 'ETQ', 'zpl', 'ZPL', 14, $q$select cast(pa.id_producao_automatica as varchar) registro,
       coalesce(cast(pa.id_pre_etiqueta as varchar), '-') pre_etiqueta,
       coalesce(l.descricao, 'SEM LINHA') linha,
       to_char(pa.data_criacao, 'DD/MM/YYYY HH24:MI:SS') data_hora,
       coalesce(substr(pa.mensagem_erro, 1, 10), 'ERRO') codigo_erro,
       coalesce(btrim(substr(pa.mensagem_erro, 12)), '') descricao_erro,
       coalesce(translate(pa.string_plc, '^~', '  '), '') leitura
  from korva_pcp.producao_automatica pa
  left join korva_pcp.linha_producao l on l.id_linha_producao = pa.id_linha_producao
 where cast(pa.id_producao_automatica as varchar) = :NUMERO_CAIXA$q$, 1, 1,
     $z$^XA
^CI28
^PW800
^LL600
^LH0,0
^FO20,20^GB760,90,90^FS
^FO40,40^A0N,60,60^FR^FDCAIXA REJEITADA^FS
^FO20,130^A0N,50,50^FD<<CODIGO_ERRO>>^FS
^FO20,190^FB760,4,4,L^A0N,32,32^FD<<DESCRICAO_ERRO>>^FS
^FO20,350^A0N,26,26^FDPré-etiqueta: <<PRE_ETIQUETA>>^FS
^FO20,385^A0N,26,26^FD<<LINHA>>^FS
^FO20,420^A0N,26,26^FD<<DATA_HORA>>   Registro <<REGISTRO>>^FS
^FO20,455^A0N,22,22^FDLeitura: <<LEITURA>>^FS
^FO20,500^BY2^BCN,70,N,N,N^FD<<REGISTRO>>^FS
^XZ$z$,
     $z$^XA
^CI28
^PW1200
^LL900
^LH0,0
^FO30,30^GB1140,135,135^FS
^FO60,60^A0N,90,90^FR^FDCAIXA REJEITADA^FS
^FO30,195^A0N,75,75^FD<<CODIGO_ERRO>>^FS
^FO30,285^FB1140,4,4,L^A0N,48,48^FD<<DESCRICAO_ERRO>>^FS
^FO30,525^A0N,39,39^FDPré-etiqueta: <<PRE_ETIQUETA>>^FS
^FO30,578^A0N,39,39^FD<<LINHA>>^FS
^FO30,630^A0N,39,39^FD<<DATA_HORA>>   Registro <<REGISTRO>>^FS
^FO30,682^A0N,33,33^FDLeitura: <<LEITURA>>^FS
^FO30,750^BY3^BCN,105,N,N,N^FD<<REGISTRO>>^FS
^XZ$z$,
     $z$^XA
^CI28
^PW2400
^LL1800
^LH0,0
^FO60,60^GB2280,270,270^FS
^FO120,120^A0N,180,180^FR^FDCAIXA REJEITADA^FS
^FO60,390^A0N,150,150^FD<<CODIGO_ERRO>>^FS
^FO60,570^FB2280,4,4,L^A0N,96,96^FD<<DESCRICAO_ERRO>>^FS
^FO60,1050^A0N,78,78^FDPré-etiqueta: <<PRE_ETIQUETA>>^FS
^FO60,1155^A0N,78,78^FD<<LINHA>>^FS
^FO60,1260^A0N,78,78^FD<<DATA_HORA>>   Registro <<REGISTRO>>^FS
^FO60,1365^A0N,66,66^FDLeitura: <<LEITURA>>^FS
^FO60,1500^BY6^BCN,210,N,N,N^FD<<REGISTRO>>^FS
^XZ$z$),
    (3, 'EXPORT CARTON LABEL - USA (ZPL)', 'ETQ', 'zpl', 'ZPL', 1, $q$select le.numero_caixa,
       p.codigo_produto,
       coalesce(pp.descricao, p.descricao) product_description,
       to_char(le.peso, 'FM999990.000') net_kg,
       to_char(le.peso * 2.20462, 'FM999990.00') net_lb,
       to_char(le.peso + coalesce(le.tara_total, 0), 'FM999990.000') gross_kg,
       to_char(le.data_producao, 'MM/DD/YYYY') production_date,
       to_char(le.data_validade, 'MM/DD/YYYY') best_before,
       coalesce(le.codigo_sif, e.sif) establishment,
       case when ls.id_lote_separacao is null then '-'
            else pkg_lote_separacao.etiqueta_lote(ls.data_lote, p.codigo_produto, ls.sequencia_lote,
                                                  d.formatacao_lote) end lot,
       coalesce(d.descricao, '') destination,
       lpad(p.codigo_produto, 9, '0') || le.numero_caixa codigo_barras
  from korva_pcp.lote_entrada le
  join korva_ven.produto p on p.sequencial_produto = le.sequencial_produto
  left join korva_ven.produto_pcp pp on pp.sequencial_produto = p.sequencial_produto
                                    and pp.id_idioma = :ID_IDIOMA
  left join korva_pcp.producao_automatica pa on pa.id_lote_entrada = le.id_lote_entrada
  left join korva_pcp.pre_etiqueta pe on pe.id_pre_etiqueta = pa.id_pre_etiqueta
  left join korva_pcp.lote_separacao ls on ls.id_lote_separacao = pe.id_lote_separacao
  left join korva_ven.ordem_venda ov on ov.id_ordem_venda = le.id_ordem_venda
  left join korva_pec.destino_abate d on d.id_destino_abate = ov.id_destino_abate
  left join korva_fis.empresa e on e.codigo_empresa = :CODIGO_EMPRESA
 where le.numero_caixa = :NUMERO_CAIXA
 order by le.id_lote_entrada desc
 limit 1$q$, 1, 1,
     $z$^XA
^CI28
^PW800
^LL600
^LH0,0
^FO20,20^A0N,30,30^FDPRODUCT OF BRAZIL - EST. <<ESTABLISHMENT>>^FS
^FO20,58^A0N,24,24^FDKEEP FROZEN AT -18 C OR BELOW - <<DESTINATION>>^FS
^FO20,90^GB760,3,3^FS
^FO20,105^A0N,38,38^FD<<PRODUCT_DESCRIPTION>>^FS
^FO20,155^A0N,26,26^FDPRODUCTION: <<PRODUCTION_DATE>>   BEST BEFORE: <<BEST_BEFORE>>^FS
^FO20,192^A0N,26,26^FDLOT: <<LOT>>^FS
^FO20,235^A0N,48,48^FDNET WT <<NET_KG>> KG / <<NET_LB>> LB^FS
^FO20,292^A0N,26,26^FDGROSS WT <<GROSS_KG>> KG^FS
^FO20,330^GB760,3,3^FS
^FO40,360^BY2^BCN,120,Y,N,N^FD<<CODIGO_BARRAS>>^FS
^FO520,540^A0N,28,28^FDCARTON <<NUMERO_CAIXA>>^FS
^XZ$z$,
     $z$^XA
^CI28
^PW1200
^LL900
^LH0,0
^FO30,30^A0N,45,45^FDPRODUCT OF BRAZIL - EST. <<ESTABLISHMENT>>^FS
^FO30,87^A0N,36,36^FDKEEP FROZEN AT -18 C OR BELOW - <<DESTINATION>>^FS
^FO30,135^GB1140,4,4^FS
^FO30,158^A0N,57,57^FD<<PRODUCT_DESCRIPTION>>^FS
^FO30,232^A0N,39,39^FDPRODUCTION: <<PRODUCTION_DATE>>   BEST BEFORE: <<BEST_BEFORE>>^FS
^FO30,288^A0N,39,39^FDLOT: <<LOT>>^FS
^FO30,352^A0N,72,72^FDNET WT <<NET_KG>> KG / <<NET_LB>> LB^FS
^FO30,438^A0N,39,39^FDGROSS WT <<GROSS_KG>> KG^FS
^FO30,495^GB1140,4,4^FS
^FO60,540^BY3^BCN,180,Y,N,N^FD<<CODIGO_BARRAS>>^FS
^FO780,810^A0N,42,42^FDCARTON <<NUMERO_CAIXA>>^FS
^XZ$z$,
     $z$^XA
^CI28
^PW2400
^LL1800
^LH0,0
^FO60,60^A0N,90,90^FDPRODUCT OF BRAZIL - EST. <<ESTABLISHMENT>>^FS
^FO60,174^A0N,72,72^FDKEEP FROZEN AT -18 C OR BELOW - <<DESTINATION>>^FS
^FO60,270^GB2280,9,9^FS
^FO60,315^A0N,114,114^FD<<PRODUCT_DESCRIPTION>>^FS
^FO60,465^A0N,78,78^FDPRODUCTION: <<PRODUCTION_DATE>>   BEST BEFORE: <<BEST_BEFORE>>^FS
^FO60,576^A0N,78,78^FDLOT: <<LOT>>^FS
^FO60,705^A0N,144,144^FDNET WT <<NET_KG>> KG / <<NET_LB>> LB^FS
^FO60,876^A0N,78,78^FDGROSS WT <<GROSS_KG>> KG^FS
^FO60,990^GB2280,9,9^FS
^FO120,1080^BY6^BCN,360,Y,N,N^FD<<CODIGO_BARRAS>>^FS
^FO1560,1620^A0N,84,84^FDCARTON <<NUMERO_CAIXA>>^FS
^XZ$z$),
    (4, 'ETIQUETA DE CAIXA MIÚDOS (ARQUIVO)', 'ETQ', 'txt', 'TXT', 14, $q$select le.numero_caixa "NUMERO_CAIXA",
       p.codigo_produto "CODIGO_PRODUTO",
       coalesce(pp.descricao, p.descricao) "DESCRICAO",
       le.peso "PESO",
       le.quantidade "QUANTIDADE",
       le.data_producao "DATA_PRODUCAO",
       le.data_validade "DATA_VALIDADE"
  from korva_pcp.lote_entrada le
  join korva_ven.produto p on p.sequencial_produto = le.sequencial_produto
  left join korva_ven.produto_pcp pp on pp.sequencial_produto = p.sequencial_produto
                                    and pp.id_idioma = :ID_IDIOMA
 where le.numero_caixa = :NUMERO_CAIXA
 order by le.id_lote_entrada desc
 limit 1$q$, 1, 0, null, null, null)
on conflict (id_layout_exp) do nothing;

insert into korva_ven.layout_exp_registro (id_layout_exp_registro, id_layout_exp, ordem, fixo, descricao) values
    (41, 4, 1, 0, 'LINHA 1'),
    (42, 4, 2, 0, 'LINHA 2'),
    (43, 4, 3, 0, 'LINHA 3'),
    (44, 4, 4, 0, 'LINHA 4'),
    (45, 4, 5, 0, 'LINHA 5'),
    (46, 4, 6, 0, 'LINHA 6'),
    (47, 4, 7, 0, 'LINHA 7')
on conflict (id_layout_exp_registro) do nothing;

insert into korva_ven.layout_exp_campo (id_layout_exp_campo, id_layout_exp_registro, ordem, nome, tipo, formato,
                                        tamanho, conteudo, elimina_espaco_vazio) values
    (401, 41, 1, 'CONSTANTE 1', 'C', null, 8, '^XA^CI27', 0),
    (402, 42, 1, 'CONSTANTE 1', 'C', null, 21, '^FO30,30^A0N,40,40^FD', 0),
    (403, 42, 2, 'DESCRICAO', 'V', null, 60, 'DESCRICAO', 0),
    (404, 42, 3, 'CONSTANTE 3', 'C', null, 3, '^FS', 0),
    (405, 43, 1, 'CONSTANTE 1', 'C', null, 29, '^FO30,90^A0N,30,30^FDPRODUTO ', 0),
    (406, 43, 2, 'CODIGO_PRODUTO', 'V', null, 20, 'CODIGO_PRODUTO', 0),
    (407, 43, 3, 'CONSTANTE 3', 'C', null, 9, '   CAIXA ', 0),
    (408, 43, 4, 'NUMERO_CAIXA', 'V', null, 30, 'NUMERO_CAIXA', 0),
    (409, 43, 5, 'CONSTANTE 5', 'C', null, 3, '^FS', 0),
    (410, 44, 1, 'CONSTANTE 1', 'C', null, 32, '^FO30,140^A0N,36,36^FDPESO LIQ. ', 0),
    (411, 44, 2, 'PESO', 'V', 'FM99990D000', 10, 'PESO', 0),
    (412, 44, 3, 'CONSTANTE 3', 'C', null, 12, ' KG   PECAS ', 0),
    (413, 44, 4, 'QUANTIDADE', 'V', 'FM990', 3, 'QUANTIDADE', 0),
    (414, 44, 5, 'CONSTANTE 5', 'C', null, 3, '^FS', 0),
    (415, 45, 1, 'CONSTANTE 1', 'C', null, 28, '^FO30,195^A0N,30,30^FDPROD. ', 0),
    (416, 45, 2, 'DATA_PRODUCAO', 'V', 'DD/MM/YYYY', 10, 'DATA_PRODUCAO', 0),
    (417, 45, 3, 'CONSTANTE 3', 'C', null, 8, '   VAL. ', 0),
    (418, 45, 4, 'DATA_VALIDADE', 'V', 'DD/MM/YYYY', 10, 'DATA_VALIDADE', 0),
    (419, 45, 5, 'CONSTANTE 5', 'C', null, 3, '^FS', 0),
    (420, 46, 1, 'CONSTANTE 1', 'C', null, 30, '^FO60,250^BY2^BCN,100,Y,N,N^FD', 0),
    (421, 46, 2, 'NUMERO_CAIXA', 'V', null, 30, 'NUMERO_CAIXA', 0),
    (422, 46, 3, 'CONSTANTE 3', 'C', null, 3, '^FS', 0),
    (423, 47, 1, 'CONSTANTE 1', 'C', null, 3, '^XZ', 0)
on conflict (id_layout_exp_campo) do nothing;

-- ---------------------------------------------------------------------------------------------------------
-- Products
-- ---------------------------------------------------------------------------------------------------------

insert into korva_ven.linha (sequencial_linha, descricao, origem) values
    (1, 'CORTES BOVINOS RESFRIADOS', 'P'),
    (2, 'MIÚDOS BOVINOS CONGELADOS', 'P'),
    (3, 'EXPORTAÇÃO', 'P'),
    (9, 'MATÉRIA-PRIMA', 'P')
on conflict (sequencial_linha) do nothing;

insert into korva_ven.embalagem (id_embalagem, descricao, peso, utiliza_embalagem_plastica, peso_embalagem_plastica) values
    (1, 'CAIXA PAPELÃO 20 KG', 0.800, 0, 0),
    (2, 'CAIXA PAPELÃO 12 KG COM SACO PLÁSTICO', 0.600, 1, 0.050),
    (3, 'CAIXA EXPORTAÇÃO 27 KG', 1.100, 0, 0)
on conflict (id_embalagem) do nothing;

insert into korva_pcp.familia (id_familia, descricao) values (1, 'BOVINOS')
on conflict (id_familia) do nothing;
insert into korva_pcp.grupo (id_grupo, descricao, id_familia) values
    (1, 'CORTES DO TRASEIRO', 1),
    (2, 'MIÚDOS', 1),
    (3, 'CORTES DO DIANTEIRO', 1)
on conflict (id_grupo) do nothing;

insert into korva_ven.produto (sequencial_produto, codigo_produto, descricao, codigo_barra, codigo_empresa,
        sequencial_linha, codigo_material, codigo_almoxarifado, id_grupo, id_embalagem, quantidade_embalagem,
        embalagem_individual, embalagem_coletiva, especie_volume, peso_liquido, peso_bruto, tara_producao,
        permite_peso_padrao, tipo_peso_padrao, valida_producao_peso_padrao, variacao_peso_padrao_minimo,
        variacao_peso_padrao_maximo, percentual_variacao_embalagem, tipo_classificacao, utiliza_gancheira,
        tara_gancheira, tara_carretilha, dias_validade, calcula_validade_sobre, exige_etiqueta_interna, tipo_peca,
        codigo_unidade_medida, ativo) values
    (101, '1001', 'PICANHA BOVINA RESFRIADA', '7891234010011', 1, 1, 501, 10, 1, 1, 12, 0.010, 0, 'CX',
     18.000, 20.000, 0, 0, null, 0, null, null, 10, null, 0, null, null, 60, 'E', 0, 'PIC', 'KG', 1),
    (102, '1002', 'CONTRAFILÉ BOVINO RESFRIADO', '7891234010028', 1, 1, 502, 10, 1, 1, 10, 0.010, 0, 'CX',
     18.000, 20.000, 0, 0, null, 0, null, null, 10, null, 0, null, null, 60, 'E', 0, 'CTF', 'KG', 1),
    (103, '1003', 'FÍGADO BOVINO CONGELADO', '7891234010035', 1, 2, 503, 20, 2, 2, 4, 0, 0, 'CX',
     10.000, 10.600, 0, 1, 'V', 1, 0.500, 0.500, 5, null, 0, null, null, 365, 'E', 0, 'FIG', 'KG', 1),
    (104, '1004', 'CORAÇÃO BOVINO CONGELADO', '7891234010042', 1, 2, 504, 20, 2, 2, 6, 0, 0, 'CX',
     12.000, 12.600, 0, 0, null, 0, null, null, 5, null, 0, null, null, 365, 'E', 0, 'COR', 'KG', 1),
    (105, '1005', 'COSTELA BOVINA CONGELADA EXPORTAÇÃO', '7891234010059', 1, 3, 505, 30, 1, 3, 2, 0, 0, 'CX',
     25.000, 27.000, 0, 0, null, 0, null, null, 5, null, 0, null, null, 730, 'E', 0, 'COS', 'KG', 1),
    (106, '1006', 'ACÉM BOVINO RESFRIADO', '7891234010066', 1, 1, 506, 10, 3, 1, 8, 0.010, 0, 'CX',
     18.000, 20.000, 0, 0, null, 0, null, null, 10, null, 0, null, null, 60, 'E', 0, 'ACE', 'KG', 1),
    (199, '9001', 'TRASEIRO BOVINO', null, 1, 9, 599, 10, null, null, null, null, null, 'PC',
     null, null, null, 0, null, 0, null, null, null, null, 0, null, null, 10, 'E', 0, 'TRA', 'KG', 1)
on conflict (sequencial_produto) do nothing;

insert into korva_ven.produto_pcp (sequencial_produto, id_idioma, descricao) values
    (101, 14, 'PICANHA BOVINA RESFRIADA'), (101, 2, 'PICANHA DE RES REFRIGERADA'), (101, 1, 'CHILLED BEEF RUMP CAP'),
    (102, 14, 'CONTRAFILÉ BOVINO RESFRIADO'), (102, 2, 'BIFE ANCHO DE RES REFRIGERADO'), (102, 1, 'CHILLED BEEF STRIPLOIN'),
    (103, 14, 'FÍGADO BOVINO CONGELADO'), (103, 2, 'HÍGADO DE RES CONGELADO'), (103, 1, 'FROZEN BEEF LIVER'),
    (104, 14, 'CORAÇÃO BOVINO CONGELADO'), (104, 2, 'CORAZÓN DE RES CONGELADO'), (104, 1, 'FROZEN BEEF HEART'),
    (105, 14, 'COSTELA BOVINA CONGELADA'), (105, 2, 'COSTILLA DE RES CONGELADA'), (105, 1, 'FROZEN BEEF RIBS'),
    (106, 14, 'ACÉM BOVINO RESFRIADO'), (106, 2, 'AGUJA DE RES REFRIGERADA'), (106, 1, 'CHILLED BEEF CHUCK')
on conflict (sequencial_produto, id_idioma) do nothing;

insert into korva_pcp.familia_materia_prima (id_familia_materia_prima, id_familia, codigo_material) values (1, 1, 599)
on conflict (id_familia_materia_prima) do nothing;
insert into korva_pcp.grupo_materia_prima (id_grupo_materia_prima, id_grupo, sequencial_produto) values (1, 1, 199)
on conflict (id_grupo_materia_prima) do nothing;

-- ---------------------------------------------------------------------------------------------------------
-- Slaughter side: destinations, a sales order for the USA, yesterday's slaughter
-- ---------------------------------------------------------------------------------------------------------

insert into korva_pec.parametros (codigo_empresa, habilitado_ue) values (1, 0)
on conflict (codigo_empresa) do nothing;

insert into korva_pec.destino_abate (id_destino_abate, descricao, sigla, id_familia, mercado_interno, tipo_destino,
        modelo_rastreabilidade, utiliza_controle_peca, exige_etiqueta_interna, utiliza_separacao_lote,
        qtde_maxima_kg_lote, formatacao_lote, tempo_parada_lote, coleta_primeira_caixa_lote,
        coleta_ultima_caixa_lote, coleta_aleatoria_caixa_lote, qtde_caixa_coleta_lote, utiliza_coleta_lote,
        controle_lote_por_op) values
    (1, 'MERCADO INTERNO', 'MI', 1, 1, 'D', 'N', 0, 0, 0, null, null, null, 0, 0, 0, 0, 0, 0),
    (2, 'ESTADOS UNIDOS', 'EUA', 1, 0, 'E', 'S', 0, 0, 1, 250, 'US{AA}{JJJ}-{PRODUTO}-{SEQ3}', 0.125,
     1, 1, 1, 1, 1, 0)
on conflict (id_destino_abate) do nothing;

insert into korva_ven.ordem_venda (id_ordem_venda, codigo_empresa, codigo_cliente, id_destino_abate, data_emissao, situacao)
values (7001, 1, 900, 2, current_date - 10, 'A')
on conflict (id_ordem_venda) do nothing;

insert into korva_pec.ordem_compra_gado (id_ordem_compra_gado, codigo_empresa, data_abate, codigo_fornecedor,
        quantidade_cabecas) values (1, 1, current_date - 1, 300, 2)
on conflict (id_ordem_compra_gado) do nothing;
insert into korva_pec.lote_abate (id_lote_abate, codigo_empresa, id_ordem_compra_gado, numero_lote, data_abate,
        quantidade_cabecas) values (1, 1, 1, 'L001', current_date - 1, 2)
on conflict (id_lote_abate) do nothing;
insert into korva_pec.registro_abate (id_registro_abate, codigo_empresa, id_lote_abate, data_abate, cracha,
        sequencia_abate, resultado_classificacao, imprimiu) values
    (1, 1, 1, current_date - 1, '00010001', 1, 'EX', 0),
    (2, 1, 1, current_date - 1, '00010002', 2, 'NR', 0)
on conflict (id_registro_abate) do nothing;

-- ---------------------------------------------------------------------------------------------------------
-- Company production parameters and box numbering (box numbers: 8 digits + plant code '001')
-- ---------------------------------------------------------------------------------------------------------

insert into korva_pcp.parametros (codigo_empresa, id_parametros, producao, reprocessamento, reclassificacao, miudos,
        desossa, hora_inicio_dia, atualiza_tara_embalagem, informar_layout_reprocesso,
        impressao_automatica_producao, impressao_automatica_miudos, impressao_automatica_tendal, sql_carne_com_osso,
        utiliza_estocagem_producao, utiliza_estocagem_miudos, tipo_mov_industrializado, tara_carretilha,
        tara_gancheira, desmontar_pallet_ler_etq_exp, imprime_lote_abate_testeira, utiliza_controle_paradas,
        id_motivo_estorno, id_tabela_pcp, utiliza_controle_producao) values
    (1, 1, 1, 2, 3, 1, 1, timestamp '2000-01-01 00:00:00', 0, 0, 1, 1, 0, null, 0, 0, 4, 1.200, 0.300, 0, 0, 0,
     null, 1001, 0)
on conflict (codigo_empresa) do nothing;

insert into korva_pcp.parametro_numero_etiqueta (codigo_empresa, formato_numero_caixa, imprime_empresa) values (1, null, 1)
on conflict (codigo_empresa) do nothing;

insert into korva_pcp.parametro_lote (id_parametro_lote, codigo_empresa, numero_lote, operacao_lote, descricao) values
    (1, 1, 101, 'PR', 'LOTE DE PRODUÇÃO')
on conflict (id_parametro_lote) do nothing;

insert into korva_pcp.turno (id_turno, codigo_empresa, descricao, hora_inicio, hora_fim) values
    (1, 1, '1º TURNO', timestamp '2000-01-01 05:00:00', timestamp '2000-01-01 14:00:00'),
    (2, 1, '2º TURNO', timestamp '2000-01-01 14:00:00', timestamp '2000-01-01 23:00:00'),
    (3, 1, '3º TURNO', timestamp '2000-01-01 23:00:00', timestamp '2000-01-01 05:00:00')
on conflict (id_turno) do nothing;

-- ---------------------------------------------------------------------------------------------------------
-- Production lines
-- ---------------------------------------------------------------------------------------------------------

insert into korva_pcp.linha_producao (id_linha_producao, codigo_empresa, descricao, ativa, utiliza_esteira_automatizada,
        fornecedor_esteira_automat, host_automatizacao, port_automatizacao, timeout_pesagem, imprime_etiqueta_erro,
        id_layout_pre_etq_erro, codigo_almoxarifado_producao, id_layout_pre_etq_produto, id_layout_pre_etq_quantidade,
        layout_pre_etq_quantidade, tipo_processo, codigo_fabrica, desativar_controle_pc_produz, permite_selecionar_op,
        lote_abate_etiqueta_op_destino, informar_qtde_pecas, possui_etapas_producao, localiza_op_said_prod_codbarra,
        identifica_produto_produzir, permite_alt_dt_impres_sd_prd, id_layout_etq_entrada_desossa,
        controla_turno_op) values
    (1, 1, 'LINHA 01 - DESOSSA TORFRESMA', 1, 1, 'Torfresma', '127.0.0.1', 9101, 3000, 1, 2, 10, null, null, null,
     'D', '1', 0, 0, 0, 1, 0, 0, 0, 0, null, 0),
    (2, 1, 'LINHA 02 - CORTES APLIPACK', 1, 1, 'Aplipack', '127.0.0.1', 9102, 3000, 1, 2, 10, null, null, null,
     'D', '1', 0, 0, 0, 1, 0, 0, 0, 0, null, 0),
    (3, 1, 'LINHA 03 - MIÚDOS ASUAN', 1, 1, 'Asuan', '127.0.0.1', 9103, 3000, 0, 2, 20, null, null, null,
     'D', '1', 0, 0, 0, 1, 0, 0, 0, 0, null, 0),
    (4, 1, 'LINHA 04 - LEITOR E BALANÇA', 1, 1, null, null, null, 1500, 1, 2, 10, null, null, null,
     'D', '1', 0, 0, 0, 1, 0, 0, 0, 0, null, 0),
    (5, 1, 'LINHA 05 - DESOSSA (INATIVA)', 0, 1, 'Torfresma', '127.0.0.1', 9105, 3000, 1, 2, 10, null, null, null,
     'D', '1', 0, 0, 0, 1, 0, 0, 0, 0, null, 0),
    (6, 1, 'LINHA 06 - EMBALAGEM MANUAL', 1, 0, null, null, null, 3000, 0, null, 10, null, null, null,
     'D', '1', 0, 0, 0, 1, 0, 0, 0, 0, null, 0)
on conflict (id_linha_producao) do nothing;

-- Every line is assigned to the users the demo and the tests connect as (and to the plug-in's role).
insert into korva_pcp.usuario_linha_producao (id_linha_producao, usuario)
select l.id_linha_producao, u.usuario
  from korva_pcp.linha_producao l
 cross join (select distinct lower(x) usuario
               from (values (current_user::text), (session_user::text), ('postgres'), ('korva_user')) v(x)) u
 where l.id_linha_producao between 1 and 6
on conflict (id_linha_producao, usuario) do nothing;

insert into korva_pcp.processo (id_processo, descricao, descricao_processo) values
    (1, 'DESOSSA', 'DESOSSA'),
    (2, 'EMBALAGEM SECUNDÁRIA', 'EMBALAGEM SECUNDÁRIA')
on conflict (id_processo) do nothing;

-- Automated lines weigh at the exit automatically, so they have no manual-exit process.
insert into korva_pcp.linha_producao_processo (id_linha_producao_processo, id_linha_producao, id_processo, sequencia,
        pesagem_entrada, pesagem_saida, agrupar, imprimir_etiqueta, codigo_almoxarifado) values
    (1, 1, 1, 1, 'A', 'A', 'DESOSSA', 1, 10),
    (2, 2, 1, 1, 'A', 'A', 'DESOSSA', 1, 10),
    (3, 3, 1, 1, 'A', 'A', 'DESOSSA', 1, 20),
    (4, 4, 1, 1, 'A', 'A', 'DESOSSA', 1, 10),
    (5, 6, 2, 1, 'M', 'M', 'EMBALAGEM', 1, 10)
on conflict (id_linha_producao_processo) do nothing;

-- ---------------------------------------------------------------------------------------------------------
-- Production orders and items
-- ---------------------------------------------------------------------------------------------------------

insert into korva_pcp.tabela_pcp (id_tabela_pcp, codigo_empresa, descricao, id_linha_producao, situacao,
        data_programacao, prioridade, operacao, origem, id_ordem_venda, id_turno, lote_abate_etiqueta,
        utiliza_controle_producao, data_criacao) values
    (1001, 1, 'OP PADRÃO DESOSSA - LINHA 01', 1, 'A', null, 5, 'P', 'P', null, null, 0, 0, current_date - 30),
    (1002, 1, 'OP CORTES RESFRIADOS - LINHA 01', 1, 'A', current_date, 1, 'P', 'P', null, null, 0, 0, current_date - 1),
    (1003, 1, 'OP CORTES RESFRIADOS - LINHA 02', 2, 'A', current_date, 1, 'P', 'P', null, null, 0, 0, current_date - 1),
    (1004, 1, 'OP MIÚDOS CONGELADOS - LINHA 03', 3, 'A', current_date, 1, 'P', 'P', null, null, 0, 0, current_date - 1),
    (1005, 1, 'OP CORTES - LINHA 04', 4, 'A', current_date, 1, 'P', 'P', null, null, 0, 0, current_date - 1),
    (1006, 1, 'OP CORTES - LINHA 04 (RESERVA)', 4, 'A', current_date, 2, 'P', 'P', null, null, 0, 0, current_date - 1),
    (1007, 1, 'OP EXPORTAÇÃO EUA - LINHA 04', 4, 'A', null, 3, 'P', 'P', 7001, null, 0, 0, current_date - 5),
    (1008, 1, 'OP CORTES - LINHA 04 (AMANHÃ)', 4, 'A', current_date + 1, 1, 'P', 'P', null, null, 0, 0, current_date),
    (1009, 1, 'OP CORTES - LINHA 04 (ONTEM)', 4, 'A', current_date - 1, 4, 'P', 'P', null, null, 0, 0, current_date - 2)
on conflict (id_tabela_pcp) do nothing;

insert into korva_pcp.item_tabela_pcp (id_item_tabela_pcp, id_tabela_pcp, sequencial_produto, situacao,
        prioridade_producao, quantidade_produzir, quantidade_produzida, tolerancia, tipo_unidade_medida, id_processo,
        id_ordem_venda, id_parametro_lote, id_idioma, id_layout_exp, id_layout_exp_reprocesso, data_producao,
        data_etiqueta, data_abate, dias_validade, dias_congelamento, imprime_validade, limite_minimo_peso,
        limite_maximo_peso, qtd_minima_pecas, qtd_maxima_pecas, tara_ordem_producao, tara_embalagem, sexo,
        fator_rastreabilidade_desossa, codigo_almoxarifado, imprime_etiqueta_pallet, id_layout_etiqueta_pallet,
        quantidade_produzida_pallet, unidade_produzida_pallet, enderecar_automaticamente, id_endereco_almoxarifado,
        pallet_distinto) values
    -- order 1001: the company's default order (generic), line 1
    (1,  1001, 101, 'A', 1, 100000, 0, 0, 'U', null, null, 1, 14, 1, null, null, null, null, null, null, 1,
     0, 0, 1, 30, null, null, 'M', 1, 10, 0, null, null, null, 0, null, 0),
    (2,  1001, 102, 'A', 2, 100000, 0, 0, 'U', null, null, 1, 14, 1, null, null, null, null, null, null, 1,
     0, 0, 1, 30, null, null, 'M', 1, 10, 0, null, null, null, 0, null, 0),
    -- order 1002: today, line 1 (wins over the default order by priority)
    (3,  1002, 101, 'A', 1, 400, 0, 0, 'U', null, null, 1, 14, 1, null, null, null, current_date - 1, null, null, 1,
     0, 0, 1, 30, null, null, 'M', 1, 10, 0, null, null, null, 0, null, 0),
    (4,  1002, 102, 'A', 2, 400, 0, 0, 'U', null, null, 1, 14, 1, null, null, null, current_date - 1, null, null, 1,
     0, 0, 1, 30, null, null, 'M', 1, 10, 0, null, null, null, 0, null, 0),
    -- order 1003: today, line 2
    (5,  1003, 101, 'A', 1, 400, 0, 0, 'U', null, null, 1, 14, 1, null, null, null, current_date - 1, null, null, 1,
     0, 0, 1, 30, null, null, 'F', 1, 10, 0, null, null, null, 0, null, 0),
    (6,  1003, 102, 'A', 2, 400, 0, 0, 'U', null, null, 1, 14, 1, null, null, null, current_date - 1, null, null, 1,
     0, 0, 1, 30, null, null, 'F', 1, 10, 0, null, null, null, 0, null, 0),
    -- order 1004: today, line 3 (liver with standard weight, heart on the file layout)
    (7,  1004, 103, 'A', 1, 400, 0, 0, 'U', null, null, 1, 14, 1, null, null, null, current_date - 1, null, 5, 1,
     0, 0, 1, 10, null, null, 'M', 1, 20, 0, null, null, null, 0, null, 0),
    (8,  1004, 104, 'A', 2, 400, 0, 0, 'U', null, null, 1, 14, 4, null, null, null, current_date - 1, null, 5, 1,
     0, 0, 1, 10, null, null, 'M', 1, 20, 0, null, null, null, 0, null, 0),
    -- order 1005: today, line 4; item 9 closes after 3 boxes, item 10 has its own weight limits 18 to 22 kg
    (9,  1005, 101, 'A', 1, 3, 0, 0, 'U', null, null, 1, 14, 1, null, null, null, current_date - 1, null, null, 1,
     0, 0, 1, 30, null, null, 'M', 1, 10, 0, null, null, null, 0, null, 0),
    (10, 1005, 102, 'A', 2, 400, 0, 0, 'U', null, null, 1, 14, 1, null, null, null, current_date - 1, null, null, 1,
     18, 22, 1, 30, null, null, 'M', 1, 10, 0, null, null, null, 0, null, 0),
    -- order 1006: today, line 4, lower priority: takes product 1001 once item 9 is closed
    (11, 1006, 101, 'A', 1, 500, 0, 0, 'U', null, null, 1, 14, 1, null, null, null, current_date - 1, null, null, 1,
     0, 0, 1, 30, null, null, 'M', 1, 10, 0, null, null, null, 0, null, 0),
    -- order 1007: open export order (no programming date), line 4, sales order 7001 to the USA, in kg
    (12, 1007, 105, 'A', 1, 2000, 0, 0, 'P', null, 7001, 1, 1, 3, null, null, null, current_date - 1, null, 10, 1,
     0, 0, 1, 5, null, null, 'M', 1, 30, 0, null, null, null, 0, null, 0),
    -- orders 1008 (tomorrow) and 1009 (yesterday): not among today's programmed orders
    (13, 1008, 101, 'A', 1, 400, 0, 0, 'U', null, null, 1, 14, 1, null, null, null, null, null, null, 1,
     0, 0, 1, 30, null, null, 'M', 1, 10, 0, null, null, null, 0, null, 0),
    (14, 1009, 101, 'A', 1, 400, 0, 0, 'U', null, null, 1, 14, 1, null, null, null, null, null, null, 1,
     0, 0, 1, 30, null, null, 'M', 1, 10, 0, null, null, null, 0, null, 0)
on conflict (id_item_tabela_pcp) do nothing;

insert into korva_pcp.historico_horas_tabela_pcp (id_historico_horas_tabela_pcp, id_tabela_pcp, situacao,
        data_hora_inicio, data_hora_fim) values
    (1, 1002, 'A', current_date + time '05:30', null),
    (2, 1009, 'F', current_date - 1 + time '05:30', current_date - 1 + time '16:00')
on conflict (id_historico_horas_tabela_pcp) do nothing;

-- Deboning of today's order 1002 on line 1 (raw material entering the order).
insert into korva_pcp.ordem_producao (id_ordem_producao, id_tabela_pcp, id_linha_producao, data_producao, situacao)
values (1, 1002, 1, current_date, 'A')
on conflict (id_ordem_producao) do nothing;
insert into korva_pec.pesagem_desossa (id_pesagem_desossa, id_ordem_producao, sequencial_produto, peso, quantidade,
        data_pesagem) values
    (1, 1, 199, 48.200, 1, current_date + time '05:40'),
    (2, 1, 199, 51.750, 1, current_date + time '05:44'),
    (3, 1, 199, 49.900, 1, current_date + time '05:49')
on conflict (id_pesagem_desossa) do nothing;

-- Shelves of the chilled room.
insert into korva_pcp.prateleira (id_prateleira, numero_prateleira, corredor, sequencial_produto, codigo_empresa) values
    (1, 1, 1, 101, 1),
    (2, 2, 1, null, 1)
on conflict (id_prateleira) do nothing;
insert into korva_pcp.item_prateleira (id_item_prateleira, id_prateleira, ordem, id_lote_entrada) values
    (1, 1, 1, null), (2, 1, 2, null), (3, 1, 3, null),
    (4, 2, 1, null), (5, 2, 2, null), (6, 2, 3, null)
on conflict (id_item_prateleira) do nothing;

-- ---------------------------------------------------------------------------------------------------------
-- Pre-labels: 200 unused per automated line, a few on the inactive and the manual line, and special ones
-- ---------------------------------------------------------------------------------------------------------

-- The product a pre-label was printed for at boxing: odd numbers the line's first product, even numbers its
-- second; line 4's numbers 151 to 200 are export ribs (1005).
insert into korva_pcp.pre_etiqueta (id_pre_etiqueta, id_alfa, id_linha_producao, sequencial_produto, data_impressao,
        amostra)
select l.base + n, case when l.linha = 2 then 'AP' || lpad(n::text, 5, '0') end, l.linha,
       case when l.linha = 4 and n > 150 then 105 when n % 2 = 1 then l.produto_impar else l.produto_par end,
       current_date - 1 + time '18:00', 'N'
  from (values (1, 1000000000::bigint, 200, 101, 102), (2, 2000000000, 200, 101, 102),
               (3, 3000000000, 200, 103, 104), (4, 4000000000, 200, 101, 102),
               (5, 5000000000, 10, 101, 102), (6, 6000000000, 10, 101, 102))
       l(linha, base, quantidade, produto_impar, produto_par)
 cross join lateral generate_series(1, l.quantidade) n
on conflict (id_pre_etiqueta) do nothing;

insert into korva_pcp.pre_etiqueta (id_pre_etiqueta, id_alfa, id_linha_producao, sequencial_produto, data_impressao,
        amostra, data_coleta_amostra) values
    -- already boxed today (station records below)
    (1000000901, null, 1, 101, current_date - 1 + time '18:00', 'N', null),
    (1000000999, null, 1, 101, current_date - 1 + time '18:00', 'N', null),
    (2000000901, 'AP00901', 2, 102, current_date - 1 + time '18:00', 'N', null),
    (3000000901, null, 3, 103, current_date - 1 + time '18:00', 'N', null),
    (4000000901, null, 4, 102, current_date - 1 + time '18:00', 'N', null),
    (4000000902, null, 4, 101, current_date - 1 + time '18:00', 'N', null),
    -- samples: one whose collection was not recorded, one collected
    (1000000998, null, 1, 101, current_date - 1 + time '18:00', 'S', null),
    (1000000997, null, 1, 101, current_date - 1 + time '18:00', 'S', current_date + time '05:15')
on conflict (id_pre_etiqueta) do nothing;

-- ---------------------------------------------------------------------------------------------------------
-- Box entries and station records of today (and one of yesterday)
-- ---------------------------------------------------------------------------------------------------------

insert into korva_pcp.lote_entrada (id_lote_entrada, numero_caixa, data_producao, sequencial_produto, peso,
        tipo_movimento, especie_movimento, data_validade, quantidade, tipo_embalagem, tara_total, tara_embalagem,
        tara_caixa, estorno, segunda_via, reprocessamento, reimpressao, producao, liberado, codigo_almoxarifado,
        data_etiqueta, data_impressa, data_abate, usuario_criacao, id_idioma, sexo, origem, nome_terminal,
        id_tabela_pcp, id_item_tabela_pcp, id_parametro_lote, id_linha_producao, codigo_sif,
        utiliza_processo_producao, peso_recipiente, qtde_vara, tara_total_vara, id_ordem_venda, peso_padrao_real,
        id_processo) values
    (1, '00000001001', current_date, 101, 18.930, 1, 'PRD', current_date + 60, 12, 1, 0.920, 0.120, 0.800,
     0, 0, 0, 0, 1, 0, 10, current_date + time '06:10:12', current_date, current_date - 1, 'postgres', 14, 'M', 'P',
     'PRODAUTO-DEMO', 1002, 3, 1, 1, '1234', 0, 0, 0, 0, null, null, null),
    (2, '00000002001', current_date, 101, 19.230, 1, 'PRD', current_date + 60, 12, 1, 0.920, 0.120, 0.800,
     0, 0, 0, 0, 1, 0, 10, current_date + time '06:12:40', current_date, current_date - 1, 'postgres', 14, 'M', 'P',
     'PRODAUTO-DEMO', 1002, 3, 1, 1, '1234', 0, 0, 0, 0, null, null, null),
    (3, '00000003001', current_date, 102, 19.560, 1, 'PRD', current_date + 60, 10, 1, 0.900, 0.100, 0.800,
     0, 0, 0, 0, 1, 0, 10, current_date + time '06:20:05', current_date, current_date - 1, 'postgres', 14, 'F', 'P',
     'PRODAUTO-DEMO', 1003, 6, 1, 2, '1234', 0, 0, 0, 0, null, null, null),
    (4, '00000004001', current_date, 102, 20.110, 1, 'PRD', current_date + 60, 10, 1, 0.900, 0.100, 0.800,
     0, 0, 0, 0, 1, 0, 10, current_date + time '06:31:27', current_date, current_date - 1, 'postgres', 14, 'M', 'P',
     'PRODAUTO-DEMO', 1005, 10, 1, 4, '1234', 0, 0, 0, 0, null, null, null),
    (5, '00000005001', current_date, 103, 10.000, 1, 'PRD', current_date + 365, 4, 1, 0.050, 0, 0.600,
     0, 0, 0, 0, 1, 0, 20, current_date + time '07:05:51', current_date, current_date - 1, 'postgres', 14, 'M', 'P',
     'PRODAUTO-DEMO', 1004, 7, 1, 3, '1234', 0, 0, 0, 0, null, 10.180, null)
on conflict (id_lote_entrada) do nothing;

insert into korva_pcp.producao_automatica (id_producao_automatica, id_linha_producao, id_pre_etiqueta, id_lote_entrada,
        id_tabela_pcp, data_producao, data_criacao, usuario_criacao, string_plc, mensagem_erro, origem_automatica) values
    (1, 1, 1000000999, 1, 1002, current_date, current_date + time '06:10:12', 'postgres',
     '0000010011000000999R1012%19850g', 'Gerado Lote Entrada', 1),
    (2, 1, 1000000901, 2, 1002, current_date, current_date + time '06:12:40', 'postgres',
     '0000010011000000901R1012%20150g', 'Gerado Lote Entrada', 1),
    (3, 2, 2000000901, 3, 1003, current_date, current_date + time '06:20:05', 'postgres',
     '0000010022000000901R1010%20460g', 'Gerado Lote Entrada', 1),
    (4, 4, 4000000901, 4, 1005, current_date, current_date + time '06:31:27', 'postgres',
     '0000010024000000901R1010%21010g', 'Gerado Lote Entrada', 1),
    (5, 1, null, null, null, null, current_date + time '06:40:03', 'postgres',
     '0000010019999999999R1012%20110g', 'ERROR_0004: Código não gerado no encaixotamento (Caixa não existe)', 1),
    (6, 1, 1000000999, null, null, null, current_date + time '06:45:19', 'postgres',
     '0000010011000000999R1012%19850g', 'ERROR_0005: Código com etiqueta de caixa gerada (Caixa já utilizada)', 1),
    (7, 4, 4000000902, null, 1005, current_date, current_date + time '06:52:44', 'postgres',
     '0000010014000000902R1012%12010g', 'ERROR_0008: Peso abaixo do permitido', 1),
    (8, 3, null, null, null, null, current_date + time '07:00:00', 'postgres',
     null, 'ERROR_9994: Erro ao buscar nomes da tag''s na tabela de parâmetros', 1),
    (9, 3, 3000000901, 5, 1004, current_date, current_date + time '07:05:51', 'postgres',
     '0000010033000000901R1004%10230g', 'Gerado Lote Entrada', 1),
    (10, 1, 1000000001, null, null, null, current_date - 1 + time '15:30:00', 'postgres',
     '0000010011000000001R1012%40110g', 'ERROR_0009: Peso acima do permitido', 1)
on conflict (id_producao_automatica) do nothing;

-- Sequences continue after the demo's keys and box numbers.
select setval('korva_pcp.sq_lote_entrada',
              greatest(100, (select max(id_lote_entrada) from korva_pcp.lote_entrada),
                       (select last_value from korva_pcp.sq_lote_entrada)));
select setval('korva_pcp.sq_producao_automatica',
              greatest(100, (select max(id_producao_automatica) from korva_pcp.producao_automatica),
                       (select last_value from korva_pcp.sq_producao_automatica)));
select setval('korva_pcp.sq_numero_caixa', greatest(100, (select last_value from korva_pcp.sq_numero_caixa)));
select setval('korva_pcp.sq_historico_horas_tabela_pcp',
              greatest(100, (select last_value from korva_pcp.sq_historico_horas_tabela_pcp)));

-- ---------------------------------------------------------------------------------------------------------
-- Workstation 'PRODAUTO-DEMO': scale, code reader, printer, OPC tags
-- ---------------------------------------------------------------------------------------------------------

-- Scale messages (between STX and ETX): 'E' when stable, then the weight in grams as 7 digits, for
-- example E0020450 = 20.450 kg. Reader packets (between STX and ETX): the 25-character pre-label text.
insert into korva_pcp.balanca (id_balanca, nome_modelo_balanca, rotina, forma_envio_peso, posicao_inicio_seq_pesagem,
        tamanho_seq_pesagem) values
    (1, 'TOLEDO 9091 (SERIAL)', 'G', 0, null, null),
    (2, 'TOLEDO 9091 (REDE)', 'G', 0, null, null)
on conflict (id_balanca) do nothing;

insert into korva_pcp.parametro_balanca (id_parametro_balanca, codigo_empresa, estacao, balanca,
        armazena_buffer, bits_dados, bits_parada, bits_segundos, caracter_estab, caracter_zerada, controle_fluxo,
        fim_string, inicio_string, intervalo_peso, mascara_string_peso, numero_decimais, paridade, porta,
        posicoes_estab, posicoes_peso, quantidade_verificacao_peso, sleep, tamanho_string,
        utiliza_estabilizacao_balanca, variacao_verificacao_peso, casas_decimais_arredonda_peso,
        utiliza_estabilizacao_balancao, trocar_prod_balanca_zerada, terminal_sem_porta_serial, terminal_dif,
        porta_leitor, tipo_leitor, string_inicio_leitor, string_fim_leitor, bits_segundos_leitor, bits_dados_leitor,
        bits_parada_leitor, paridade_leitor, controle_fluxo_leitor, enviar_feedback_leitor_serial,
        ativa_leitor_2, utiliza_leitor_ph, equip_clas_utiliza,
        porta_impressora_1, porta_impressora_2, usa_spool_impressao_etiqueta, resolucao_impressora_zebra,
        utiliza_rfid, plc_comunicacao, plc_tag_server, plc_tag_identificador, plc_tag_read_item1,
        plc_tag_write_item1) values
    (1, 1, 'PRODAUTO-DEMO', 'TOLEDO 9091',
     0, 8, 1, 9600, 'E', 'O', 'NENHUM',
     3, 2, 0, '9999999', 3, 'NENHUM', 'COM3',
     1, 2, 3, 0, 7,
     1, 0, 3,
     1, 0, 0, 0,
     'COM2', 'SERIAL', E'\x02', E'\x03', 9600, 8,
     1, 'NENHUM', 'NENHUM', 0,
     0, 0, 0,
     '/tmp/prodauto-impressora.zpl', null, 0, '1',
     0, 'OPC UA', 'opc.tcp://127.0.0.1:9103', 'ns=2;s=Asuan.DataReady', 'ns=2;s=Asuan.Data',
     'ns=2;s=Asuan.Ready')
on conflict (id_parametro_balanca) do nothing;

-- Item 1 (default): the serial scale; item 2: a network scale, not the default.
insert into korva_pcp.parametro_balanca_item (id_parametro_balanca_item, id_parametro_balanca, id_balanca,
        descricao_balanca, padrao, comunicacao, ip, ip_porta, detectar_porta_serial, tamanho_buffer,
        comando_leitura_balanca, protocolo_captura_peso, porta) values
    (1, 1, 1, 'BALANÇA SERIAL - LINHA 04', 1, 'S', null, null, 0, 8, 0, 0, 'COM3'),
    (2, 1, 2, 'BALANÇA DE REDE - LINHA 04', 0, 'I', '127.0.0.1', 9104, 0, 8, 0, 0, null)
on conflict (id_parametro_balanca_item) do nothing;
