// A database server restart, a server that hangs and a lock held by another session, on a cluster
// of the test's own: the access layer gets its connections back with the session the station relies
// on, no wait on the server outlasts its limit, and a running station answers the box it lost, waits
// for the server and takes the next boxes as before.

#include "support/app.h"
#include "support/ciclo.h"
#include "support/cluster_proprio.h"

#include "data/korva.h"
#include "platform/threads_trabalho.h"
#include "production/erros.h"
#include "production/estacao_headless.h"
#include "production/leitura.h"
#include "station/grade_producao.h"
#include "station/producao_automatizada.h"

#include <libpq-fe.h>

#include <QComboBox>
#include <QDateEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <string_view>
#include <thread>
#include <vector>

namespace {

#define REQUIRE_CLUSTER(c)                                                                          \
    do {                                                                                            \
        if (!(c).available())                                                                       \
            GTEST_SKIP() << (c).skipReason().toStdString();                                        \
    } while (0)

QString valor(pa::Database &db, const QString &sql) { return db.exec(sql).rows.at(0).at(0).toString(); }

// The access layer's limits for one test (ms; 0 keeps the default), the previous ones back at its end.
struct Limites {
    Limites(int instrucaoMs, int conexaoMs, int travaMs = 0) : antes(pa::dbLimits())
    {
        pa::DbLimits l = antes;
        l.statementTimeoutMs = instrucaoMs;
        l.connectTimeoutMs = conexaoMs;
        if (travaMs)
            l.lockTimeoutMs = travaMs;
        pa::setDbLimits(l);
    }
    ~Limites() { pa::setDbLimits(antes); }
    const pa::DbLimits antes;
};

// What a call to the access layer ended with: the kind of error it raised, or "ok".
QString desfecho(const std::function<void()> &f)
{
    try {
        f();
    } catch (const pa::DbCommitInDoubt &) {
        return QStringLiteral("em dúvida");
    } catch (const pa::DbTimeout &e) {
        return e.sqlState() == QLatin1String("55P03") ? QStringLiteral("trava") : QStringLiteral("prazo");
    } catch (const pa::DbConnectionLost &) {
        return QStringLiteral("conexão perdida");
    } catch (const pa::DbError &e) {
        return QStringLiteral("erro: ") + e.message();
    }
    return QStringLiteral("ok");
}

// The demo's line 1 on a cluster of the test's own, its controller port left to the system, and the
// host's connection adopted as "Data_Base"; a lost connection is tried again every 200 ms.
struct LinhaNoCluster {
    LinhaNoCluster()
    {
        if (!cluster.available())
            return;
        testApp();
        cluster.exec(QStringLiteral("update korva_pcp.linha_producao set port_automatizacao = 0 where id_linha_producao = 1"));
        host = cluster.connect();
        db.attach(host);
        TThreadLeitura::intervaloReconexaoMs() = 200;
    }
    ~LinhaNoCluster()
    {
        para();
        if (!host)
            return;
        db.detach();
        PQfinish(host);
    }
    // The line's station running with `etiquetas` (which must outlive it), its 'Torfresma' server on
    // `porta()`.
    void inicia(ImpressaoEtiquetas &etiquetas = semImpressora())
    {
        estacao = std::make_unique<EstacaoHeadless>(1);
        thread = std::make_unique<TThreadLeitura>(*estacao, etiquetas);
        thread->FreeOnTerminate = false;
        thread->iniciaParametros(0, 0);
        thread->Start();
    }
    // The host's connection made again from `conninfo` (before the station starts).
    void conectaPor(const QString &conninfo)
    {
        db.detach();
        PQfinish(host);
        host = PQconnectdb(conninfo.toUtf8().constData());
        db.attach(host);
    }
    quint16 porta() const { return thread->aquisicao().portaLocal(); }
    // Stops the station; true once its thread has ended.
    bool para()
    {
        if (!thread || thread->isFinished())
            return true;
        thread->encerraLink();
        thread->Terminate();
        return thread->wait(30000);
    }
    ClusterProprio cluster;
    PGconn *host = nullptr;
    pa::Database db{QStringLiteral("Data_Base")};
    std::unique_ptr<EstacaoHeadless> estacao;
    std::unique_ptr<TThreadLeitura> thread;
};

// A proxy on a Unix socket in front of the cluster that cuts the connection of a box's commit (the
// commit after the box entry's insert): before the server sees it, or once the server has committed
// and begins its answer, which is what a fast shutdown does to a session that is committing.
class CortaNoCommit {
public:
    CortaNoCommit(const ClusterProprio &cluster, bool servidorCommita) : m_servidorCommita(servidorCommita)
    {
        const QRegularExpression host(QStringLiteral("host=(\\S+)"));
        m_servidor = host.match(cluster.conninfo()).captured(1) + QStringLiteral("/.s.PGSQL.5432");
        m_conninfo = cluster.conninfo().replace(host, QStringLiteral("host=") + m_dir.path());
        m_escuta = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un a = endereco(m_dir.path() + QStringLiteral("/.s.PGSQL.5432"));
        if (::bind(m_escuta, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0 || ::listen(m_escuta, 8) != 0)
            throw std::runtime_error("proxy: cannot listen");
        m_thread = std::thread([this] { roda(); });
    }
    ~CortaNoCommit()
    {
        const quint64 um = 1;
        (void)!::write(m_parar, &um, sizeof um);
        m_thread.join();
        for (const Par &p : m_pares) {
            ::close(p.cliente);
            ::close(p.servidor);
        }
        ::close(m_escuta);
        ::close(m_parar);
    }
    QString conninfo() const { return m_conninfo; }
    bool cortou() const { return m_cortou; }
    // After the cut, new connections are refused (the server looks away) until liberaNovas().
    void recusaNovasAposCorte() { m_recusaAposCorte = true; }
    void liberaNovas() { m_recusaAposCorte = false; }

private:
    struct Par {
        int cliente, servidor;
        bool viuInsercao = false, cortaNaResposta = false;
    };
    static sockaddr_un endereco(const QString &caminho)
    {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, caminho.toLocal8Bit().constData(), sizeof a.sun_path - 1);
        return a;
    }
    static bool contem(const char *dados, ssize_t n, std::string_view texto)
    {
        return std::string_view(dados, size_t(n)).find(texto) != std::string_view::npos;
    }
    void fecha(size_t i)
    {
        ::close(m_pares[i].cliente);
        ::close(m_pares[i].servidor);
        m_pares.erase(m_pares.begin() + qsizetype(i));
    }
    void corta(size_t i)
    {
        fecha(i);
        m_cortou = true;
    }
    void roda()
    {
        for (;;) {
            std::vector<pollfd> fds{{m_parar, POLLIN, 0}, {m_escuta, POLLIN, 0}};
            for (const Par &p : m_pares) {
                fds.push_back({p.cliente, POLLIN, 0});
                fds.push_back({p.servidor, POLLIN, 0});
            }
            if (::poll(fds.data(), nfds_t(fds.size()), -1) < 0 || fds[0].revents)
                return;
            if (fds[1].revents & POLLIN) {
                if (m_cortou && m_recusaAposCorte) {
                    ::close(::accept(m_escuta, nullptr, nullptr));
                    continue;
                }
                Par p{::accept(m_escuta, nullptr, nullptr), ::socket(AF_UNIX, SOCK_STREAM, 0)};
                const sockaddr_un a = endereco(m_servidor);
                if (::connect(p.servidor, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0) {
                    m_pares.push_back(p);
                } else {
                    ::close(p.cliente);
                    ::close(p.servidor);
                }
                continue; // the set of descriptors changed
            }
            for (size_t i = 0; i < m_pares.size(); ++i) {
                Par &p = m_pares[i];
                const short doCliente = fds[2 + 2 * i].revents, doServidor = fds[3 + 2 * i].revents;
                char buf[65536];
                if (doCliente) {
                    const ssize_t n = ::read(p.cliente, buf, sizeof buf);
                    if (n <= 0) { // a connection the station closed
                        fecha(i);
                        break;
                    }
                    if (!m_cortou && contem(buf, n, "insert into korva_pcp.lote_entrada\n"))
                        p.viuInsercao = true;
                    if (!m_cortou && p.viuInsercao && contem(buf, n, std::string_view("commit\0", 7))) {
                        if (!m_servidorCommita) {
                            corta(i);
                            break;
                        }
                        p.cortaNaResposta = true;
                    }
                    (void)!::write(p.servidor, buf, size_t(n));
                }
                if (doServidor) {
                    const ssize_t n = ::read(p.servidor, buf, sizeof buf);
                    if (n <= 0 || p.cortaNaResposta) {
                        n <= 0 ? fecha(i) : corta(i); // the server closed it, or the answer to the commit is cut
                        break;
                    }
                    (void)!::write(p.cliente, buf, size_t(n));
                }
            }
        }
    }
    QTemporaryDir m_dir;
    QString m_servidor, m_conninfo;
    const bool m_servidorCommita;
    int m_escuta = -1, m_parar = ::eventfd(0, 0);
    std::vector<Par> m_pares;
    std::atomic<bool> m_cortou{false}, m_recusaAposCorte{false};
    std::thread m_thread;
};

} // namespace

// The host's adopted connection and a connection of our own both come back after the restart: each is
// reset before its next statement, the session settings are set again (and our own connection's
// after-connect set-up runs again), and the statements prepared on the old session are not looked for.
TEST(Database, ConnectionsComeBackWithTheirSession)
{
    ClusterProprio cluster;
    REQUIRE_CLUSTER(cluster);

    PGconn *host = cluster.connect();
    PQclear(PQexec(host, "set statement_timeout = '123s'; select pkg_korva.set_empresa(7)"));
    pa::Database adotada(QStringLiteral("Adotada"));
    adotada.attach(host);

    pa::Database propria(QStringLiteral("Propria"));
    propria.setParams({QStringLiteral("SERVER NAME=") + cluster.conninfo()});
    int configuracoes = 0;
    propria.afterConnect = [&configuracoes](pa::Database &db) {
        ++configuracoes;
        db.exec(QStringLiteral("select set_config('pkg_korva.empresa', '3', false)"));
    };
    propria.open();

    const QString sessao = QStringLiteral("select current_setting('statement_timeout') || ' ' || "
                                          "coalesce(current_setting('pkg_korva.empresa', true), '-')");
    auto chave = [](pa::Database &db, int n) {
        pa::ParamList p;
        p[QStringLiteral("n")].setInt(n);
        return db.exec(pa::ParsedSql::parse(QStringLiteral("select :n::int + 1")), p).rows.at(0).at(0).toInt();
    };
    const QString antes = valor(adotada, sessao);
    EXPECT_EQ(antes, QStringLiteral("123s 7"));
    for (int n = 0; n < 3; ++n) // prepared from its second run on
        EXPECT_EQ(chave(adotada, n), n + 1);

    ASSERT_TRUE(cluster.reinicia());

    // Both connections were idle: the server's farewell is seen before the next statement, which runs
    // on the session set up again instead of failing.
    EXPECT_EQ(chave(adotada, 5), 6);
    EXPECT_EQ(valor(adotada, sessao), antes);
    EXPECT_EQ(adotada.handle(), host); // the host's connection was reset, not replaced

    EXPECT_EQ(valor(propria, QStringLiteral("select current_setting('pkg_korva.empresa', true)")), QStringLiteral("3"));
    EXPECT_EQ(configuracoes, 2);

    adotada.detach();
    PQfinish(host);
}

// Boxes flow while the server restarts. The box that meets the lost connection is answered
// "400: ERROR_9999: Erro geral" and recorded once the server is back; the station keeps running,
// shows the loss, and answers the boxes after it as before. No box is recorded twice, and no box
// entry lacks its station record.
TEST(Database, TheStationSurvivesAServerRestart)
{
    LinhaNoCluster linha;
    REQUIRE_CLUSTER(linha.cluster);
    ClusterProprio &cluster = linha.cluster;
    const QString antes = cluster.scalar(QStringLiteral("select max(id_producao_automatica) from korva_pcp.producao_automatica"));

    {
        linha.inicia();
        ControladorTorfresma c(linha.porta());
        ASSERT_TRUE(c.conectado());

        const QString ok = QStringLiteral("200: Transação OK");
        const QString perdida = QStringLiteral("400: ") + erros::ERROR_9999;
        QStringList respostas;
        std::thread reinicio;
        bool reiniciado = false;
        std::atomic<bool> reinicioAcabou{false};
        // Odd pre-labels of line 1 are boxes of product 1001; the restart starts after the fourth box
        // was sent and goes on while the next ones flow. Boxes go on until the restart is over and one
        // of them met it: on a slow machine every box may be through before the server stops, and then
        // it is the first box after the restart that finds the connection gone.
        for (int n = 1; n <= 99; n += 2) {
            const QString texto = caixa(QStringLiteral("1001"), QString::number(1000000000 + n), QStringLiteral("12"),
                                        QStringLiteral("20450"));
            c.envia(texto);
            if (n == 7)
                reinicio = std::thread([&] {
                    reiniciado = cluster.reinicia();
                    reinicioAcabou = true;
                });
            respostas << c.resposta();
            if (n > 7 && reinicioAcabou && respostas.contains(perdida))
                break;
        }
        reinicio.join();
        ASSERT_TRUE(reiniciado);
        // Once the server is surely back, the next box is processed normally.
        EXPECT_EQ(c.enviaEspera(caixa(QStringLiteral("1001"), QStringLiteral("1000000101"), QStringLiteral("12"),
                                      QStringLiteral("20450"))),
                  ok);

        for (const QString &r : respostas)
            EXPECT_TRUE(r == ok || r == perdida) << r.toStdString();
        EXPECT_GE(respostas.count(perdida), 1) << respostas.join(u'|').toStdString();
        EXPECT_EQ(respostas.first(), ok);
        EXPECT_TRUE(linha.thread->isRunning());
        EXPECT_FALSE(linha.estacao->vErroThread.load());
        const QStringList log = linha.estacao->log();
        EXPECT_TRUE(log.filter(QStringLiteral("conexão com o banco de dados perdida")).size() >= 1);
        EXPECT_TRUE(log.contains(QStringLiteral("Conexão com o banco de dados restabelecida")));

        ASSERT_TRUE(linha.para());
        // (the status after the last box; its "200" goes out just before it is shown)
        EXPECT_EQ(linha.estacao->progresso().toStdString(), "ERP Disponível - Aguardando...");

        // Every box answered OK is recorded once; every box answered 9999 has its record and no box entry.
        int n = 1;
        for (const QString &r : respostas) {
            const QString pre = QString::number(1000000000 + n);
            n += 2;
            SCOPED_TRACE(pre.toStdString());
            const QString registros = cluster.scalar(
                QStringLiteral("select string_agg(mensagem_erro, '|' order by id_producao_automatica) from "
                               "korva_pcp.producao_automatica where id_pre_etiqueta = %1 and id_producao_automatica > %2")
                    .arg(pre, antes));
            EXPECT_EQ(registros.toStdString(),
                      (r == ok ? QStringLiteral("Gerado Lote Entrada") : erros::ERROR_9999).toStdString());
        }
    }
    EXPECT_EQ(cluster.scalar(QStringLiteral("select count(*) from (select id_pre_etiqueta from korva_pcp.producao_automatica"
                                            " where id_lote_entrada is not null group by 1 having count(distinct id_lote_entrada) > 1) x")),
              QStringLiteral("0"));
    EXPECT_EQ(cluster.scalar(QStringLiteral("select count(*) from korva_pcp.lote_entrada l where not exists"
                                            " (select 1 from korva_pcp.producao_automatica a"
                                            "   where a.id_lote_entrada = l.id_lote_entrada)")),
              QStringLiteral("0"));
}

// A server restarted while the line stands idle: the first box after it runs on a new session and is
// answered "200", not refused for a connection that died while nobody used it.
TEST(Database, TheFirstBoxAfterAnIdleRestartPasses)
{
    LinhaNoCluster linha;
    REQUIRE_CLUSTER(linha.cluster);
    linha.inicia();
    ControladorTorfresma c(linha.porta());
    ASSERT_TRUE(c.conectado());
    const QString ok = QStringLiteral("200: Transação OK");
    EXPECT_EQ(c.enviaEspera(caixa(QStringLiteral("1001"), QStringLiteral("1000000105"), QStringLiteral("12"),
                                  QStringLiteral("20450"))),
              ok);
    ASSERT_TRUE(linha.cluster.reinicia());
    EXPECT_EQ(c.enviaEspera(caixa(QStringLiteral("1001"), QStringLiteral("1000000107"), QStringLiteral("12"),
                                  QStringLiteral("20450"))),
              ok);
    EXPECT_TRUE(linha.para());
}

// A box recorded whose label fails while the server restarts: the printer gives up, or the label's
// own statements meet the lost connection. Either way the box is recorded, so the controller gets
// "200" and then "400: ERROR_9992" (the one "400" such a box has), not a general error, and the
// ERROR_9992 record is written once the server is back.
TEST(Database, ALabelFailingWhileTheServerIsAwayIsError9992)
{
    struct Caso {
        const char *nome;
        bool conexaoPerdida; // the label's statement meets the lost connection (else the printer fails)
    } casos[] = {{"impressora falha", false}, {"conexao cai na etiqueta", true}};
    // The box label restarts the server on its way, then fails as the case says.
    struct EtiquetaComOServidorFora : EtiquetasSemImpressora {
        ClusterProprio *cluster = nullptr;
        bool conexaoPerdida = false;
        ResultadoEtiqueta etiquetaCaixa(const Caixa &, const EstacaoEtiqueta &) override
        {
            cluster->reinicia();
            if (conexaoPerdida)
                throw pa::DbConnectionLost(QStringLiteral("server closed the connection unexpectedly"));
            return ResultadoEtiqueta::naoImpressa(QStringLiteral("impressora falhou"));
        }
    };
    for (const Caso &caso : casos) {
        SCOPED_TRACE(caso.nome);
        EtiquetaComOServidorFora etiquetas;
        LinhaNoCluster linha;
        REQUIRE_CLUSTER(linha.cluster);
        ClusterProprio &cluster = linha.cluster;
        etiquetas.cluster = &cluster;
        etiquetas.conexaoPerdida = caso.conexaoPerdida;
        const QString preEtiqueta = QStringLiteral("1000000103"); // each case on a cluster of its own
        {
            linha.inicia(etiquetas);
            ControladorTorfresma c(linha.porta());
            ASSERT_TRUE(c.conectado());
            c.envia(caixa(QStringLiteral("1001"), preEtiqueta, QStringLiteral("12"), QStringLiteral("20450")));
            QString respostas = c.resposta(60000);
            while (!respostas.contains(QStringLiteral("400: ")))
                respostas += c.resposta(60000);
            EXPECT_EQ(respostas, QStringLiteral("200: Transação OK400: ") + erros::ERROR_9992);
            ASSERT_TRUE(linha.para());
        }
        EXPECT_EQ(cluster.scalar(QStringLiteral("select string_agg(mensagem_erro || ':' || (id_lote_entrada is not null), '|'"
                                                " order by id_producao_automatica) from korva_pcp.producao_automatica"
                                                " where id_pre_etiqueta = ") + preEtiqueta),
                  QStringLiteral("Gerado Lote Entrada:true|") + erros::ERROR_9992 + QStringLiteral(":true"));
    }
}

// The connection breaks while the server commits a box. Whether the box was recorded is asked of the
// server once it answers: a box whose entry was committed goes on (label, "200") and is not answered
// as failed with its entry left behind; a box whose commit never reached the server is the lost box
// it was, "400: ERROR_9999" with its record and no entry.
TEST(Database, AnInterruptedCommitAsksTheServerWhatBecameOfIt)
{
    struct Caso {
        const char *nome;
        bool servidorCommita;
        QString resposta, registros;
    } casos[] = {
        {"o servidor gravou", true, QStringLiteral("200: Transação OK"), QStringLiteral("Gerado Lote Entrada:true")},
        {"o commit não chegou", false, QStringLiteral("400: ") + erros::ERROR_9999, erros::ERROR_9999 + QStringLiteral(":false")},
    };
    for (const Caso &caso : casos) {
        SCOPED_TRACE(caso.nome);
        LinhaNoCluster linha;
        REQUIRE_CLUSTER(linha.cluster);
        CortaNoCommit proxy(linha.cluster, caso.servidorCommita);
        linha.conectaPor(proxy.conninfo());
        ASSERT_EQ(PQstatus(linha.host), CONNECTION_OK);
        const QString preEtiqueta = QStringLiteral("1000000103");
        const QString entradas = QStringLiteral("select count(*) from korva_pcp.lote_entrada");
        const int antes = linha.cluster.scalar(entradas).toInt();
        {
            linha.inicia();
            ControladorTorfresma c(linha.porta());
            ASSERT_TRUE(c.conectado());
            EXPECT_EQ(c.enviaEspera(caixa(QStringLiteral("1001"), preEtiqueta, QStringLiteral("12"), QStringLiteral("20450"))).toStdString(),
                      caso.resposta.toStdString());
            EXPECT_TRUE(proxy.cortou());
            ASSERT_TRUE(linha.para());
        }
        EXPECT_EQ(linha.cluster.scalar(QStringLiteral("select string_agg(mensagem_erro || ':' || (id_lote_entrada is not null), '|'"
                                                      " order by id_producao_automatica) from korva_pcp.producao_automatica"
                                                      " where id_pre_etiqueta = ") + preEtiqueta).toStdString(),
                  caso.registros.toStdString());
        EXPECT_EQ(linha.cluster.scalar(entradas).toInt() - antes, caso.servidorCommita ? 1 : 0);
    }
}

// A server that stops answering without closing anything (a hung server, a pulled cable): every wait
// of the access layer ends at its limit, a commit's as in doubt, a sequence's as the lost connection
// it is (not as a missing sequence), and a stop ends a wait long before its limit. Once the server
// answers again, a transaction cut off holds no lock even before the station's next statement, and
// that statement runs on the same session, with its settings.
TEST(Database, AHungServerHoldsNoWaitPastItsLimit)
{
    ClusterProprio cluster;
    REQUIRE_CLUSTER(cluster);
    const Limites limites(800, 800);
    cluster.exec(QStringLiteral("create table korva_pcp.teste_trava (x int)"));
    PGconn *host = cluster.connect();
    PQclear(PQexec(host, "set statement_timeout = '123s'"));
    pa::Database db(QStringLiteral("Data_Base"));
    db.attach(host);
    const QString sessao = valor(db, QStringLiteral("select pg_backend_pid()::text"));
    const QString travas = QStringLiteral("select count(*) from pg_locks where pid = %1 and relation = "
                                          "'korva_pcp.teste_trava'::regclass").arg(sessao);

    struct Caso {
        const char *nome;
        std::function<QString()> congelaEEspera;
        const char *desfecho;
    } casos[] = {
        {"instrução", [&] { cluster.congela(); return desfecho([&] { db.exec(QStringLiteral("select 1")); }); }, "prazo"},
        {"sequência", [&] {
             cluster.congela();
             return desfecho([] { ProximoSequencial(QStringLiteral("korva_pcp.sq_lote_entrada")); });
         }, "prazo"},
        {"commit", [&] {
             return desfecho([&] {
                 pa::Transaction t(db);
                 db.exec(QStringLiteral("select 1"));
                 cluster.congela();
                 t.commit();
             });
         }, "em dúvida"},
        {"transação", [&] {
             return desfecho([&] {
                 pa::Transaction t(db);
                 db.exec(QStringLiteral("insert into korva_pcp.teste_trava values (1)"));
                 cluster.congela();
                 db.exec(QStringLiteral("select 1"));
             });
         }, "prazo"},
        {"parada", [&] {
             // A limit far away: only the stop ends this wait.
             const Limites longe(600000, 600000);
             std::stop_source parada;
             cluster.congela();
             auto espera = std::async(std::launch::async, [&] {
                 const pa::DbWaitStop esperas(parada.get_token());
                 return desfecho([&] { db.exec(QStringLiteral("select 1")); });
             });
             parada.request_stop();
             return espera.wait_for(std::chrono::seconds(30)) == std::future_status::ready ? espera.get()
                                                                                         : QStringLiteral("presa");
         }, "prazo"},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(c.congelaEEspera().toStdString(), c.desfecho);
        cluster.descongela();
        EXPECT_TRUE(QTest::qWaitFor([&] { return cluster.scalar(travas) == QStringLiteral("0"); }, 10000));
        EXPECT_EQ(valor(db, QStringLiteral("select current_setting('statement_timeout')")), QStringLiteral("123s"));
        EXPECT_EQ(valor(db, QStringLiteral("select pg_backend_pid()::text")), sessao);
        EXPECT_EQ(db.handle(), host);
    }
    EXPECT_EQ(cluster.scalar(QStringLiteral("select count(*) from korva_pcp.teste_trava")), QStringLiteral("0"));
    db.detach();
    PQfinish(host);
}

// The host's connection over TCP: our end of its socket gets the keepalives and the unacknowledged-data
// limit, again after a reset (a new session comes on a new socket). The host's session settings stay
// as the host made them.
TEST(Database, TheHostsSocketGetsTheKeepalives)
{
    ClusterProprio::Opcoes tcp;
    tcp.tcp = true;
    ClusterProprio cluster(tcp);
    REQUIRE_CLUSTER(cluster);
    PGconn *host = PQconnectdb(cluster.tcpConninfo().toUtf8().constData());
    ASSERT_EQ(PQstatus(host), CONNECTION_OK) << PQerrorMessage(host);
    pa::Database db(QStringLiteral("Data_Base"));
    db.attach(host);
    const auto socket = [&db] {
        const int fd = PQsocket(db.handle());
        QStringList v;
        for (const auto &[nivel, opcao] : {std::pair{SOL_SOCKET, SO_KEEPALIVE}, {IPPROTO_TCP, TCP_KEEPIDLE},
                                           {IPPROTO_TCP, TCP_KEEPINTVL}, {IPPROTO_TCP, TCP_KEEPCNT},
                                           {IPPROTO_TCP, TCP_USER_TIMEOUT}}) {
            int valor = -1;
            socklen_t tamanho = sizeof valor;
            ::getsockopt(fd, nivel, opcao, &valor, &tamanho);
            v << QString::number(valor);
        }
        return v.join(u' ');
    };
    const pa::DbLimits l = pa::dbLimits();
    const QString esperado = QStringLiteral("1 %1 %2 %3 %4")
                                 .arg(l.keepaliveIdleS)
                                 .arg(l.keepaliveIntervalS)
                                 .arg(l.keepaliveCount)
                                 .arg(l.tcpUserTimeoutMs);
    EXPECT_EQ(socket(), esperado);
    ASSERT_TRUE(cluster.reinicia());
    EXPECT_EQ(valor(db, QStringLiteral("select current_setting('idle_in_transaction_session_timeout')")), QStringLiteral("0"));
    EXPECT_EQ(socket(), esperado);
    db.detach();
    PQfinish(host);
}

// A lock held by another session (an ERP user's open transaction): a transaction of the station on the
// host's session waits no longer than the lock limit, and fails as a time-out without losing its
// session; the limit ends with the transaction, leaving the host's own setting. A connection of our
// own has the limits for its whole session.
TEST(Database, ALockOfAnotherSessionIsWaitedForOnlyUpToTheLimit)
{
    ClusterProprio cluster;
    REQUIRE_CLUSTER(cluster);
    const Limites limites(600000, 600000, 300);
    cluster.exec(QStringLiteral("create table korva_pcp.teste_trava (x int)"));
    PGconn *host = cluster.connect();
    pa::Database db(QStringLiteral("Data_Base"));
    db.attach(host);
    pa::Database propria(QStringLiteral("Propria"));
    propria.setParams({QStringLiteral("SERVER NAME=") + cluster.conninfo()});
    propria.open();
    const QString sessao = QStringLiteral("select pg_backend_pid() || ' ' || current_setting('lock_timeout')");
    const QString antes = valor(db, sessao);

    PGconn *erp = cluster.connect();
    PQclear(PQexec(erp, "begin; lock table korva_pcp.teste_trava in access exclusive mode"));
    // Twice each: the second run prepares the statement, and the preparation waits for the lock too.
    for (pa::Database *d : {&db, &propria, &db, &propria}) {
        SCOPED_TRACE(d->name().toStdString());
        pa::ParamList p;
        p[QStringLiteral("x")].setInt(1);
        EXPECT_EQ(desfecho([&] {
                      pa::Transaction t(*d);
                      d->exec(pa::ParsedSql::parse(QStringLiteral("insert into korva_pcp.teste_trava values (:x)")), p);
                      t.commit();
                  }).toStdString(),
                  "trava");
    }
    EXPECT_EQ(valor(db, sessao), antes); // the same session, and the host's setting back
    EXPECT_EQ(valor(propria, QStringLiteral("select current_setting('lock_timeout') || ' ' ||"
                                            " current_setting('idle_in_transaction_session_timeout')")),
              QStringLiteral("300ms 1min"));
    PQclear(PQexec(erp, "rollback"));
    PQfinish(erp);

    EXPECT_EQ(desfecho([&] {
                  pa::Transaction t(db);
                  db.exec(QStringLiteral("insert into korva_pcp.teste_trava values (2)"));
                  t.commit();
              }).toStdString(),
              "ok");
    EXPECT_EQ(cluster.scalar(QStringLiteral("select string_agg(x::text, ',') from korva_pcp.teste_trava")), QStringLiteral("2"));
    db.detach();
    PQfinish(host);
}

// A database that holds the line: the server hangs, or another session holds a table the box writes.
// The box in progress is answered "400: ERROR_9999: Erro geral" once the limit passes, with its
// record and no box entry; the station goes on, and once the database answers again the next box is
// recorded as before.
TEST(Database, ADatabaseThatDoesNotAnswerCostsOnlyTheBoxInProgress)
{
    struct Caso {
        const char *nome;
        bool congela; // else another session holds the box entries' table
        int instrucaoMs; // the statement limit: the lock case answers only through the lock limit
    } casos[] = {{"servidor congelado", true, 1500}, {"tabela travada por outra sessão", false, 600000}};
    for (const Caso &caso : casos) {
        SCOPED_TRACE(caso.nome);
        LinhaNoCluster linha;
        REQUIRE_CLUSTER(linha.cluster);
        ClusterProprio &cluster = linha.cluster;
        const Limites limites(caso.instrucaoMs, 1500, 500);
        linha.inicia();
        ControladorTorfresma c(linha.porta());
        ASSERT_TRUE(c.conectado());
        const auto box = [](const char *preEtiqueta) {
            return caixa(QStringLiteral("1001"), QLatin1String(preEtiqueta), QStringLiteral("12"), QStringLiteral("20450"));
        };
        const QString ok = QStringLiteral("200: Transação OK");
        EXPECT_EQ(c.enviaEspera(box("1000000101")), ok);

        PGconn *erp = nullptr;
        if (caso.congela) {
            ASSERT_TRUE(cluster.congela());
        } else {
            erp = cluster.connect();
            PQclear(PQexec(erp, "begin; lock table korva_pcp.lote_entrada in share mode"));
        }
        c.envia(box("1000000103"));
        EXPECT_EQ(c.resposta(30000), QStringLiteral("400: ") + erros::ERROR_9999);
        if (caso.congela) {
            cluster.descongela();
        } else {
            PQclear(PQexec(erp, "rollback"));
            PQfinish(erp);
        }
        EXPECT_EQ(c.enviaEspera(box("1000000105")), ok);
        EXPECT_TRUE(linha.thread->isRunning());
        EXPECT_FALSE(linha.estacao->vErroThread.load());
        ASSERT_TRUE(linha.para());

        const QString registros = QStringLiteral(
            "select string_agg(mensagem_erro || ':' || (id_lote_entrada is not null), '|' order by id_producao_automatica)"
            " from korva_pcp.producao_automatica where id_pre_etiqueta = ");
        EXPECT_EQ(cluster.scalar(registros + QStringLiteral("1000000103")), erros::ERROR_9999 + QStringLiteral(":false"));
        EXPECT_EQ(cluster.scalar(registros + QStringLiteral("1000000105")), QStringLiteral("Gerado Lote Entrada:true"));
    }
}

// Parar while the server hangs, with limits far away: the window answers at once (its grid refresh
// waits off its thread), and the reading thread, stuck in a statement, ends within a moment.
TEST(Database, StoppingDuringAHangEndsTheLineAtOnce)
{
    LinhaNoCluster linha;
    REQUIRE_CLUSTER(linha.cluster);
    const Limites limites(600000, 600000);
    // The demo's workstation, its labels going to a file of the test.
    QTemporaryDir dir;
    linha.cluster.exec(QStringLiteral("update korva_pcp.parametro_balanca set porta_impressora_1 = '%1'"
                                      " where estacao = 'PRODAUTO-DEMO'")
                           .arg(dir.filePath(QStringLiteral("etiquetas.zpl"))));
    qputenv("ClientName", "PRODAUTO-DEMO");
    auto fim = qScopeGuard([] { pa::aguardaThreadsTrabalho(std::chrono::seconds(30)); }); // the grid's worker
    TF_ProducaoAutomatizada janela;
    janela.show();
    ASSERT_TRUE(janela.selecionaLinha(1));
    janela.btnInicio->click();
    ASSERT_TRUE(janela.executando());
    auto *thread = dynamic_cast<TThreadLeitura *>(janela.ThreadLeitura);
    ASSERT_NE(thread, nullptr);
    ControladorTorfresma c(thread->aquisicao().portaLocal());
    ASSERT_TRUE(c.conectado());
    EXPECT_EQ(c.enviaEspera(caixa(QStringLiteral("1001"), QStringLiteral("1000000101"), QStringLiteral("12"),
                                  QStringLiteral("20450"))),
              QStringLiteral("200: Transação OK"));

    ASSERT_TRUE(linha.cluster.congela());
    c.envia(caixa(QStringLiteral("1001"), QStringLiteral("1000000103"), QStringLiteral("12"), QStringLiteral("20450")));
    janela.btnatualizar->click(); // returns at once: the read waits on the grid's worker
    EXPECT_TRUE(janela.cxGrid1DBTableView1->lendo());
    janela.btnInicio->click();
    EXPECT_FALSE(janela.executando());
    EXPECT_TRUE(QTest::qWaitFor([&] { return janela.threadsVivas() == 0; }, 30000));
    linha.cluster.descongela();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !janela.cxGrid1DBTableView1->lendo(); }, 30000));
}

// The station is stopped while a box's commit is in doubt and the server is away. It keeps asking
// the server for a while: a box found committed is answered "200" even so; a box the server could not
// tell about before the station gave up is answered nothing at all, never a "400" that may be false.
TEST(Database, StoppingWithACommitInDoubtNeverAnswersFalsely)
{
    struct Caso {
        const char *nome;
        int servidorVoltaMs; // -1: not while the station waits
        QString resposta;
    } casos[] = {
        {"o servidor volta durante a parada", 1500, QStringLiteral("200: Transação OK")},
        {"o servidor não volta", -1, QString()},
    };
    for (const Caso &caso : casos) {
        SCOPED_TRACE(caso.nome);
        LinhaNoCluster linha;
        REQUIRE_CLUSTER(linha.cluster);
        CortaNoCommit proxy(linha.cluster, true);
        proxy.recusaNovasAposCorte();
        linha.conectaPor(proxy.conninfo());
        ASSERT_EQ(PQstatus(linha.host), CONNECTION_OK);
        linha.inicia();
        ControladorTorfresma c(linha.porta());
        ASSERT_TRUE(c.conectado());
        c.envia(caixa(QStringLiteral("1001"), QStringLiteral("1000000105"), QStringLiteral("12"), QStringLiteral("20450")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return proxy.cortou(); }, 30000));
        std::thread volta;
        if (caso.servidorVoltaMs >= 0)
            volta = std::thread([&proxy, ms = caso.servidorVoltaMs] {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                proxy.liberaNovas();
            });
        ASSERT_TRUE(linha.para());
        if (volta.joinable())
            volta.join();
        EXPECT_EQ(c.resposta(1000), caso.resposta);
        // The box was committed either way: its entry is there, and no record calls it failed.
        EXPECT_EQ(linha.cluster.scalar(QStringLiteral("select count(*) from korva_pcp.producao_automatica where "
                                                      "id_pre_etiqueta = 1000000105 and mensagem_erro like 'ERROR%'")),
                  QStringLiteral("0"));
    }
}
