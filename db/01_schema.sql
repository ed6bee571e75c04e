-- PostgreSQL model of the host application's schemas: the tables, columns and sequences that the
-- production station reads and writes. The real host owns far more; only what the station touches (plus
-- what the host functions of 02_host_functions.sql keep their state in) is modelled here.
--
-- Type mapping from the host's Oracle schema: DATE -> timestamp(0) without time zone, NUMBER -> numeric
-- (integer/bigint for keys, codes and flags), VARCHAR2 -> varchar, BLOB -> bytea.
-- Foreign keys are kept to the few that always hold, so fixtures can insert partial data.
--
-- Safe to run more than once: every object is created only when missing.

set client_min_messages = warning;

create schema if not exists korva;
create schema if not exists korva_pcp;
create schema if not exists korva_ven;
create schema if not exists korva_mat;
create schema if not exists korva_pec;
create schema if not exists korva_fis;

-- ---------------------------------------------------------------------------------------------------------
-- korva: session hand-over, configuration, key lists, permitted companies
-- ---------------------------------------------------------------------------------------------------------

-- Connection parameters the host saves for the plug-in: name '*BDE*' + parameter, value, order.
create table if not exists korva.korva_session (
    name    varchar(100) not null,
    c_value varchar(4000),
    n_value numeric
);
create index if not exists korva_session_name_ix on korva.korva_session (name);

-- One row, one column per setting.
create table if not exists korva.config_korva (
    id_config_korva    integer primary key default 1,
    utiliza_rendimento integer default 0
);

-- Key lists feeding IN clauses. Each database session sees only its own rows: the base table records
-- the owning backend (its pid and start time, so a later session that happens to get the same pid does
-- not inherit stale lists) and korva.clausula_in shows and accepts only the current session's rows.
-- Runs as its owner: after "set role korva_user" the session's own row of pg_stat_activity is no longer
-- readable by the current role.
-- Read once per session and kept in a session setting (as whole microseconds, so no date style or
-- time zone can change it): every key-list write and read of every box needs it.
create or replace function korva.inicio_sessao() returns timestamptz
    language plpgsql stable security definer
    set search_path = pg_catalog
as $$
declare
    v text := current_setting('korva.inicio_sessao', true);
begin
    if v is null or v = '' then
        select (extract(epoch from a.backend_start) * 1000000)::bigint::text into v
          from pg_stat_activity a where a.pid = pg_backend_pid();
        perform set_config('korva.inicio_sessao', v, false);
    end if;
    return to_timestamp(0) + v::bigint * interval '1 microsecond';
end
$$;

create table if not exists korva.clausula_in_sessao (
    pid           integer not null default pg_backend_pid(),
    inicio_sessao timestamptz not null default korva.inicio_sessao(),
    chave         integer not null,
    numero        numeric,
    data          timestamp(0) without time zone,
    caracter      varchar(4000)
);
create index if not exists clausula_in_sessao_ix on korva.clausula_in_sessao (pid, chave);

-- Lists left behind by sessions that have ended are removed now and then when lists are written:
-- no session can see them, so they only take room, and reading pg_stat_activity on every write
-- would cost every box of every station.
create or replace function korva.limpa_clausula_in_encerradas() returns trigger
    language plpgsql security definer
    set search_path = pg_catalog
as $$
begin
    if random() < 1.0 / 64 then
        delete from korva.clausula_in_sessao c
         where not exists (select 1 from pg_stat_activity a
                            where a.pid = c.pid and a.backend_start = c.inicio_sessao);
    end if;
    return null;
end
$$;

drop trigger if exists clausula_in_sessao_limpeza_trg on korva.clausula_in_sessao;
create trigger clausula_in_sessao_limpeza_trg
    after insert on korva.clausula_in_sessao
    for each statement execute function korva.limpa_clausula_in_encerradas();

create or replace view korva.clausula_in as
    select chave, numero, data, caracter
      from korva.clausula_in_sessao
     where pid = pg_backend_pid()
       and inicio_sessao = korva.inicio_sessao()
    with local check option;

-- Companies each database user may work with. A user with no row at all is not restricted.
create table if not exists korva.usuario_empresa (
    usuario        varchar(60) not null,
    codigo_empresa integer not null,
    primary key (usuario, codigo_empresa)
);

-- Translations of technical database messages into operator texts (read by pkg_erro.mensagem_erro).
create table if not exists korva.mensagem_erro (
    id_mensagem_erro integer primary key,
    padrao           varchar(200) not null,   -- text searched in the technical message, case-insensitive
    mensagem         varchar(1000) not null,
    prioridade       integer not null default 100
);

-- ---------------------------------------------------------------------------------------------------------
-- korva_fis: companies, accounting inconsistencies
-- ---------------------------------------------------------------------------------------------------------

create table if not exists korva_fis.empresa (
    codigo_empresa integer primary key,
    razao_social   varchar(100) not null,
    nome_fantasia  varchar(60),
    cnpj           varchar(18),
    sif            varchar(10),
    logotipo       bytea,
    ativa          integer default 1
);

create or replace view korva.empresas_permitidas as
    select e.codigo_empresa, e.razao_social
      from korva_fis.empresa e
     where exists (select 1 from korva.usuario_empresa u
                    where u.codigo_empresa = e.codigo_empresa
                      and u.usuario in (lower(current_user), lower(session_user)))
        or not exists (select 1 from korva.usuario_empresa u
                        where u.usuario in (lower(current_user), lower(session_user)));

create sequence if not exists korva_fis.sq_inconsistencia_contabilizacao;
create table if not exists korva_fis.inconsistencia_contabilizacao (
    id_inconsistencia_contabilizacao bigint primary key
        default nextval('korva_fis.sq_inconsistencia_contabilizacao'),
    codigo_empresa integer,
    data           timestamp(0) without time zone,
    chave          varchar(100),
    especie        varchar(20),
    documento      varchar(60),
    descricao_erro varchar(4000),
    usuario        varchar(60) default current_user
);

-- ---------------------------------------------------------------------------------------------------------
-- korva_mat: materials, stock locations, movement types
-- ---------------------------------------------------------------------------------------------------------

create table if not exists korva_mat.tipo_movimentacao (
    codigo_tipo_movimentacao integer primary key,
    descricao                varchar(60),
    codigo_especie           varchar(10),
    entrada_saida            char(1)
);

create table if not exists korva_mat.almoxarifado (
    codigo_almoxarifado integer primary key,
    codigo_empresa      integer,
    descricao           varchar(60)
);

create table if not exists korva_mat.parametro_materiais (
    codigo_empresa       integer primary key,
    dias_futuros_estoque integer
);

create table if not exists korva_mat.material (
    codigo_material     integer primary key,
    descricao           varchar(100),
    codigo_empresa      integer,
    codigo_almoxarifado integer,
    id_layout_exp       bigint
);

-- ---------------------------------------------------------------------------------------------------------
-- korva_ven: products, packaging, label layouts, sales orders, receipts
-- ---------------------------------------------------------------------------------------------------------

create table if not exists korva_ven.idioma (
    id_idioma integer primary key,
    descricao varchar(40)
);

create table if not exists korva_ven.linha (
    sequencial_linha integer primary key,
    descricao        varchar(60),
    origem           varchar(2)
);

create table if not exists korva_ven.embalagem (
    id_embalagem               integer primary key,
    descricao                  varchar(60),
    peso                       numeric,            -- outer packaging (box) weight, kg
    utiliza_embalagem_plastica integer default 0,
    peso_embalagem_plastica    numeric
);

create table if not exists korva_ven.produto (
    sequencial_produto            bigint primary key,
    codigo_produto                varchar(20) not null,
    descricao                     varchar(100),
    codigo_barra                  varchar(30),
    codigo_empresa                integer,
    sequencial_linha              integer,
    codigo_material               integer,
    codigo_almoxarifado           integer,
    id_grupo                      bigint,
    id_embalagem                  integer,
    quantidade_embalagem          numeric,
    embalagem_individual          numeric,          -- packaging weight per piece, kg
    embalagem_coletiva            numeric,          -- extra packaging weight per box, kg
    especie_volume                varchar(20),
    peso_liquido                  numeric,
    peso_bruto                    numeric,
    tara_producao                 numeric,
    permite_peso_padrao           integer default 0,
    tipo_peso_padrao              varchar(1),
    valida_producao_peso_padrao   integer default 0,
    variacao_peso_padrao_minimo   numeric,
    variacao_peso_padrao_maximo   numeric,
    percentual_variacao_embalagem numeric,
    tipo_classificacao            varchar(10),
    utiliza_gancheira             integer default 0,
    tara_gancheira                numeric,
    tara_carretilha               numeric,
    dias_validade                 integer,
    calcula_validade_sobre        varchar(1),       -- 'E' label date, other: slaughter date
    exige_etiqueta_interna        integer default 0,
    tipo_peca                     varchar(10),
    codigo_unidade_medida         varchar(6),
    ativo                         integer default 1
);
create unique index if not exists produto_codigo_ux on korva_ven.produto (codigo_produto);

-- Product descriptions per label language.
create table if not exists korva_ven.produto_pcp (
    sequencial_produto bigint not null,
    id_idioma          integer not null,
    descricao          varchar(200),
    primary key (sequencial_produto, id_idioma)
);

create table if not exists korva_ven.layout_exp (
    id_layout_exp          bigint primary key,
    descricao              varchar(100),
    prefixo                varchar(20),
    extensao               varchar(10),
    tipo                   varchar(10),
    id_idioma              integer,
    sql                    text,
    ativo                  integer default 1,
    novo_layout            integer default 0,   -- 1 = ZPL layout
    layout_etiqueta        text,                -- ZPL for 203 dpi
    layout_etiqueta_300dpi text,
    layout_etiqueta_600dpi text,
    data_utilizacao        timestamp(0) without time zone,
    usuario_utilizacao     varchar(60)
);

create table if not exists korva_ven.layout_exp_registro (
    id_layout_exp_registro bigint primary key,
    id_layout_exp          bigint not null references korva_ven.layout_exp,
    ordem                  integer not null,
    fixo                   integer default 0,
    descricao              varchar(60)
);

create table if not exists korva_ven.layout_exp_campo (
    id_layout_exp_campo    bigint primary key,
    id_layout_exp_registro bigint not null references korva_ven.layout_exp_registro,
    ordem                  integer not null,
    nome                   varchar(60),
    tipo                   varchar(1),          -- 'V' column, 'U' hexadecimal UTF-16 column, other constant
    formato                varchar(60),
    tamanho                integer,
    conteudo               varchar(4000),
    elimina_espaco_vazio   integer default 0
);

create table if not exists korva_ven.ordem_venda (
    id_ordem_venda   bigint primary key,
    codigo_empresa   integer,
    codigo_cliente   bigint,
    id_destino_abate bigint,
    data_emissao     timestamp(0) without time zone,
    situacao         varchar(1)
);

create table if not exists korva_ven.recepcao_produto (
    id_recepcao_produto bigint primary key,
    codigo_empresa      integer,
    data_recepcao       timestamp(0) without time zone,
    tipo_documento      varchar(10),
    numero_documento    varchar(20),
    codigo_fornecedor   bigint
);

-- ---------------------------------------------------------------------------------------------------------
-- korva_pec: slaughter side (destinations, slaughter lots, carcasses, deboning)
-- ---------------------------------------------------------------------------------------------------------

create table if not exists korva_pec.parametros (
    codigo_empresa integer primary key,
    habilitado_ue  integer default 0
);

create table if not exists korva_pec.destino_abate (
    id_destino_abate            bigint primary key,
    descricao                   varchar(60),
    sigla                       varchar(10),
    id_familia                  bigint,
    mercado_interno             integer default 0,
    tipo_destino                varchar(1),
    modelo_rastreabilidade      varchar(1),
    utiliza_controle_peca       integer default 0,
    exige_etiqueta_interna      integer default 0,
    utiliza_separacao_lote      integer default 0,
    qtde_maxima_kg_lote         numeric,
    formatacao_lote             varchar(60),
    tempo_parada_lote           numeric,          -- days
    coleta_primeira_caixa_lote  integer default 0,
    coleta_ultima_caixa_lote    integer default 0,
    coleta_aleatoria_caixa_lote integer default 0,
    qtde_caixa_coleta_lote      integer default 0,
    utiliza_coleta_lote         integer default 0,
    controle_lote_por_op        integer default 0
);

create table if not exists korva_pec.ordem_compra_gado (
    id_ordem_compra_gado bigint primary key,
    codigo_empresa       integer,
    data_abate           timestamp(0) without time zone,
    codigo_fornecedor    bigint,
    quantidade_cabecas   integer
);

create table if not exists korva_pec.lote_abate (
    id_lote_abate        bigint primary key,
    codigo_empresa       integer,
    id_ordem_compra_gado bigint,
    numero_lote          varchar(20),
    data_abate           timestamp(0) without time zone,
    quantidade_cabecas   integer
);

create table if not exists korva_pec.registro_abate (
    id_registro_abate       bigint primary key,
    codigo_empresa          integer,
    id_lote_abate           bigint,
    data_abate              timestamp(0) without time zone,
    cracha                  varchar(20),
    sequencia_abate         integer,
    resultado_classificacao varchar(2),       -- 'EX', 'NR', ...
    imprimiu                integer default 0,
    segunda_via             integer default 0,
    usuario_segunda_via     varchar(60)
);

create table if not exists korva_pec.carcaca_pesagem (
    id_carcaca_pesagem bigint primary key,
    codigo_empresa     integer,
    id_registro_abate  bigint,
    id_lote_abate      bigint,
    id_item_tabela_pcp bigint,
    id_linha_producao  bigint,
    banda              integer,
    peso               numeric,
    data_pesagem       timestamp(0) without time zone
);

create table if not exists korva_pec.pesagem_desossa (
    id_pesagem_desossa bigint primary key,
    id_ordem_producao  bigint,
    sequencial_produto bigint,
    peso               numeric,
    quantidade         numeric,
    data_pesagem       timestamp(0) without time zone
);

create table if not exists korva_pec.entrada_desossa_retorno (
    id_entrada_desossa_retorno bigint primary key,
    id_ordem_producao          bigint,
    peso_retorno               numeric,
    data_retorno               timestamp(0) without time zone
);

-- ---------------------------------------------------------------------------------------------------------
-- korva_pcp: production parameters, lines, orders, pre-labels, box entries, station records, scales
-- ---------------------------------------------------------------------------------------------------------

-- Company production parameters.
create table if not exists korva_pcp.parametros (
    codigo_empresa                integer primary key,
    id_parametros                 bigint,
    producao                      integer,         -- movement type of production
    reprocessamento               integer,
    reclassificacao               integer,
    miudos                        integer,
    desossa                       integer,
    hora_inicio_dia               timestamp(0) without time zone,  -- only the time of day counts
    atualiza_tara_embalagem       integer default 0,
    informar_layout_reprocesso    integer default 0,
    impressao_automatica_producao integer default 0,
    impressao_automatica_miudos   integer default 0,
    impressao_automatica_tendal   integer default 0,
    sql_carne_com_osso            text,
    utiliza_estocagem_producao    integer default 0,
    utiliza_estocagem_miudos      integer default 0,
    tipo_mov_industrializado      integer,
    tara_carretilha               numeric,
    tara_gancheira                numeric,
    desmontar_pallet_ler_etq_exp  integer default 0,
    imprime_lote_abate_testeira   integer default 0,
    utiliza_controle_paradas      integer default 0,
    id_motivo_estorno             bigint,
    id_tabela_pcp                 bigint,          -- the company's default production order
    utiliza_controle_producao     integer default 0
);

-- Box numbering per company.
create table if not exists korva_pcp.parametro_numero_etiqueta (
    codigo_empresa       integer primary key,
    formato_numero_caixa varchar(30),
    imprime_empresa      integer default 0
);

create table if not exists korva_pcp.parametros_produto_retorno (
    id_parametros_produto_retorno bigint primary key,
    codigo_empresa                integer,
    id_parametros                 bigint,
    sequencial_produto            bigint,
    tipo_peca_retorno             varchar(10)
);

create table if not exists korva_pcp.turno (
    id_turno       integer primary key,
    codigo_empresa integer,
    descricao      varchar(40),
    hora_inicio    timestamp(0) without time zone,   -- only the time of day counts
    hora_fim       timestamp(0) without time zone
);

create table if not exists korva_pcp.linha_producao (
    id_linha_producao              bigint primary key,
    codigo_empresa                 integer not null,
    descricao                      varchar(60) not null,
    ativa                          integer default 1,
    utiliza_esteira_automatizada   integer default 0,
    fornecedor_esteira_automat     varchar(30),    -- 'Asuan', 'Torfresma', 'Aplipack' or null
    host_automatizacao             varchar(100),
    port_automatizacao             integer,
    timeout_pesagem                integer,        -- ms
    imprime_etiqueta_erro          integer default 0,
    id_layout_pre_etq_erro         bigint,
    codigo_almoxarifado_producao   integer,
    id_layout_pre_etq_produto      bigint,
    id_layout_pre_etq_quantidade   bigint,
    layout_pre_etq_quantidade      integer,
    tipo_processo                  varchar(2),     -- 'D', 'E', 'M', 'I', 'T', 'RE', 'RP'
    codigo_fabrica                 varchar(10),
    desativar_controle_pc_produz   integer default 0,
    permite_selecionar_op          integer default 0,
    lote_abate_etiqueta_op_destino integer default 0,
    informar_qtde_pecas            integer default 0,
    possui_etapas_producao         integer default 0,
    localiza_op_said_prod_codbarra integer default 0,
    identifica_produto_produzir    integer default 0,
    permite_alt_dt_impres_sd_prd   integer default 0,
    id_layout_etq_entrada_desossa  bigint,
    controla_turno_op              integer default 0
);

create table if not exists korva_pcp.usuario_linha_producao (
    id_linha_producao bigint not null,
    usuario           varchar(60) not null,     -- database user, lower case
    primary key (id_linha_producao, usuario)
);

create table if not exists korva_pcp.processo (
    id_processo        bigint primary key,
    descricao          varchar(60),
    descricao_processo varchar(60)
);

create table if not exists korva_pcp.linha_producao_processo (
    id_linha_producao_processo bigint primary key,
    id_linha_producao          bigint not null,
    id_processo                bigint not null,
    sequencia                  integer,
    pesagem_entrada            varchar(1),     -- 'A' automatic, 'M' manual
    pesagem_saida              varchar(1),
    agrupar                    varchar(20),
    imprimir_etiqueta          integer default 1,
    codigo_almoxarifado        integer
);

create table if not exists korva_pcp.parametro_lote (
    id_parametro_lote bigint primary key,
    codigo_empresa    integer,
    numero_lote       numeric,
    operacao_lote     varchar(2),      -- 'RP' reprocessing, 'RC' reclassification, other
    descricao         varchar(60)
);

-- Production orders (OP) and their items.
create table if not exists korva_pcp.tabela_pcp (
    id_tabela_pcp             bigint primary key,
    codigo_empresa            integer,
    descricao                 varchar(100),
    id_linha_producao         bigint,
    situacao                  varchar(1) default 'A',    -- 'A' open, 'C' concluded, 'P' paused
    data_programacao          timestamp(0) without time zone,  -- null = generic order
    prioridade                integer,
    operacao                  varchar(2),
    origem                    varchar(2),
    id_ordem_venda            bigint,
    id_turno                  integer,
    lote_abate_etiqueta       integer,
    utiliza_controle_producao integer default 0,
    data_criacao              timestamp(0) without time zone default localtimestamp(0),
    usuario_criacao           varchar(60) default current_user,
    data_fechamento           timestamp(0) without time zone,
    usuario_fechamento        varchar(60),
    data_encerramento         timestamp(0) without time zone,
    usuario_encerramento      varchar(60)
);

create table if not exists korva_pcp.item_tabela_pcp (
    id_item_tabela_pcp            bigint primary key,
    id_tabela_pcp                 bigint not null references korva_pcp.tabela_pcp,
    sequencial_produto            bigint not null,
    situacao                      varchar(1) default 'A',
    prioridade_producao           integer,
    quantidade_produzir           numeric,
    quantidade_produzida          numeric,       -- manual production already posted
    tolerancia                    numeric,       -- percent
    tipo_unidade_medida           varchar(1),    -- 'U' boxes counted, other: kg
    id_processo                   bigint,
    id_ordem_venda                bigint,
    id_parametro_lote             bigint,
    id_idioma                     integer,
    id_layout_exp                 bigint,
    id_layout_exp_reprocesso      bigint,
    data_producao                 timestamp(0) without time zone,
    data_etiqueta                 timestamp(0) without time zone,
    data_abate                    timestamp(0) without time zone,
    dias_validade                 integer,
    dias_congelamento             integer,
    imprime_validade              integer,
    limite_minimo_peso            numeric,
    limite_maximo_peso            numeric,
    qtd_minima_pecas              integer,
    qtd_maxima_pecas              integer,
    tara_ordem_producao           numeric,
    tara_embalagem                numeric,
    sexo                          varchar(1),
    fator_rastreabilidade_desossa numeric,
    codigo_almoxarifado           integer,
    imprime_etiqueta_pallet       integer default 0,
    id_layout_etiqueta_pallet     bigint,
    quantidade_produzida_pallet   numeric,
    unidade_produzida_pallet      varchar(1),
    enderecar_automaticamente     integer,
    id_endereco_almoxarifado      bigint,
    pallet_distinto               integer default 0
);
create index if not exists item_tabela_pcp_op_ix on korva_pcp.item_tabela_pcp (id_tabela_pcp, sequencial_produto);

-- Production-control hour history of an order: 'A' in progress, 'S' resumed (continuing after a break or
-- a shift change), 'P' paused, 'F' finished. The latest row tells the order's state.
create sequence if not exists korva_pcp.sq_historico_horas_tabela_pcp;
create table if not exists korva_pcp.historico_horas_tabela_pcp (
    id_historico_horas_tabela_pcp bigint primary key default nextval('korva_pcp.sq_historico_horas_tabela_pcp'),
    id_tabela_pcp    bigint not null,
    situacao         varchar(1) not null,
    data_hora_inicio timestamp(0) without time zone not null default localtimestamp(0),
    data_hora_fim    timestamp(0) without time zone,
    usuario          varchar(60) default current_user
);
create index if not exists historico_horas_op_ix on korva_pcp.historico_horas_tabela_pcp (id_tabela_pcp);

-- Production runs of an order on a line (deboning weighings hang on them).
create table if not exists korva_pcp.ordem_producao (
    id_ordem_producao bigint primary key,
    id_tabela_pcp     bigint,
    id_linha_producao bigint,
    data_producao     timestamp(0) without time zone,
    situacao          varchar(1)
);

-- Product groups and families (yield and traceability).
create table if not exists korva_pcp.familia (
    id_familia bigint primary key,
    descricao  varchar(60)
);
create table if not exists korva_pcp.grupo (
    id_grupo   bigint primary key,
    descricao  varchar(60),
    id_familia bigint
);
create table if not exists korva_pcp.familia_materia_prima (
    id_familia_materia_prima bigint primary key,
    id_familia               bigint,
    codigo_material          integer
);
create table if not exists korva_pcp.grupo_materia_prima (
    id_grupo_materia_prima bigint primary key,
    id_grupo               bigint,
    sequencial_produto     bigint       -- raw-material product of the group
);
-- Composition families: rows of a product list groups (id_grupo_composicao); rows of a group list
-- products (sequencial_produto_composicao).
create table if not exists korva_pcp.familia_composicao_produto (
    id_familia_composicao_produto bigint primary key,
    sequencial_produto            bigint,
    id_grupo                      bigint,
    id_grupo_composicao           bigint,
    sequencial_produto_composicao bigint
);

-- Pre-labels stuck on the boxes before they reach the station.
create table if not exists korva_pcp.pre_etiqueta (
    id_pre_etiqueta        bigint primary key,
    id_alfa                varchar(10),
    id_linha_producao      bigint,
    sequencial_produto     bigint,
    data_impressao         timestamp(0) without time zone default localtimestamp(0),
    amostra                varchar(1),
    data_coleta_amostra    timestamp(0) without time zone,
    peso_liquido           numeric,
    tara                   numeric,
    pecas                  numeric,
    id_lote_separacao      bigint,
    data_criacao           timestamp(0) without time zone,
    sequencia_etiqueta     integer,
    amostra_automatica     integer,
    user_separacao_amostra varchar(60),
    data_separacao_amostra timestamp(0) without time zone,
    ultima_etiqueta_lote   integer default 0,
    id_tabela_pcp          bigint
);
create unique index if not exists pre_etiqueta_alfa_ux on korva_pcp.pre_etiqueta (id_alfa);
create index if not exists pre_etiqueta_lote_ix on korva_pcp.pre_etiqueta (id_lote_separacao);

create sequence if not exists korva_pcp.sq_lote_separacao;
create table if not exists korva_pcp.lote_separacao (
    id_lote_separacao  bigint primary key,
    codigo_empresa     integer,
    data_lote          timestamp(0) without time zone,
    sequencial_produto bigint,
    sequencia_lote     integer,
    peso_limite_lote   numeric,
    peso_produzido     numeric,
    total_amostras     integer,
    situacao           varchar(1)      -- 'A' open, 'F' closed
);
create index if not exists lote_separacao_data_ix on korva_pcp.lote_separacao (data_lote, sequencial_produto);
-- A date's lot sequence runs over all products and names one lot. The station does not rely on this key
-- (it opens lots under a lock of the date); it is here so that a duplicate can never go unnoticed.
create unique index if not exists lote_separacao_sequencia_ux on korva_pcp.lote_separacao (data_lote, sequencia_lote);

-- Box entries (a box in stock).
create sequence if not exists korva_pcp.sq_lote_entrada;
create sequence if not exists korva_pcp.sq_numero_caixa;
create table if not exists korva_pcp.lote_entrada (
    id_lote_entrada           bigint primary key,
    numero_caixa              varchar(30),
    data_producao             timestamp(0) without time zone,
    sequencial_produto        bigint,
    peso                      numeric,
    tipo_movimento            integer,
    especie_movimento         varchar(10),
    data_validade             timestamp(0) without time zone,
    quantidade                numeric,
    tipo_embalagem            varchar(2),
    tara_total                numeric,
    tara_embalagem            numeric,
    tara_caixa                numeric,
    estorno                   integer default 0,
    segunda_via               integer default 0,
    reprocessamento           integer default 0,
    reimpressao               integer default 0,
    producao                  integer default 0,
    liberado                  integer default 0,
    cancelado                 integer default 0,
    codigo_almoxarifado       integer,
    data_etiqueta             timestamp(0) without time zone default localtimestamp(0),
    data_impressa             timestamp(0) without time zone,
    data_abate                timestamp(0) without time zone,
    data_congelamento         timestamp(0) without time zone,
    usuario_criacao           varchar(60) default current_user,
    data_criacao              timestamp(0) without time zone default localtimestamp(0),
    id_idioma                 integer,
    sexo                      varchar(1),
    origem                    varchar(2),
    nome_terminal             varchar(60),
    id_tabela_pcp             bigint,
    id_item_tabela_pcp        bigint,
    id_parametro_lote         bigint,
    id_linha_producao         bigint,
    id_ordem_venda            bigint,
    id_local_producao         bigint,
    id_pallet                 bigint,
    id_lote_anterior          bigint,
    id_processo               bigint,
    agruparprocesso           varchar(20),
    utiliza_processo_producao integer default 0,
    codigo_sif                varchar(10),
    peso_padrao_real          numeric,
    peso_recipiente           numeric,
    qtde_vara                 numeric,
    tara_total_vara           numeric,
    id_recipiente_industrial  bigint,
    id_recepcao_origem        bigint,
    id_rastreio_origem        bigint,
    id_item_recepcao_produto  bigint,
    id_item_lote_devolucao    bigint
);
create index if not exists lote_entrada_caixa_ix on korva_pcp.lote_entrada (numero_caixa);
create index if not exists lote_entrada_item_ix on korva_pcp.lote_entrada (id_item_tabela_pcp);
create index if not exists lote_entrada_op_ix on korva_pcp.lote_entrada (id_tabela_pcp, sequencial_produto);

-- Box entries removed while a label was being cancelled, with the reason (kept by the host's delete
-- trigger from the pkg_lote_entrada session variables).
create table if not exists korva_pcp.lote_entrada_cancelamento (
    id_lote_entrada    bigint not null,
    numero_caixa       varchar(30),
    sequencial_produto bigint,
    peso               numeric,
    motivo             varchar(4000),
    usuario            varchar(60) default current_user,
    data_cancelamento  timestamp(0) without time zone default localtimestamp(0)
);

create sequence if not exists korva_pcp.sq_lote_entrada_lote_abate;
create table if not exists korva_pcp.lote_entrada_lote_abate (
    id_lote_entrada_lote_abate bigint primary key,
    id_lote_entrada            bigint not null,
    id_lote_abate              bigint not null,
    quantidade_peca            numeric
);
create index if not exists lote_entrada_lote_abate_ix on korva_pcp.lote_entrada_lote_abate (id_lote_entrada, id_lote_abate);

-- Stock account movements of box entries (written by pkg_conta_corrente_lote.incluir).
create sequence if not exists korva_pcp.sq_conta_corrente_lote;
create table if not exists korva_pcp.conta_corrente_lote (
    id_conta_corrente_lote bigint primary key default nextval('korva_pcp.sq_conta_corrente_lote'),
    id_lote_entrada        bigint not null,
    id_nota_fiscal         bigint,
    id_item_nota_fiscal    bigint,
    id_ordem_venda         bigint,
    id_item_ordem_venda    bigint,
    id_romaneio            bigint,
    sequencial_produto     bigint,
    codigo_almoxarifado    integer,
    numero_caixa           varchar(30),
    data_movimento         timestamp(0) without time zone,
    peso                   numeric,
    id_lote_entrada_origem bigint,
    tipo_movimento         integer,
    especie_movimento      varchar(10),
    observacao             varchar(400),
    entrada_saida          varchar(1) not null,     -- 'E' entry, 'S' exit
    estorno                integer default 0,
    data_criacao           timestamp(0) without time zone default localtimestamp(0),
    usuario_criacao        varchar(60) default current_user
);
create index if not exists conta_corrente_lote_ix on korva_pcp.conta_corrente_lote (id_lote_entrada);

-- Station records: the persistent log of every box the automated station handled.
create sequence if not exists korva_pcp.sq_producao_automatica;
create table if not exists korva_pcp.producao_automatica (
    id_producao_automatica bigint primary key,
    id_linha_producao      bigint,
    id_pre_etiqueta        bigint,
    id_lote_entrada        bigint,
    id_tabela_pcp          bigint,
    data_producao          timestamp(0) without time zone,
    data_criacao           timestamp(0) without time zone default localtimestamp(0),
    usuario_criacao        varchar(60) default current_user,
    string_plc             varchar(4000),
    mensagem_erro          varchar(4000),
    origem_automatica      integer default 1     -- 1 = written by the station; 0 = by production exit labels
);
create index if not exists producao_automatica_pre_ix on korva_pcp.producao_automatica (id_pre_etiqueta);
create index if not exists producao_automatica_data_ix on korva_pcp.producao_automatica (data_criacao);

-- Workstation parameters: one head per station name and company, with scale items.
create table if not exists korva_pcp.balanca (
    id_balanca                 bigint primary key,
    nome_modelo_balanca        varchar(60),
    rotina                     varchar(1),       -- 'G' generic decoder
    forma_envio_peso           integer,
    posicao_inicio_seq_pesagem integer,
    tamanho_seq_pesagem        integer
);

create table if not exists korva_pcp.parametro_balanca (
    id_parametro_balanca          bigint primary key,
    codigo_empresa                integer not null,
    estacao                       varchar(60) not null,
    balanca                       varchar(60),
    -- scale (items fall back to these)
    armazena_buffer               integer,
    bits_dados                    integer,
    bits_parada                   numeric,
    bits_segundos                 integer,
    caracter_estab                varchar(5),
    caracter_zerada               varchar(5),
    controle_fluxo                varchar(20),
    fim_string                    integer,
    inicio_string                 integer,
    intervalo_peso                integer,
    mascara_string_peso           varchar(60),
    numero_decimais               integer,
    paridade                      varchar(20),
    porta                         varchar(200),
    posicoes_estab                integer,
    posicoes_peso                 integer,
    quantidade_verificacao_peso   integer,
    sleep                         integer,
    tamanho_string                integer,
    utiliza_estabilizacao_balanca integer,
    variacao_verificacao_peso     numeric,
    casas_decimais_arredonda_peso integer,
    utiliza_estabilizacao_balancao integer,
    trocar_prod_balanca_zerada    integer,
    terminal_sem_porta_serial     integer default 0,
    terminal_dif                  integer,
    -- code reader
    porta_leitor                  varchar(200),
    tipo_leitor                   varchar(20),
    string_inicio_leitor          varchar(10),
    string_fim_leitor             varchar(10),
    bits_segundos_leitor          integer,
    bits_dados_leitor             integer,
    bits_parada_leitor            numeric,
    paridade_leitor               varchar(20),
    controle_fluxo_leitor         varchar(20),
    enviar_feedback_leitor_serial integer,
    -- second reader
    ativa_leitor_2                integer default 0,
    porta_leitor_2                varchar(200),
    tipo_leitor_2                 varchar(20),
    string_inicio_leitor_2        varchar(10),
    string_fim_leitor_2           varchar(10),
    bits_segundos_leitor_2        integer,
    bits_dados_leitor_2           integer,
    bits_parada_leitor_2          numeric,
    paridade_leitor_2             varchar(20),
    controle_fluxo_leitor_2       varchar(20),
    env_feedback_leitor_serial_2  integer,
    tamanho_string_leitor_2       integer,
    -- pH reader
    utiliza_leitor_ph             integer default 0,
    porta_leitor_ph               varchar(200),
    tipo_leitor_ph                varchar(20),
    bits_segundos_leitor_ph       integer,
    bits_dados_leitor_ph          integer,
    bits_parada_leitor_ph         numeric,
    paridade_leitor_ph            varchar(20),
    controle_fluxo_leitor_ph      varchar(20),
    string_inicio_leitor_ph       varchar(10),
    string_fim_leitor_ph          varchar(10),
    tamanho_medicao_ph            integer,
    posicao_inicio_medicao_ph     integer,
    numero_decimais_medicao_ph    integer,
    tamanho_string_leitor_ph      integer,
    -- carcass classification equipment
    equip_clas_utiliza            integer default 0,
    equip_clas_confirmacao_auto   integer default 0,
    equip_clas_carc_ini_str       varchar(10),
    equip_clas_carc_fim_str       varchar(10),
    equip_clas_porta              varchar(200),
    equip_clas_bits_segundos      integer,
    equip_clas_bits_dados         integer,
    equip_clas_bits_parada        numeric,
    equip_clas_paridade           varchar(20),
    equip_clas_controle_fluxo     varchar(20),
    equip_clas_inicio_toucinho    integer,
    equip_clas_tamanho_toucinho   integer,
    equip_clas_inicio_lombo       integer,
    equip_clas_tamanho_lombo      integer,
    equip_clas_inicio_pcm         integer,
    equip_clas_tamanho_pcm        integer,
    -- printers
    porta_impressora_1            varchar(200),
    porta_impressora_2            varchar(200),
    usa_spool_impressao_etiqueta  integer default 0,
    resolucao_impressora_zebra    varchar(1),     -- '1' 203 dpi, '2' 300 dpi, '3' 600 dpi
    utiliza_rfid                  integer default 0,
    -- conveyor controller over OPC
    plc_comunicacao               varchar(60),
    plc_tag_server                varchar(200),
    plc_tag_identificador         varchar(200),
    plc_tag_read_item1            varchar(200),
    plc_tag_write_item1           varchar(200)
);
create unique index if not exists parametro_balanca_estacao_ux on korva_pcp.parametro_balanca (codigo_empresa, estacao);

create table if not exists korva_pcp.parametro_balanca_item (
    id_parametro_balanca_item     bigint primary key,
    id_parametro_balanca          bigint not null references korva_pcp.parametro_balanca,
    id_balanca                    bigint,
    descricao_balanca             varchar(60),
    padrao                        integer,
    comunicacao                   varchar(1),     -- 'S' serial port, 'I' network
    ip                            varchar(100),
    ip_porta                      integer,
    detectar_porta_serial         integer default 0,
    tamanho_buffer                integer,
    comando_leitura_balanca       integer,
    protocolo_captura_peso        integer,
    forma_envio_peso              integer,
    posicao_inicio_seq_pesagem    integer,
    tamanho_seq_pesagem           integer,
    armazena_buffer               integer,
    bits_dados                    integer,
    bits_parada                   numeric,
    bits_segundos                 integer,
    caracter_estab                varchar(5),
    caracter_zerada               varchar(5),
    controle_fluxo                varchar(20),
    fim_string                    integer,
    inicio_string                 integer,
    intervalo_peso                integer,
    mascara_string_peso           varchar(60),
    numero_decimais               integer,
    paridade                      varchar(20),
    porta                         varchar(200),
    posicoes_estab                integer,
    posicoes_peso                 integer,
    quantidade_verificacao_peso   integer,
    sleep                         integer,
    tamanho_string                integer,
    utiliza_estabilizacao_balanca integer,
    variacao_verificacao_peso     numeric,
    casas_decimais_arredonda_peso integer
);

-- Shelves and their positions.
create table if not exists korva_pcp.prateleira (
    id_prateleira      bigint primary key,
    numero_prateleira  integer not null,
    corredor           integer,
    sequencial_produto bigint,        -- null = loose shelf
    codigo_empresa     integer
);
create table if not exists korva_pcp.item_prateleira (
    id_item_prateleira bigint primary key,
    id_prateleira      bigint not null references korva_pcp.prateleira,
    ordem              integer not null,
    id_lote_entrada    bigint
);

create table if not exists korva_pcp.etiqueta_interna (
    id_etiqueta_interna bigint primary key,
    sequencial_produto  bigint,
    codigo_barra        varchar(60),
    id_lote_entrada     bigint,
    data_criacao        timestamp(0) without time zone default localtimestamp(0)
);

-- Reprint log.
create sequence if not exists korva_pcp.sq_segunda_via;
create table if not exists korva_pcp.segunda_via (
    id_segunda_via        bigint primary key default nextval('korva_pcp.sq_segunda_via'),
    id_lote_entrada       bigint,
    id_motivo_segunda_via bigint,
    estacao               varchar(60),
    data_criacao          timestamp(0) without time zone default localtimestamp(0),
    usuario_criacao       varchar(60) default current_user
);

-- Traced receipt items that box entries may be produced from.
create table if not exists korva_pcp.recepcao_item_rastreado (
    id_recepcao_item_rastreado bigint primary key,
    id_recepcao_produto        bigint,
    sequencial_produto         bigint,
    sif                        varchar(10),
    lote                       varchar(20),
    data_producao              timestamp(0) without time zone,
    data_validade              timestamp(0) without time zone,
    ignorar_recepcao           integer default 0
);

-- ---------------------------------------------------------------------------------------------------------
-- The role the plug-in takes when it opens a connection of its own.
-- ---------------------------------------------------------------------------------------------------------

do $$
begin
    if not exists (select 1 from pg_roles where rolname = 'korva_user') then
        create role korva_user nologin;
    end if;
    -- A login that is not a superuser needs membership to run "set role korva_user".
    if not (select rolsuper from pg_roles where rolname = session_user)
       and session_user <> 'korva_user'
       and not pg_has_role(session_user, 'korva_user', 'member') then
        execute format('grant korva_user to %I', session_user);
    end if;
end
$$;

grant usage on schema korva, korva_pcp, korva_ven, korva_mat, korva_pec, korva_fis to korva_user;
grant select, insert, update, delete on all tables in schema korva, korva_pcp, korva_ven, korva_mat, korva_pec, korva_fis
    to korva_user;
grant usage, select, update on all sequences in schema korva, korva_pcp, korva_ven, korva_mat, korva_pec, korva_fis
    to korva_user;
grant execute on function korva.inicio_sessao() to korva_user;
alter default privileges in schema korva, korva_pcp, korva_ven, korva_mat, korva_pec, korva_fis
    grant select, insert, update, delete on tables to korva_user;
alter default privileges in schema korva, korva_pcp, korva_ven, korva_mat, korva_pec, korva_fis
    grant usage, select, update on sequences to korva_user;
