// Every link of a running station comes back by itself: the station (prodauto-host with the real
// plug-in) runs a line against its simulator, a good box is recorded, the simulator plays a fault a
// plant's peer really has, and once the peer is back the next box is recorded too; the outage shows
// as one station record, never one per retry.

#include "support/app.h"
#include "support/porta_livre.h"
#include "support/simulador.h"
#include "support/testdb.h"

#include "production/erros.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

constexpr int kLimiteMs = 60000; // generous: the machine may be loaded

// The station as a plant runs it: the launcher with the real plug-in, started on one line; its log
// (standard error) is read as the test goes.
class Estacao {
public:
    Estacao(const TestDatabase &tdb, const QString &linha)
    {
        const QDir bin(QCoreApplication::applicationDirPath());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ClientName"), QStringLiteral("PRODAUTO-DEMO"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_p.setProcessEnvironment(env);
        m_p.setProcessChannelMode(QProcess::MergedChannels);
        m_p.start(bin.filePath(QStringLiteral("prodauto-host")),
                  {QStringLiteral("--db"), tdb.conninfo(), QStringLiteral("--nonmodal"), QStringLiteral("--auto-ok"),
                   QStringLiteral("--start"), linha});
    }
    ~Estacao()
    {
        m_p.terminate();
        if (!m_p.waitForFinished(20000))
            m_p.kill();
        m_p.waitForFinished(5000);
    }
    QString saida()
    {
        m_saida += QString::fromUtf8(m_p.readAll());
        return m_saida;
    }

private:
    QProcess m_p;
    QString m_saida;
};

// Waits, serving events, until `pronto` holds.
bool ate(const std::function<bool()> &pronto, int ms = kLimiteMs)
{
    QDeadlineTimer prazo(ms);
    while (!pronto()) {
        if (prazo.hasExpired())
            return false;
        QTest::qWait(100);
    }
    return true;
}

// What one case drives: the simulator, the box before and after the fault, the fault and the return.
struct Passos {
    std::function<void()> caixaAntes, falha, retorno, caixaDepois;
};

struct Caso {
    const char *nome;
    QString linha;          // the line the station runs
    QString codigoQueda;    // the code of the outage's record; empty when the fault is no outage
    QString preAntes, preDepois; // the pre-labels of the boxes before and after the fault
    // Prepares the database and the simulator, and gives the steps.
    std::function<Passos(TestDatabase &, std::unique_ptr<Simulador> &, QTemporaryDir &)> prepara;
};

QString caixaTorfresma(const QString &pre) { return QStringLiteral("000001001") + pre + QStringLiteral("R1012%20000g"); }
QString leitor(const QString &pre) { return QStringLiteral("leitor 000001001") + pre + QStringLiteral("R1012%"); }

// A reader-and-scale line (line 4 of the demo station): the serial simulator's reader, and its scale
// or a network scale.
void preparaLinhaSerial(TestDatabase &tdb, const QString &dir, const QString &balancaRede = QString())
{
    tdb.exec(QStringLiteral("update korva_pcp.parametro_balanca set porta_leitor = '%1/leitor';"
                            "update korva_pcp.parametro_balanca_item set porta = '%1/balanca' where id_parametro_balanca_item = 1;"
                            "update korva_pcp.linha_producao set timeout_pesagem = 600 where id_linha_producao = 4")
                 .arg(dir));
    if (!balancaRede.isEmpty())
        tdb.exec(QStringLiteral("update korva_pcp.parametro_balanca_item set padrao = case id_parametro_balanca_item when 2 then 1 else 0 end;"
                                "update korva_pcp.parametro_balanca_item set ip_porta = %1 where id_parametro_balanca_item = 2")
                     .arg(balancaRede));
}

QByteArray cmd(const QString &s) { return s.toUtf8(); }

using Preparo = std::function<Passos(TestDatabase &, std::unique_ptr<Simulador> &, QTemporaryDir &)>;

// Line 2's 'Aplipack' controller plays `falha` between the box of `antes` and that of `depois` (keys).
Preparo aplipack(const char *falha, const char *antes, const char *depois)
{
    return [=](TestDatabase &tdb, std::unique_ptr<Simulador> &sim, QTemporaryDir &) {
        sim = std::make_unique<Simulador>(QStringLiteral("prodauto-sim-aplipack"), QStringList{"--port", "0"});
        const QString porta = sim->aguardaLinha(QStringLiteral("listening on ")).section(u' ', 2, 2);
        tdb.exec(QStringLiteral("update korva_pcp.linha_producao set host_automatizacao = '127.0.0.1', port_automatizacao = %1 "
                                "where id_linha_producao = 2").arg(porta));
        Simulador *s = sim.get();
        const auto envia = [s](const char *chave) {
            s->aguardaLinha(QStringLiteral("conectado"));
            s->comando(QByteArray("envia 01") + chave + " 001001012 20.45");
        };
        return Passos{[=] { envia(antes); }, [=] { s->comando(falha); }, [s] { s->aguardaLinha(QStringLiteral("escutando")); },
                      [=] { envia(depois); }};
    };
}

// Line 4's serial `dispositivo` ("leitor" or "balanca") is unplugged and put back between two boxes.
Preparo desconectaSerial(const char *dispositivo, const char *antes, const char *depois)
{
    return [=](TestDatabase &tdb, std::unique_ptr<Simulador> &sim, QTemporaryDir &dir) {
        sim = std::make_unique<Simulador>(QStringLiteral("prodauto-sim-serial"),
                                          QStringList{"--links", dir.path(), "--peso", "20.45", "--intervalo", "50"});
        sim->aguardaLinha(QStringLiteral("balanca "));
        preparaLinhaSerial(tdb, dir.path());
        Simulador *s = sim.get();
        return Passos{[=] { s->comando(cmd(leitor(QLatin1String(antes)))); },
                      [=] { s->comando(QByteArray("desconecta ") + dispositivo); },
                      [=] {
                          s->comando(QByteArray("reconecta ") + dispositivo);
                          s->aguardaLinha(QStringLiteral("ok reconecta"));
                      },
                      [=] { s->comando(cmd(leitor(QLatin1String(depois)))); }};
    };
}

// Line 1's 'Torfresma' controller (started with `opcoes` once the station listens) plays `falha`, if
// any, between two boxes.
Preparo torfresma(const QStringList &opcoes, const char *falha, const char *antes, const char *depois)
{
    return [=](TestDatabase &tdb, std::unique_ptr<Simulador> &sim, QTemporaryDir &) {
        const quint16 porta = portaLivre();
        tdb.exec(QStringLiteral("update korva_pcp.linha_producao set port_automatizacao = %1 where id_linha_producao = 1").arg(porta));
        std::unique_ptr<Simulador> *alvo = &sim;
        const auto envia = [alvo](const char *pre) {
            (*alvo)->comando(cmd(QStringLiteral("envia ") + caixaTorfresma(QLatin1String(pre))));
        };
        return Passos{[=] {
                          *alvo = std::make_unique<Simulador>(
                              QStringLiteral("prodauto-sim-torfresma"),
                              QStringList{"--port", QString::number(porta), "--comandos", "--timeout", "20000"} + opcoes);
                          envia(antes);
                          (*alvo)->aguardaLinha(QStringLiteral("<- "));
                      },
                      [=] {
                          if (falha)
                              (*alvo)->comando(falha);
                      },
                      [=] {
                          if (falha)
                              (*alvo)->aguardaLinha(QStringLiteral("ok ") + QLatin1String(falha));
                      },
                      [=] { envia(depois); }};
    };
}

} // namespace

TEST(Links, EachLinkComesBackByItselfAndTheOutageIsOneRecord)
{
    testApp();
    const QString bin = QCoreApplication::applicationDirPath();
    if (!QFileInfo::exists(bin + QStringLiteral("/prodauto-host")) || !QFileInfo::exists(bin + QStringLiteral("/libprodauto.so")))
        GTEST_SKIP() << "prodauto-host or libprodauto.so not built";

    // A second serial simulator plays the reader of the network-scale line, whose scale is elsewhere.
    std::unique_ptr<Simulador> leitorRede;

    const Caso casos[] = {
        {"Aplipack restarts", QStringLiteral("2"), erros::ERROR_9999, QStringLiteral("2000000001"), QStringLiteral("2000000003"),
         aplipack("reinicia 3000", "AP00001", "AP00003")},
        {"Aplipack's machine vanishes", QStringLiteral("2"), erros::ERROR_9999, QStringLiteral("2000000005"),
         QStringLiteral("2000000007"), aplipack("some 5000", "AP00005", "AP00007")},
        {"network scale restarts", QStringLiteral("4"), erros::ERROR_0002, QStringLiteral("4000000001"), QStringLiteral("4000000003"),
         [&leitorRede](TestDatabase &tdb, std::unique_ptr<Simulador> &sim, QTemporaryDir &dir) {
             sim = std::make_unique<Simulador>(QStringLiteral("prodauto-sim-netscale"),
                                               QStringList{"--porta", "0", "--peso", "20.45", "--intervalo", "50"});
             const QString porta = sim->aguardaLinha(QStringLiteral("escutando ")).section(u' ', 1, 1);
             leitorRede = std::make_unique<Simulador>(QStringLiteral("prodauto-sim-serial"), QStringList{"--links", dir.path()});
             leitorRede->aguardaLinha(QStringLiteral("balanca "));
             preparaLinhaSerial(tdb, dir.path(), porta);
             Simulador *s = sim.get();
             Simulador *l = leitorRede.get();
             return Passos{[s, l] { s->aguardaLinha(QStringLiteral("conectado")); l->comando(cmd(leitor(QStringLiteral("4000000001")))); },
                           [s] { s->comando("reinicia 2000"); },
                           [s] { s->aguardaLinha(QStringLiteral("escutando")); },
                           [s, l] { s->aguardaLinha(QStringLiteral("conectado")); l->comando(cmd(leitor(QStringLiteral("4000000003")))); }};
         }},
        {"USB reader unplugged and put back", QStringLiteral("4"), erros::ERROR_0001, QStringLiteral("4000000005"),
         QStringLiteral("4000000007"), desconectaSerial("leitor", "4000000005", "4000000007")},
        {"USB scale unplugged and put back", QStringLiteral("4"), erros::ERROR_0002, QStringLiteral("4000000009"),
         QStringLiteral("4000000011"), desconectaSerial("balanca", "4000000009", "4000000011")},
        {"Torfresma loses power", QStringLiteral("1"), QString(), QStringLiteral("1000000061"), QStringLiteral("1000000063"),
         torfresma({}, "queda", "1000000061", "1000000063")},
        {"Torfresma text in two segments", QStringLiteral("1"), QString(), QStringLiteral("1000000065"),
         QStringLiteral("1000000067"), torfresma({"--dividido"}, nullptr, "1000000065", "1000000067")},
    };

    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nome);
        TestDatabase tdb;
        REQUIRE_DB(tdb);
        QTemporaryDir dir;
        std::unique_ptr<Simulador> sim;
        leitorRede.reset();
        const Passos passos = c.prepara(tdb, sim, dir);
        Estacao estacao(tdb, c.linha);
        auto registros = [&](const QString &pre) {
            return tdb.scalar(QStringLiteral("select count(*) from korva_pcp.producao_automatica where id_pre_etiqueta = %1 "
                                             "and mensagem_erro = 'Gerado Lote Entrada'").arg(pre)).toInt();
        };
        auto quedas = [&] {
            return tdb.scalar(QStringLiteral("select count(*) from korva_pcp.producao_automatica where id_pre_etiqueta is null "
                                             "and string_plc like 'Conexão com %'")).toInt();
        };

        // The station is up (its ports open, its server listening) before the first box comes.
        ASSERT_TRUE(ate([&] { return estacao.saida().contains(QLatin1String(" iniciada: ")); })) << estacao.saida().toStdString();
        passos.caixaAntes();
        ASSERT_TRUE(ate([&] { return registros(c.preAntes) == 1; })) << estacao.saida().toStdString();
        passos.falha();
        if (!c.codigoQueda.isEmpty()) {
            ASSERT_TRUE(ate([&] { return quedas() == 1; })) << estacao.saida().toStdString();
        }
        passos.retorno();
        // The station says the link is back before the next box comes: a box sent to a port still
        // closed would be lost by the peer, not the station.
        if (!c.codigoQueda.isEmpty()) {
            ASSERT_TRUE(ate([&] { return estacao.saida().contains(QLatin1String("restabelecida")); }, 20000))
                << estacao.saida().toStdString();
        }
        passos.caixaDepois();
        ASSERT_TRUE(ate([&] { return registros(c.preDepois) == 1; })) << estacao.saida().toStdString();
        if (sim && c.linha == QLatin1String("1")) {
            EXPECT_FALSE(sim->aguardaLinha(QStringLiteral("<- 200: Transação OK")).isEmpty()) << "the answer reached the controller";
        }

        // One record for the outage, with the link's code, and the station says it came back.
        EXPECT_EQ(quedas(), c.codigoQueda.isEmpty() ? 0 : 1);
        if (!c.codigoQueda.isEmpty()) {
            EXPECT_TRUE(tdb.scalar(QStringLiteral("select mensagem_erro from korva_pcp.producao_automatica where string_plc like 'Conexão com %'"))
                            .startsWith(c.codigoQueda + QStringLiteral(": Conexão com ")));
        }
        // Nothing else was recorded: no box lost or counted twice.
        EXPECT_EQ(tdb.scalar(QStringLiteral("select count(*) from korva_pcp.producao_automatica where id_producao_automatica > 100 "
                                            "and id_pre_etiqueta is not null")),
                  QStringLiteral("2"));
    }
}
