-- The host's packages and functions that the station calls, as small implementations over the model of
-- 01_schema.sql. Each host package owner.pkg_x becomes the schema pkg_x; package procedures become
-- functions returning void (call them with "select pkg_x.member(...)"); package variables are session
-- settings named "pkg_x.variable" (set_config / current_setting).
--
-- Numeric arguments are double precision: the station binds every number as float8, and integer, bigint
-- and numeric values all convert to it implicitly, so one signature serves both bound parameters and
-- column values.
--
-- Safe to run more than once.

set client_min_messages = warning;

create schema if not exists pkg_korva;
create schema if not exists pkg_erro;
create schema if not exists pkg_layout_exp;
create schema if not exists pkg_linha_producao;
create schema if not exists pkg_historico_horas_tabela_pcp;
create schema if not exists pkg_lote_entrada;
create schema if not exists pkg_lote_separacao;
create schema if not exists pkg_conta_corrente_lote;
create schema if not exists pkg_parametro_balanca_item;
create schema if not exists pkg_inconsistencia_contabil;

-- ---------------------------------------------------------------------------------------------------------
-- Session company and national-language settings
-- ---------------------------------------------------------------------------------------------------------

-- The session's company, kept in the session setting pkg_korva.empresa.
create or replace function pkg_korva.set_empresa(p_codigo_empresa double precision) returns void
    language plpgsql
as $$
begin
    if p_codigo_empresa is null then
        raise exception 'Empresa não informada.';
    end if;
    perform set_config('pkg_korva.empresa', trunc(p_codigo_empresa)::bigint::text, false);
end
$$;

-- The session's company; 1 until set_empresa was called in this session.
create or replace function pkg_korva.get_empresa() returns integer
    language sql stable
as $$
    select coalesce(nullif(current_setting('pkg_korva.empresa', true), ''), '1')::integer
$$;

-- Dates typed as text in the plant's workstations are day/month/year.
create or replace function korva.set_nls_parameters() returns void
    language plpgsql
as $$
begin
    perform set_config('datestyle', 'ISO, DMY', false);
end
$$;

-- ---------------------------------------------------------------------------------------------------------
-- Error message text for the operator
-- ---------------------------------------------------------------------------------------------------------

-- Turns a technical database message into an operator text: the first translation (korva.mensagem_erro)
-- whose pattern occurs in the message wins; otherwise the message's first line without the server's
-- severity prefix, which is how messages raised on purpose by host logic reach the operator.
create or replace function pkg_erro.mensagem_erro(p_mensagem text) returns varchar
    language plpgsql stable
as $$
declare
    v_linha text;
    v_traducao varchar;
begin
    if p_mensagem is null or btrim(p_mensagem) = '' then
        return 'Erro não identificado.';
    end if;

    select m.mensagem into v_traducao
      from korva.mensagem_erro m
     where strpos(lower(p_mensagem), lower(m.padrao)) > 0
     order by m.prioridade, m.id_mensagem_erro
     limit 1;
    if v_traducao is not null then
        return v_traducao;
    end if;

    v_linha := btrim(split_part(replace(p_mensagem, E'\r', ''), E'\n', 1));
    v_linha := regexp_replace(v_linha, '^(ERROR|ERRO|FATAL):\s*', '');
    v_linha := regexp_replace(v_linha, '^ORA-[0-9]+:\s*', '');
    if v_linha = '' then
        return 'Erro não identificado.';
    end if;
    return v_linha;
end
$$;

insert into korva.mensagem_erro (id_mensagem_erro, padrao, mensagem, prioridade) values
    (1, 'duplicate key value violates unique constraint',
        'Registro já cadastrado. Verifique os dados informados.', 10),
    (2, 'violates foreign key constraint',
        'Operação não permitida: o registro está relacionado a outros cadastros.', 10),
    (3, 'violates not-null constraint', 'Campo obrigatório não informado.', 10),
    (4, 'violates check constraint', 'Valor informado não é permitido.', 10),
    (5, 'value too long for type', 'Valor informado excede o tamanho permitido.', 20),
    (6, 'invalid input syntax', 'Valor informado em formato inválido.', 20),
    (7, 'division by zero', 'Divisão por zero no cálculo.', 20),
    (8, 'deadlock detected', 'Registro bloqueado por outro usuário. Tente novamente.', 20),
    (9, 'could not obtain lock', 'Registro em uso por outro usuário. Tente novamente.', 20),
    (10, 'lock timeout', 'Registro em uso por outro usuário. Tente novamente.', 20),
    (11, 'permission denied', 'Usuário sem permissão para esta operação.', 20),
    (12, 'server closed the connection', 'Conexão com o banco de dados perdida. Entre novamente no sistema.', 5),
    (13, 'no connection to the server', 'Conexão com o banco de dados perdida. Entre novamente no sistema.', 5),
    (14, 'terminating connection', 'Conexão com o banco de dados perdida. Entre novamente no sistema.', 5),
    (15, 'does not exist', 'Objeto do banco de dados não encontrado. Contate o suporte técnico.', 50)
on conflict (id_mensagem_erro) do nothing;

-- ---------------------------------------------------------------------------------------------------------
-- Label layouts
-- ---------------------------------------------------------------------------------------------------------

-- Records the last use of a label layout.
create or replace function pkg_layout_exp.setar_data_utilizacao(p_id_layout_exp double precision) returns void
    language plpgsql
as $$
begin
    update korva_ven.layout_exp
       set data_utilizacao = localtimestamp(0),
           usuario_utilizacao = current_user
     where id_layout_exp = p_id_layout_exp;
end
$$;

-- ---------------------------------------------------------------------------------------------------------
-- Production lines: shift visibility of an order
-- ---------------------------------------------------------------------------------------------------------

-- 1 when the order may be worked on now: the line does not control orders by shift, the order has no
-- shift, or the current time of day lies in the order's shift (a shift may cross midnight); 0 when it
-- lies outside; null when the order does not exist. p_tipo is the caller's screen kind ('I' production
-- screens) and does not change the answer.
create or replace function pkg_linha_producao.visualizaopturno(
    p_id_tabela_pcp double precision, p_id_linha_producao double precision, p_tipo varchar)
    returns integer
    language plpgsql stable
as $$
declare
    v_id_turno integer;
    v_controla integer;
    v_inicio time;
    v_fim time;
    v_agora time := localtime(0);
begin
    select t.id_turno into v_id_turno
      from korva_pcp.tabela_pcp t
     where t.id_tabela_pcp = p_id_tabela_pcp;
    if not found then
        return null;
    end if;

    select coalesce(l.controla_turno_op, 0) into v_controla
      from korva_pcp.linha_producao l
     where l.id_linha_producao = p_id_linha_producao;
    if coalesce(v_controla, 0) = 0 or v_id_turno is null then
        return 1;
    end if;

    select tu.hora_inicio::time, tu.hora_fim::time into v_inicio, v_fim
      from korva_pcp.turno tu
     where tu.id_turno = v_id_turno;
    if not found or v_inicio is null or v_fim is null then
        return 1;
    end if;

    if v_inicio <= v_fim then
        return case when v_agora >= v_inicio and v_agora < v_fim then 1 else 0 end;
    end if;
    return case when v_agora >= v_inicio or v_agora < v_fim then 1 else 0 end;
end
$$;

-- ---------------------------------------------------------------------------------------------------------
-- Production-control hour history of an order
-- ---------------------------------------------------------------------------------------------------------

-- Code of the order's latest history row ('A', 'S', 'P', 'F'), null without history.
create or replace function pkg_historico_horas_tabela_pcp.situacao_historico(p_id_tabela_pcp double precision)
    returns varchar
    language sql stable
as $$
    select h.situacao
      from korva_pcp.historico_horas_tabela_pcp h
     where h.id_tabela_pcp = p_id_tabela_pcp
     order by h.data_hora_inicio desc, h.id_historico_horas_tabela_pcp desc
     limit 1
$$;

-- The order's production-control state as shown to users.
create or replace function pkg_historico_horas_tabela_pcp.situacao_tabela_pcp(p_id_tabela_pcp double precision)
    returns varchar
    language sql stable
as $$
    select case pkg_historico_horas_tabela_pcp.situacao_historico(p_id_tabela_pcp)
               when 'A' then 'Iniciada'
               when 'S' then 'Iniciada'
               when 'P' then 'Pausada'
               when 'F' then 'Finalizada'
               else 'Não Iniciada'
           end
$$;

-- ---------------------------------------------------------------------------------------------------------
-- Box entries: cancellation of a printed label
-- ---------------------------------------------------------------------------------------------------------

-- While the session variable pkg_lote_entrada.v_cancelando_impressao is 1, a deleted box entry is a label
-- that could not be printed: keep it, with the reason from pkg_lote_entrada.v_motivo_nao_impressao.
create or replace function pkg_lote_entrada.registra_cancelamento() returns trigger
    language plpgsql
as $$
begin
    if coalesce(nullif(current_setting('pkg_lote_entrada.v_cancelando_impressao', true), ''), '0') = '1' then
        insert into korva_pcp.lote_entrada_cancelamento
               (id_lote_entrada, numero_caixa, sequencial_produto, peso, motivo)
        values (old.id_lote_entrada, old.numero_caixa, old.sequencial_produto, old.peso,
                nullif(current_setting('pkg_lote_entrada.v_motivo_nao_impressao', true), ''));
    end if;
    return old;
end
$$;

drop trigger if exists lote_entrada_cancelamento_trg on korva_pcp.lote_entrada;
create trigger lote_entrada_cancelamento_trg
    after delete on korva_pcp.lote_entrada
    for each row execute function pkg_lote_entrada.registra_cancelamento();

-- ---------------------------------------------------------------------------------------------------------
-- Gross product weight
-- ---------------------------------------------------------------------------------------------------------

-- Gross weight of p_quantidade_volumes boxes of a product holding p_peso_liquido kg and
-- p_quantidade_pecas pieces: net weight + per box (outer packaging + collective packaging) + per piece
-- individual packaging. p_peso_embalagem, when not 0, replaces the outer packaging weight of the product's
-- packaging. Null pieces count as the product's pieces per box; null boxes as 1. With a net weight of 0 the
-- result is the tare.
create or replace function korva_ven.peso_bruto_produto(
    p_sequencial_produto double precision,
    p_peso_liquido double precision,
    p_quantidade_pecas double precision,
    p_quantidade_volumes double precision,
    p_peso_embalagem double precision)
    returns numeric
    language plpgsql stable
as $$
declare
    v_caixa numeric;
    v_coletiva numeric;
    v_individual numeric;
    v_pecas numeric;
begin
    select coalesce(e.peso, 0), coalesce(p.embalagem_coletiva, 0), coalesce(p.embalagem_individual, 0),
           coalesce(p_quantidade_pecas::numeric, p.quantidade_embalagem, 0)
      into v_caixa, v_coletiva, v_individual, v_pecas
      from korva_ven.produto p
      left join korva_ven.embalagem e on e.id_embalagem = p.id_embalagem
     where p.sequencial_produto = p_sequencial_produto;
    if not found then
        return coalesce(p_peso_liquido::numeric, 0);
    end if;

    if coalesce(p_peso_embalagem, 0) <> 0 then
        v_caixa := p_peso_embalagem::numeric;
    end if;

    return coalesce(p_peso_liquido::numeric, 0)
           + coalesce(p_quantidade_volumes::numeric, 1) * (v_caixa + v_coletiva)
           + v_pecas * v_individual;
end
$$;

-- ---------------------------------------------------------------------------------------------------------
-- Export separation lots
-- ---------------------------------------------------------------------------------------------------------

-- Text of a separation lot's label. The destination's format may use {AAAA} {AA} {MM} {DD} (lot date),
-- {JJJ} (day of the year), {PRODUTO} (product code), {PRODUTO9} (product code padded to 9 digits), {SEQ}
-- and {SEQn} (lot sequence, padded to n digits); other characters are kept. Without a format:
-- '{AAAA}{MM}{DD}-{PRODUTO}-{SEQ3}'. Null without a lot date or sequence.
create or replace function pkg_lote_separacao.etiqueta_lote(
    p_data_lote timestamp, p_codigo_produto varchar, p_sequencia_lote double precision, p_formatacao varchar)
    returns varchar
    language plpgsql immutable
as $$
declare
    v_texto varchar := coalesce(nullif(btrim(p_formatacao), ''), '{AAAA}{MM}{DD}-{PRODUTO}-{SEQ3}');
    v_seq text := coalesce(trunc(p_sequencia_lote)::bigint::text, '');
    v_largura text;
begin
    if p_data_lote is null or p_sequencia_lote is null then
        return null;
    end if;
    v_texto := replace(v_texto, '{AAAA}', coalesce(to_char(p_data_lote, 'YYYY'), ''));
    v_texto := replace(v_texto, '{AA}', coalesce(to_char(p_data_lote, 'YY'), ''));
    v_texto := replace(v_texto, '{MM}', coalesce(to_char(p_data_lote, 'MM'), ''));
    v_texto := replace(v_texto, '{DD}', coalesce(to_char(p_data_lote, 'DD'), ''));
    v_texto := replace(v_texto, '{JJJ}', coalesce(to_char(p_data_lote, 'DDD'), ''));
    v_texto := replace(v_texto, '{PRODUTO9}', lpad(coalesce(p_codigo_produto, ''), 9, '0'));
    v_texto := replace(v_texto, '{PRODUTO}', coalesce(p_codigo_produto, ''));
    loop
        v_largura := substring(v_texto from '\{SEQ([0-9]+)\}');
        exit when v_largura is null;
        v_texto := replace(v_texto, '{SEQ' || v_largura || '}',
                           case when length(v_seq) >= v_largura::integer then v_seq
                                else lpad(v_seq, v_largura::integer, '0') end);
    end loop;
    return replace(v_texto, '{SEQ}', v_seq);
end
$$;

-- ---------------------------------------------------------------------------------------------------------
-- Stock accounts of box entries
-- ---------------------------------------------------------------------------------------------------------

-- Posts one stock movement of a box entry. p_entrada_saida: 'E' entry, 'S' exit.
create or replace function pkg_conta_corrente_lote.incluir(
    p_id_lote_entrada double precision,
    p_id_nota_fiscal double precision,
    p_id_item_nota_fiscal double precision,
    p_id_ordem_venda double precision,
    p_id_item_ordem_venda double precision,
    p_id_romaneio double precision,
    p_sequencial_produto double precision,
    p_codigo_almoxarifado double precision,
    p_numero_caixa varchar,
    p_data_movimento timestamp,
    p_peso double precision,
    p_id_lote_entrada_origem double precision,
    p_tipo_movimento double precision,
    p_especie_movimento varchar,
    p_observacao varchar,
    p_entrada_saida varchar,
    p_estorno double precision)
    returns bigint
    language plpgsql
as $$
declare
    v_id bigint;
begin
    if p_id_lote_entrada is null then
        raise exception 'Conta corrente do lote: caixa não informada.';
    end if;
    if p_entrada_saida is null or upper(p_entrada_saida) not in ('E', 'S') then
        raise exception 'Conta corrente do lote: movimento % inválido (E ou S).', coalesce(p_entrada_saida, '<nulo>');
    end if;

    insert into korva_pcp.conta_corrente_lote
           (id_lote_entrada, id_nota_fiscal, id_item_nota_fiscal, id_ordem_venda, id_item_ordem_venda,
            id_romaneio, sequencial_produto, codigo_almoxarifado, numero_caixa, data_movimento, peso,
            id_lote_entrada_origem, tipo_movimento, especie_movimento, observacao, entrada_saida, estorno)
    values (p_id_lote_entrada, p_id_nota_fiscal, p_id_item_nota_fiscal, p_id_ordem_venda, p_id_item_ordem_venda,
            p_id_romaneio, p_sequencial_produto, p_codigo_almoxarifado, p_numero_caixa,
            coalesce(p_data_movimento, localtimestamp(0)), p_peso,
            p_id_lote_entrada_origem, p_tipo_movimento, p_especie_movimento, p_observacao, upper(p_entrada_saida),
            coalesce(p_estorno, 0))
    returning id_conta_corrente_lote into v_id;
    return v_id;
end
$$;

-- ---------------------------------------------------------------------------------------------------------
-- Workstation scale items: serial port found by detection
-- ---------------------------------------------------------------------------------------------------------

create or replace function pkg_parametro_balanca_item.setar_porta_serial_balanca(
    p_id_parametro_balanca_item double precision, p_porta varchar)
    returns void
    language plpgsql
as $$
begin
    if p_porta is null or btrim(p_porta) = '' then
        raise exception 'Porta serial da balança não informada.';
    end if;
    update korva_pcp.parametro_balanca_item
       set porta = btrim(p_porta)
     where id_parametro_balanca_item = p_id_parametro_balanca_item;
    if not found then
        raise exception 'Item de parâmetro de balança % não cadastrado.', p_id_parametro_balanca_item;
    end if;
end
$$;

-- ---------------------------------------------------------------------------------------------------------
-- Accounting inconsistencies
-- ---------------------------------------------------------------------------------------------------------

-- The accounting posting collects the inconsistencies it finds in the session (registra_inconsistencia)
-- before it fails with a CTB_ONLINE error; grava_inconsistencia writes them to
-- korva_fis.inconsistencia_contabilizacao, zera_inconsistencia forgets them.
create or replace function pkg_inconsistencia_contabil.registra_inconsistencia(
    p_codigo_empresa double precision, p_data timestamp, p_chave varchar, p_especie varchar,
    p_documento varchar, p_descricao_erro varchar)
    returns void
    language plpgsql
as $$
declare
    v_lista jsonb := coalesce(nullif(current_setting('pkg_inconsistencia_contabil.v_lista', true), '')::jsonb,
                              '[]'::jsonb);
begin
    v_lista := v_lista || jsonb_build_array(jsonb_build_object(
        'codigo_empresa', p_codigo_empresa, 'data', p_data, 'chave', p_chave, 'especie', p_especie,
        'documento', p_documento, 'descricao_erro', p_descricao_erro));
    perform set_config('pkg_inconsistencia_contabil.v_lista', v_lista::text, false);
end
$$;

create or replace function pkg_inconsistencia_contabil.grava_inconsistencia() returns void
    language plpgsql
as $$
declare
    v_lista jsonb := coalesce(nullif(current_setting('pkg_inconsistencia_contabil.v_lista', true), '')::jsonb,
                              '[]'::jsonb);
begin
    insert into korva_fis.inconsistencia_contabilizacao
           (codigo_empresa, data, chave, especie, documento, descricao_erro)
    select (i ->> 'codigo_empresa')::numeric::integer,
           coalesce((i ->> 'data')::timestamp(0), localtimestamp(0)),
           i ->> 'chave', i ->> 'especie', i ->> 'documento', i ->> 'descricao_erro'
      from jsonb_array_elements(v_lista) i;
    perform set_config('pkg_inconsistencia_contabil.v_lista', '[]', false);
end
$$;

create or replace function pkg_inconsistencia_contabil.zera_inconsistencia() returns void
    language plpgsql
as $$
begin
    perform set_config('pkg_inconsistencia_contabil.v_lista', '[]', false);
end
$$;

-- ---------------------------------------------------------------------------------------------------------
-- Privileges of the plug-in's role
-- ---------------------------------------------------------------------------------------------------------

grant usage on schema pkg_korva, pkg_erro, pkg_layout_exp, pkg_linha_producao, pkg_historico_horas_tabela_pcp,
    pkg_lote_entrada, pkg_lote_separacao, pkg_conta_corrente_lote, pkg_parametro_balanca_item,
    pkg_inconsistencia_contabil to korva_user;
grant execute on all functions in schema korva, korva_ven, pkg_korva, pkg_erro, pkg_layout_exp, pkg_linha_producao,
    pkg_historico_horas_tabela_pcp, pkg_lote_entrada, pkg_lote_separacao, pkg_conta_corrente_lote,
    pkg_parametro_balanca_item, pkg_inconsistencia_contabil to korva_user;
