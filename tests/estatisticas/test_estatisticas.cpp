// A line's figures against the rows they come from: the statistics and prodauto-report's JSON against
// independent queries of a fixture day, the TNE of prepacked goods at every band edge, the legal check
// of standard-weight batches, and the shift report's PDF text.

#include "estatisticas/estatisticas.h"
#include "estatisticas/turnos.h"
#include "support/app.h"
#include "support/testdb.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <libpq-fe.h>

#include <cmath>
#include <map>
#include <optional>

namespace {

// The message of a good box's record. The expected-value queries count every other message, null
// included, as a reject.
const QString kBoa = QStringLiteral("Gerado Lote Entrada");
// The fixture day that FiltroDoDia is built from in the tests below.
const QDate kDia(2026, 3, 10);

// Bundles the test application, the test database and a pa::Database attached to that database's
// connection when one is available. The helpers write fixture rows by substituting text into SQL
// with QString::arg. Tests call REQUIRE_DB before relying on the connection.
struct Base {
    Base()
    {
        testApp();
        if (tdb.available())
            db.attach(tdb.connection());
    }
    // Detaches the connection that the constructor attached.
    ~Base() { db.detach(); }

    // A good box: its box entry (product, recorded weight, and the weighed one for a standard-weight
    // box) and its station record.
    void boa(const QString &quando, qint64 linha, qint64 produto, const QString &peso,
             const QString &real = QStringLiteral("null"), int origem = 1, const QString &mensagem = kBoa)
    {
        // A single statement: the CTE inserts the box entry and returns its new id, and the
        // station record reuses it, so both rows are tied together. Placeholders map as %1 time,
        // %2 production line, %3 product, %4 and %5 recorded and weighed weight (filled by one arg
        // call), %6 origin and %7 message. The default "null" text for real becomes SQL null.
        tdb.exec(QStringLiteral(
                     "with le as (insert into korva_pcp.lote_entrada (id_lote_entrada, sequencial_produto, peso,"
                     "                   peso_padrao_real, id_linha_producao)"
                     "            values (nextval('korva_pcp.sq_lote_entrada'), %3, %4, %5, %2) returning id_lote_entrada)"
                     " insert into korva_pcp.producao_automatica (id_producao_automatica, id_linha_producao,"
                     "        id_lote_entrada, data_criacao, mensagem_erro, origem_automatica)"
                     " select nextval('korva_pcp.sq_producao_automatica'), %2, id_lote_entrada, timestamp '%1', '%7', %6"
                     "   from le")
                     .arg(quando)
                     .arg(linha)
                     .arg(produto)
                     .arg(peso, real)
                     .arg(origem)
                     .arg(mensagem));
    }
    // A batch of standard-weight boxes of product 103 (nominal 10 kg) in one hour.
    void lote(const QString &quando, const QStringList &reais)
    {
        tdb.exec(QStringLiteral(
                     "with le as (insert into korva_pcp.lote_entrada (id_lote_entrada, sequencial_produto, peso,"
                     "                   peso_padrao_real, id_linha_producao)"
                     "            select nextval('korva_pcp.sq_lote_entrada'), 103, 10.000, r, 1"
                     "              from unnest(array[%2]::numeric[]) r returning id_lote_entrada)"
                     " insert into korva_pcp.producao_automatica (id_producao_automatica, id_linha_producao,"
                     "        id_lote_entrada, data_criacao, mensagem_erro, origem_automatica)"
                     " select nextval('korva_pcp.sq_producao_automatica'), 1, id_lote_entrada, timestamp '%1',"
                     "        'Gerado Lote Entrada', 1 from le")
                     .arg(quando, reais.join(u',')));
    }
    // A rejected box's record; a null message is written as SQL null. `caixa` names a box entry.
    void rejeitada(const QString &quando, qint64 linha, const QString &mensagem,
                   const QString &caixa = QStringLiteral("null"))
    {
        // A QString() message is written unquoted as null, and any other message is quoted. caixa
        // is pasted as SQL, so it can be a subquery, as the fixture does.
        tdb.exec(QStringLiteral("insert into korva_pcp.producao_automatica (id_producao_automatica, id_linha_producao,"
                                "        id_lote_entrada, data_criacao, mensagem_erro, origem_automatica)"
                                " values (nextval('korva_pcp.sq_producao_automatica'), %2, %4, timestamp '%1', %3, 1)")
                     .arg(quando)
                     .arg(linha)
                     .arg(mensagem.isNull() ? QStringLiteral("null") : u'\'' + mensagem + u'\'', caixa));
    }

    // The rows of a statement as text, one list per row.
    std::vector<QStringList> linhas(const QString &sql) const
    {
        PGresult *r = PQexec(tdb.connection(), sql.toUtf8().constData());
        std::vector<QStringList> out;
        EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQresultErrorMessage(r);
        for (int i = 0; i < PQntuples(r); ++i) {
            QStringList l;
            for (int c = 0; c < PQnfields(r); ++c)
                l << QString::fromUtf8(PQgetvalue(r, i, c));
            out.push_back(l);
        }
        PQclear(r);
        return out;
    }

    TestDatabase tdb;
    pa::Database db{QStringLiteral("Data_Base")};
};

// The fixture day: line 1's good boxes of a plain product (101) and of a standard-weight product (103,
// nominal 10 kg), its rejects, a record without a message, a label failure naming a recorded box, a
// production-exit record (not the station's), line 2's boxes, and boxes just outside the day.
void diaDeFixture(Base &b)
{
    b.boa(QStringLiteral("2026-03-10 06:05:00"), 1, 101, QStringLiteral("18.200"));
    b.boa(QStringLiteral("2026-03-10 06:40:00"), 1, 101, QStringLiteral("18.500"));
    b.boa(QStringLiteral("2026-03-10 07:10:00"), 1, 101, QStringLiteral("17.900"));
    b.boa(QStringLiteral("2026-03-10 09:55:00"), 1, 101, QStringLiteral("18.100"));
    b.boa(QStringLiteral("2026-03-10 23:30:00"), 1, 101, QStringLiteral("18.400"));
    // Weighed 10.050, 9.980 and 10.200 against 10.000: give-away 0.05 - 0.02 + 0.2 = 0.23 kg, with
    // one box below nominal.
    b.boa(QStringLiteral("2026-03-10 07:20:00"), 1, 103, QStringLiteral("10.000"), QStringLiteral("10.050"));
    b.boa(QStringLiteral("2026-03-10 08:05:00"), 1, 103, QStringLiteral("10.000"), QStringLiteral("9.980"));
    b.boa(QStringLiteral("2026-03-10 08:45:00"), 1, 103, QStringLiteral("10.000"), QStringLiteral("10.200"));
    b.boa(QStringLiteral("2026-03-10 07:30:00"), 2, 102, QStringLiteral("19.000"));
    // One second before the day and half an hour after it. Only the night range that runs past
    // midnight takes in the later one.
    b.boa(QStringLiteral("2026-03-09 23:59:59"), 1, 101, QStringLiteral("18.000"));
    b.boa(QStringLiteral("2026-03-11 00:30:00"), 1, 101, QStringLiteral("18.300"));
    // Origin 0 falls outside every query's origem_automatica = 1 condition, so this record counts
    // nowhere.
    b.boa(QStringLiteral("2026-03-10 07:00:00"), 1, 102, QStringLiteral("25.000"), QStringLiteral("null"), 0,
          QStringLiteral("Gerado Lote Entrada (Saída de Produção)"));
    const QString e8 = QStringLiteral("ERROR_0008: Peso abaixo do permitido");
    const QString e4 = QStringLiteral("ERROR_0004: Código não gerado no encaixotamento (Caixa não existe)");
    b.rejeitada(QStringLiteral("2026-03-10 06:15:00"), 1, e8);
    b.rejeitada(QStringLiteral("2026-03-10 06:20:00"), 1, e8);
    b.rejeitada(QStringLiteral("2026-03-10 07:45:00"), 1, e8);
    b.rejeitada(QStringLiteral("2026-03-10 08:10:00"), 1, e4);
    b.rejeitada(QStringLiteral("2026-03-10 09:00:00"), 1, e4);
    // The null-message reject, which the reject query files under SEM_CODIGO.
    b.rejeitada(QStringLiteral("2026-03-10 09:30:00"), 1, QString());
    b.rejeitada(QStringLiteral("2026-03-10 07:50:00"), 1, QStringLiteral("ERROR_9992: Erro na impressão da etiqueta testeira"),
                QStringLiteral("(select id_lote_entrada from korva_pcp.lote_entrada where peso_padrao_real = 10.050)"));
    b.rejeitada(QStringLiteral("2026-03-10 08:00:00"), 2,
                QStringLiteral("ERROR_0005: Código com etiqueta de caixa gerada (Caixa já utilizada)"));
}

// Independent queries of the same rows, written plainly.
struct Esperado {
    // Counts of good and of other-message records in the range.
    qint64 boas = 0, rejeitadas = 0;
    double kg = 0, giveaway = 0;
    // Reject counts keyed by the first ten characters of a coded message, or SEM_CODIGO.
    std::map<QString, qint64> rejeicoes;
    // Hour of day mapped to (good, rejected) record counts.
    std::map<int, std::pair<qint64, qint64>> horas;
    std::map<QString, QStringList> produtos; // boxes, net, mean, sd, min, max, giveaway, below nominal
};

Esperado esperado(const Base &b, qint64 linha, const QString &de, const QString &ate)
{
    const QString onde = QStringLiteral(" pa.origem_automatica = 1 and pa.data_criacao >= timestamp '%1'"
                                        " and pa.data_criacao < timestamp '%2' and (%3 = 0 or pa.id_linha_producao = %3) ")
                             .arg(de, ate)
                             .arg(linha);
    Esperado e;
    // The left join keeps rejects without a box entry. peso_padrao_real - peso is null for plain
    // products, and sum skips nulls, so only standard-weight boxes add give-away.
    const auto t = b.linhas(QStringLiteral(
        "select sum(case when pa.mensagem_erro = 'Gerado Lote Entrada' then 1 else 0 end),"
        "       sum(case when pa.mensagem_erro = 'Gerado Lote Entrada' then 0 else 1 end),"
        "       coalesce(sum(case when pa.mensagem_erro = 'Gerado Lote Entrada' then le.peso end), 0),"
        "       coalesce(sum(case when pa.mensagem_erro = 'Gerado Lote Entrada' then le.peso_padrao_real - le.peso end), 0)"
        "  from korva_pcp.producao_automatica pa left join korva_pcp.lote_entrada le using (id_lote_entrada)"
        " where") + onde);
    e.boas = t[0][0].toLongLong();
    e.rejeitadas = t[0][1].toLongLong();
    e.kg = t[0][2].toDouble();
    e.giveaway = t[0][3].toDouble();
    // In the LIKE pattern, the first underscore is escaped as a literal and the next four match
    // any characters. "ERROR_0004: ..." gives "ERROR_0004". A null message fails the LIKE and
    // lands in the else branch.
    for (const QStringList &l : b.linhas(QStringLiteral(
             "select case when pa.mensagem_erro like 'ERROR\\_____:%' then left(pa.mensagem_erro, 10) else 'SEM_CODIGO' end,"
             "       count(*) from korva_pcp.producao_automatica pa"
             " where pa.mensagem_erro is distinct from 'Gerado Lote Entrada' and") + onde + QStringLiteral(" group by 1")))
        e.rejeicoes[l[0]] = l[1].toLongLong();
    for (const QStringList &l : b.linhas(QStringLiteral(
             "select extract(hour from pa.data_criacao)::int,"
             "       count(*) filter (where pa.mensagem_erro = 'Gerado Lote Entrada'),"
             "       count(*) filter (where pa.mensagem_erro is distinct from 'Gerado Lote Entrada')"
             "  from korva_pcp.producao_automatica pa where") + onde + QStringLiteral(" group by 1")))
        e.horas[l[0].toInt()] = {l[1].toLongLong(), l[2].toLongLong()};
    // Mean, deviation and extremes use the weighed weight when there is one and the recorded
    // weight otherwise. A single box has a null sample deviation, which coalesce turns into 0.
    // Products are keyed by codigo_produto, not by the entry's product sequence.
    for (const QStringList &l : b.linhas(QStringLiteral(
             "select pr.codigo_produto, count(*), sum(le.peso), avg(coalesce(le.peso_padrao_real, le.peso)),"
             "       coalesce(stddev_samp(coalesce(le.peso_padrao_real, le.peso)), 0),"
             "       min(coalesce(le.peso_padrao_real, le.peso)), max(coalesce(le.peso_padrao_real, le.peso)),"
             "       coalesce(sum(le.peso_padrao_real - le.peso), 0),"
             "       count(*) filter (where le.peso_padrao_real < le.peso)"
             "  from korva_pcp.producao_automatica pa"
             "  join korva_pcp.lote_entrada le on le.id_lote_entrada = pa.id_lote_entrada"
             "  join korva_ven.produto pr on pr.sequencial_produto = le.sequencial_produto"
             " where pa.mensagem_erro = 'Gerado Lote Entrada' and") + onde + QStringLiteral(" group by 1")))
        e.produtos[l[0]] = l.mid(1);
    return e;
}

// Compares computed statistics with the independent queries field by field. Rejects must also be
// sorted by count, largest first, and hours are keyed by the hour of each bucket's time.
void confere(const Estatisticas &s, const Esperado &e)
{
    EXPECT_EQ(s.totais.caixasBoas, e.boas);
    EXPECT_EQ(s.totais.caixasRejeitadas, e.rejeitadas);
    EXPECT_NEAR(s.totais.kgLiquido, e.kg, 1e-9);
    EXPECT_NEAR(s.totais.giveawayKg, e.giveaway, 1e-9);
    std::map<QString, qint64> rejeicoes;
    for (size_t i = 0; i < s.rejeicoes.size(); ++i) {
        rejeicoes[s.rejeicoes[i].codigo] = s.rejeicoes[i].caixas;
        if (i > 0) {
            EXPECT_GE(s.rejeicoes[i - 1].caixas, s.rejeicoes[i].caixas) << "largest first";
        }
    }
    EXPECT_EQ(rejeicoes, e.rejeicoes);
    std::map<int, std::pair<qint64, qint64>> horas;
    for (const CaixasHora &h : s.porHora)
        horas[h.hora.time().hour()] = {h.boas, h.rejeitadas};
    EXPECT_EQ(horas, e.horas);
    // Sizes first, so a missing product fails before the lookup at() would throw.
    ASSERT_EQ(s.porProduto.size(), e.produtos.size());
    for (const EstatisticaProduto &p : s.porProduto) {
        SCOPED_TRACE(p.codigo.toStdString());
        ASSERT_TRUE(e.produtos.count(p.codigo));
        const QStringList &x = e.produtos.at(p.codigo);
        EXPECT_EQ(p.caixas, x[0].toLongLong());
        EXPECT_NEAR(p.kgLiquido, x[1].toDouble(), 1e-9);
        EXPECT_NEAR(p.mediaKg, x[2].toDouble(), 1e-6);
        EXPECT_NEAR(p.desvioKg, x[3].toDouble(), 1e-6);
        EXPECT_NEAR(p.minimoKg, x[4].toDouble(), 1e-9);
        EXPECT_NEAR(p.maximoKg, x[5].toDouble(), 1e-9);
        EXPECT_NEAR(p.giveawayKg, x[6].toDouble(), 1e-9);
        EXPECT_EQ(p.abaixoNominal, x[7].toLongLong());
    }
}

// The helper programs are looked for next to the test executable.
QString binario(const QString &nome) { return QDir(QCoreApplication::applicationDirPath()).filePath(nome); }

struct Saida {
    // -1 stands for a program that timed out or did not exit normally.
    int codigo = -1;
    QString out, err;
};

Saida roda(const QString &programa, const QStringList &args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets a Qt program that draws run without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(programa, args);
    // After 120 s the default Saida is returned: code -1 and empty output.
    if (!p.waitForFinished(120000))
        return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

TEST(Estatisticas, FiguresAndJsonEqualIndependentQueriesOfTheFixtureDay)
{
    Base b;
    REQUIRE_DB(b.tdb);
    diaDeFixture(b);

    struct Caso {
        const char *nome;
        qint64 linha;
        QTime de, ate;
        const char *inicio, *fim;
    } casos[] = {
        {"line 1, whole day", 1, QTime(), QTime(), "2026-03-10 00:00:00", "2026-03-11 00:00:00"},
        {"every line, whole day", 0, QTime(), QTime(), "2026-03-10 00:00:00", "2026-03-11 00:00:00"},
        {"line 1, 07:00 to 08:00", 1, QTime(7, 0), QTime(8, 0), "2026-03-10 07:00:00", "2026-03-10 08:00:00"},
        {"line 1, a night range past midnight", 1, QTime(23, 0), QTime(1, 0), "2026-03-10 23:00:00", "2026-03-11 01:00:00"},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nome);
        const Esperado e = esperado(b, c.linha, QString::fromLatin1(c.inicio), QString::fromLatin1(c.fim));
        // Null start and end times in the first two cases mean the whole day.
        confere(CalculaEstatisticas(FiltroDoDia(c.linha, kDia, c.de, c.ate)), e);
    }

    // Line 1's day by hand: 8 good boxes, 121.1 kg, 7 rejects; product 103's give-away 0.05 - 0.02 + 0.2.
    const Estatisticas s = CalculaEstatisticas(FiltroDoDia(1, kDia));
    EXPECT_EQ(s.totais.caixasBoas, 8);
    EXPECT_EQ(s.totais.caixasRejeitadas, 7);
    EXPECT_NEAR(s.totais.kgLiquido, 121.1, 1e-9);
    EXPECT_EQ(s.totais.caixasPesoPadrao, 3);
    EXPECT_NEAR(s.totais.giveawayKg, 0.23, 1e-9);
    // 30 kg is the recorded weight of the three standard-weight boxes, so the give-away is about
    // 0.767 % of it.
    EXPECT_NEAR(s.totais.giveawayPercentual, 100 * 0.23 / 30, 1e-9);
    EXPECT_EQ(s.totais.abaixoNominal, 1);
    ASSERT_FALSE(s.rejeicoes.empty());
    // ERROR_0008, with three records, is the largest reject group and so comes first.
    EXPECT_EQ(s.rejeicoes[0].codigo, QStringLiteral("ERROR_0008"));
    // The demo's product 103 accepts 0.5 kg below its 10 kg; the law allows 0.15 kg.
    for (const EstatisticaProduto &p : s.porProduto)
        EXPECT_EQ(p.toleranciaAcimaTne, p.codigo == QStringLiteral("1003")) << p.codigo.toStdString();

    // The same figures from the command line.
    if (!QFile::exists(binario(QStringLiteral("prodauto-report"))))
        GTEST_SKIP() << "prodauto-report not built";
    // Same production line and day as the hand check above, this time read as JSON.
    const Saida r = roda(binario(QStringLiteral("prodauto-report")),
                         {QStringLiteral("--db"), b.tdb.conninfo(), QStringLiteral("--line"), QStringLiteral("1"),
                          QStringLiteral("--date"), QStringLiteral("2026-03-10"), QStringLiteral("--json")});
    ASSERT_EQ(r.codigo, 0) << r.err.toStdString();
    const QJsonObject j = QJsonDocument::fromJson(r.out.toUtf8()).object();
    const Esperado e = esperado(b, 1, QStringLiteral("2026-03-10 00:00:00"), QStringLiteral("2026-03-11 00:00:00"));
    EXPECT_EQ(j[QLatin1String("boxes_ok")].toInteger(), e.boas);
    EXPECT_EQ(j[QLatin1String("boxes_rejected")].toInteger(), e.rejeitadas);
    EXPECT_NEAR(j[QLatin1String("net_kg")].toDouble(), e.kg, 1e-9);
    std::map<QString, qint64> rejeicoes;
    const QJsonObject rj = j[QLatin1String("rejects")].toObject();
    for (auto it = rj.begin(); it != rj.end(); ++it)
        rejeicoes[it.key()] = it.value().toInteger();
    EXPECT_EQ(rejeicoes, e.rejeicoes);
    std::map<int, std::pair<qint64, qint64>> horas;
    for (const QJsonValue &h : j[QLatin1String("by_hour")].toArray())
        horas[h[QLatin1String("hour")].toInt()] = {h[QLatin1String("boxes_ok")].toInteger(),
                                                   h[QLatin1String("boxes_rejected")].toInteger()};
    EXPECT_EQ(horas, e.horas);
    const QJsonArray produtos = j[QLatin1String("by_product")].toArray();
    ASSERT_EQ(size_t(produtos.size()), e.produtos.size());
    for (const QJsonValue &p : produtos) {
        const QString codigo = p[QLatin1String("product")].toString();
        SCOPED_TRACE(codigo.toStdString());
        ASSERT_TRUE(e.produtos.count(codigo));
        const QStringList &x = e.produtos.at(codigo);
        EXPECT_EQ(p[QLatin1String("boxes")].toInteger(), x[0].toLongLong());
        EXPECT_NEAR(p[QLatin1String("net_kg")].toDouble(), x[1].toDouble(), 1e-9);
        EXPECT_NEAR(p[QLatin1String("mean_kg")].toDouble(), x[2].toDouble(), 1e-6);
        EXPECT_NEAR(p[QLatin1String("sd_kg")].toDouble(), x[3].toDouble(), 1e-6);
        EXPECT_NEAR(p[QLatin1String("min_kg")].toDouble(), x[4].toDouble(), 1e-9);
        EXPECT_NEAR(p[QLatin1String("max_kg")].toDouble(), x[5].toDouble(), 1e-9);
        EXPECT_NEAR(p[QLatin1String("giveaway_kg")].toDouble(), x[6].toDouble(), 1e-9);
        // Only the presence of numbers is checked for these keys; their values are not compared.
        for (const char *chave : {"below_t1", "below_t2"})
            EXPECT_TRUE(p[QLatin1String(chave)].isDouble()) << chave;
    }
}

// What the statistics panel does on a busy day: the settled records' sums once, then only what
// arrived since; the sums read in steps add up to the whole range read at once.
TEST(Estatisticas, SumsReadInStepsAddUpToTheWholeRange)
{
    Base b;
    REQUIRE_DB(b.tdb);
    // Times come from the database server's clock, truncated to whole seconds, so the records and
    // the filter agree with what the server calls now.
    const auto agora = [&](const char *desvio) {
        return b.tdb.scalar(QStringLiteral("select localtimestamp(0) %1").arg(QLatin1String(desvio)));
    };
    // Two hours old, so these records are expected in the settled part; the recent ones are
    // written at now.
    const QString antes = agora("- interval '2 hours'");
    b.boa(antes, 77, 101, QStringLiteral("18.200"));
    b.boa(antes, 77, 103, QStringLiteral("10.000"), QStringLiteral("10.050"));
    b.boa(antes, 77, 103, QStringLiteral("10.000"), QStringLiteral("9.800"));
    b.rejeitada(antes, 77, QStringLiteral("ERROR_0008: Peso abaixo do permitido"));
    const QString recente = agora("");
    b.boa(recente, 77, 101, QStringLiteral("18.600"));
    b.boa(recente, 77, 103, QStringLiteral("10.000"), QStringLiteral("10.100"));
    FiltroEstatisticas f;
    f.linha = 77; // a line of its own: the demo has records of its lines today
    // A day on each side, so every record written here falls inside the filter.
    f.inicio = QDateTime::fromString(agora("- interval '1 day'"), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    f.fim = QDateTime::fromString(agora("+ interval '1 day'"), QStringLiteral("yyyy-MM-dd HH:mm:ss"));

    const LeituraParcial primeira = LeParciais(f, 0, 60);
    // Three good records plus one reject are settled and two good ones are recent. corte marks
    // where the settled part ends.
    EXPECT_EQ(primeira.assentadas.caixasBoas + primeira.assentadas.caixasRejeitadas, 4);
    EXPECT_EQ(primeira.recentes.caixasBoas, 2);
    EXPECT_GT(primeira.corte, 0);
    // Read again from there: nothing more has settled, the recent ones are read again.
    const LeituraParcial segunda = LeParciais(f, primeira.corte, 60);
    EXPECT_EQ(segunda.assentadas.caixasBoas + segunda.assentadas.caixasRejeitadas, 0);
    EXPECT_EQ(segunda.recentes.caixasBoas, 2);
    EXPECT_EQ(segunda.corte, primeira.corte);
    // Written after the first read, this reject must show up among the recent records of a read
    // from the same corte.
    b.rejeitada(agora(""), 77, QStringLiteral("ERROR_0004: Código não gerado no encaixotamento (Caixa não existe)"));
    const LeituraParcial terceira = LeParciais(f, primeira.corte, 60);
    EXPECT_EQ(terceira.recentes.caixasRejeitadas, 1);

    // First settled part + third settled part (empty) + third recent part covers all seven records
    // once. Deriva must then agree with a fresh whole-range CalculaEstatisticas.
    ParciaisEstatisticas somadas = primeira.assentadas;
    somadas.junta(terceira.assentadas);
    somadas.junta(terceira.recentes);
    const Estatisticas passo = Deriva(f, somadas), inteiro = CalculaEstatisticas(f);
    const QJsonObject a = EstatisticasJson(passo), c = EstatisticasJson(inteiro);
    // JSON numbers are compared within 1e-9; the reject and hour objects must be exactly equal.
    for (const char *chave : {"boxes_ok", "boxes_rejected", "net_kg", "giveaway_kg", "giveaway_pct", "below_nominal"})
        EXPECT_NEAR(a[QLatin1String(chave)].toDouble(), c[QLatin1String(chave)].toDouble(), 1e-9) << chave;
    EXPECT_EQ(a[QLatin1String("rejects")], c[QLatin1String("rejects")]);
    EXPECT_EQ(a[QLatin1String("by_hour")], c[QLatin1String("by_hour")]);
    ASSERT_EQ(passo.porProduto.size(), 2u);
    for (size_t i = 0; i < passo.porProduto.size(); ++i) {
        const EstatisticaProduto &x = passo.porProduto[i], &y = inteiro.porProduto[i];
        SCOPED_TRACE(x.codigo.toStdString());
        EXPECT_EQ(x.codigo, y.codigo);
        EXPECT_EQ(x.caixas, y.caixas);
        for (auto [u, v] : {std::pair(x.mediaKg, y.mediaKg), std::pair(x.desvioKg, y.desvioKg),
                            std::pair(x.minimoKg, y.minimoKg), std::pair(x.maximoKg, y.maximoKg)})
            EXPECT_NEAR(u, v, 1e-9);
    }
    // Legal checks are compared pairwise in order, by box count, count below T1 and approval.
    ASSERT_EQ(passo.legal.size(), inteiro.legal.size());
    for (size_t i = 0; i < passo.legal.size(); ++i) {
        EXPECT_EQ(passo.legal[i].caixas, inteiro.legal[i].caixas);
        EXPECT_EQ(passo.legal[i].abaixoT1, inteiro.legal[i].abaixoT1);
        EXPECT_EQ(passo.legal[i].aprovado(), inteiro.legal[i].aprovado());
    }
}

// Tolerable negative errors of prepackages, rounded up to the next 0.1 g where they are percentages:
// each band's edges and just past them.
TEST(Estatisticas, TneAtEveryBandEdge)
{
    Base b;
    REQUIRE_DB(b.tdb);
    // Quantities and TNE are in kg, and an empty TNE means null is expected (zero or negative
    // quantity). For example, 0.1001 kg at 4.5 % is 4.5045 g, rounded up to 4.6 g, i.e. 0.0046.
    struct Caso { const char *qn; const char *tne; } casos[] = {
        {"0.005", "0.0005"},  {"0.0499", "0.0045"}, {"0.05", "0.0045"},   {"0.0501", "0.0045"},
        {"0.1", "0.0045"},    {"0.1001", "0.0046"}, {"0.15", "0.0068"},   {"0.2", "0.009"},
        {"0.2001", "0.009"},  {"0.3", "0.009"},     {"0.3001", "0.0091"}, {"0.5", "0.015"},
        {"0.5001", "0.015"},  {"1", "0.015"},       {"1.0001", "0.0151"}, {"2", "0.03"},
        {"10", "0.15"},       {"10.001", "0.15"},   {"15", "0.15"},       {"15.001", "0.1501"},
        {"20", "0.2"},        {"0", ""},            {"-1", ""},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.qn);
        pa::Query q;
        // SqlTne builds an SQL expression around the :qn parameter, and the test evaluates it
        // alone.
        q.setSql(QStringLiteral("select %1 tne").arg(SqlTne(QStringLiteral(":qn"))));
        q.param(QStringLiteral("qn")).setText(QString::fromLatin1(c.qn));
        q.open();
        if (*c.tne == 0) {
            EXPECT_TRUE(q.field(QStringLiteral("tne")).isNull());
        } else {
            EXPECT_NEAR(q.field(QStringLiteral("tne")).asFloat(), QString::fromLatin1(c.tne).toDouble(), 1e-12);
            // T1 and T2 stand one and two TNE below the nominal quantity.
        }
    }
}

// Product 103: nominal 10 kg, TNE 150 g, T1 9.85 kg, T2 9.70 kg. Each batch on a day of its own.
TEST(Estatisticas, LegalCheckOfStandardWeightBatches)
{
    Base b;
    REQUIRE_DB(b.tdb);
    // Returns n copies of the same weight, used to build a batch.
    const auto vezes = [](int n, const char *peso) {
        QStringList l;
        for (int i = 0; i < n; ++i)
            l << QString::fromLatin1(peso);
        return l;
    };
    struct Caso {
        const char *nome;
        QStringList reais;
        bool mediaOk;
        qint64 abaixoT1, abaixoT2;
        bool aprovado;
    } casos[] = {
        {"mean 1 g short", vezes(10, "9.999"), false, 0, 0, false},
        {"mean exactly Qn", vezes(10, "10.000"), true, 0, 0, true},
        {"3 of 100 below T1", vezes(3, "9.800") + vezes(97, "10.010"), true, 3, 0, false},
        {"2 of 100 below T1", vezes(2, "9.800") + vezes(98, "10.010"), true, 2, 0, true},
        {"a box exactly at T1 is not below it", vezes(3, "9.850") + vezes(97, "10.010"), true, 0, 0, true},
        {"one below T2", vezes(1, "9.600") + vezes(99, "10.020"), true, 1, 1, false},
    };
    int dia = 0;
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nome);
        const QDate d = QDate(2026, 4, 1).addDays(dia++);
        b.lote(d.toString(Qt::ISODate) + QStringLiteral(" 10:15:00"), c.reais);
        const Estatisticas s = CalculaEstatisticas(FiltroDoDia(1, d));
        // All boxes share 10:15, so there is one hourly check plus the check over the whole range.
        ASSERT_EQ(s.legal.size(), 2u) << "the day's batch and its one hour";
        for (const VerificacaoLegal &l : s.legal) {
            SCOPED_TRACE(l.hora.isValid() ? "hour" : "range");
            EXPECT_NEAR(l.qnKg, 10.0, 1e-12);
            EXPECT_NEAR(l.t1Kg, 9.85, 1e-12);
            EXPECT_NEAR(l.t2Kg, 9.70, 1e-12);
            EXPECT_EQ(l.caixas, c.reais.size());
            EXPECT_EQ(l.mediaOk, c.mediaOk);
            EXPECT_EQ(l.abaixoT1, c.abaixoT1);
            EXPECT_EQ(l.abaixoT2, c.abaixoT2);
            EXPECT_EQ(l.aprovado(), c.aprovado);
        }
        EXPECT_FALSE(s.legal[0].hora.isValid()) << "the range's batch comes first";
        ASSERT_EQ(s.porProduto.size(), 1u);
        EXPECT_EQ(s.porProduto[0].abaixoT1, c.abaixoT1);
        EXPECT_EQ(s.porProduto[0].abaixoT2, c.abaixoT2);
    }
}

TEST(Estatisticas, ShiftsCoverTheirRangeAndANightShiftStartedTheDayBefore)
{
    const std::vector<Turno> turnos = {{1, QStringLiteral("1º"), QTime(5, 0), QTime(14, 0)},
                                       {2, QStringLiteral("2º"), QTime(14, 0), QTime(23, 0)},
                                       {3, QStringLiteral("3º"), QTime(23, 0), QTime(5, 0)}};
    struct Caso { QDateTime agora; int turno; QDate dia; } casos[] = {
        {QDateTime(kDia, QTime(5, 0)), 1, kDia},
        {QDateTime(kDia, QTime(13, 59, 59)), 1, kDia},
        {QDateTime(kDia, QTime(14, 0)), 2, kDia},
        {QDateTime(kDia, QTime(23, 30)), 3, kDia},
        {QDateTime(kDia, QTime(2, 0)), 3, kDia.addDays(-1)},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.agora.toString(Qt::ISODate).toStdString());
        const auto t = TurnoEm(turnos, c.agora);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->turno.id, c.turno);
        EXPECT_EQ(t->dia, c.dia);
    }
    // The night shift's range begins on the given day and ends at 05:00 of the next.
    const auto [de, ate] = turnos[2].intervalo(kDia);
    EXPECT_EQ(de, QDateTime(kDia, QTime(23, 0)));
    EXPECT_EQ(ate, QDateTime(kDia.addDays(1), QTime(5, 0)));
}

TEST(Estatisticas, ShiftReportPdfShowsTheTotalsAsText)
{
    Base b;
    REQUIRE_DB(b.tdb);
    if (!QFile::exists(binario(QStringLiteral("prodauto-report"))))
        GTEST_SKIP() << "prodauto-report not built";
    diaDeFixture(b);
    QTemporaryDir dir;
    // Setting PRODAUTO_KEEP_OUTPUT keeps the directory and prints the PDF's path for a look by
    // hand.
    dir.setAutoRemove(!qEnvironmentVariableIsSet("PRODAUTO_KEEP_OUTPUT"));
    const QString pdf = dir.filePath(QStringLiteral("turno.pdf"));
    if (!dir.autoRemove())
        std::printf("shift report: %s\n", qPrintable(pdf));
    const Saida r = roda(binario(QStringLiteral("prodauto-report")),
                         {QStringLiteral("--db"), b.tdb.conninfo(), QStringLiteral("--line"), QStringLiteral("1"),
                          QStringLiteral("--date"), QStringLiteral("2026-03-10"), QStringLiteral("--pdf"), pdf});
    ASSERT_EQ(r.codigo, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("boxes ok 8, rejected 7"))) << r.out.toStdString();

    const Saida info = roda(QStringLiteral("pdfinfo"), {pdf});
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info.out);
    ASSERT_TRUE(m.hasMatch()) << info.out.toStdString();
    const int paginas = m.captured(1).toInt();
    EXPECT_GE(paginas, 5) << "totals, products, rejects, hours and histograms each start a page";
    // -layout keeps each label on the same line as its value, and "-" sends the text to standard
    // output.
    const QString texto = roda(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")}).out;
    // Returns the first text line containing the label, with whitespace collapsed, or an empty
    // string if none does.
    const auto linhaCom = [&](const QString &rotulo) {
        for (const QString &l : texto.split(u'\n'))
            if (l.contains(rotulo))
                return l.simplified();
        return QString();
    };
    EXPECT_EQ(linhaCom(QStringLiteral("Caixas boas")), QStringLiteral("Caixas boas 8"));
    EXPECT_EQ(linhaCom(QStringLiteral("Caixas rejeitadas")), QStringLiteral("Caixas rejeitadas 7"));
    // The PDF writes decimals with a comma and three places.
    EXPECT_EQ(linhaCom(QStringLiteral("Peso líquido (kg)")), QStringLiteral("Peso líquido (kg) 121,100"));
    EXPECT_EQ(linhaCom(QStringLiteral("Give-away (kg)")), QStringLiteral("Give-away (kg) 0,230"));
    EXPECT_TRUE(texto.contains(QStringLiteral("LINHA 01 - DESOSSA TORFRESMA")));
    EXPECT_TRUE(texto.contains(QStringLiteral("ERROR_0008")));
    EXPECT_TRUE(texto.contains(QStringLiteral("APROVADO")));
    EXPECT_TRUE(texto.contains(QStringLiteral("Atenção: o produto 1003")));
    // Each page must carry its "Página i de n" footer, with n equal to the count pdfinfo reported.
    for (int i = 1; i <= paginas; ++i)
        EXPECT_TRUE(texto.contains(QStringLiteral("Página %1 de %2").arg(i).arg(paginas))) << i;
}

TEST(Estatisticas, ReportCommandRefusesBadArgumentsAndUnreachableServers)
{
    testApp();
    if (!QFile::exists(binario(QStringLiteral("prodauto-report"))))
        GTEST_SKIP() << "prodauto-report not built";
    // The socket directory does not exist and connect_timeout is 2 s, so any case that gets as far
    // as connecting fails quickly.
    const QStringList base = {QStringLiteral("--db"), QStringLiteral("host=/nonexistent dbname=x connect_timeout=2")};
    struct Caso { QStringList args; int codigo; const char *mensagem; } casos[] = {
        {{"--line", "1", "--date", "2026-03-10"}, 2, "either --pdf FILE or --json"},
        {{"--line", "1", "--date", "2026-03-10", "--json", "--pdf", "x.pdf"}, 2, "either --pdf FILE or --json"},
        {{"--line", "0", "--date", "2026-03-10", "--json"}, 2, "--line wants"},
        {{"--line", "um", "--date", "2026-03-10", "--json"}, 2, "--line wants"},
        {{"--line", "1", "--date", "10/03/2026", "--json"}, 2, "--date wants"},
        {{"--line", "1", "--date", "2026-03-10", "--from", "7h", "--json"}, 2, "--from wants"},
        {{"--line", "TODAS", "--date", "2026-03-10", "--json"}, 1, "cannot connect"},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const Saida r = roda(binario(QStringLiteral("prodauto-report")), base + c.args);
        EXPECT_EQ(r.codigo, c.codigo);
        EXPECT_TRUE(r.err.contains(QString::fromLatin1(c.mensagem))) << r.err.toStdString();
    }
}

} // namespace
