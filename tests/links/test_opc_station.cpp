// The 'Asuan' station over OPC UA: the real reading thread, the real libwtclient.so loaded from the
// test's folder, and the node-opcua conveyor simulator as the controller, open (security None) and
// secured (signed and encrypted, a user login, certificates trusted one by one). Also the set-up
// failures (no library, unreachable server, a library lacking an entry point, a server not trusted,
// a wrong password), what a relay on the way sees, long tag names, and servers that answer garbage
// or fall silent.

#include "support/app.h"
#include "support/ciclo.h"
#include "support/rele_opcua.h"

#include "data/config.h"
#include "links/opc_link.h"
#include "platform/messages.h"
#include "production/erros.h"
#include "production/aquisicao_asuan.h"
#include "station/producao_automatizada.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

QString pastaTestes() { return QStringLiteral(PA_SOURCE_DIR "/tests"); }
QString pastaSimulador() { return pastaTestes() + QStringLiteral("/../tools/opcua-sim"); }
// The folder of this program, where the build puts the libraries too.
QString pastaBinarios() { return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath(); }

quint16 portaLivre()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

// The node-opcua 'Asuan' conveyor (tools/opcua-sim), one per test.
class SimuladorAsuan {
public:
    bool inicia(const QStringList &extra)
    {
        m_processo.setProcessChannelMode(QProcess::MergedChannels);
        // A free port can be taken by a test running beside this one before node binds it: then the
        // simulator ends at once and is started again on another port.
        for (int tentativa = 0; tentativa < 3; ++tentativa) {
            m_porta = portaLivre();
            m_saida.clear();
            if (lanca(extra))
                return true;
            if (m_processo.state() != QProcess::NotRunning)
                return false;
        }
        return false;
    }
    // Starts on a port chosen before (where a station already looks for its server).
    bool iniciaNaPorta(quint16 porta, const QStringList &extra)
    {
        m_processo.setProcessChannelMode(QProcess::MergedChannels);
        m_porta = porta;
        return lanca(extra);
    }
    // The server stopped (SIGTERM, as a service stop does) and started again on the same port.
    void para()
    {
        m_saida += QString::fromUtf8(m_processo.readAll());
        m_processo.terminate();
        if (!m_processo.waitForFinished(30000))
            m_processo.kill();
        m_processo.waitForFinished(5000);
        m_saida += QString::fromUtf8(m_processo.readAll());
    }
    bool reinicia(const QStringList &extra) { return lanca(extra); }
    // Waits until the simulator's output holds `texto` `vezes` times (node is slow to start on a
    // busy machine, hence the generous limit).
    bool aguarda(const QString &texto, int vezes = 1, int limiteMs = 60000)
    {
        QDeadlineTimer prazo(limiteMs);
        for (;;) {
            m_saida += QString::fromUtf8(m_processo.readAll());
            if (m_saida.count(texto) >= vezes)
                return true;
            if (prazo.hasExpired() || m_processo.state() == QProcess::NotRunning)
                return false;
            m_processo.waitForReadyRead(int(qMax<qint64>(1, prazo.remainingTime())));
        }
    }
    QString saida()
    {
        m_saida += QString::fromUtf8(m_processo.readAll());
        return m_saida;
    }
    QString url() const { return QStringLiteral("opc.tcp://localhost:%1").arg(m_porta); }
    void congela() { ::kill(pid_t(m_processo.processId()), SIGSTOP); }
    void descongela() { ::kill(pid_t(m_processo.processId()), SIGCONT); }
    ~SimuladorAsuan()
    {
        if (m_processo.state() == QProcess::NotRunning)
            return;
        descongela();
        m_processo.closeWriteChannel(); // the simulator ends when its input closes
        if (!m_processo.waitForFinished(10000)) {
            m_processo.kill();
            m_processo.waitForFinished(5000);
        }
    }

private:
    bool lanca(const QStringList &extra)
    {
        const QStringList args = QStringList{pastaSimulador() + QStringLiteral("/asuan-sim.js"), QStringLiteral("--port"),
                                             QString::number(m_porta), QStringLiteral("--pki"), m_pki.path(),
                                             QStringLiteral("--exit-on-stdin-close")} +
                                 m_seguranca;
        const int ouvindo = int(m_saida.count(QStringLiteral("listening opc.tcp://")));
        m_processo.start(QStringLiteral("node"), args + extra);
        return m_processo.waitForStarted(30000) && aguarda(QStringLiteral("listening opc.tcp://"), ouvindo + 1);
    }
    QProcess m_processo;
    QTemporaryDir m_pki;
    QString m_saida;
    quint16 m_porta = 0;
    QStringList m_seguranca;

public:
    // Options of every start (and restart) of this simulator: its security.
    void seguranca(const QStringList &opcoes) { m_seguranca = opcoes; }
    quint16 porta() const { return m_porta; }
    // The server's certificate file, as the secured simulator names it when it is up.
    QString certificado()
    {
        const QString s = saida();
        const qsizetype i = s.indexOf(QStringLiteral("certificate "));
        return i < 0 ? QString() : s.mid(i + 12, s.indexOf(u'\n', i) - i - 12).trimmed();
    }
};

#define INICIA_SIMULADOR(sim, ...)                                                                        \
    do {                                                                                                  \
        if (!QFileInfo::exists(pastaSimulador() + QStringLiteral("/node_modules/node-opcua")))            \
            GTEST_SKIP() << "node-opcua is not installed in tools/opcua-sim (./run test runs npm ci there)"; \
        ASSERT_TRUE(sim.inicia(__VA_ARGS__)) << "simulator did not start:\n" << sim.saida().toStdString();  \
    } while (0)

// A TCP peer that is no OPC UA server: it accepts and either stays silent or answers garbage.
class ServidorEstranho {
public:
    explicit ServidorEstranho(bool lixo) : m_lixo(lixo)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(m_fd, 8);
        socklen_t n = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &n);
        m_porta = ntohs(a.sin_port);
        if (m_lixo)
            m_thread = std::thread([this] { atende(); });
    }
    ~ServidorEstranho()
    {
        shutdown(m_fd, SHUT_RDWR); // wakes accept()
        if (m_thread.joinable())
            m_thread.join();
        close(m_fd);
    }
    QString url() const { return QStringLiteral("opc.tcp://127.0.0.1:%1").arg(m_porta); }

private:
    void atende()
    {
        for (;;) {
            const int c = accept(m_fd, nullptr, nullptr);
            if (c < 0)
                return;
            char buf[256];
            (void)!read(c, buf, sizeof buf);
            // An acknowledge whose length field claims far more than follows, then the end.
            static const unsigned char resposta[] = {'A', 'C', 'K', 'F', 0xff, 0xff, 0xff, 0x7f, 0, 0, 0, 0, 1, 2};
            (void)!write(c, resposta, sizeof resposta);
            close(c);
        }
    }
    bool m_lixo;
    int m_fd = -1;
    quint16 m_porta = 0;
    std::thread m_thread;
};

// The demo's workstation row made the headless station's, with its OPC server.
QString preparoLinha3(const QString &servidor, const QString &extra = QString())
{
    return QStringLiteral("update korva_pcp.parametro_balanca set estacao = 'PRODAUTO-HEADLESS', plc_tag_server = '%1'"
                          " where estacao = 'PRODAUTO-DEMO'; %2")
        .arg(servidor, extra);
}

// Creates the thread (the OPC set-up runs here) without starting it.
void cria(EstacaoTeste &e, ImpressaoEtiquetas &etiquetas = semImpressora())
{
    e.estacao = std::make_unique<EstacaoHeadless>(e.linha);
    e.thread = new TThreadLeitura(*e.estacao, etiquetas);
    e.thread->FreeOnTerminate = false;
}

// The thread's 'Asuan' acquisition, with its OPC state.
AquisicaoAsuan &asuan(EstacaoTeste &e) { return dynamic_cast<AquisicaoAsuan &>(e.thread->aquisicao()); }

void inicia(EstacaoTeste &e)
{
    e.thread->ZeraVariaveisThread();
    e.thread->iniciaParametros(0, 0);
    e.thread->Start();
}

QString literal(const QString &texto) { return u'\'' + QString(texto).replace(u'\'', QStringLiteral("''")) + u'\''; }

// Records this test made (the demo's own end at 10) with the given message (and what may follow it).
int contaRegistros(const TestDatabase &tdb, const QString &erro)
{
    return tdb.scalar(QStringLiteral("select count(*) from korva_pcp.producao_automatica where "
                                     "left(mensagem_erro, length(%1)) = %1 and id_producao_automatica > 100")
                          .arg(literal(erro)))
        .toInt();
}

// Points the library lookup elsewhere for one test.
class LocalBiblioteca {
public:
    explicit LocalBiblioteca(const QString &caminho) : m_anterior(pa::localBibliotecaOPC())
    {
        pa::localBibliotecaOPC() = [caminho] { return caminho; };
    }
    ~LocalBiblioteca() { pa::localBibliotecaOPC() = m_anterior; }

private:
    std::function<QString()> m_anterior;
};

// Operator messages answered by the test.
class Mensagens {
public:
    Mensagens()
    {
        m_anterior = pa::setMessageHandler([this](const pa::OperatorMessage &m) {
            lista << m;
            return true;
        });
    }
    ~Mensagens() { pa::setMessageHandler(m_anterior); }
    QList<pa::OperatorMessage> lista;

private:
    pa::MessageHandler m_anterior;
};

// The [opc] settings of one test; those of the others come back after it.
class ConfiguracaoOPC {
public:
    explicit ConfiguracaoOPC(const OpcSettings &s) : m_anterior(opcSettings()) { setOpcSettings(s); }
    ~ConfiguracaoOPC() { setOpcSettings(m_anterior); }

private:
    OpcSettings m_anterior;
};

// prodauto-opc of the build, on a PKI folder: its exit status and what it printed.
struct SaidaFerramenta {
    int codigo = -1;
    QString texto;
};

SaidaFerramenta prodautoOpc(const QString &pki, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(pastaBinarios() + QStringLiteral("/prodauto-opc"), QStringList{QStringLiteral("--pki"), pki} + args);
    SaidaFerramenta s;
    if (p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit)
        s.codigo = p.exitCode();
    s.texto = QString::fromUtf8(p.readAll());
    return s;
}

const QString kUsuario = QStringLiteral("operador");
const QString kSenha = QStringLiteral("senha-da-linha-3");

// A PLC set up secure by default (the simulator with --secure: signed and encrypted endpoints only,
// a user login only) and the station's PKI folder as an administrator leaves them: each trusts the
// other's certificate, unless `confiaServidor` is false.
class PlantaSegura {
public:
    bool prepara(SimuladorAsuan &sim, const QStringList &caixas, bool confiaServidor = true)
    {
        const QString pki = pasta.filePath(QStringLiteral("pki"));
        const QString propria = pasta.filePath(QStringLiteral("estacao.der"));
        const SaidaFerramenta exportada = prodautoOpc(pki, {QStringLiteral("own"), QStringLiteral("--export"), propria});
        if (exportada.codigo != 0) {
            problema = exportada.texto;
            return false;
        }
        QFile senha(pasta.filePath(QStringLiteral("senha")));
        if (!senha.open(QIODevice::WriteOnly) || senha.write(kSenha.toUtf8() + '\n') < 0)
            return false;
        senha.close();
        sim.seguranca({QStringLiteral("--secure"), QStringLiteral("--user"), kUsuario, QStringLiteral("--password-file"),
                       senha.fileName(), QStringLiteral("--trust-client"), propria});
        if (!sim.inicia(caixas)) {
            problema = QStringLiteral("simulator did not start:\n") + sim.saida();
            return false;
        }
        if (!confiaServidor)
            return true;
        const SaidaFerramenta adicionada = prodautoOpc(pki, {QStringLiteral("add"), sim.certificado()});
        problema = adicionada.texto;
        return adicionada.codigo == 0;
    }

    // The station's settings: this PKI folder, the user, and the policy (its mode SignAndEncrypt).
    OpcSettings configuracao(const QString &politica, const QString &senha = kSenha) const
    {
        OpcSettings s;
        s.securityPolicy = politica;
        s.securityMode = QStringLiteral("SignAndEncrypt");
        s.userName = kUsuario;
        s.password = senha;
        s.pkiDir = pasta.filePath(QStringLiteral("pki"));
        return s;
    }

    QTemporaryDir pasta;
    QString problema;
};

#define PREPARA_PLANTA(planta, sim, ...)                                                                   \
    do {                                                                                                   \
        if (!QFileInfo::exists(pastaSimulador() + QStringLiteral("/node_modules/node-opcua")))             \
            GTEST_SKIP() << "node-opcua is not installed in tools/opcua-sim (./run test runs npm ci there)"; \
        ASSERT_TRUE(planta.prepara(sim, __VA_ARGS__)) << planta.problema.toStdString();                    \
    } while (0)

// The station's tests of boxes run under each policy: "None" against the open simulator (the
// settings of every other test), the secure ones against a PLC set up secure by default.
class OpcLinkUnderEachPolicy : public ::testing::TestWithParam<const char *> {
protected:
    QString politica() const { return QString::fromLatin1(GetParam()); }
    bool aberta() const { return politica() == QLatin1String("None"); }

    SimuladorAsuan sim;
    PlantaSegura planta;
    std::unique_ptr<ConfiguracaoOPC> configuracao;
};

#define INICIA_NA_POLITICA(...)                                                               \
    do {                                                                                      \
        if (aberta()) {                                                                       \
            INICIA_SIMULADOR(sim, __VA_ARGS__);                                               \
        } else {                                                                              \
            PREPARA_PLANTA(planta, sim, __VA_ARGS__);                                         \
            configuracao = std::make_unique<ConfiguracaoOPC>(planta.configuracao(politica())); \
        }                                                                                     \
    } while (0)

std::string nomeDaPolitica(const ::testing::TestParamInfo<const char *> &p) { return p.param; }

class Ambiente : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Short library time-outs so the silent-server cases end quickly; short pauses after failed
        // passes so per-pass errors show without waiting seconds.
        qputenv("WTCLIENT_TIMEOUT_MS", "1000");
        opcasuan::intervalos().aposErroMs = 100;
        // The open simulator speaks security None only; a test of the secured ones sets its own. No
        // test touches the package's PKI folder.
        static QTemporaryDir pki;
        OpcSettings s;
        s.securityPolicy = QStringLiteral("None");
        s.pkiDir = pki.path();
        setOpcSettings(s);
    }
};
const auto *const g_ambiente = ::testing::AddGlobalTestEnvironment(new Ambiente);

const QString kLeitura1 = caixa(QStringLiteral("1003"), QStringLiteral("3000000001"), QStringLiteral("05"), QStringLiteral("10000"));
const QString kDesconhecida = caixa(QStringLiteral("1003"), QStringLiteral("1999999999"), QStringLiteral("05"), QStringLiteral("10000"));

} // namespace

// The whole handshake for four boxes: "12" (a reading of character codes 49, 50, ... that the cycle
// rejects), a box of an unknown pre-label, a good box, and the good box again with its data
// unchanged, which is not taken.
TEST_P(OpcLinkUnderEachPolicy, TheControllersBoxesComeThroughTheHandshake)
{
    INICIA_NA_POLITICA({QStringLiteral("12"), kDesconhecida, kLeitura1, kLeitura1});
    EstacaoTeste e(preparoLinha3(sim.url()), 3);
    REQUIRE_DB(e.tdb);
    cria(e);
    EXPECT_EQ(e.thread->vERRO, QString());
    EXPECT_FALSE(e.estacao->vErroThread.load());
    EXPECT_EQ(asuan(e).mynumselecteditems, 34);
    inicia(e);

    ASSERT_TRUE(e.estacao->aguardaLog(QStringLiteral("Producao Automatizada Gerado"), 1, 60000)) << sim.saida().toStdString();
    ASSERT_TRUE(sim.aguarda(QStringLiteral("loaded"), 4)) << sim.saida().toStdString();
    // The repeated box is read twice and given back empty both times.
    ASSERT_TRUE(e.estacao->aguardaLog(QStringLiteral("Valor Retorno Balanca: "), 2, 30000));
    e.para();

    // "12" and then blanks: the blanks are padding, so the pre-label is missing; the record keeps the
    // reading.
    EXPECT_EQ(e.scalar(QStringLiteral("select mensagem_erro from korva_pcp.producao_automatica where string_plc = '12'")),
              erros::ERROR_0001);
    // The unknown pre-label: rejected, its reading kept.
    EXPECT_EQ(e.scalar(QStringLiteral("select mensagem_erro from korva_pcp.producao_automatica where rtrim(string_plc) = %1")
                           .arg(literal(kDesconhecida))),
              erros::ERROR_0004);
    // The good box: one box entry, one record, the reading as the data items held it.
    EXPECT_EQ(e.scalar(QStringLiteral("select count(*) from korva_pcp.producao_automatica where id_pre_etiqueta = 3000000001")),
              QStringLiteral("1"));
    EXPECT_EQ(e.registro(QStringLiteral("mensagem_erro"), QStringLiteral("id_pre_etiqueta = 3000000001")),
              QStringLiteral("Gerado Lote Entrada"));
    EXPECT_EQ(e.registro(QStringLiteral("rtrim(string_plc)"), QStringLiteral("id_pre_etiqueta = 3000000001")), kLeitura1);
    EXPECT_EQ(e.scalar(QStringLiteral("select count(*) from korva_pcp.lote_entrada le join korva_pcp.producao_automatica pa "
                                      "on pa.id_lote_entrada = le.id_lote_entrada where pa.id_pre_etiqueta = 3000000001")),
              QStringLiteral("1"));
    const QStringList log = e.estacao->log();
    EXPECT_EQ(log.filter(QStringLiteral("Valor Retorno GetValue(PLC) valido: ")).size(), 3);
    EXPECT_TRUE(log.contains(QStringLiteral("\"GetValue myitemdata0\" : valor retornado 49")));
    EXPECT_TRUE(log.contains(QStringLiteral("\"GetValue myitemdata1\" : valor retornado 50")));
    EXPECT_TRUE(log.contains(QStringLiteral("DSR: ns=2;s=Asuan.Ready = 1")));
    EXPECT_TRUE(log.contains(QStringLiteral("DSR: ns=2;s=Asuan.Ready = 0")));
    EXPECT_TRUE(log.contains(QStringLiteral("DTR: ns=2;s=Asuan.Data = 0")));

    // The controller's view: ready, then for each box taken ready and data-ready back to 0, then
    // ready again, which loads the next box.
    const QString s = sim.saida();
    QStringList passos;
    for (int caixa = 1; caixa <= 4; ++caixa) {
        if (caixa > 1)
            passos << QStringLiteral("station wrote Ready = 0") << QStringLiteral("station wrote DataReady = 0");
        passos << QStringLiteral("station wrote Ready = 1") << QStringLiteral("box %1 loaded").arg(caixa);
    }
    qsizetype pos = 0;
    for (const QString &p : passos) {
        const qsizetype i = s.indexOf(p, pos);
        ASSERT_GE(i, 0) << "missing in order: " << p.toStdString() << "\n" << s.toStdString();
        pos = i + p.size();
    }
    EXPECT_EQ(s.mid(pos).count(QStringLiteral("station wrote")), 0) << s.toStdString();
    // One session, under the policy the station was set to.
    EXPECT_EQ(s.count(QStringLiteral("session activated")), 1) << s.toStdString();
    if (!aberta()) {
        EXPECT_TRUE(s.contains(QStringLiteral("session activated: user %1, %2 SignAndEncrypt").arg(kUsuario, politica())))
            << s.toStdString();
    }
}

// No library beside the executable: ERROR_9994 recorded, the connection and the item additions fail
// in their turn, and the started thread keeps running, trying to connect again: the outage is
// recorded once, however many attempts fail.
TEST(OpcLink, WithoutTheLibraryError9994IsRecordedOnceAndTheThreadGoesOn)
{
    LocalBiblioteca semArquivo(QDir::tempPath() + QStringLiteral("/nao-existe/libwtclient.so"));
    Mensagens mensagens;
    EstacaoTeste e(preparoLinha3(QStringLiteral("opc.tcp://127.0.0.1:1")), 3);
    REQUIRE_DB(e.tdb);
    cria(e);
    EXPECT_TRUE(e.estacao->vErroThread.load());
    EXPECT_EQ(contaRegistros(e.tdb, erros::ERROR_9994), 1);
    EXPECT_EQ(e.scalar(QStringLiteral("select id_linha_producao from korva_pcp.producao_automatica where mensagem_erro = %1 "
                                      "and id_producao_automatica > 100").arg(literal(erros::ERROR_9994))),
              QStringLiteral("3"));
    EXPECT_EQ(contaRegistros(e.tdb, erros::ERROR_9996), 34); // each addition records its failure
    EXPECT_EQ(contaRegistros(e.tdb, erros::ERROR_9993), 0);
    EXPECT_TRUE(mensagens.lista.isEmpty()); // the connection never reached the library: no box

    inicia(e);
    ASSERT_TRUE(QTest::qWaitFor([&] { return contaRegistros(e.tdb, erros::ERROR_9995) == 1; }, 30000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return e.estacao->progresso().contains(QLatin1String("perdida")); }, 30000))
        << e.estacao->progresso().toStdString();
    QTest::qWait(2500); // attempts go on meanwhile
    EXPECT_TRUE(e.thread->isRunning());
    EXPECT_EQ(contaRegistros(e.tdb, erros::ERROR_9995), 1);
    EXPECT_EQ(contaRegistros(e.tdb, erros::ERROR_9996), 34);
    e.para();
    EXPECT_TRUE(e.thread->isFinished());
}

// A server nobody answers at: one warning with the ERROR_9995 text, the error flag set, and the items
// still added (against the failed connection, without errors of their own).
TEST(OpcLink, AnUnreachableServerWarnsOnceAndTheItemsAreStillAdded)
{
    Mensagens mensagens;
    EstacaoTeste e(preparoLinha3(QStringLiteral("opc.tcp://127.0.0.1:%1").arg(portaLivre())), 3);
    REQUIRE_DB(e.tdb);
    cria(e);
    ASSERT_EQ(mensagens.lista.size(), 1);
    EXPECT_EQ(mensagens.lista[0].text, erros::ERROR_9995);
    EXPECT_EQ(mensagens.lista[0].caption, pa::kWarningCaption);
    EXPECT_EQ(mensagens.lista[0].kind, pa::MessageKind::Warning);
    EXPECT_EQ(e.thread->vERRO, erros::ERROR_9995);
    EXPECT_TRUE(e.estacao->vErroThread.load());
    EXPECT_FALSE(e.estacao->vReiniciaThread.load());
    EXPECT_EQ(asuan(e).myconnectionhandle, -1);
    EXPECT_EQ(asuan(e).mynumselecteditems, 34);
    EXPECT_EQ(e.scalar(QStringLiteral("select string_agg(mensagem_erro, ' | ') from korva_pcp.producao_automatica "
                                      "where mensagem_erro like 'ERROR_99%' and id_producao_automatica > 100")),
              QString());
}

// A library that loads but lacks an entry point: the routine that calls it reports it.
TEST(OpcLink, AMissingEntryPointIsReportedByTheRoutineThatCallsIt)
{
    SimuladorAsuan sim;
    INICIA_SIMULADOR(sim, {});
    struct Caso {
        const char *biblioteca;
        QString vERRO;
        int registros9996;
    } casos[] = {
        {"libwtclient_sem_ConnectOPC.so", erros::ERROR_9995, 0}, // connecting fails; adding meets a dead handle
        {"libwtclient_sem_AddOPCItem.so", erros::ERROR_9996, 34},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.biblioteca);
        const QString caminho = pastaBinarios() + u'/' + QLatin1String(c.biblioteca);
        ASSERT_TRUE(QFileInfo::exists(caminho)) << caminho.toStdString();
        LocalBiblioteca local(caminho);
        Mensagens mensagens;
        EstacaoTeste e(preparoLinha3(sim.url()), 3);
        REQUIRE_DB(e.tdb);
        cria(e);
        EXPECT_EQ(e.thread->vERRO, c.vERRO);
        EXPECT_TRUE(e.estacao->vErroThread.load());
        EXPECT_TRUE(mensagens.lista.isEmpty());
        EXPECT_EQ(contaRegistros(e.tdb, erros::ERROR_9994), 0);
        EXPECT_EQ(contaRegistros(e.tdb, erros::ERROR_9996), c.registros9996);
    }
}

// Tag names longer than 100 characters reach the library cut to 100: here the cut name is the
// simulator's ready item, so the station's first write arrives.
TEST(OpcLink, TagNamesAreCutAt100Characters)
{
    const QString prefixo = QStringLiteral("P") + QString(86, u'x'); // "ns=2;s=" + 87 + ".Ready" = 100
    const QString pronto = QStringLiteral("ns=2;s=") + prefixo + QStringLiteral(".Ready");
    ASSERT_EQ(pronto.size(), 100);
    SimuladorAsuan sim;
    INICIA_SIMULADOR(sim, {QStringLiteral("--prefix"), prefixo});
    EstacaoTeste e(preparoLinha3(sim.url(), QStringLiteral("update korva_pcp.parametro_balanca set plc_tag_write_item1 = '%1'"
                                                           " where estacao = 'PRODAUTO-HEADLESS'")
                                                .arg(pronto + QStringLiteral("-sobra-alem-do-limite"))),
                   3);
    REQUIRE_DB(e.tdb);
    cria(e);
    EXPECT_GT(asuan(e).TagWrite.size(), 100);
    inicia(e);
    EXPECT_TRUE(sim.aguarda(QStringLiteral("station wrote Ready = 1"))) << sim.saida().toStdString();
    e.para();
}

// Peers that are no OPC UA server, at connection time: the creation comes back with ERROR_9995, and
// the running station keeps trying, with one record of the outage.
TEST(OpcLink, APeerThatIsNoOpcServerFailsTheConnection)
{
    for (bool lixo : {false, true}) {
        SCOPED_TRACE(lixo ? "garbage" : "silence");
        ServidorEstranho servidor(lixo);
        Mensagens mensagens;
        EstacaoTeste e(preparoLinha3(servidor.url()), 3);
        REQUIRE_DB(e.tdb);
        cria(e);
        EXPECT_EQ(e.thread->vERRO, erros::ERROR_9995);
        EXPECT_EQ(mensagens.lista.size(), 1);
        inicia(e);
        ASSERT_TRUE(QTest::qWaitFor([&] { return contaRegistros(e.tdb, erros::ERROR_9995) == 1; }, 30000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return e.estacao->progresso().contains(QLatin1String("perdida")); }, 30000));
        e.para();
        EXPECT_TRUE(e.thread->isFinished());
    }
}

// The controller falls silent while the station waits for a box: the reads end at the library's
// time-out, the outage is recorded once with ERROR_9996 however many reads fail, stopping returns,
// and the station reads again once it answers.
TEST(OpcLink, ASilentServerDuringTheWaitIsOneOutage)
{
    SimuladorAsuan sim;
    INICIA_SIMULADOR(sim, {});
    EstacaoTeste e(preparoLinha3(sim.url()), 3);
    REQUIRE_DB(e.tdb);
    cria(e);
    inicia(e);
    ASSERT_TRUE(sim.aguarda(QStringLiteral("station wrote Ready = 1")));
    ASSERT_TRUE(e.estacao->aguardaLog(QStringLiteral("Valor DTR = 0"), 2, 30000));
    sim.congela();
    ASSERT_TRUE(QTest::qWaitFor([&] { return contaRegistros(e.tdb, erros::ERROR_9996) == 1; }, 30000));
    // Two more failed reads (each waits out the library's time-out) add nothing.
    const auto falhas = [&] { return e.estacao->log().filter(QStringLiteral("ERRO: leitura do canal 99")).size(); };
    const qsizetype antes = falhas();
    ASSERT_TRUE(QTest::qWaitFor([&] { return falhas() >= antes + 2; }, 30000));
    EXPECT_EQ(contaRegistros(e.tdb, erros::ERROR_9996), 1);
    const int lidas = int(e.estacao->log().count(QStringLiteral("Valor DTR = 0")));
    sim.descongela();
    EXPECT_TRUE(e.estacao->aguardaLog(QStringLiteral("Valor DTR = 0"), lidas + 2, 30000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !e.estacao->log().filter(QStringLiteral("Conexão com o servidor OPC restabelecida")).isEmpty(); }, 30000));
    sim.congela();
    e.para(); // the disconnection meets the silence too, and gives up at its time-out
    EXPECT_TRUE(e.thread->isFinished());
}

// The window on the 'Asuan' line: running without the library, and the 25-minute replacement of the
// reading thread, which disconnects the old one and connects a new one.
TEST(OpcLink, TheWindowRunsWithoutTheLibraryAndReplacesItsThreadPeriodically)
{
    SimuladorAsuan sim;
    INICIA_SIMULADOR(sim, {});
    TestDatabase tdb;
    REQUIRE_DB(tdb);
    testApp();
    tdb.exec(QStringLiteral("update korva_pcp.parametro_balanca set estacao = 'PRODAUTO-TESTE', plc_tag_server = '%1'"
                            " where estacao = 'PRODAUTO-DEMO'")
                 .arg(sim.url()));
    qputenv("ClientName", "PRODAUTO-TESTE");
    PGconn *conexao = tdb.connect();
    auto db = std::make_unique<pa::Database>(QStringLiteral("Data_Base"));
    db->attach(conexao);
    Mensagens mensagens;
    {
        auto w = std::make_unique<TF_ProducaoAutomatizada>();
        w->show();
        ASSERT_TRUE(w->selecionaLinha(3));

        {
            LocalBiblioteca semArquivo(QDir::tempPath() + QStringLiteral("/nao-existe/libwtclient.so"));
            w->btnInicio->click();
        }
        EXPECT_TRUE(w->executando());
        EXPECT_TRUE(w->TimerThread->isActive());
        EXPECT_EQ(w->TimerThread->interval(), 1500000);
        EXPECT_EQ(contaRegistros(tdb, erros::ERROR_9994), 1);
        w->btnInicio->click();
        EXPECT_FALSE(w->executando());
        QDeadlineTimer prazo(30000);
        while (w->ThreadLeitura && !prazo.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        EXPECT_EQ(w->ThreadLeitura, nullptr);

        // With the library: connected, then replaced by the timer.
        w->btnInicio->click();
        ASSERT_TRUE(sim.aguarda(QStringLiteral("station wrote Ready = 1"))) << sim.saida().toStdString();
        ASSERT_NE(w->ThreadLeitura, nullptr);
        w->TimerThreadTimer();
        // The new thread starts once the old one has ended: the two never run at once.
        prazo = QDeadlineTimer(30000);
        while (!w->executando() && !prazo.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        EXPECT_TRUE(w->executando());
        EXPECT_TRUE(w->TimerThread->isActive());
        EXPECT_NE(w->ThreadLeitura, nullptr);
        EXPECT_EQ(w->threadsVivas(), 1);
        // The old thread wrote ready = 0 on its way out; the new one is ready again.
        EXPECT_TRUE(sim.aguarda(QStringLiteral("station wrote Ready = 0"))) << sim.saida().toStdString();
        EXPECT_TRUE(sim.aguarda(QStringLiteral("station wrote Ready = 1"), 2)) << sim.saida().toStdString();
        EXPECT_TRUE(mensagens.lista.isEmpty());

        w->btnInicio->click();
        w->close();
        prazo = QDeadlineTimer(30000);
        while (!w->liberavel() && !prazo.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        EXPECT_TRUE(w->liberavel());
    }
    db->detach();
    db.reset();
    PQfinish(conexao);
}

// The conveyor's OPC server stops and starts again (same port) while the station waits: the station
// shows the loss, connects again as soon as the server answers, adds its items again, and takes the
// box that waited on the conveyor meanwhile, once. The outage is one station record.
TEST_P(OpcLinkUnderEachPolicy, ARestartedServerIsTakenUpAgain)
{
    INICIA_NA_POLITICA({kLeitura1});
    EstacaoTeste e(preparoLinha3(sim.url()), 3);
    REQUIRE_DB(e.tdb);
    cria(e);
    inicia(e);
    ASSERT_TRUE(e.estacao->aguardaLog(QStringLiteral("Producao Automatizada Gerado"), 1, 60000)) << sim.saida().toStdString();
    ASSERT_TRUE(sim.aguarda(QStringLiteral("station wrote Ready = 1"), 2)); // ready for the next box

    sim.para();
    ASSERT_TRUE(QTest::qWaitFor([&] { return e.estacao->progresso().contains(QLatin1String("perdida")); }, 30000))
        << e.estacao->progresso().toStdString();
    EXPECT_TRUE(e.estacao->log().filter(QStringLiteral("ERRO: conexão com o servidor OPC perdida")).size() == 1);

    // The PLC kept its box while its server restarted.
    const QString kLeitura2 = caixa(QStringLiteral("1003"), QStringLiteral("3000000002"), QStringLiteral("05"), QStringLiteral("10000"));
    ASSERT_TRUE(sim.reinicia({QStringLiteral("--loaded"), kLeitura2})) << sim.saida().toStdString();
    ASSERT_TRUE(e.estacao->aguardaLog(QStringLiteral("Producao Automatizada Gerado"), 2, 60000)) << sim.saida().toStdString();
    EXPECT_EQ(e.estacao->log().filter(QStringLiteral("Conexão com o servidor OPC restabelecida")).size(), 1);
    // The box is done and the station ready again: the controller has nothing more to give.
    ASSERT_TRUE(sim.aguarda(QStringLiteral("no more boxes"), 2)) << sim.saida().toStdString();
    e.para();

    EXPECT_EQ(e.scalar(QStringLiteral("select count(*) from korva_pcp.producao_automatica where id_pre_etiqueta = 3000000002")),
              QStringLiteral("1"));
    EXPECT_EQ(e.registro(QStringLiteral("mensagem_erro"), QStringLiteral("id_pre_etiqueta = 3000000002")),
              QStringLiteral("Gerado Lote Entrada"));
    EXPECT_EQ(e.scalar(QStringLiteral("select string_agg(mensagem_erro, ' | ') from korva_pcp.producao_automatica "
                                      "where mensagem_erro like 'ERROR_99%' and id_producao_automatica > 100")),
              erros::ERROR_9996 + QStringLiteral(": Conexão com o servidor OPC perdida"));
    EXPECT_TRUE(e.registro(QStringLiteral("string_plc"), QStringLiteral("mensagem_erro like 'ERROR_9996%'"))
                    .startsWith(QStringLiteral("Conexão com o servidor OPC perdida: ")));
}

// A PLC whose certificate the station does not trust gets no session: the creation reports why in
// the log and the status box, the certificate waits in rejected/certs, and the running station opens
// none either, however often it tries (the outage is one record). Once the administrator trusts the
// certificate, the running station connects by itself and takes the box that waited.
TEST(OpcLink, AnUntrustedServerGetsNoSessionUntilItIsTrusted)
{
    SimuladorAsuan sim;
    PlantaSegura planta;
    PREPARA_PLANTA(planta, sim, {kLeitura1}, false);
    ConfiguracaoOPC configuracao(planta.configuracao(QStringLiteral("Basic256Sha256")));
    Mensagens mensagens;
    EstacaoTeste e(preparoLinha3(sim.url()), 3);
    REQUIRE_DB(e.tdb);
    cria(e);
    EXPECT_EQ(e.thread->vERRO, erros::ERROR_9995);
    ASSERT_EQ(mensagens.lista.size(), 1);
    EXPECT_EQ(mensagens.lista[0].text, erros::ERROR_9995);
    const QString motivo = QStringLiteral("Certificado do servidor OPC não confiável");
    EXPECT_TRUE(e.estacao->progresso().startsWith(motivo)) << e.estacao->progresso().toStdString();
    EXPECT_EQ(e.estacao->log().filter(QStringLiteral("ERRO: ") + motivo).size(), 1) << e.estacao->log().join(u'\n').toStdString();
    const QStringList rejeitados =
        QDir(planta.configuracao(QString()).pkiDir + QStringLiteral("/rejected/certs")).entryList(QDir::Files);
    ASSERT_EQ(rejeitados.size(), 1);
    EXPECT_TRUE(e.estacao->log().join(u'\n').contains(rejeitados[0])) << "the log does not name the file to trust";

    inicia(e);
    ASSERT_TRUE(QTest::qWaitFor([&] { return contaRegistros(e.tdb, erros::ERROR_9995) == 1; }, 30000));
    QTest::qWait(2500); // attempts go on meanwhile
    EXPECT_FALSE(sim.saida().contains(QStringLiteral("session activated"))) << sim.saida().toStdString();
    EXPECT_FALSE(sim.saida().contains(QStringLiteral("loaded"))) << sim.saida().toStdString();
    EXPECT_EQ(e.estacao->log().filter(QStringLiteral("ERRO: ") + motivo).size(), 1) << "told once, not once per attempt";

    const QString pki = planta.configuracao(QString()).pkiDir;
    ASSERT_EQ(prodautoOpc(pki, {QStringLiteral("trust"), rejeitados[0]}).codigo, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return e.scalar(QStringLiteral("select count(*) from korva_pcp.producao_automatica where id_pre_etiqueta = 3000000001 "
                                       "and mensagem_erro = 'Gerado Lote Entrada'")) == QLatin1String("1");
    }, 30000)) << sim.saida().toStdString();
    e.para();
    EXPECT_EQ(contaRegistros(e.tdb, erros::ERROR_9995), 1);
}

// A station started before its PLC: the first connection fails, and the running station connects
// as soon as the server is there, adds its items and takes the box waiting on the conveyor, once; the
// handshake goes on for the next box. The outage is one record, however many attempts it took.
TEST(OpcLink, AServerAbsentAtStartIsConnectedWhenItComes)
{
    if (!QFileInfo::exists(pastaSimulador() + QStringLiteral("/node_modules/node-opcua")))
        GTEST_SKIP() << "node-opcua is not installed in tools/opcua-sim (./run test runs npm ci there)";
    const quint16 porta = portaLivre();
    const QString url = QStringLiteral("opc.tcp://localhost:%1").arg(porta);
    Mensagens mensagens;
    EstacaoTeste e(preparoLinha3(url), 3);
    REQUIRE_DB(e.tdb);
    cria(e);
    EXPECT_EQ(e.thread->vERRO, erros::ERROR_9995);
    inicia(e);
    ASSERT_TRUE(QTest::qWaitFor([&] { return contaRegistros(e.tdb, erros::ERROR_9995) == 1; }, 30000));
    QTest::qWait(3000); // the conveyor comes later

    const QString kLeitura2 = caixa(QStringLiteral("1003"), QStringLiteral("3000000003"), QStringLiteral("05"), QStringLiteral("10000"));
    SimuladorAsuan sim;
    ASSERT_TRUE(sim.iniciaNaPorta(porta, {kLeitura1, kLeitura2})) << sim.saida().toStdString();
    auto gravada = [&](const char *pre) {
        return e.scalar(QStringLiteral("select count(*) from korva_pcp.producao_automatica where id_pre_etiqueta = %1 "
                                       "and mensagem_erro = 'Gerado Lote Entrada'").arg(QLatin1String(pre)));
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return gravada("3000000001") == QLatin1String("1"); }, 30000)) << sim.saida().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gravada("3000000003") == QLatin1String("1"); }, 30000)) << sim.saida().toStdString();
    e.para();
    EXPECT_EQ(contaRegistros(e.tdb, erros::ERROR_9995), 1);
    EXPECT_EQ(gravada("3000000001"), QStringLiteral("1"));
    EXPECT_EQ(e.estacao->log().filter(QStringLiteral("Conexão com o servidor OPC restabelecida")).size(), 1);
}

// A wrong password: the reason says the login was refused (and never shows the password), and no box
// is taken.
TEST(OpcLink, AWrongPasswordTellsTheReasonAndTakesNoBox)
{
    SimuladorAsuan sim;
    PlantaSegura planta;
    PREPARA_PLANTA(planta, sim, {kLeitura1});
    const QString errada = QStringLiteral("senha-errada-9");
    ConfiguracaoOPC configuracao(planta.configuracao(QStringLiteral("Aes128_Sha256_RsaOaep"), errada));
    Mensagens mensagens;
    EstacaoTeste e(preparoLinha3(sim.url()), 3);
    REQUIRE_DB(e.tdb);
    cria(e);
    EXPECT_EQ(e.thread->vERRO, erros::ERROR_9995);
    EXPECT_TRUE(e.estacao->progresso().startsWith(QStringLiteral("Login recusado pelo servidor OPC")))
        << e.estacao->progresso().toStdString();
    const QString log = e.estacao->log().join(u'\n');
    EXPECT_TRUE(log.contains(QStringLiteral("ERRO: Login recusado pelo servidor OPC: the server refused the login of user 'operador'")))
        << log.toStdString();
    EXPECT_FALSE(log.contains(errada)) << log.toStdString();

    inicia(e);
    ASSERT_TRUE(QTest::qWaitFor([&] { return contaRegistros(e.tdb, erros::ERROR_9995) == 1; }, 30000));
    QTest::qWait(2500); // attempts go on meanwhile
    e.para();
    EXPECT_FALSE(sim.saida().contains(QStringLiteral("loaded"))) << sim.saida().toStdString();
    EXPECT_FALSE(e.estacao->log().join(u'\n').contains(errada));
    EXPECT_EQ(e.scalar(QStringLiteral("select count(*) from korva_pcp.producao_automatica where id_pre_etiqueta is not null "
                                      "and id_producao_automatica > 100")),
              QStringLiteral("0"));
}

namespace {

// Whether a stream holds the characters of a text as the data items carry them, one Int16 value each
// (variant type 4, the code's two bytes), in order.
bool temCaracteresEmOrdem(const std::string &fluxo, const QString &texto)
{
    size_t pos = 0;
    for (const QChar c : texto) {
        const std::string valor = {'\x04', char(c.unicode() & 0xFF), char(c.unicode() >> 8)};
        pos = fluxo.find(valor, pos);
        if (pos == std::string::npos)
            return false;
        pos += valor.size();
    }
    return true;
}

} // namespace

// Someone on the plant's network relays the station's connection and keeps what passes. Open, the
// box's pre-label can be read off the stream; signed and encrypted, neither it nor the password can.
TEST(OpcLink, ARelayOnTheNetworkReadsNeitherPasswordNorBoxOfASecuredChannel)
{
    for (const char *p : {"None", "Basic256Sha256"}) {
        const QString politica = QString::fromLatin1(p);
        SCOPED_TRACE(p);
        SimuladorAsuan sim;
        PlantaSegura planta;
        std::unique_ptr<ConfiguracaoOPC> configuracao;
        if (politica == QLatin1String("None")) {
            INICIA_SIMULADOR(sim, {kLeitura1});
        } else {
            PREPARA_PLANTA(planta, sim, {kLeitura1});
            configuracao = std::make_unique<ConfiguracaoOPC>(planta.configuracao(politica));
        }
        ReleOpcUa rele(sim.porta());
        EstacaoTeste e(preparoLinha3(QStringLiteral("opc.tcp://localhost:%1").arg(rele.porta())), 3);
        REQUIRE_DB(e.tdb);
        cria(e);
        inicia(e);
        ASSERT_TRUE(e.estacao->aguardaLog(QStringLiteral("Producao Automatizada Gerado"), 1, 60000)) << sim.saida().toStdString();
        e.para();

        const std::string doServidor = rele.doServidor();
        const std::string doCliente = rele.doCliente();
        EXPECT_EQ(temCaracteresEmOrdem(doServidor, QStringLiteral("3000000001")), politica == QLatin1String("None"));
        EXPECT_EQ(doCliente.find(kSenha.toStdString()), std::string::npos);
        EXPECT_EQ(doServidor.find(kSenha.toStdString()), std::string::npos);
    }
}

// The [opc] section as an administrator writes it: comments after a value, a password in quotes
// because of its comma, keys left out; and a file that is there but cannot be read is a problem, not
// the defaults.
TEST(OpcLink, TheOpcSectionIsReadAsAnAdministratorWritesIt)
{
    QTemporaryDir dir;
    const QString arquivo = dir.filePath(QStringLiteral("prodauto.conf"));
    const struct {
        const char *conteudo;
        const char *politica, *modo, *usuario, *senha, *pki;
    } casos[] = {
        {"", "", "", "", "", "/var/lib/prodauto/pki"},
        {"[opc]\nsecurity_policy = Basic256Sha256   ; Aes128_Sha256_RsaOaep, or None\n"
         "security_mode = SignAndEncrypt     ; Sign, or None\nuser_name = linha3\npassword = \"a,b;c\"\n"
         "pki_dir = /srv/pki\n",
         "Basic256Sha256", "SignAndEncrypt", "linha3", "a,b;c", "/srv/pki"},
        {"[opc]\nsecurity_policy = None\npki_dir =\n", "None", "", "", "", "/var/lib/prodauto/pki"},
        {"[database]\nuser_name = prodauto\npassword = x\n", "", "", "", "", "/var/lib/prodauto/pki"},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(c.conteudo);
        QFile f(arquivo);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.conteudo);
        f.close();
        const OpcSettings o = OpcSettings::loadFile(arquivo);
        EXPECT_EQ(o.securityPolicy, QLatin1String(c.politica));
        EXPECT_EQ(o.securityMode, QLatin1String(c.modo));
        EXPECT_EQ(o.userName, QLatin1String(c.usuario));
        EXPECT_EQ(o.password, QLatin1String(c.senha));
        EXPECT_EQ(o.pkiDir, QLatin1String(c.pki));
        EXPECT_EQ(o.problem, QString());
    }
    if (::geteuid() != 0) { // root reads any file
        QFile::setPermissions(arquivo, QFileDevice::WriteOwner);
        EXPECT_TRUE(OpcSettings::loadFile(arquivo).problem.contains(arquivo));
    }
}

// A library without WTSetSecurity (as those of before the secured channel, which spoke None only):
// with settings that ask for security the station does not connect through it, and says why.
TEST(OpcLink, ALibraryWithoutSecurityDoesNotConnectWhenSecurityIsAsked)
{
    SimuladorAsuan sim;
    INICIA_SIMULADOR(sim, {});
    LocalBiblioteca antiga(pastaBinarios() + QStringLiteral("/libwtclient_sem_WTSetSecurity.so"));
    OpcSettings s = opcSettings();
    s.securityPolicy = QStringLiteral("Basic256Sha256");
    ConfiguracaoOPC configuracao(s);
    Mensagens mensagens;
    EstacaoTeste e(preparoLinha3(sim.url()), 3);
    REQUIRE_DB(e.tdb);
    cria(e);
    EXPECT_EQ(e.thread->vERRO, erros::ERROR_9995);
    EXPECT_EQ(asuan(e).myconnectionhandle, -1);
    EXPECT_TRUE(e.estacao->progresso().startsWith(QStringLiteral("Configuração de segurança OPC inválida")));
    EXPECT_EQ(e.estacao->log().filter(QStringLiteral("não recebe configurações de segurança")).size(), 1)
        << e.estacao->log().join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(SecurityPolicies, OpcLinkUnderEachPolicy,
                         ::testing::Values("None", "Basic256Sha256", "Aes128_Sha256_RsaOaep"), nomeDaPolitica);
