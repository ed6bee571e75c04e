#include "estatisticas/estatisticas.h"

#include "platform/database.h"
#include "production/erros.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// The records of the range, each figure set a JSON column of one statement: the server reads the
// range once (the materialised sets) and hands back a few kilobytes whatever the day holds.
//   registros  every station record of the range: good or not, its code, its box entry's weights;
//   boas       the good boxes, with the weighed net weight and the TNE of the recorded one;
//   padrao     of those, the boxes recorded at their standard weight (the real weight kept apart).
QString sqlEstatisticas(bool comHistogramas)
{
    const QString tneBox = SqlTne(QStringLiteral("b.peso"));
    const QString tneProduto = SqlTne(QStringLiteral("pr.peso_liquido"));
    const QString padraoConfigurado = QStringLiteral("(pr.permite_peso_padrao = 1 and pr.tipo_peso_padrao = 'V')");
    QString sql = QStringLiteral(R"SQL(with registros as materialized (
  select pa.data_criacao,
         coalesce(pa.mensagem_erro = 'Gerado Lote Entrada', false) boa,
         coalesce(substring(pa.mensagem_erro from '^ERROR_[0-9]{4}'), 'SEM_CODIGO') codigo,
         le.sequencial_produto, le.peso, le.peso_padrao_real
    from korva_pcp.producao_automatica pa
    left join korva_pcp.lote_entrada le on le.id_lote_entrada = pa.id_lote_entrada
   where pa.origem_automatica = 1
     and pa.data_criacao >= :inicio
     and pa.data_criacao < :fim
     and (:id_linha_producao = 0 or coalesce(pa.id_linha_producao, 0) = :id_linha_producao)),
boas as materialized (
  select b.data_criacao, b.sequencial_produto, b.peso, b.peso_padrao_real,
         coalesce(b.peso_padrao_real, b.peso) pesado, %TNE_CAIXA% tne
    from registros b
   where b.boa),
padrao as materialized (
  select * from boas where peso_padrao_real is not null)
select
  (select json_build_object(
          'boxes_ok', count(*) filter (where boa),
          'boxes_rejected', count(*) filter (where not boa),
          'net_kg', coalesce(sum(peso) filter (where boa), 0),
          'std_boxes', count(*) filter (where boa and peso_padrao_real is not null),
          'std_nominal_kg', coalesce(sum(peso) filter (where boa and peso_padrao_real is not null), 0),
          'giveaway_kg', coalesce(sum(peso_padrao_real - peso) filter (where boa), 0),
          'giveaway_pct', coalesce(round(100 * sum(peso_padrao_real - peso) filter (where boa)
                                   / nullif(sum(peso) filter (where boa and peso_padrao_real is not null), 0), 4), 0),
          'below_nominal', count(*) filter (where boa and peso_padrao_real < peso))
     from registros) totais,
  (select coalesce(json_agg(json_build_object('code', codigo, 'boxes', caixas) order by caixas desc, codigo), '[]')
     from (select codigo, count(*) caixas from registros where not boa group by codigo) r) rejeicoes,
  (select coalesce(json_agg(json_build_object('start', hora, 'boxes_ok', boas, 'boxes_rejected', rejeitadas)
                            order by hora), '[]')
     from (select date_trunc('hour', data_criacao) hora,
                  count(*) filter (where boa) boas, count(*) filter (where not boa) rejeitadas
             from registros group by 1) h) por_hora,
  (select coalesce(json_agg(json_build_object(
            'product', pr.codigo_produto, 'description', pr.descricao,
            'boxes', x.caixas, 'net_kg', x.kg,
            'mean_kg', x.media, 'sd_kg', x.desvio, 'min_kg', x.minimo, 'max_kg', x.maximo,
            'std_boxes', x.caixas_padrao, 'giveaway_kg', x.giveaway, 'giveaway_pct', x.giveaway_pct,
            'below_nominal', x.abaixo_nominal, 'below_t1', x.abaixo_t1, 'below_t2', x.abaixo_t2,
            'std_configured', coalesce(%PADRAO%, false),
            'nominal_kg', pr.peso_liquido,
            'lower_tolerance_kg', pr.variacao_peso_padrao_minimo,
            'tne_kg', %TNE_PRODUTO%,
            'tolerance_above_tne', coalesce(%PADRAO% and pr.variacao_peso_padrao_minimo > %TNE_PRODUTO%, false))
          order by pr.codigo_produto nulls last), '[]')
     from (select sequencial_produto, count(*) caixas, coalesce(sum(peso), 0) kg,
                  round(avg(pesado), 6) media, round(coalesce(stddev_samp(pesado), 0), 6) desvio,
                  min(pesado) minimo, max(pesado) maximo,
                  count(peso_padrao_real) caixas_padrao,
                  coalesce(sum(peso_padrao_real - peso), 0) giveaway,
                  coalesce(round(100 * sum(peso_padrao_real - peso)
                                 / nullif(sum(peso) filter (where peso_padrao_real is not null), 0), 4), 0) giveaway_pct,
                  count(*) filter (where peso_padrao_real < peso) abaixo_nominal,
                  count(*) filter (where peso_padrao_real < peso - tne) abaixo_t1,
                  count(*) filter (where peso_padrao_real < peso - 2 * tne) abaixo_t2
             from boas group by sequencial_produto) x
     left join korva_ven.produto pr on pr.sequencial_produto = x.sequencial_produto) por_produto,
  (select coalesce(json_agg(json_build_object(
            'product', pr.codigo_produto, 'description', pr.descricao, 'start', v.hora,
            'qn_kg', v.qn, 'tne_kg', v.tne, 't1_kg', v.qn - v.tne, 't2_kg', v.qn - 2 * v.tne,
            'boxes', v.caixas, 'mean_kg', round(v.media, 6), 'mean_ok', v.media >= v.qn,
            'below_t1', v.abaixo_t1, 'below_t1_allowed', 0.025 * v.caixas, 't1_ok', 40 * v.abaixo_t1 <= v.caixas,
            'below_t2', v.abaixo_t2, 't2_ok', v.abaixo_t2 = 0)
          order by pr.codigo_produto nulls last, v.qn, v.hora nulls first), '[]')
     from (select sequencial_produto, peso qn, tne, date_trunc('hour', data_criacao) hora, count(*) caixas,
                  avg(peso_padrao_real) media,
                  count(*) filter (where peso_padrao_real < peso - tne) abaixo_t1,
                  count(*) filter (where peso_padrao_real < peso - 2 * tne) abaixo_t2
             from padrao
            group by grouping sets ((sequencial_produto, peso, tne),
                                    (sequencial_produto, peso, tne, date_trunc('hour', data_criacao)))) v
     left join korva_ven.produto pr on pr.sequencial_produto = v.sequencial_produto) legal,
  %HISTOGRAMAS% histogramas)SQL");
    const QString histogramas = QStringLiteral(R"SQL((
    with limites as (
      select sequencial_produto, min(pesado) minimo, max(pesado) maximo from boas group by sequencial_produto),
    contagens as (
      select b.sequencial_produto,
             case when l.maximo > l.minimo then least(width_bucket(b.pesado, l.minimo, l.maximo, %CLASSES%), %CLASSES%)
                  else 1 end classe,
             count(*) caixas
        from boas b
        join limites l on l.sequencial_produto is not distinct from b.sequencial_produto
       group by 1, 2)
    select coalesce(json_agg(json_build_object(
             'product', pr.codigo_produto, 'description', pr.descricao, 'min_kg', l.minimo, 'max_kg', l.maximo,
             'classes', (select array_agg(coalesce(c.caixas, 0) order by g.classe)
                           from generate_series(1, %CLASSES%) g(classe)
                           left join contagens c on c.sequencial_produto is not distinct from l.sequencial_produto
                                                and c.classe = g.classe))
           order by pr.codigo_produto nulls last), '[]')
      from limites l
      left join korva_ven.produto pr on pr.sequencial_produto = l.sequencial_produto))SQL");
    sql.replace(QLatin1String("%HISTOGRAMAS%"), comHistogramas ? histogramas : QStringLiteral("cast(null as json)"));
    sql.replace(QLatin1String("%TNE_CAIXA%"), tneBox);
    sql.replace(QLatin1String("%TNE_PRODUTO%"), tneProduto);
    sql.replace(QLatin1String("%PADRAO%"), padraoConfigurado);
    sql.replace(QLatin1String("%CLASSES%"), QString::number(kClassesHistograma));
    return sql;
}

QJsonArray arrayDe(const pa::Query &q, const QString &coluna)
{
    const QString texto = q.field(coluna).asString();
    return QJsonDocument::fromJson(texto.toUtf8()).array();
}

QDateTime hora(const QJsonValue &v)
{
    return v.isString() ? QDateTime::fromString(v.toString(), Qt::ISODate) : QDateTime();
}

QString textoIso(const QDateTime &d) { return d.isValid() ? d.toString(Qt::ISODate) : QString(); }

qint64 inteiro(const QJsonValue &v) { return qint64(v.toDouble()); }

} // namespace

QString SqlTne(const QString &kg)
{
    // Tenths of a gram rounded up: x kg is 10 000 x tenths, so p % of it is 100 p x tenths.
    const QString x = QStringLiteral("cast(%1 as numeric)").arg(kg);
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

QString DescricaoCodigo(const QString &codigo)
{
    for (const QString &m : erros::catalogo())
        if (m.startsWith(codigo + QStringLiteral(": ")))
            return m.mid(codigo.size() + 2);
    return codigo;
}

Estatisticas CalculaEstatisticas(const FiltroEstatisticas &f, bool comHistogramas, const QString &databaseName)
{
    pa::Query q(databaseName);
    q.setSql(sqlEstatisticas(comHistogramas));
    q.param(QStringLiteral("inicio")).setDateTime(f.inicio);
    q.param(QStringLiteral("fim")).setDateTime(f.fim);
    q.param(QStringLiteral("id_linha_producao")).setInt(f.linha);
    q.open();

    Estatisticas e;
    e.filtro = f;
    const QJsonObject t = QJsonDocument::fromJson(q.field(QStringLiteral("totais")).asString().toUtf8()).object();
    e.totais.caixasBoas = inteiro(t[QLatin1String("boxes_ok")]);
    e.totais.caixasRejeitadas = inteiro(t[QLatin1String("boxes_rejected")]);
    e.totais.kgLiquido = t[QLatin1String("net_kg")].toDouble();
    e.totais.caixasPesoPadrao = inteiro(t[QLatin1String("std_boxes")]);
    e.totais.kgNominalPesoPadrao = t[QLatin1String("std_nominal_kg")].toDouble();
    e.totais.giveawayKg = t[QLatin1String("giveaway_kg")].toDouble();
    e.totais.giveawayPercentual = t[QLatin1String("giveaway_pct")].toDouble();
    e.totais.abaixoNominal = inteiro(t[QLatin1String("below_nominal")]);

    for (const QJsonValue &v : arrayDe(q, QStringLiteral("rejeicoes"))) {
        const QJsonObject o = v.toObject();
        e.rejeicoes.push_back({o[QLatin1String("code")].toString(), inteiro(o[QLatin1String("boxes")])});
    }
    for (const QJsonValue &v : arrayDe(q, QStringLiteral("por_hora"))) {
        const QJsonObject o = v.toObject();
        e.porHora.push_back({hora(o[QLatin1String("start")]), inteiro(o[QLatin1String("boxes_ok")]),
                             inteiro(o[QLatin1String("boxes_rejected")])});
    }
    for (const QJsonValue &v : arrayDe(q, QStringLiteral("por_produto"))) {
        const QJsonObject o = v.toObject();
        EstatisticaProduto p;
        p.codigo = o[QLatin1String("product")].toString();
        p.descricao = o[QLatin1String("description")].toString();
        p.caixas = inteiro(o[QLatin1String("boxes")]);
        p.kgLiquido = o[QLatin1String("net_kg")].toDouble();
        p.mediaKg = o[QLatin1String("mean_kg")].toDouble();
        p.desvioKg = o[QLatin1String("sd_kg")].toDouble();
        p.minimoKg = o[QLatin1String("min_kg")].toDouble();
        p.maximoKg = o[QLatin1String("max_kg")].toDouble();
        p.caixasPesoPadrao = inteiro(o[QLatin1String("std_boxes")]);
        p.giveawayKg = o[QLatin1String("giveaway_kg")].toDouble();
        p.giveawayPercentual = o[QLatin1String("giveaway_pct")].toDouble();
        p.abaixoNominal = inteiro(o[QLatin1String("below_nominal")]);
        p.abaixoT1 = inteiro(o[QLatin1String("below_t1")]);
        p.abaixoT2 = inteiro(o[QLatin1String("below_t2")]);
        p.pesoPadrao = o[QLatin1String("std_configured")].toBool();
        p.nominalConfigurado = o[QLatin1String("nominal_kg")].toDouble();
        p.toleranciaMinima = o[QLatin1String("lower_tolerance_kg")].toDouble();
        p.tneConfigurado = o[QLatin1String("tne_kg")].toDouble();
        p.toleranciaAcimaTne = o[QLatin1String("tolerance_above_tne")].toBool();
        e.porProduto.push_back(p);
    }
    for (const QJsonValue &v : arrayDe(q, QStringLiteral("legal"))) {
        const QJsonObject o = v.toObject();
        VerificacaoLegal l;
        l.codigo = o[QLatin1String("product")].toString();
        l.descricao = o[QLatin1String("description")].toString();
        l.hora = hora(o[QLatin1String("start")]);
        l.qnKg = o[QLatin1String("qn_kg")].toDouble();
        l.tneKg = o[QLatin1String("tne_kg")].toDouble();
        l.t1Kg = o[QLatin1String("t1_kg")].toDouble();
        l.t2Kg = o[QLatin1String("t2_kg")].toDouble();
        l.caixas = inteiro(o[QLatin1String("boxes")]);
        l.mediaKg = o[QLatin1String("mean_kg")].toDouble();
        l.mediaOk = o[QLatin1String("mean_ok")].toBool();
        l.abaixoT1 = inteiro(o[QLatin1String("below_t1")]);
        l.abaixoT1Permitidas = o[QLatin1String("below_t1_allowed")].toDouble();
        l.t1Ok = o[QLatin1String("t1_ok")].toBool();
        l.abaixoT2 = inteiro(o[QLatin1String("below_t2")]);
        l.t2Ok = o[QLatin1String("t2_ok")].toBool();
        e.legal.push_back(l);
    }
    if (comHistogramas)
        for (const QJsonValue &v : arrayDe(q, QStringLiteral("histogramas"))) {
            const QJsonObject o = v.toObject();
            HistogramaProduto h;
            h.codigo = o[QLatin1String("product")].toString();
            h.descricao = o[QLatin1String("description")].toString();
            h.minimoKg = o[QLatin1String("min_kg")].toDouble();
            h.maximoKg = o[QLatin1String("max_kg")].toDouble();
            for (const QJsonValue &c : o[QLatin1String("classes")].toArray())
                h.classes.push_back(inteiro(c));
            e.histogramas.push_back(h);
        }
    return e;
}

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
