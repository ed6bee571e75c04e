/*
 * Computes a production line's statistics from its station records, with the database doing all
 * per-box work and returning one row of JSON columns that carry sums per total, reject code, hour,
 * product and legal batch. `LeParciais` runs that statement for the records numbered above a given
 * number and files each JSON row into the settled or recent `ParciaisEstatisticas` by its
 * `settled` flag. `junta` adds such sums together, so readings can be merged in any order.
 * `Deriva` turns the merged sums into means, deviations, percentages and the legal checks.
 * `CalculaEstatisticas` chains a full reading, the merge and `Deriva`, and optionally runs a
 * second statement for histograms; `EstatisticasJson` serializes the result.
 */
#include "estatisticas/estatisticas.h"

#include "platform/database.h"
#include "production/erros.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace {

// The records of the range above a number, each figure set's sums a JSON column of one statement,
// apart for the records created long enough ago (settled) and the newer ones:
//   registros  every station record: good or not, its code, its box entry's weights, settled or not;
//   boas       the good boxes, with the weighed net weight and the TNE of the recorded one.
// A panel reading only what arrived since its last reading scans a few records by their number; a
// whole day is read the same way from number 0.
QString sqlParciais()
{
    // `corte` takes the highest record number among those created more than `:segundos_assentados`
    // before the clock (truncated to whole seconds), or `:desde` when there is none, and
    // `assentado` marks every record at or below it. Every figure set is grouped by that flag, and
    // each `coalesce(..., '[]')` turns an empty set into an empty array. Example of the T1/T2
    // counts: a box recorded at 0.5 kg has TNE 0.015, so T1 = 0.485 and T2 = 0.470; a weighed
    // 0.480 counts in below_t1 but not below_t2.
    QString sql = QStringLiteral(R"SQL(with lidos as materialized (
  select pa.id_producao_automatica id, pa.data_criacao,
         coalesce(pa.mensagem_erro = 'Gerado Lote Entrada', false) boa,
         coalesce(substring(pa.mensagem_erro from '^ERROR_[0-9]{4}'), 'SEM_CODIGO') codigo,
         le.sequencial_produto, le.peso, le.peso_padrao_real
    from korva_pcp.producao_automatica pa
    left join korva_pcp.lote_entrada le on le.id_lote_entrada = pa.id_lote_entrada
   where pa.origem_automatica = 1
     and pa.data_criacao >= :inicio
     and pa.data_criacao < :fim
     and (:id_linha_producao = 0 or coalesce(pa.id_linha_producao, 0) = :id_linha_producao)
     and pa.id_producao_automatica > :desde),
corte as (
  select coalesce(max(id) filter (where data_criacao < localtimestamp(0) - make_interval(secs => :segundos_assentados)),
                  :desde) corte
    from lidos),
registros as materialized (
  select l.*, l.id <= c.corte assentado from lidos l cross join corte c),
boas as materialized (
  select b.assentado, b.data_criacao, b.sequencial_produto, b.peso, b.peso_padrao_real,
         coalesce(b.peso_padrao_real, b.peso) pesado, %TNE_CAIXA% tne
    from registros b
   where b.boa)
select
  (select corte from corte) corte,
  (select coalesce(json_agg(to_json(t)), '[]')
     from (select assentado settled,
                  count(*) filter (where boa) boxes_ok,
                  count(*) filter (where not boa) boxes_rejected,
                  coalesce(sum(peso) filter (where boa), 0) net_kg,
                  count(*) filter (where boa and peso_padrao_real is not null) std_boxes,
                  coalesce(sum(peso) filter (where boa and peso_padrao_real is not null), 0) std_nominal_kg,
                  coalesce(sum(peso_padrao_real - peso) filter (where boa), 0) giveaway_kg,
                  count(*) filter (where boa and peso_padrao_real < peso) below_nominal
             from registros group by assentado) t) totais,
  (select coalesce(json_agg(json_build_object('settled', assentado, 'code', codigo, 'boxes', caixas)), '[]')
     from (select assentado, codigo, count(*) caixas from registros where not boa group by 1, 2) r) rejeicoes,
  (select coalesce(json_agg(json_build_object('settled', assentado, 'start', hora, 'boxes_ok', boas,
                                              'boxes_rejected', rejeitadas)), '[]')
     from (select assentado, date_trunc('hour', data_criacao) hora,
                  count(*) filter (where boa) boas, count(*) filter (where not boa) rejeitadas
             from registros group by 1, 2) h) por_hora,
  (select coalesce(json_agg(json_build_object(
            'settled', x.assentado, 'product', pr.codigo_produto, 'description', pr.descricao,
            'boxes', x.caixas, 'net_kg', x.kg,
            'weighed', x.pesadas, 'sum_kg', x.soma, 'sum_sq_kg', x.soma_quadrados, 'min_kg', x.minimo, 'max_kg', x.maximo,
            'std_boxes', x.caixas_padrao, 'std_nominal_kg', x.nominal_padrao, 'giveaway_kg', x.giveaway,
            'below_nominal', x.abaixo_nominal, 'below_t1', x.abaixo_t1, 'below_t2', x.abaixo_t2,
            'std_configured', coalesce(%PADRAO%, false),
            'nominal_kg', pr.peso_liquido,
            'lower_tolerance_kg', pr.variacao_peso_padrao_minimo,
            'tne_kg', %TNE_PRODUTO%,
            'tolerance_above_tne', coalesce(%PADRAO% and pr.variacao_peso_padrao_minimo > %TNE_PRODUTO%, false))), '[]')
     from (select assentado, sequencial_produto, count(*) caixas, coalesce(sum(peso), 0) kg,
                  count(pesado) pesadas, coalesce(sum(pesado), 0) soma,
                  coalesce(sum(pesado * pesado), 0) soma_quadrados, min(pesado) minimo, max(pesado) maximo,
                  count(peso_padrao_real) caixas_padrao,
                  coalesce(sum(peso) filter (where peso_padrao_real is not null), 0) nominal_padrao,
                  coalesce(sum(peso_padrao_real - peso), 0) giveaway,
                  count(*) filter (where peso_padrao_real < peso) abaixo_nominal,
                  count(*) filter (where peso_padrao_real < peso - tne) abaixo_t1,
                  count(*) filter (where peso_padrao_real < peso - 2 * tne) abaixo_t2
             from boas group by 1, 2) x
     left join korva_ven.produto pr on pr.sequencial_produto = x.sequencial_produto) por_produto,
  (select coalesce(json_agg(json_build_object(
            'settled', v.assentado, 'product', pr.codigo_produto, 'description', pr.descricao, 'start', v.hora,
            'qn_kg', v.qn, 'tne_kg', v.tne, 'boxes', v.caixas, 'sum_kg', v.soma,
            'below_t1', v.abaixo_t1, 'below_t2', v.abaixo_t2)), '[]')
     from (select assentado, sequencial_produto, peso qn, tne, date_trunc('hour', data_criacao) hora, count(*) caixas,
                  sum(peso_padrao_real) soma,
                  count(*) filter (where peso_padrao_real < peso - tne) abaixo_t1,
                  count(*) filter (where peso_padrao_real < peso - 2 * tne) abaixo_t2
             from boas
            where peso_padrao_real is not null
            group by 1, 2, 3, 4, 5) v
     left join korva_ven.produto pr on pr.sequencial_produto = v.sequencial_produto) legal)SQL");
    // `QString::replace` substitutes every occurrence. The box TNE comes from the box's recorded
    // weight and the product TNE from the product's configured nominal weight, so the two can
    // differ when the product was changed after the box was recorded.
    sql.replace(QLatin1String("%TNE_CAIXA%"), SqlTne(QStringLiteral("b.peso")));
    sql.replace(QLatin1String("%TNE_PRODUTO%"), SqlTne(QStringLiteral("pr.peso_liquido")));
    sql.replace(QLatin1String("%PADRAO%"), QStringLiteral("(pr.permite_peso_padrao = 1 and pr.tipo_peso_padrao = 'V')"));
    return sql;
}

// Each product's weighed net weights in classes of equal width between its lightest and its heaviest.
QString sqlHistogramas()
{
    // width_bucket gives count + 1 for a value equal to the upper bound, so `least` folds the
    // heaviest box into the last class. Example with 12 classes, min 0.98 and max 1.10: 1.10 lands
    // in class 12 and 0.985 in class 1. When min equals max every box goes to class 1.
    // `generate_series` with the left join gives each product exactly `%1` classes, with zeros
    // where no box fell. `is not distinct from` lets a null product match itself.
    return QStringLiteral(R"SQL(with boas as materialized (
  select le.sequencial_produto, coalesce(le.peso_padrao_real, le.peso) pesado
    from korva_pcp.producao_automatica pa
    join korva_pcp.lote_entrada le on le.id_lote_entrada = pa.id_lote_entrada
   where pa.origem_automatica = 1
     and pa.mensagem_erro = 'Gerado Lote Entrada'
     and pa.data_criacao >= :inicio
     and pa.data_criacao < :fim
     and (:id_linha_producao = 0 or coalesce(pa.id_linha_producao, 0) = :id_linha_producao)),
limites as (
  select sequencial_produto, min(pesado) minimo, max(pesado) maximo from boas group by sequencial_produto),
contagens as (
  select b.sequencial_produto,
         case when l.maximo > l.minimo then least(width_bucket(b.pesado, l.minimo, l.maximo, %1), %1) else 1 end classe,
         count(*) caixas
    from boas b
    join limites l on l.sequencial_produto is not distinct from b.sequencial_produto
   group by 1, 2)
select coalesce(json_agg(json_build_object(
         'product', pr.codigo_produto, 'description', pr.descricao, 'min_kg', l.minimo, 'max_kg', l.maximo,
         'classes', (select array_agg(coalesce(c.caixas, 0) order by g.classe)
                       from generate_series(1, %1) g(classe)
                       left join contagens c on c.sequencial_produto is not distinct from l.sequencial_produto
                                            and c.classe = g.classe))
       order by pr.codigo_produto nulls last), '[]') histogramas
  from limites l
  left join korva_ven.produto pr on pr.sequencial_produto = l.sequencial_produto)SQL")
        .arg(kClassesHistograma);
}

// Binds the three parameters both statements share; a `linha` of 0 makes the line test in the SQL
// pass for every record.
void vincula(pa::Query &q, const FiltroEstatisticas &f)
{
    q.param(QStringLiteral("inicio")).setDateTime(f.inicio);
    q.param(QStringLiteral("fim")).setDateTime(f.fim);
    q.param(QStringLiteral("id_linha_producao")).setInt(f.linha);
}

// Each figure set arrives as JSON text in one column. A null document or a non-array document
// yields an empty array, so the loops over it simply do nothing.
QJsonArray arrayDe(const pa::Query &q, const QString &coluna)
{
    return QJsonDocument::fromJson(q.field(coluna).asString().toUtf8()).array();
}

QDateTime hora(const QJsonValue &v)
{
    // A JSON null (or any non-string) gives an invalid QDateTime, which `textoIso` later prints as
    // an empty string.
    return v.isString() ? QDateTime::fromString(v.toString(), Qt::ISODate) : QDateTime();
}

QString textoIso(const QDateTime &d) { return d.isValid() ? d.toString(Qt::ISODate) : QString(); }

// JSON numbers are doubles, and the cast truncates toward zero. Counts stay exact up to 2^53.
qint64 inteiro(const QJsonValue &v) { return qint64(v.toDouble()); }

double numero(const QJsonObject &o, const char *chave) { return o[QLatin1String(chave)].toDouble(); }
qint64 contagem(const QJsonObject &o, const char *chave) { return inteiro(o[QLatin1String(chave)]); }

// A mean's comparison with Qn: the sums come from exact decimals, their doubles may differ from them in
// the last digit; a milligram's millionth is no weight.
constexpr double kFolgaComparacao = 1e-9;

} // namespace

// An empty `o` is skipped so its unset zero extremes never enter the min and max. When this side
// is still empty, `o`'s extremes are taken outright: with n = 0 and `o.minimo` = 0.98, the result
// is 0.98, not 0.
void SomaPesos::junta(const SomaPesos &o)
{
    if (o.n == 0)
        return;
    minimo = n == 0 ? o.minimo : std::min(minimo, o.minimo);
    maximo = n == 0 ? o.maximo : std::max(maximo, o.maximo);
    n += o.n;
    soma += o.soma;
    somaQuadrados += o.somaQuadrados;
}

// Every field is a sum or a map of sums, so merging reading A then B equals one reading over both.
// `operator[]` creates any missing key with zeroed fields before adding.
void ParciaisEstatisticas::junta(const ParciaisEstatisticas &o)
{
    caixasBoas += o.caixasBoas;
    caixasRejeitadas += o.caixasRejeitadas;
    kgLiquido += o.kgLiquido;
    caixasPesoPadrao += o.caixasPesoPadrao;
    kgNominalPesoPadrao += o.kgNominalPesoPadrao;
    giveawayKg += o.giveawayKg;
    abaixoNominal += o.abaixoNominal;
    for (const auto &[codigo, n] : o.rejeicoes)
        rejeicoes[codigo] += n;
    for (const auto &[h, n] : o.horas) {
        horas[h].first += n.first;
        horas[h].second += n.second;
    }
    for (const auto &[codigo, q] : o.produtos) {
        ParcialProduto &p = produtos[codigo];
        // Evaluated before the addition below. It is true for an entry `operator[]` just created,
        // so the configuration fields are filled even from a reading that carries zero boxes.
        const bool novo = p.caixas == 0;
        p.caixas += q.caixas;
        p.kgLiquido += q.kgLiquido;
        p.pesado.junta(q.pesado);
        p.caixasPesoPadrao += q.caixasPesoPadrao;
        p.kgNominalPesoPadrao += q.kgNominalPesoPadrao;
        p.giveawayKg += q.giveawayKg;
        p.abaixoNominal += q.abaixoNominal;
        p.abaixoT1 += q.abaixoT1;
        p.abaixoT2 += q.abaixoT2;
        // The product as configured when last read.
        if (novo || q.caixas > 0) {
            p.descricao = q.descricao;
            p.pesoPadrao = q.pesoPadrao;
            p.nominalConfigurado = q.nominalConfigurado;
            p.toleranciaMinima = q.toleranciaMinima;
            p.tneConfigurado = q.tneConfigurado;
            p.toleranciaAcimaTne = q.toleranciaAcimaTne;
        }
    }
    // The TNE depends only on Qn, which is part of the key, so overwriting it with the newer
    // reading's value cannot change it.
    for (const auto &[chave, q] : o.legal) {
        ParcialLegal &l = legal[chave];
        l.descricao = q.descricao;
        l.tneKg = q.tneKg;
        l.caixas += q.caixas;
        l.somaReal += q.somaReal;
        l.abaixoT1 += q.abaixoT1;
        l.abaixoT2 += q.abaixoT2;
    }
}

QString SqlTne(const QString &kg)
{
    // Tenths of a gram rounded up: x kg is 10 000 x tenths, so p % of it is 100 p x tenths.
    const QString x = QStringLiteral("cast(%1 as numeric)").arg(kg);
    // The `when`s are tried in order, so a boundary value takes the lower bracket; each boundary's
    // rule gives the next bracket's flat value (0.05·900 = 45 → 0.0045; 0.5·300 = 150 → 0.015;
    // 10·150 = 1500 → 0.15). Example: 0.123 kg gives 55.35 → ceil 56 → 0.0056 kg. The cast to
    // numeric makes `ceil` work on exact decimals, and `arg` fills every `%1`.
    return QStringLiteral("(case when %1 is null or %1 <= 0 then null"
                          " when %1 <= 0.05 then ceil(%1 * 900) / 10000"
                          " when %1 <= 0.1 then 0.0045"
                          " when %1 <= 0.2 then ceil(%1 * 450) / 10000"
                          " when %1 <= 0.3 then 0.009"
                          " when %1 <= 0.5 then ceil(%1 * 300) / 10000"
                          " when %1 <= 1 then 0.015"
                          " when %1 <= 10 then ceil(%1 * 150) / 10000"
                          " when %1 <= 15 then 0.15"
                          " else ceil(%1 * 100) / 10000 end)")
        .arg(x);
}

// Example: `de` 22:00 and `ate` 06:00 give a first `fim` of the same day at 06:00, which is not
// after the start, so it becomes 06:00 of the next day. With `de` equal to `ate`, the range is 24
// hours. With `de` invalid and `ate` 00:00, the range is the whole day.
FiltroEstatisticas FiltroDoDia(qint64 linha, const QDate &dia, const QTime &de, const QTime &ate)
{
    FiltroEstatisticas f;
    f.linha = linha;
    f.inicio = QDateTime(dia, de.isValid() ? de : QTime(0, 0));
    f.fim = ate.isValid() ? QDateTime(dia, ate) : QDateTime(dia.addDays(1), QTime(0, 0));
    if (f.fim <= f.inicio)
        f.fim = f.fim.addDays(1);
    return f;
}

// Linear scan of the catalogue; the first entry that begins with the code followed by ": " wins.
// For "ERROR_nnnn: Peso abaixo do permitido", it returns the text after the separator.
QString DescricaoCodigo(const QString &codigo)
{
    for (const QString &m : erros::catalogo())
        if (m.startsWith(codigo + QStringLiteral(": ")))
            return m.mid(codigo.size() + 2);
    return codigo;
}

// A negative `segundosAssentados` is clamped to 0. The statement returns a single row, and its
// figure sets are assigned rather than added, because the SQL groups give at most one row per key
// and settled flag.
LeituraParcial LeParciais(const FiltroEstatisticas &f, qint64 desde, int segundosAssentados, const QString &databaseName)
{
    pa::Query q(databaseName);
    q.setSql(sqlParciais());
    vincula(q, f);
    q.param(QStringLiteral("desde")).setInt(desde);
    q.param(QStringLiteral("segundos_assentados")).setInt(std::max(0, segundosAssentados));
    q.open();

    LeituraParcial l;
    // Passed back as `desde`, this makes the next reading start after the settled records and
    // reread the recent ones.
    l.corte = q.field(QStringLiteral("corte")).asInteger();
    const auto parte = [&l](const QJsonObject &o) -> ParciaisEstatisticas & {
        return o[QLatin1String("settled")].toBool() ? l.assentadas : l.recentes;
    };
    for (const QJsonValue &v : arrayDe(q, QStringLiteral("totais"))) {
        const QJsonObject o = v.toObject();
        ParciaisEstatisticas &p = parte(o);
        p.caixasBoas = contagem(o, "boxes_ok");
        p.caixasRejeitadas = contagem(o, "boxes_rejected");
        p.kgLiquido = numero(o, "net_kg");
        p.caixasPesoPadrao = contagem(o, "std_boxes");
        p.kgNominalPesoPadrao = numero(o, "std_nominal_kg");
        p.giveawayKg = numero(o, "giveaway_kg");
        p.abaixoNominal = contagem(o, "below_nominal");
    }
    for (const QJsonValue &v : arrayDe(q, QStringLiteral("rejeicoes"))) {
        const QJsonObject o = v.toObject();
        parte(o).rejeicoes[o[QLatin1String("code")].toString()] = contagem(o, "boxes");
    }
    for (const QJsonValue &v : arrayDe(q, QStringLiteral("por_hora"))) {
        const QJsonObject o = v.toObject();
        parte(o).horas[hora(o[QLatin1String("start")])] = {contagem(o, "boxes_ok"), contagem(o, "boxes_rejected")};
    }
    for (const QJsonValue &v : arrayDe(q, QStringLiteral("por_produto"))) {
        const QJsonObject o = v.toObject();
        // A null product code (no box entry, or no matching product) reads as "", so all such
        // records share one entry.
        ParcialProduto &p = parte(o).produtos[o[QLatin1String("product")].toString()];
        p.descricao = o[QLatin1String("description")].toString();
        p.caixas = contagem(o, "boxes");
        p.kgLiquido = numero(o, "net_kg");
        p.pesado.n = contagem(o, "weighed");
        p.pesado.soma = numero(o, "sum_kg");
        p.pesado.somaQuadrados = numero(o, "sum_sq_kg");
        p.pesado.minimo = numero(o, "min_kg");
        p.pesado.maximo = numero(o, "max_kg");
        p.caixasPesoPadrao = contagem(o, "std_boxes");
        p.kgNominalPesoPadrao = numero(o, "std_nominal_kg");
        p.giveawayKg = numero(o, "giveaway_kg");
        p.abaixoNominal = contagem(o, "below_nominal");
        p.abaixoT1 = contagem(o, "below_t1");
        p.abaixoT2 = contagem(o, "below_t2");
        p.pesoPadrao = o[QLatin1String("std_configured")].toBool();
        p.nominalConfigurado = numero(o, "nominal_kg");
        p.toleranciaMinima = numero(o, "lower_tolerance_kg");
        p.tneConfigurado = numero(o, "tne_kg");
        p.toleranciaAcimaTne = o[QLatin1String("tolerance_above_tne")].toBool();
    }
    for (const QJsonValue &v : arrayDe(q, QStringLiteral("legal"))) {
        const QJsonObject o = v.toObject();
        // Qn is part of the key as a double. The same decimal always parses to the same double, so
        // one product's hours at one Qn share a key prefix.
        ParcialLegal &p = parte(o).legal[{o[QLatin1String("product")].toString(), numero(o, "qn_kg"),
                                          hora(o[QLatin1String("start")])}];
        p.descricao = o[QLatin1String("description")].toString();
        p.tneKg = numero(o, "tne_kg");
        p.caixas = contagem(o, "boxes");
        p.somaReal = numero(o, "sum_kg");
        p.abaixoT1 = contagem(o, "below_t1");
        p.abaixoT2 = contagem(o, "below_t2");
    }
    return l;
}

Estatisticas Deriva(const FiltroEstatisticas &f, const ParciaisEstatisticas &p)
{
    Estatisticas e;
    e.filtro = f;
    TotaisEstatisticas &t = e.totais;
    t.caixasBoas = p.caixasBoas;
    t.caixasRejeitadas = p.caixasRejeitadas;
    t.kgLiquido = p.kgLiquido;
    t.caixasPesoPadrao = p.caixasPesoPadrao;
    t.kgNominalPesoPadrao = p.kgNominalPesoPadrao;
    t.giveawayKg = p.giveawayKg;
    // Example: 0.6 kg of give-away over 120 kg of nominal weight gives 0.5 %. With no
    // standard-weight boxes, the result is 0 instead of a division by zero.
    t.giveawayPercentual = p.kgNominalPesoPadrao > 0 ? 100 * p.giveawayKg / p.kgNominalPesoPadrao : 0;
    t.abaixoNominal = p.abaixoNominal;

    for (const auto &[codigo, n] : p.rejeicoes)
        if (n > 0)
            e.rejeicoes.push_back({codigo, n});
    // A stable sort keeps the map's code order among codes with equal counts.
    std::stable_sort(e.rejeicoes.begin(), e.rejeicoes.end(),
                     [](const RejeicaoCodigo &a, const RejeicaoCodigo &b) { return a.caixas > b.caixas; });
    for (const auto &[h, n] : p.horas)
        e.porHora.push_back({h, n.first, n.second});

    // `std::map` keeps products in code order, and the empty code sorts before every other, so the
    // no-product entry can only be the first one.
    for (const auto &[codigo, q] : p.produtos) {
        EstatisticaProduto x;
        x.codigo = codigo;
        x.descricao = q.descricao;
        x.caixas = q.caixas;
        x.kgLiquido = q.kgLiquido;
        const SomaPesos &w = q.pesado;
        if (w.n > 0) {
            x.mediaKg = w.soma / double(w.n);
            x.minimoKg = w.minimo;
            x.maximoKg = w.maximo;
        }
        if (w.n > 1)
            x.desvioKg = std::sqrt(std::max(0.0, (w.somaQuadrados - w.soma * w.soma / double(w.n)) / double(w.n - 1)));
        x.caixasPesoPadrao = q.caixasPesoPadrao;
        x.giveawayKg = q.giveawayKg;
        x.giveawayPercentual = q.kgNominalPesoPadrao > 0 ? 100 * q.giveawayKg / q.kgNominalPesoPadrao : 0;
        x.abaixoNominal = q.abaixoNominal;
        x.abaixoT1 = q.abaixoT1;
        x.abaixoT2 = q.abaixoT2;
        x.pesoPadrao = q.pesoPadrao;
        x.nominalConfigurado = q.nominalConfigurado;
        x.toleranciaMinima = q.toleranciaMinima;
        x.tneConfigurado = q.tneConfigurado;
        x.toleranciaAcimaTne = q.toleranciaAcimaTne;
        e.porProduto.push_back(x);
    }
    // Products in code order; good records without a box entry (no product) last.
    if (!e.porProduto.empty() && e.porProduto.front().codigo.isEmpty())
        std::rotate(e.porProduto.begin(), e.porProduto.begin() + 1, e.porProduto.end());

    // Each product's batches at a nominal quantity: the range's (the sum of its hours), then each hour.
    const auto verificacao = [](const QString &codigo, double qn, const QDateTime &h, const ParcialLegal &q) {
        VerificacaoLegal v;
        v.codigo = codigo;
        v.descricao = q.descricao;
        v.hora = h;
        v.qnKg = qn;
        v.tneKg = q.tneKg;
        // Example: Qn 0.5 with TNE 0.015 gives T1 = 0.485 and T2 = 0.470.
        v.t1Kg = qn - q.tneKg;
        v.t2Kg = qn - 2 * q.tneKg;
        v.caixas = q.caixas;
        v.mediaKg = q.caixas > 0 ? q.somaReal / double(q.caixas) : 0;
        // Compares the sum with Qn·n instead of dividing. Example: 40 boxes at Qn 0.5 need a sum
        // of at least 20 kg, less the slack. With no boxes, `mediaOk` is false, so `aprovado()`
        // fails.
        v.mediaOk = q.caixas > 0 && q.somaReal >= qn * double(q.caixas) - kFolgaComparacao;
        v.abaixoT1 = q.abaixoT1;
        v.abaixoT1Permitidas = 0.025 * double(q.caixas);
        // An integer form of "below T1 ≤ 2.5 % of the boxes". With 100 boxes, 2 below gives 80 ≤
        // 100 and passes, while 3 below gives 120 > 100 and fails; the allowance above reads 2.5.
        v.t1Ok = 40 * q.abaixoT1 <= q.caixas;
        v.abaixoT2 = q.abaixoT2;
        v.t2Ok = q.abaixoT2 == 0;
        return v;
    };
    // Adds each product's and Qn's hourly sums into one whole-range batch per pair.
    std::map<std::pair<QString, double>, ParcialLegal> lotes;
    for (const auto &[chave, q] : p.legal) {
        ParcialLegal &l = lotes[{std::get<0>(chave), std::get<1>(chave)}];
        l.descricao = q.descricao;
        l.tneKg = q.tneKg;
        l.caixas += q.caixas;
        l.somaReal += q.somaReal;
        l.abaixoT1 += q.abaixoT1;
        l.abaixoT2 += q.abaixoT2;
    }
    // For each batch, the range row comes first (invalid hour), then its hours. The tuple order of
    // `p.legal` yields those hours in ascending time. The inner loop scans every entry of
    // `p.legal` for each batch.
    for (const auto &[lote, q] : lotes) {
        e.legal.push_back(verificacao(lote.first, lote.second, QDateTime(), q));
        for (const auto &[chave, h] : p.legal)
            if (std::get<0>(chave) == lote.first && std::get<1>(chave) == lote.second)
                e.legal.push_back(verificacao(lote.first, lote.second, std::get<2>(chave), h));
    }
    return e;
}

// Passing `desde` 0 reads every record. The settled and recent split is then merged back, since a
// one-off reading has no later reading to continue. The histograms come from a second, separate
// statement over the same filter.
Estatisticas CalculaEstatisticas(const FiltroEstatisticas &f, bool comHistogramas, const QString &databaseName)
{
    LeituraParcial l = LeParciais(f, 0, 0, databaseName);
    l.assentadas.junta(l.recentes);
    Estatisticas e = Deriva(f, l.assentadas);
    if (!comHistogramas)
        return e;
    pa::Query q(databaseName);
    q.setSql(sqlHistogramas());
    vincula(q, f);
    q.open();
    for (const QJsonValue &v : arrayDe(q, QStringLiteral("histogramas"))) {
        const QJsonObject o = v.toObject();
        HistogramaProduto h;
        h.codigo = o[QLatin1String("product")].toString();
        h.descricao = o[QLatin1String("description")].toString();
        h.minimoKg = numero(o, "min_kg");
        h.maximoKg = numero(o, "max_kg");
        // The array has one count per class, in class order, `kClassesHistograma` long.
        for (const QJsonValue &c : o[QLatin1String("classes")].toArray())
            h.classes.push_back(inteiro(c));
        e.histogramas.push_back(h);
    }
    return e;
}

// "hour" is the hour of day taken from the stored start time. `rejects` becomes a JSON object,
// whose keys Qt keeps sorted, so its order follows the codes and not the largest-first order of
// `e.rejeicoes`. For the whole-range legal row, "hour" and "start" are JSON null.
QJsonObject EstatisticasJson(const Estatisticas &e)
{
    QJsonObject j;
    j[QLatin1String("line")] = e.filtro.linha;
    j[QLatin1String("from")] = textoIso(e.filtro.inicio);
    j[QLatin1String("to")] = textoIso(e.filtro.fim);
    j[QLatin1String("boxes_ok")] = e.totais.caixasBoas;
    j[QLatin1String("boxes_rejected")] = e.totais.caixasRejeitadas;
    j[QLatin1String("net_kg")] = e.totais.kgLiquido;
    j[QLatin1String("std_boxes")] = e.totais.caixasPesoPadrao;
    j[QLatin1String("giveaway_kg")] = e.totais.giveawayKg;
    j[QLatin1String("giveaway_pct")] = e.totais.giveawayPercentual;
    j[QLatin1String("below_nominal")] = e.totais.abaixoNominal;

    QJsonObject rejeicoes;
    for (const RejeicaoCodigo &r : e.rejeicoes)
        rejeicoes[r.codigo] = r.caixas;
    j[QLatin1String("rejects")] = rejeicoes;

    QJsonArray horas;
    for (const CaixasHora &h : e.porHora)
        horas.append(QJsonObject{{QStringLiteral("hour"), h.hora.time().hour()},
                                 {QStringLiteral("start"), textoIso(h.hora)},
                                 {QStringLiteral("boxes_ok"), h.boas},
                                 {QStringLiteral("boxes_rejected"), h.rejeitadas}});
    j[QLatin1String("by_hour")] = horas;

    QJsonArray produtos;
    for (const EstatisticaProduto &p : e.porProduto)
        produtos.append(QJsonObject{{QStringLiteral("product"), p.codigo},
                                    {QStringLiteral("description"), p.descricao},
                                    {QStringLiteral("boxes"), p.caixas},
                                    {QStringLiteral("net_kg"), p.kgLiquido},
                                    {QStringLiteral("mean_kg"), p.mediaKg},
                                    {QStringLiteral("sd_kg"), p.desvioKg},
                                    {QStringLiteral("min_kg"), p.minimoKg},
                                    {QStringLiteral("max_kg"), p.maximoKg},
                                    {QStringLiteral("std_boxes"), p.caixasPesoPadrao},
                                    {QStringLiteral("giveaway_kg"), p.giveawayKg},
                                    {QStringLiteral("giveaway_pct"), p.giveawayPercentual},
                                    {QStringLiteral("below_nominal"), p.abaixoNominal},
                                    {QStringLiteral("below_t1"), p.abaixoT1},
                                    {QStringLiteral("below_t2"), p.abaixoT2},
                                    {QStringLiteral("lower_tolerance_kg"), p.toleranciaMinima},
                                    {QStringLiteral("tne_kg"), p.tneConfigurado},
                                    {QStringLiteral("tolerance_above_tne"), p.toleranciaAcimaTne}});
    j[QLatin1String("by_product")] = produtos;

    QJsonArray legal;
    for (const VerificacaoLegal &l : e.legal)
        legal.append(QJsonObject{{QStringLiteral("product"), l.codigo},
                                 {QStringLiteral("hour"), l.hora.isValid() ? QJsonValue(l.hora.time().hour()) : QJsonValue()},
                                 {QStringLiteral("start"), l.hora.isValid() ? QJsonValue(textoIso(l.hora)) : QJsonValue()},
                                 {QStringLiteral("qn_kg"), l.qnKg},
                                 {QStringLiteral("tne_kg"), l.tneKg},
                                 {QStringLiteral("t1_kg"), l.t1Kg},
                                 {QStringLiteral("t2_kg"), l.t2Kg},
                                 {QStringLiteral("boxes"), l.caixas},
                                 {QStringLiteral("mean_kg"), l.mediaKg},
                                 {QStringLiteral("mean_ok"), l.mediaOk},
                                 {QStringLiteral("below_t1"), l.abaixoT1},
                                 {QStringLiteral("below_t1_allowed"), l.abaixoT1Permitidas},
                                 {QStringLiteral("t1_ok"), l.t1Ok},
                                 {QStringLiteral("below_t2"), l.abaixoT2},
                                 {QStringLiteral("t2_ok"), l.t2Ok},
                                 {QStringLiteral("pass"), l.aprovado()}});
    j[QLatin1String("legal")] = legal;
    return j;
}
