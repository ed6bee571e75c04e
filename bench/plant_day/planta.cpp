/*
 * Prepares a bench plant day in a PostgreSQL database and checks the result afterwards. estacao
 * numbers each station's line and its two ten-million-wide pre-label blocks. prepara clones the
 * demo's line, orders, items and workstation for every station and writes its pre-labels, and
 * preparaRecusas installs a trigger that refuses export boxes by gross weight. Both run before the
 * day; verifica runs after it and compares the database with the Respostas the run collected. The
 * Estacao values and the database are the only shared state, and the keys chaveAlfa computes in
 * C++ must match the ones prepara writes in SQL.
 */
#include "planta.h"

#include "support/cluster_proprio.h"

#include <algorithm>

namespace planta {

namespace {

// Ten-digit pre-labels, a block of ten million per station: products 1001/1002 from the start of the
// block, export ribs from its middle.
constexpr qint64 kBase = 7000000000LL;
// Station numero owns [kBase + numero*kBloco, kBase + (numero+1)*kBloco), and its export half
// starts kBloco/2 in. Station 3 gets products from 7030000001 and export ribs from 7035000001.
constexpr qint64 kBloco = 10000000LL;

// Short form for turning numbers into SQL literals inside the batches below.
QString n(qint64 v) { return QString::number(v); }

} // namespace

// Derives every id of a station from its number. The caller supplies the type, the controller port
// and the printer.
Estacao estacao(int numero, Tipo tipo, quint16 porta, const QString &impressora)
{
    Estacao e;
    e.numero = numero;
    e.tipo = tipo;
    // The line id is also reused as the workstation's scale parameter id and, on reader lines, as
    // the scale item id, so 3 gives 803 for all three.
    e.linha = 800 + numero;
    // Zero-padded to two digits, e.g. 3 gives "PLANT-03". prepara writes it as the workstation
    // name.
    e.nome = QStringLiteral("PLANT-%1").arg(numero, 2, 10, QLatin1Char('0'));
    e.porta = porta;
    e.impressora = impressora;
    // Product pre-labels run from basePre + 1 upwards, so they stay below the export block only
    // while preEtiquetas is under kBloco / 2.
    e.basePre = kBase + numero * kBloco;
    e.baseExportacao = e.basePre + kBloco / 2;
    return e;
}

// Maps a pre-label id back to the key an 'Aplipack' controller uses for it. It returns an empty
// string for other station types and for ids outside the keyed range.
QString chaveAlfa(const Estacao &e, qint64 preEtiqueta)
{
    if (e.tipo != Tipo::Aplipack)
        return {};
    // Strictly greater, so baseExportacao itself counts as a product id, and its offset of
    // kBloco/2 falls outside the key range.
    const bool exportacao = preEtiqueta > e.baseExportacao;
    const qint64 k = preEtiqueta - (exportacao ? e.baseExportacao : e.basePre);
    // Only the first kChavesAlfa pre-labels of each block have keys, matching the case expression
    // prepara writes to id_alfa.
    if (k < 1 || k > kChavesAlfa)
        return {};
    // Letter, station number mod 100 on two digits, offset on four: station 3 with pre-label
    // 7030000005 gives "A030005", and 7035000012 gives "E030012".
    return QStringLiteral("%1%2%3").arg(QChar(exportacao ? u'E' : u'A')).arg(e.numero % 100, 2, 10, QLatin1Char('0')).arg(k, 4, 10, QLatin1Char('0'));
}

// Builds one SQL batch for all stations and runs it in a single call, so nothing runs until every
// station's text is assembled. A failing statement stops the batch at that point.
void prepara(const ClusterProprio &cluster, const QList<Estacao> &estacoes, int preEtiquetas)
{
    QString sql;
    for (const Estacao &e : estacoes) {
        // Ids of the copied orders: 1002 becomes op (8000 + numero) and 1007 becomes the export
        // order (8100 + numero).
        const QString linha = n(e.linha), op = n(8000 + e.numero), exportacao = n(8100 + e.numero);
        // Base of the copied items. Each keeps its last digit, so for station 3 items 3, 4 and 12
        // become 80033, 80034 and 80032.
        const QString item = n(80000 + e.numero * 10);
        const bool leitor = e.tipo == Tipo::LeitorBalanca;
        const bool aplipack = e.tipo == Tipo::Aplipack;
        // A reader-and-scale line copies line 4 with a short weighing window (the weighing lasts all of
        // it), reads on the reader's serial port and weighs on its one scale, the network one. An
        // 'Aplipack' line copies line 2 and reaches its controller on loopback.
        const QString modelo = leitor ? QStringLiteral("4") : aplipack ? QStringLiteral("2") : QStringLiteral("1");
        // Columns set on the line's copy besides its id, filled in at %3 of the update. Reader
        // lines only shorten the weighing timeout, while the other types get their controller
        // port.
        const QString linhaPropria =
            leitor     ? QStringLiteral("descricao = 'PLANTA %1 - LEITOR E BALANÇA', timeout_pesagem = 500").arg(e.numero)
            : aplipack ? QStringLiteral("descricao = 'PLANTA %1 - APLIPACK', host_automatizacao = '127.0.0.1',"
                                        " port_automatizacao = %2")
                             .arg(n(e.numero), n(e.porta))
                       : QStringLiteral("descricao = 'PLANTA %1 - TORFRESMA', port_automatizacao = %2").arg(n(e.numero), n(e.porta));
        // The keys an 'Aplipack' controller names its pre-labels by (chaveAlfa).
        const auto alfa = [&](QChar tipo) {
            // Computes chaveAlfa in SQL for row g of generate_series. A case with no else yields
            // null past kChavesAlfa, and other station types get null throughout.
            return aplipack ? QStringLiteral("case when g <= %1 then '%2%3' || lpad(g::text, 4, '0') end")
                                  .arg(n(kChavesAlfa), tipo, QStringLiteral("%1").arg(e.numero % 100, 2, 10, QLatin1Char('0')))
                            : QStringLiteral("null");
        };
        // Quoted when set, else the SQL keyword null, because it is placed unquoted at %12.
        const QString portaLeitor = leitor ? QStringLiteral("'%1'").arg(e.leitor) : QStringLiteral("null");
        // Copies scale item 2 under the line's id, pointing at the network scale on loopback. Only
        // reader lines get this, and it is appended after the line's own statements.
        const QString balanca = leitor ? QStringLiteral(
                                             "create temp table b as select * from korva_pcp.parametro_balanca_item"
                                             "  where id_parametro_balanca_item = 2;"
                                             "update b set id_parametro_balanca_item = %1, id_parametro_balanca = %1, padrao = 1,"
                                             "  ip = '127.0.0.1', ip_porta = %2;"
                                             "insert into korva_pcp.parametro_balanca_item select * from b; drop table b;")
                                             .arg(linha, n(e.portaEscala))
                                       : QString();
        // Copies of the demo's line (its process, orders 1002 and 1007, the workstation PRODAUTO-DEMO)
        // with keys of their own; the values go in as literals of our own making, never from outside.
        sql += QStringLiteral(
                   "create temp table l as select * from korva_pcp.linha_producao where id_linha_producao = %2;"
                   "update l set id_linha_producao = %1, %3;"
                   "insert into korva_pcp.linha_producao select * from l; drop table l;"
                   "create temp table p as select * from korva_pcp.linha_producao_processo where id_linha_producao = %2;"
                   "update p set id_linha_producao_processo = %1, id_linha_producao = %1;"
                   "insert into korva_pcp.linha_producao_processo select * from p; drop table p;"
                   "insert into korva_pcp.usuario_linha_producao (id_linha_producao, usuario)"
                   "  select %1, usuario from korva_pcp.usuario_linha_producao where id_linha_producao = %2;"
                   "create temp table t as select * from korva_pcp.tabela_pcp where id_tabela_pcp in (1002, 1007);"
                   "update t set id_tabela_pcp = case id_tabela_pcp when 1002 then %4 else %5 end, id_linha_producao = %1,"
                   "  data_programacao = current_date;"
                   "insert into korva_pcp.tabela_pcp select * from t; drop table t;"
                   "create temp table i as select * from korva_pcp.item_tabela_pcp where id_item_tabela_pcp in (3, 4, 12);"
                   "update i set id_tabela_pcp = case id_item_tabela_pcp when 12 then %5 else %4 end,"
                   "  id_item_tabela_pcp = %6 + id_item_tabela_pcp % 10, quantidade_produzir = 1e9;"
                   "insert into korva_pcp.item_tabela_pcp select * from i; drop table i;"
                   "create temp table w as select * from korva_pcp.parametro_balanca where estacao = 'PRODAUTO-DEMO';"
                   "update w set id_parametro_balanca = %1, estacao = '%7', porta_leitor = %12, porta = null,"
                   "  porta_impressora_1 = '%8';"
                   "insert into korva_pcp.parametro_balanca select * from w; drop table w;"
                   "insert into korva_pcp.pre_etiqueta (id_pre_etiqueta, id_alfa, id_linha_producao, sequencial_produto,"
                   "    data_impressao, amostra)"
                   "  select %9 + g, %13, %1, case when g % 2 = 1 then 101 else 102 end, current_date - 1, 'N'"
                   "    from generate_series(1, %10) g"
                   "  union all select %11 + g, %14, %1, 105, current_date - 1, 'N' from generate_series(1, %10) g;")
                   .arg(linha, modelo, linhaPropria, op, exportacao, item, e.nome, e.impressora, n(e.basePre))
                   .arg(n(preEtiquetas), n(e.baseExportacao), portaLeitor, alfa(u'A'), alfa(u'E')) +
               balanca;
    }
    // A single round trip. analyze then refreshes planner statistics for the rows just copied in.
    cluster.exec(sql + QStringLiteral("analyze;"));
}

// Installs per-line refusal counters and a before-insert trigger on box entries. A raised
// exception there makes the box's insert fail.
void preparaRecusas(const ClusterProprio &cluster, const QList<Estacao> &estacoes)
{
    // One sequence per line, named by the line id, which the trigger rebuilds from
    // new.id_linha_producao.
    QString sql = QStringLiteral("create schema if not exists bancada;");
    for (const Estacao &e : estacoes)
        sql += QStringLiteral("create sequence if not exists bancada.recusas_%1 minvalue 0 start 0;").arg(e.linha);
    // last_value is how many of the line's boxes to refuse were refused: box k is refused while k is not
    // below it. setval is kept when the box's transaction rolls back, as the refusal must be.
    sql += QStringLiteral(
        "create or replace function bancada.recusa_caixa() returns trigger language plpgsql as $f$\n"
        "declare\n"
        "  k integer := round((new.peso + coalesce(new.tara_total, 0)) * 1000)::integer - %1;\n"
        "  sequencia text := 'bancada.recusas_' || new.id_linha_producao;\n"
        "  recusadas bigint;\n"
        "begin\n"
        "  if new.sequencial_produto is distinct from 105 or k < 0 or k > 998 or to_regclass(sequencia) is null then\n"
        "    return new;\n"
        "  end if;\n"
        "  execute 'select last_value from ' || sequencia into recusadas;\n"
        "  if k >= recusadas then\n"
        "    perform setval(sequencia, k + 1);\n"
        "    raise exception 'Caixa recusada pela planta: linha %, peso bruto % kg', new.id_linha_producao,\n"
        "      round(new.peso + coalesce(new.tara_total, 0), 3);\n"
        "  end if;\n"
        "  return new;\n"
        "end\n"
        "$f$;\n"
        "create or replace trigger bancada_recusa before insert on korva_pcp.lote_entrada\n"
        "  for each row execute function bancada.recusa_caixa();")
               .arg(kGramasRecusa);
    // Qt's arg fills only %1 with kGramasRecusa. The bare % signs in the raise message are
    // plpgsql's own placeholders and are left as they are. Only export boxes (product 105) with a
    // gross weight from kGramasRecusa to kGramasRecusa + 998 g on a line with a sequence are
    // considered. If the gross weight is kGramasRecusa + 3 g, k is 3: while last_value is at most
    // 3 the box is refused and last_value becomes 4, and the next box with k 3 then goes in.
    cluster.exec(sql);
}

namespace {

// Renders ids as a PostgreSQL bigint array literal, e.g. {1, 2} as '{1,2}'::bigint[], and an empty
// list as '{}'::bigint[].
QString lista(const QList<qint64> &v)
{
    QStringList s;
    s.reserve(v.size());
    for (qint64 x : v)
        s << QString::number(x);
    return QStringLiteral("'{") + s.join(u',') + QStringLiteral("}'::bigint[]");
}

// Passes when none of the pre-labels `ids` meets `condicao` (on b.id); names those that do.
Verificacao nenhuma(const ClusterProprio &cluster, const QString &nome, const QList<qint64> &ids, const QString &condicao);

// The query must yield one text that is exactly "0" when the check passes. Anything else, such as
// "2: 7030000001 7030000003", fails and becomes the detail.
Verificacao conta(const ClusterProprio &cluster, const QString &nome, const QString &sql)
{
    // The count first; a check may follow it with the keys it found.
    const QString achados = cluster.scalar(sql);
    return {nome, achados == QLatin1String("0"), achados == QLatin1String("0") ? QString() : achados};
}

// Unnests the ids as b(id) and counts those meeting the condition. coalesce keeps the text at
// plain "0" when none do, because string_agg over no rows is null.
Verificacao nenhuma(const ClusterProprio &cluster, const QString &nome, const QList<qint64> &ids, const QString &condicao)
{
    return conta(cluster, nome,
                 QStringLiteral("select count(*) || coalesce(': ' || string_agg(b.id::text, ' '), '') from unnest(%1) b(id)"
                                " where ")
                         .arg(lista(ids)) +
                     condicao);
}

} // namespace

// Runs each check against the database after the day and returns them in a fixed order. Only the
// scale check depends on the stations, and it is included only when some station has a reader
// port.
QList<Verificacao> verifica(const ClusterProprio &cluster, const QList<Estacao> &estacoes, const Respostas &r)
{
    QStringList linhas;
    for (const Estacao &e : estacoes)
        linhas << QString::number(e.linha);
    // The plant's line ids as an SQL list, e.g. "(801,802)", used to keep the checks to these
    // lines.
    const QString daPlanta = QStringLiteral("(%1)").arg(linhas.join(u','));
    QList<Verificacao> v;
    // A box whose pre-label could not be looked up (the server went while an 'Aplipack' text was being
    // read) is recorded by the text it came as, which names its pre-label's key.
    v << nenhuma(cluster, QStringLiteral("every box sent has its station record"), r.boas + r.semEtiqueta + r.rejeitadas,
                 QStringLiteral("not exists (select 1 from korva_pcp.producao_automatica a where a.id_pre_etiqueta = b.id)"
                                " and not exists (select 1 from korva_pcp.producao_automatica a"
                                "   join korva_pcp.pre_etiqueta p on p.id_pre_etiqueta = b.id and p.id_alfa is not null"
                                "  where a.id_pre_etiqueta is null and substr(a.string_plc, 3, 7) = p.id_alfa)"));
    // Counted two ways. A record that names an entry missing from lote_entrada passes the first
    // count and fails the second.
    v << nenhuma(cluster, QStringLiteral("every good pre-label has exactly one box entry and one station record"), r.boas,
                 QStringLiteral("(select count(*) from korva_pcp.producao_automatica a"
                                "  where a.id_pre_etiqueta = b.id and a.id_lote_entrada is not null) <> 1"
                                " or (select count(*) from korva_pcp.producao_automatica a"
                                "      join korva_pcp.lote_entrada l on l.id_lote_entrada = a.id_lote_entrada"
                                "     where a.id_pre_etiqueta = b.id) <> 1"));
    // Boxes whose label failed must still have exactly one existing entry, however many records
    // point to it, and exactly one record with the 'Gerado Lote Entrada' message.
    v << nenhuma(cluster, QStringLiteral("every box whose label failed has one box entry and one \"Gerado Lote Entrada\" record"),
                 r.semEtiqueta,
                 QStringLiteral("(select count(distinct a.id_lote_entrada) from korva_pcp.producao_automatica a"
                                "   join korva_pcp.lote_entrada l on l.id_lote_entrada = a.id_lote_entrada"
                                "  where a.id_pre_etiqueta = b.id) <> 1"
                                " or (select count(*) from korva_pcp.producao_automatica a"
                                "      where a.id_pre_etiqueta = b.id and a.mensagem_erro = 'Gerado Lote Entrada') <> 1"));
    // Only the count is reported here, not the ids, since the query has no string_agg.
    v << conta(cluster, QStringLiteral("no rejected box has a box entry"),
               QStringLiteral("select count(*) from korva_pcp.producao_automatica a"
                              " where a.id_pre_etiqueta = any(%1) and a.id_lote_entrada is not null")
                   .arg(lista(r.rejeitadas)));
    // Unlike the checks above, this starts from the entries and so also catches entries no sent
    // box accounts for.
    v << conta(cluster, QStringLiteral("every box entry of the day has its station record"),
               QStringLiteral("select count(*) from korva_pcp.lote_entrada l where l.id_linha_producao in %1"
                              " and not exists (select 1 from korva_pcp.producao_automatica a"
                              "                  where a.id_lote_entrada = l.id_lote_entrada)")
                   .arg(daPlanta));
    // These uniqueness checks cover whole tables and are not limited to the plant's lines.
    v << conta(cluster, QStringLiteral("box numbers are unique"),
               QStringLiteral("select count(*) from (select numero_caixa from korva_pcp.lote_entrada"
                              " group by numero_caixa having count(*) > 1) x"));
    v << conta(cluster, QStringLiteral("shelf positions are unique"),
               QStringLiteral("select count(*) from (select id_lote_entrada from korva_pcp.item_prateleira"
                              " where id_lote_entrada is not null group by id_lote_entrada having count(*) > 1) x"));
    v << conta(cluster, QStringLiteral("every (date, lot sequence) is unique"),
               QStringLiteral("select count(*) from (select data_lote, sequencia_lote from korva_pcp.lote_separacao"
                              " group by 1, 2 having count(*) > 1) x"));
    // A lot weighs the box entries that exist of its pre-labels, and its samples (taken out of the line
    // with their weight in the lot and no box entry). Summing the pre-labels instead would hide a box
    // whose lot was written and whose entry was not, and count once a box whose weight went in twice.
    v << conta(cluster, QStringLiteral("each lot's produced weight equals its box entries and samples"),
               QStringLiteral(
                   "select count(*) || coalesce(': ' || string_agg(format('lot %s holds %s kg, its boxes %s kg',"
                   "  x.id_lote_separacao, x.produzido, x.caixas), '; '), '')"
                   "  from (select l.id_lote_separacao, coalesce(l.peso_produzido, 0) produzido,"
                   "               coalesce((select sum(e.peso) from korva_pcp.lote_entrada e"
                   "                          where e.id_lote_entrada in (select a.id_lote_entrada"
                   "                                  from korva_pcp.producao_automatica a"
                   "                                  join korva_pcp.pre_etiqueta p on p.id_pre_etiqueta = a.id_pre_etiqueta"
                   "                                 where p.id_lote_separacao = l.id_lote_separacao)), 0)"
                   "             + coalesce((select sum(p.peso_liquido) from korva_pcp.pre_etiqueta p"
                   "                          where p.id_lote_separacao = l.id_lote_separacao and p.amostra_automatica = 1"
                   "                            and exists (select 1 from korva_pcp.producao_automatica a"
                   "                                         where a.id_pre_etiqueta = p.id_pre_etiqueta"
                   "                                           and a.mensagem_erro like 'ERROR_0020%')), 0) caixas"
                   "          from korva_pcp.lote_separacao l) x"
                   " where x.produzido <> x.caixas"));
    // The weighed pairs are unnested side by side as b(id, g). A record matches only if its text
    // is its first 25 characters followed by the grams and "g", and if gross weight, net plus tare
    // rounded to grams, equals g / 1000.
    if (std::any_of(estacoes.begin(), estacoes.end(), [](const Estacao &e) { return !e.leitor.isEmpty(); })) {
        // The reading records the weight in grams after the reader's text; the box entry holds it less the tare.
        QList<qint64> ids, gramas;
        for (const auto &[id, g] : r.pesadas) {
            ids << id;
            gramas << g;
        }
        Verificacao x = conta(
            cluster, QStringLiteral("every good box of the scale line has the weight its scale showed"),
            QStringLiteral("select count(*) || coalesce(': ' || string_agg(b.id::text, ' '), '') from unnest(%1, %2) b(id, g)"
                           " where not exists (select 1 from korva_pcp.producao_automatica a"
                           "   join korva_pcp.lote_entrada l on l.id_lote_entrada = a.id_lote_entrada"
                           "  where a.id_pre_etiqueta = b.id and a.string_plc = left(a.string_plc, 25) || b.g || 'g'"
                           "    and round(l.peso + l.tara_total, 3) = b.g / 1000.0)")
                .arg(lista(ids), lista(gramas)));
        // With no weighed boxes the count is 0 and conta would pass, so an empty list is turned
        // into a failure.
        x.ok = x.ok && !ids.isEmpty();
        // The detail reports either the empty case, the number of boxes checked, or the failing
        // ids.
        x.detalhe = ids.isEmpty() ? QStringLiteral("no good box was weighed") : x.ok ? QStringLiteral("%1 boxes").arg(ids.size()) : x.detalhe;
        v << x;
    }
    // An outage is one record (no pre-label, a text that starts "Conexão com ") with its link's code, on
    // the line whose link was lost; a line whose links were never cut has none.
    QStringList esperadas;
    for (const Respostas::Queda &q : r.quedas)
        esperadas << QStringLiteral("(%1, '%2', %3, %4)").arg(q.linha).arg(q.codigo).arg(q.vezes - q.semServidor).arg(q.vezes);
    // The full join flags three cases: a recorded group with no expected row (allowed 0 to 0), an
    // expected row with nothing recorded below its minimum, and counts out of range. The code is
    // the first ten characters of the message.
    v << conta(cluster, QStringLiteral("every outage caused is one station record with its link's code"),
               QStringLiteral("with esperadas(linha, codigo, minimo, maximo) as (%1),"
                              "     gravadas as (select a.id_linha_producao linha, left(a.mensagem_erro, 10) codigo, count(*) vezes"
                              "                    from korva_pcp.producao_automatica a"
                              "                   where a.id_linha_producao in %2 and a.id_pre_etiqueta is null"
                              "                     and a.string_plc like 'Conexão com %'"
                              "                   group by 1, 2)"
                              " select count(*) || coalesce(': ' || string_agg(format('line %s %s: %s records for %s outages',"
                              "        coalesce(g.linha, e.linha), coalesce(g.codigo, e.codigo), coalesce(g.vezes, 0),"
                              "        coalesce(e.maximo, 0)), '; '), '')"
                              "   from gravadas g full join esperadas e"
                              "     on e.linha = g.linha and e.codigo = g.codigo"
                              "  where coalesce(g.vezes, 0) not between coalesce(e.minimo, 0) and coalesce(e.maximo, 0)")
                   .arg(esperadas.isEmpty() ? QStringLiteral("select null::bigint, null::text, null::bigint, null::bigint where false")
                                            : QStringLiteral("values ") + esperadas.join(u','),
                        daPlanta));
    // Each check passes or fails on its own, and none stops the ones after it.
    return v;
}

} // namespace planta
