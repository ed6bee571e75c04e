// Export lot separation and sampling through the running station: a 'Torfresma' controller sends
// boxes of the export order (1007, ribs 1005, sales order to the USA) to the real reading thread over
// TCP; lots, pre-labels and answers are checked in the real database.

#include "support/ciclo.h"

#include "platform/database.h"
#include "production/erros.h"
#include "production/sql_lote_separacao.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

#include <thread>
#include <vector>

namespace {

const QString kOK = QStringLiteral("200: Transação OK");
QString erro(const QString &e) { return QStringLiteral("400: ") + e; }

// The export order runs on line 1 today; its item accepts boxes of 1 to 200 kg so lots can be built
// of round weights. Lot identifiers from the sequence start above the hand-made lots (900s).
const QString kPreparo = QStringLiteral(
    "update korva_pcp.tabela_pcp set id_linha_producao = 1, data_programacao = current_date where id_tabela_pcp = 1007;"
    "update korva_pcp.item_tabela_pcp set data_producao = null, limite_minimo_peso = 1, limite_maximo_peso = 200"
    " where id_item_tabela_pcp = 12;"
    "update korva_pcp.pre_etiqueta set id_linha_producao = 1 where id_pre_etiqueta between 4000000151 and 4000000200;"
    "select setval('korva_pcp.sq_lote_separacao', 1000);");

struct Destino {
    double limite = 100;
    int primeira = 0, ultima = 0, aleatoria = 0, qtde = 0, coleta = 0, porOP = 0;
    double tempo = 0.125;
    int separacao = 1;
};

QString destino(const Destino &d)
{
    return QStringLiteral("update korva_pec.destino_abate set utiliza_separacao_lote = %1, qtde_maxima_kg_lote = %2,"
                          " coleta_primeira_caixa_lote = %3, coleta_ultima_caixa_lote = %4,"
                          " coleta_aleatoria_caixa_lote = %5, qtde_caixa_coleta_lote = %6, utiliza_coleta_lote = %7,"
                          " controle_lote_por_op = %8, tempo_parada_lote = %9 where id_destino_abate = 2;")
        .arg(d.separacao)
        .arg(d.limite)
        .arg(d.primeira)
        .arg(d.ultima)
        .arg(d.aleatoria)
        .arg(d.qtde)
        .arg(d.coleta)
        .arg(d.porOP)
        .arg(d.tempo);
}

// A box of ribs with 2 pieces and `liquido` kg net (the export carton weighs 1.100 kg).
QString caixaKg(qint64 preEtiqueta, double liquido)
{
    return caixa(QStringLiteral("1005"), QString::number(preEtiqueta), QStringLiteral("02"),
                 QString::number(qRound64((liquido + 1.1) * 1000)));
}

QString pre(const EstacaoTeste &e, qint64 id, const char *coluna)
{
    return e.scalar(QStringLiteral("select %1 from korva_pcp.pre_etiqueta where id_pre_etiqueta = %2")
                        .arg(QLatin1String(coluna))
                        .arg(id));
}

QString lote(const EstacaoTeste &e, const QString &id, const char *coluna)
{
    return e.scalar(QStringLiteral("select %1 from korva_pcp.lote_separacao where id_lote_separacao = %2")
                        .arg(QLatin1String(coluna), id));
}

// A pre-label already in a hand-made lot.
struct Rotulo {
    double peso;
    bool amostra = false;
    int automatica = 0;
    int minutos = 5; // created that long ago
    int ultima = 0;
    qint64 ordem = 1007;
};

// Forgets every lot, then makes lot `id` of today for the ribs with the given pre-labels (ids from
// `primeiro` on, label positions from 1).
void montaLote(const EstacaoTeste &e, qint64 id, double limite, double produzido, int totalAmostras,
               const std::vector<Rotulo> &rotulos, qint64 primeiro, int sequenciaLote = 1)
{
    e.exec(QStringLiteral("insert into korva_pcp.lote_separacao (id_lote_separacao, codigo_empresa, data_lote,"
                          " sequencial_produto, sequencia_lote, peso_limite_lote, peso_produzido, total_amostras, situacao)"
                          " values (%1, 1, current_date, 105, %2, %3, %4, %5, 'A')")
               .arg(id)
               .arg(sequenciaLote)
               .arg(limite)
               .arg(produzido)
               .arg(totalAmostras));
    int posicao = 0;
    for (const Rotulo &r : rotulos) {
        ++posicao;
        e.exec(QStringLiteral("update korva_pcp.pre_etiqueta set id_lote_separacao = %1, peso_liquido = %2,"
                              " sequencia_etiqueta = %3, amostra = '%4', amostra_automatica = %5,"
                              " data_coleta_amostra = case when '%4' = 'S' then localtimestamp(0) end,"
                              " data_criacao = localtimestamp(0) - interval '%6 minutes', ultima_etiqueta_lote = %7,"
                              " id_tabela_pcp = %8 where id_pre_etiqueta = %9")
                   .arg(id)
                   .arg(r.peso)
                   .arg(posicao)
                   .arg(r.amostra ? QStringLiteral("S") : QStringLiteral("N"))
                   .arg(r.automatica)
                   .arg(r.minutos)
                   .arg(r.ultima)
                   .arg(r.ordem)
                   .arg(primeiro + posicao - 1));
    }
}

void limpaLotes(const EstacaoTeste &e)
{
    e.exec(QStringLiteral(
        "delete from korva_pcp.lote_separacao;"
        "update korva_pcp.pre_etiqueta set id_lote_separacao = null, peso_liquido = null, tara = null, pecas = null,"
        " sequencia_etiqueta = null, amostra = null, amostra_automatica = null, data_criacao = null,"
        " ultima_etiqueta_lote = 0, id_tabela_pcp = null, user_separacao_amostra = null, data_separacao_amostra = null"
        " where id_pre_etiqueta between 4000000151 and 4000000200;"));
}

// Lot separation is one of the cycle's checks: every station has it.
ImpressaoEtiquetas &comLoteSeparacao() { return semImpressora(); }

} // namespace

// Two stations, each in a process and on a database connection of its own, pack the same ribs at the
// same time into lots of 50 kg with a first-box and a spread sample. However their boxes interleave,
// every box lands in one lot, a lot weighs the sum of its boxes and holds them at positions 1..n with
// as many samples as it needs, and the date's lots are numbered 1..n once each.
TEST(LoteSeparacao, TwoStationsFillTheSameLots)
{
    Destino d;
    d.limite = 50;
    d.primeira = d.aleatoria = d.qtde = d.coleta = 1;
    EstacaoTeste e(kPreparo + destino(d));
    REQUIRE_DB(e.tdb);

    QProcess outra;
    outra.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    outra.start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("pa_segunda_estacao")),
                {e.tdb.conninfo(), QString::number(e.linha)});
    ASSERT_TRUE(outra.waitForStarted(20000));
    while (!outra.canReadLine() && outra.waitForReadyRead(60000)) {
    }
    const QString saida = QString::fromUtf8(outra.readLine()).trimmed();
    ASSERT_TRUE(saida.startsWith(QStringLiteral("porta "))) << saida.toStdString();
    const quint16 portaOutra = quint16(saida.mid(6).toUInt());
    e.start(comLoteSeparacao());

    // 20 boxes per station, net weights 7 to 9.8 kg.
    const int caixas = 20;
    auto estacao = [&](quint16 porta, qint64 primeira, QStringList *respostas) {
        ControladorTorfresma c(porta);
        for (int i = 0; i < caixas; ++i)
            *respostas << c.enviaEspera(caixaKg(primeira + i, 7 + (i % 5) * 0.7));
    };
    QStringList respostas1, respostas2;
    std::thread a(estacao, e.porta(), 4000000151, &respostas1);
    std::thread b(estacao, portaOutra, 4000000171, &respostas2);
    a.join();
    b.join();
    outra.closeWriteChannel();
    EXPECT_TRUE(outra.waitForFinished(60000));
    EXPECT_EQ(outra.exitCode(), 0);
    e.para();

    for (const QString &r : respostas1 + respostas2)
        EXPECT_TRUE(r == kOK || r == erro(erros::ERROR_0020)) << r.toStdString();
    EXPECT_EQ(e.scalar(QStringLiteral("select count(*) from korva_pcp.pre_etiqueta"
                                      " where id_pre_etiqueta between 4000000151 and 4000000190 and id_lote_separacao is not null")),
              QStringLiteral("40"));
    const QString porLote = QStringLiteral(
        "select string_agg(concat_ws(':', l.sequencia_lote, l.peso_produzido = x.peso, x.n = x.posicoes and x.n = x.ultima,"
        "                            case when l.sequencia_lote = m.ultimo then x.amostras <= l.total_amostras"
        "                                 else x.amostras = l.total_amostras end), ','"
        "                  order by l.sequencia_lote)"
        "  from korva_pcp.lote_separacao l"
        "  cross join (select max(sequencia_lote) ultimo from korva_pcp.lote_separacao) m"
        "  join (select id_lote_separacao, sum(peso_liquido) peso, count(*) n,"
        "               count(distinct sequencia_etiqueta) posicoes, max(sequencia_etiqueta) ultima,"
        "               count(*) filter (where amostra = 'S') amostras"
        "          from korva_pcp.pre_etiqueta group by id_lote_separacao) x on x.id_lote_separacao = l.id_lote_separacao");
    const int lotes = e.scalar(QStringLiteral("select count(*) from korva_pcp.lote_separacao")).toInt();
    EXPECT_GE(lotes, 4); // 40 boxes of about 8.4 kg
    QStringList esperado;
    for (int i = 1; i <= lotes; ++i)
        esperado << QStringLiteral("%1:t:t:t").arg(i);
    EXPECT_EQ(e.scalar(porLote).toStdString(), esperado.join(u',').toStdString());
}

// A whole lot of 10 kg boxes under first, last and one spread sample: the first box opens the lot
// with the date's next sequence (over all products) and is a sample, the spread sample falls at half
// the limit, the last one where a further average box would reach the limit exactly, and the next
// box opens the following lot.
TEST(LoteSeparacao, AWholeLotTakesItsFirstLastAndSpreadSamples)
{
    Destino d;
    d.primeira = d.ultima = d.aleatoria = d.qtde = d.coleta = 1;
    EstacaoTeste e(kPreparo + destino(d) +
                   QStringLiteral(
                       // lots of today for another product, and of yesterday, already numbered
                       "insert into korva_pcp.lote_separacao (id_lote_separacao, codigo_empresa, data_lote,"
                       " sequencial_produto, sequencia_lote, peso_limite_lote, peso_produzido, total_amostras, situacao)"
                       " values (901, 1, current_date, 101, 4, 100, 100, 0, 'F'),"
                       "        (902, 1, current_date - 1, 105, 9, 100, 100, 0, 'F')"));
    REQUIRE_DB(e.tdb);
    e.start(comLoteSeparacao());
    ControladorTorfresma c(e.porta());
    ASSERT_TRUE(c.conectado());

    struct Caixa {
        QString resposta;
        int lote; // 0 the first lot, 1 the next
        int posicao;
        const char *amostra;
    };
    const QString amostra = erro(erros::ERROR_0020);
    const Caixa caixas[] = {
        {amostra, 0, 1, "S"}, {kOK, 0, 2, "N"}, {kOK, 0, 3, "N"},     {kOK, 0, 4, "N"},
        {kOK, 0, 5, "N"},     {amostra, 0, 6, "S"}, {kOK, 0, 7, "N"}, {kOK, 0, 8, "N"},
        {kOK, 0, 9, "N"},     {amostra, 0, 10, "S"}, {amostra, 1, 1, "S"},
    };
    QString lotes[2];
    qint64 id = 4000000151;
    for (const Caixa &k : caixas) {
        SCOPED_TRACE(id);
        EXPECT_EQ(c.enviaEspera(caixaKg(id, 10)), k.resposta);
        const QString l = pre(e, id, "id_lote_separacao");
        if (lotes[k.lote].isEmpty())
            lotes[k.lote] = l;
        EXPECT_EQ(l, lotes[k.lote]);
        EXPECT_EQ(pre(e, id, "sequencia_etiqueta"), QString::number(k.posicao));
        EXPECT_EQ(pre(e, id, "amostra"), QLatin1String(k.amostra));
        EXPECT_EQ(pre(e, id, "peso_liquido"), QStringLiteral("10"));
        EXPECT_EQ(pre(e, id, "tara"), QStringLiteral("1.1"));
        EXPECT_EQ(pre(e, id, "pecas"), QStringLiteral("2"));
        EXPECT_EQ(pre(e, id, "id_tabela_pcp"), QStringLiteral("1007"));
        EXPECT_EQ(pre(e, id, "data_criacao is not null"), QStringLiteral("t"));
        const bool eAmostra = k.resposta == amostra;
        EXPECT_EQ(pre(e, id, "coalesce(amostra_automatica::text, '-')"), eAmostra ? QStringLiteral("1") : QStringLiteral("-"));
        EXPECT_EQ(pre(e, id, "coalesce(user_separacao_amostra = current_user and data_separacao_amostra is not null, false)"),
                  eAmostra ? QStringLiteral("t") : QStringLiteral("f"));
        // A sample gets no box entry; the others do.
        EXPECT_EQ(e.registro(QStringLiteral("(id_lote_entrada is not null)::text"), QStringLiteral("id_pre_etiqueta = %1").arg(id)),
                  eAmostra ? QStringLiteral("false") : QStringLiteral("true"));
        // Only the box after the lot whose samples are all taken is marked last.
        EXPECT_EQ(pre(e, id, "ultima_etiqueta_lote"), k.lote == 1 ? QStringLiteral("1") : QStringLiteral("0"));
        ++id;
    }
    ASSERT_FALSE(lotes[0].isEmpty());
    ASSERT_FALSE(lotes[1].isEmpty());
    auto colunas = [&](const QString &l) {
        return e.scalar(QStringLiteral("select concat_ws('|', codigo_empresa, data_lote = current_date, sequencial_produto,"
                                       " sequencia_lote, peso_limite_lote, peso_produzido, total_amostras, situacao)"
                                       " from korva_pcp.lote_separacao where id_lote_separacao = %1")
                            .arg(l));
    };
    EXPECT_EQ(colunas(lotes[0]), QStringLiteral("1|t|105|5|100|100|3|F"));
    EXPECT_EQ(colunas(lotes[1]), QStringLiteral("1|t|105|6|100|10|3|A"));

    // The lot as the pre-label query sees it: its aggregates and the host's lot text.
    e.para();
    pa::Query q;
    q.setSql(sqllote::Q_PreEtiqueta);
    q.param(QStringLiteral("SEQUENCIAL_PRODUTO")).setInt(105);
    q.param(QStringLiteral("ID_PRE_ETIQUETA")).setInt(0);
    q.param(QStringLiteral("ID_TABELA_PCP")).setInt(1007);
    q.param(QStringLiteral("DATA_PRODUCAO")).setDateTime(QDateTime(QDate::currentDate(), QTime(0, 0)));
    q.open();
    ASSERT_EQ(q.recordCount(), 11);
    EXPECT_EQ(q.field(QStringLiteral("ID_PRE_ETIQUETA")).asString(), QStringLiteral("4000000161")); // newest lot first
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.field(QStringLiteral("SEQUENCIA_ETIQUETA")).asString(), QStringLiteral("10"));
    EXPECT_EQ(q.field(QStringLiteral("TOTAL_PESO_LIQUIDO")).asFloat(), 100);
    EXPECT_EQ(q.field(QStringLiteral("ULTIMA_SEQUENCIA")).asFloat(), 10);
    EXPECT_EQ(q.field(QStringLiteral("TOTAL_AMOSTRA_AUTOMATICA")).asFloat(), 3);
    EXPECT_EQ(q.field(QStringLiteral("MEDIA_PESO_LIQUIDO")).asFloat(), 10);
    EXPECT_EQ(q.field(QStringLiteral("DESCRICAO_AMOSTRA")).asString(), QStringLiteral("Pesagem Selecionada para Amostra"));
    EXPECT_EQ(q.field(QStringLiteral("ETIQUETA")).asString(), QStringLiteral("0000010054000000160"));
    EXPECT_EQ(q.field(QStringLiteral("ETIQUETA_LOTE")).asString(),
              QStringLiteral("US") + QDate::currentDate().toString(QStringLiteral("yy")) +
                  QString::number(QDate::currentDate().dayOfYear()).rightJustified(3, u'0') + QStringLiteral("-1005-005"));
    EXPECT_EQ(q.field(QStringLiteral("QTDE_MAXIMA_KG_LOTE")).asFloat(), 100);

    const QStringList log = e.estacao->log();
    EXPECT_EQ(log.count(QStringLiteral("Inicio Processo se utiliza exportação EUA")), 11);
    EXPECT_EQ(log.count(QStringLiteral("Fim Processo se utiliza exportação EUA")), 11);
}

// Keeping or replacing the current lot: by weight, by missing samples, by the pause since its
// latest box. Each case starts from a hand-made lot 900 of today (sequence 1) and sends one 10 kg box.
TEST(LoteSeparacao, TheCurrentLotIsKeptOrReplacedByWeightSamplesAndPause)
{
    EstacaoTeste e(kPreparo);
    REQUIRE_DB(e.tdb);
    e.start(comLoteSeparacao());
    ControladorTorfresma c(e.porta());
    ASSERT_TRUE(c.conectado());

    Destino semColeta;
    Destino coleta; // first box and one spread sample: 2 per lot
    coleta.primeira = coleta.aleatoria = coleta.qtde = coleta.coleta = 1;
    const std::vector<Rotulo> de85 = {{10.6}, {10.6}, {10.6}, {10.6}, {10.6}, {10.6}, {10.6}, {10.8}}; // average 10.63
    std::vector<Rotulo> de95faltando(10, Rotulo{9.5});
    de95faltando[0] = Rotulo{9.5, true, 1};
    std::vector<Rotulo> de95completo = de95faltando;
    de95completo[5] = Rotulo{9.5, true, 1};
    const std::vector<Rotulo> de20antigo = {{10, false, 0, 240}, {10, false, 0, 240}};
    const std::vector<Rotulo> de20recente = {{10, false, 0, 120}, {10, false, 0, 120}};

    struct Caso {
        const char *nome;
        Destino destino;
        double limite, produzido;
        int totalAmostras;
        std::vector<Rotulo> rotulos;
        QString resposta;
        bool mantem;
        const char *situacaoAnterior, *produzidoAnterior;
    };
    const Caso casos[] = {
        // 85 + 10 <= 100 stays; 85 + 10 + 10.63 > 100 closes it
        {"85 + 10 fica e fecha", semColeta, 100, 85, 0, de85, kOK, true, "F", "95"},
        {"85 + 10 fica aberto", semColeta, 120, 85, 0, de85, kOK, true, "A", "95"},
        // over its limit the lot stays while a sample is missing ...
        {"95 com amostra faltando", coleta, 100, 95, 2, de95faltando, kOK, true, "F", "105"},
        // ... and is replaced once they are all taken (the new lot's first box is its sample)
        {"95 com amostras completas", coleta, 100, 95, 2, de95completo, erro(erros::ERROR_0020), false, "F", "95"},
        // a lot without sampling never waits for samples
        {"95 sem coleta", semColeta, 100, 95, 2, de95faltando, kOK, false, "F", "95"},
        // a pause of 4 h against 3 h allowed closes the lot; 2 h does not
        {"pausa longa", semColeta, 100, 20, 0, de20antigo, kOK, false, "F", "20"},
        {"pausa curta", semColeta, 100, 20, 0, de20recente, kOK, true, "A", "30"},
    };
    qint64 caixaId = 4000000181;
    for (const Caso &k : casos) {
        SCOPED_TRACE(k.nome);
        limpaLotes(e);
        e.exec(destino(k.destino));
        montaLote(e, 900, k.limite, k.produzido, k.totalAmostras, k.rotulos, 4000000151);
        EXPECT_EQ(c.enviaEspera(caixaKg(caixaId, 10)), k.resposta);
        const QString l = pre(e, caixaId, "id_lote_separacao");
        EXPECT_EQ(lote(e, QStringLiteral("900"), "situacao"), QLatin1String(k.situacaoAnterior));
        EXPECT_EQ(lote(e, QStringLiteral("900"), "peso_produzido"), QLatin1String(k.produzidoAnterior));
        if (k.mantem) {
            EXPECT_EQ(l, QStringLiteral("900"));
            EXPECT_EQ(pre(e, caixaId, "sequencia_etiqueta"), QString::number(k.rotulos.size() + 1));
        } else {
            EXPECT_NE(l, QStringLiteral("900"));
            EXPECT_EQ(lote(e, l, "sequencia_lote"), QStringLiteral("2"));
            EXPECT_EQ(lote(e, l, "peso_produzido"), QStringLiteral("10"));
            EXPECT_EQ(lote(e, l, "situacao"), QStringLiteral("A"));
            EXPECT_EQ(pre(e, caixaId, "sequencia_etiqueta"), QStringLiteral("1"));
        }
        ++caixaId;
    }
}

// Sampling of a box in a kept lot: spread samples on whole kilograms rounded half to even, the k-th
// spread sample, the last box, a configuration without steps, and ERROR_0018 when spread sampling is
// off. Lot 900 holds one 10 kg box; the lot's produced weight is set per case.
TEST(LoteSeparacao, ABoxOfAKeptLotIsSampledAtItsStep)
{
    EstacaoTeste e(kPreparo);
    REQUIRE_DB(e.tdb);
    e.start(comLoteSeparacao());
    ControladorTorfresma c(e.porta());
    ASSERT_TRUE(c.conectado());

    struct Caso {
        const char *nome;
        int primeira, ultima, aleatoria, qtde;
        double limite, produzido;
        int automaticas; // samples already taken in the lot
        QString resposta;
    };
    const QString amostra = erro(erros::ERROR_0020);
    const Caso casos[] = {
        // steps 2: target 51; 50.5 rounds to 50, 51.5 to 52
        {"50,5 de 51", 1, 1, 1, 1, 102, 50.5, 1, kOK},
        {"51,5 de 51", 1, 1, 1, 1, 102, 51.5, 1, amostra},
        // the target 101 / 2 = 50.5 rounds to 50
        {"50 de 50,5", 1, 1, 1, 1, 101, 50, 1, amostra},
        // the second spread sample waits for twice the step
        {"segunda amostra", 1, 1, 1, 2, 100, 60, 2, kOK},
        {"segunda amostra atingida", 1, 1, 1, 2, 100, 66.5, 2, amostra},
        // 90 + the average 10 reaches the limit exactly: the last box
        {"ultima caixa", 1, 1, 0, 0, 100, 90, 1, amostra},
        // one spread sample and no first or last box: the step is the whole limit
        {"sem passos, antes do limite", 0, 0, 1, 1, 100, 99, 0, kOK},
        {"sem passos, no limite", 0, 0, 1, 1, 100, 100, 0, amostra},
        {"sem coleta espalhada", 1, 0, 0, 0, 100, 30, 1, erro(erros::ERROR_0018)},
    };
    qint64 caixaId = 4000000181;
    for (const Caso &k : casos) {
        SCOPED_TRACE(k.nome);
        limpaLotes(e);
        Destino d;
        d.limite = k.limite;
        d.primeira = k.primeira;
        d.ultima = k.ultima;
        d.aleatoria = k.aleatoria;
        d.qtde = k.qtde;
        d.coleta = 1;
        e.exec(destino(d));
        montaLote(e, 900, k.limite, k.produzido, k.primeira + k.ultima + k.qtde,
                  {Rotulo{10, k.automaticas > 0, k.automaticas}}, 4000000151);
        EXPECT_EQ(c.enviaEspera(caixaKg(caixaId, 10)), k.resposta);
        // A recorded box and the lot's sample are in the lot; a box refused otherwise adds nothing to it.
        const bool noLote = k.resposta == kOK || k.resposta == amostra;
        EXPECT_EQ(pre(e, caixaId, "id_lote_separacao"), noLote ? QStringLiteral("900") : QString());
        EXPECT_EQ(pre(e, caixaId, "sequencia_etiqueta"), noLote ? QStringLiteral("2") : QString());
        EXPECT_EQ(pre(e, caixaId, "amostra"), !noLote ? QString() : k.resposta == amostra ? QStringLiteral("S") : QStringLiteral("N"));
        EXPECT_EQ(lote(e, QStringLiteral("900"), "peso_produzido"), QString::number(k.produzido + (noLote ? 10 : 0)));
        ++caixaId;
    }
}

// Under order control the lot is bounded by the order, and an unfinished order of the same
// destination must be completed first. Order 1090 (same line, product and destination, scheduled
// today, lower priority) has its own lot; the box belongs to 1007, whose lot holds two 10 kg boxes.
TEST(LoteSeparacao, UnderOrderControlTheOrderBoundsTheLot)
{
    EstacaoTeste e(kPreparo + QStringLiteral(
        "insert into korva_pcp.tabela_pcp (id_tabela_pcp, codigo_empresa, descricao, id_linha_producao, situacao,"
        " data_programacao, prioridade, operacao, origem, id_ordem_venda) values"
        " (1090, 1, 'OP EXPORTAÇÃO EUA - ANTERIOR', 1, 'A', current_date, 9, 'P', 'P', 7001);"
        "insert into korva_pcp.item_tabela_pcp (id_item_tabela_pcp, id_tabela_pcp, sequencial_produto, situacao,"
        " prioridade_producao, quantidade_produzir, tipo_unidade_medida, id_ordem_venda) values"
        " (90, 1090, 105, 'A', 1, 500, 'P', 7001);"));
    REQUIRE_DB(e.tdb);
    e.start(comLoteSeparacao());
    ControladorTorfresma c(e.porta());
    ASSERT_TRUE(c.conectado());

    struct Caso {
        const char *nome;
        double maximo;           // the destination's lot weight
        double planejado;        // order 1007's planned kg
        std::vector<Rotulo> outra; // order 1090's labelled boxes
        QString resposta;
    };
    const std::vector<Rotulo> cinquenta(5, Rotulo{10, false, 0, 5, 0, 1090});
    const std::vector<Rotulo> noventaECinco(5, Rotulo{19, false, 0, 5, 0, 1090});
    std::vector<Rotulo> cinquentaFinalizada = cinquenta;
    cinquentaFinalizada[4].ultima = 1;
    const QString bloqueio = QStringLiteral("400: ERROR_0022: Operação não permitida! A O.P ( 1090 ), falta pesar %1 Kg, "
                                            "é necessário concluir a mesma!");
    const Caso casos[] = {
        {"outra OP com 50 kg restantes", 100, 2000, cinquenta, bloqueio.arg(QStringLiteral("50,00"))},
        {"restante com milhar", 1300, 2000, cinquenta, bloqueio.arg(QStringLiteral("1.250,00"))},
        // 5 kg remaining is less than an average box: it does not block
        {"outra OP quase concluida", 100, 2000, noventaECinco, kOK},
        {"outra OP com ultima etiqueta", 100, 2000, cinquentaFinalizada, kOK},
        // the own lot: 20 + 10 over the planned 25
        {"lote acima do planejado", 100, 25, {}, erro(erros::ERROR_0021)},
        // the own order lacks 25 - 20 = 5 kg, less than the box
        {"OP acima do lote", 25, 2000, {}, erro(erros::ERROR_0021)},
    };
    qint64 caixaId = 4000000181;
    for (const Caso &k : casos) {
        SCOPED_TRACE(k.nome);
        limpaLotes(e);
        Destino d;
        d.limite = k.maximo;
        d.porOP = 1;
        e.exec(destino(d) + QStringLiteral("update korva_pcp.item_tabela_pcp set quantidade_produzir = %1 "
                                            "where id_item_tabela_pcp = 12")
                                .arg(k.planejado));
        if (!k.outra.empty())
            montaLote(e, 950, 500, 50, 0, k.outra, 4000000161, 1);
        montaLote(e, 960, k.planejado, 20, 0, {Rotulo{10}, Rotulo{10}}, 4000000151, 2);
        const QString lotes = e.scalar(QStringLiteral("select string_agg(concat_ws(':', id_lote_separacao, peso_produzido, situacao), ',' "
                                                      "order by id_lote_separacao) from korva_pcp.lote_separacao"));
        EXPECT_EQ(c.enviaEspera(caixaKg(caixaId, 10)), k.resposta);
        if (k.resposta == kOK) {
            EXPECT_EQ(pre(e, caixaId, "id_lote_separacao"), QStringLiteral("960"));
            EXPECT_EQ(lote(e, QStringLiteral("960"), "peso_produzido"), QStringLiteral("30"));
        } else {
            // nothing written by the block
            EXPECT_EQ(pre(e, caixaId, "coalesce(id_lote_separacao::text, '-') || coalesce(peso_liquido::text, '-')"),
                      QStringLiteral("--"));
            EXPECT_EQ(e.scalar(QStringLiteral("select string_agg(concat_ws(':', id_lote_separacao, peso_produzido, situacao), ',' "
                                              "order by id_lote_separacao) from korva_pcp.lote_separacao")),
                      lotes);
        }
        ++caixaId;
    }
}

// An order whose destination does not separate lots, or an item without a sales order, is untouched.
TEST(LoteSeparacao, WithoutSeparationNothingChanges)
{
    Destino sem;
    sem.separacao = 0;
    sem.primeira = sem.coleta = 1;
    EstacaoTeste e(kPreparo + destino(sem));
    REQUIRE_DB(e.tdb);
    e.start(comLoteSeparacao());
    ControladorTorfresma c(e.porta());
    ASSERT_TRUE(c.conectado());

    const char *casos[] = {
        "",
        "update korva_pec.destino_abate set utiliza_separacao_lote = 1 where id_destino_abate = 2;"
        "update korva_pcp.item_tabela_pcp set id_ordem_venda = null where id_item_tabela_pcp = 12",
    };
    qint64 caixaId = 4000000181;
    for (const char *preparo : casos) {
        SCOPED_TRACE(preparo);
        if (*preparo)
            e.exec(QLatin1String(preparo));
        EXPECT_EQ(c.enviaEspera(caixaKg(caixaId, 10)), kOK);
        EXPECT_EQ(pre(e, caixaId, "concat_ws('|', id_lote_separacao, peso_liquido, sequencia_etiqueta, data_criacao, amostra_automatica)"),
                  QString());
        EXPECT_EQ(e.scalar(QStringLiteral("select count(1) from korva_pcp.lote_separacao")), QStringLiteral("0"));
        ++caixaId;
    }
}

// An item with a production date of its own (the demo's export item is dated yesterday): the boxes
// made today belong to that date's lot and fill it one after the other.
TEST(LoteSeparacao, BoxesFillTheLotOfTheItemsProductionDate)
{
    EstacaoTeste e(kPreparo + destino(Destino{}) +
                   QStringLiteral("update korva_pcp.item_tabela_pcp set data_producao = current_date - 1"
                                  " where id_item_tabela_pcp = 12"));
    REQUIRE_DB(e.tdb);
    e.start(comLoteSeparacao());
    ControladorTorfresma c(e.porta());
    ASSERT_TRUE(c.conectado());
    for (qint64 id : {4000000181, 4000000182, 4000000183})
        EXPECT_EQ(c.enviaEspera(caixaKg(id, 10)), kOK);
    EXPECT_EQ(e.scalar(QStringLiteral("select string_agg(concat_ws(':', id_lote_separacao, sequencia_etiqueta), ',' "
                                      "order by id_pre_etiqueta) from korva_pcp.pre_etiqueta "
                                      "where id_pre_etiqueta between 4000000181 and 4000000183")),
              QStringLiteral("1001:1,1001:2,1001:3"));
    EXPECT_EQ(lote(e, QStringLiteral("1001"), "concat_ws('|', data_lote = current_date - 1, peso_produzido, situacao)"),
              QStringLiteral("t|30|A"));
}

// A box is all or nothing. The plant's database refuses some box entries (a trigger of its own): such a
// box is a rejected box that adds nothing to its lot and leaves its pre-label out of it, and the line
// goes on. Fed again once the plant accepts it, it counts once; so does a box whose label failed.
TEST(LoteSeparacao, ABoxTheDatabaseRefusesStaysOutOfTheLot)
{
    EstacaoTeste e(kPreparo + destino(Destino{}) +
                   QStringLiteral(
                       // the plant refuses boxes of 11 kg while the table says so
                       "create table korva_pcp.recusa_teste (peso numeric primary key);"
                       "create function korva_pcp.recusa_teste() returns trigger language plpgsql as $$"
                       " begin"
                       "  if exists (select 1 from korva_pcp.recusa_teste r where r.peso = new.peso) then"
                       "   raise exception 'caixa bloqueada pela qualidade';"
                       "  end if;"
                       "  return new;"
                       " end $$;"
                       "create trigger recusa_teste before insert on korva_pcp.lote_entrada"
                       " for each row execute function korva_pcp.recusa_teste();"
                       "insert into korva_pcp.recusa_teste values (11);"));
    REQUIRE_DB(e.tdb);
    e.start(comLoteSeparacao());
    ControladorTorfresma c(e.porta());
    ASSERT_TRUE(c.conectado());

    EXPECT_EQ(c.enviaEspera(caixaKg(4000000160, 10)), kOK);
    const QString idLote = pre(e, 4000000160, "id_lote_separacao");
    ASSERT_FALSE(idLote.isEmpty());
    const QString recusa = erro(erros::ERROR_9999 + QStringLiteral(": caixa recusada pelo banco de dados: "
                                                                   "caixa bloqueada pela qualidade"));
    EXPECT_EQ(c.enviaEspera(caixaKg(4000000161, 11)), recusa);
    // Nothing of the refused box: the lot weighs one box, the pre-label is in no lot.
    EXPECT_EQ(lote(e, idLote, "peso_produzido"), QStringLiteral("10"));
    EXPECT_EQ(pre(e, 4000000161, "coalesce(id_lote_separacao::text, '-')"), QStringLiteral("-"));
    EXPECT_EQ(e.registro(QStringLiteral("mensagem_erro"), QStringLiteral("id_pre_etiqueta = 4000000161")),
              recusa.mid(5));

    // The line goes on, and the box fed again once the plant lets it pass counts once.
    EXPECT_EQ(c.enviaEspera(caixaKg(4000000162, 12)), kOK);
    e.exec(QStringLiteral("delete from korva_pcp.recusa_teste"));
    EXPECT_EQ(c.enviaEspera(caixaKg(4000000161, 11)), kOK);
    EXPECT_EQ(lote(e, idLote, "peso_produzido"), QStringLiteral("33"));
    EXPECT_EQ(e.scalar(QStringLiteral("select sum(peso) from korva_pcp.lote_entrada where id_lote_entrada in"
                                      " (select id_lote_entrada from korva_pcp.producao_automatica"
                                      "   where id_pre_etiqueta between 4000000160 and 4000000162)")),
              QStringLiteral("33"));
}
