// The reader-and-scale line end to end: the real reading thread on a headless station for the demo
// workstation, its code reader and serial scale on pseudo-terminals (or a network scale on loopback),
// every box recorded in the real database.

#include "support/app.h"
#include "support/ciclo.h"
#include "support/pseudo_terminal.h"
#include "support/simulador.h"
#include "support/tmpdir_teste.h"

#include "dialogs/excecao.h"
#include "peripherals/perifericos_estacao.h"
#include "platform/abort.h"
#include "platform/messages.h"
#include "production/erros.h"
#include "production/aquisicao_leitor_balanca.h"

#include <QDeadlineTimer>
#include <QSerialPort>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <ostream>

// Failures show the texts, not their code units.
void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

const QString kEstacao = QStringLiteral("PRODAUTO-DEMO");
const QString kInicioGetValue = QStringLiteral("Inicio GetValue");

// The reader's 25 characters: product, pre-label, temperature mark, line type, unused, pieces, '%'.
QString leitura(const QString &preEtiqueta, const QString &produto = QStringLiteral("000001001"))
{
    return produto + preEtiqueta + QStringLiteral("R1012%");
}

class LinhaSerial : public ::testing::Test {
protected:
    PseudoTerminal leitor, balanca;
    TmpDirTeste tmp;
    QStringList mensagens;
    pa::MessageHandler handlerAnterior;
    std::unique_ptr<EstacaoTeste> e;
    // The scale streams its latest message, as the demo's does, while `pacote` is not empty.
    QTimer fluxo;
    QByteArray pacote;
    int caixas = 0;
    // How the reader frames its texts (the demo workstation's STX and ETX).
    QByteArray inicioLeitor = "\x02", fimLeitor = "\x03";
    // A short weighing window keeps the tests quick; the rest is the demo workstation as it is.
    const QString kPreparo = QStringLiteral(
        "update korva_pcp.parametro_balanca set porta_leitor = '%1' where estacao = 'PRODAUTO-DEMO';"
        "update korva_pcp.parametro_balanca_item set porta = '%2' where id_parametro_balanca_item = 1;"
        "update korva_pcp.linha_producao set timeout_pesagem = 400 where id_linha_producao = 4");

    void SetUp() override
    {
        testApp();
        ASSERT_TRUE(leitor.ok() && balanca.ok());
        handlerAnterior = pa::setMessageHandler([this](const pa::OperatorMessage &m) {
            mensagens << m.text;
            return true;
        });
        e = std::make_unique<EstacaoTeste>(kPreparo.arg(leitor.path(), balanca.path()), 4);
        fluxo.setInterval(40);
        QObject::connect(&fluxo, &QTimer::timeout, [this] {
            if (!pacote.isEmpty())
                balanca.send(pacote);
        });
        fluxo.start();
    }
    void TearDown() override
    {
        fluxo.stop();
        e.reset();
        if (handlerAnterior)
            pa::setMessageHandler(handlerAnterior);
    }

    void inicia(const QString &estacao = kEstacao)
    {
        e->estacao = std::make_unique<EstacaoHeadless>(4, estacao);
        e->thread = new TThreadLeitura(*e->estacao, semImpressora());
        e->thread->FreeOnTerminate = false;
        e->thread->ZeraVariaveisThread();
        e->thread->iniciaParametros(0, 0);
        e->thread->Start();
    }
    void pesoKg(const char *corpo) { pacote = QByteArray("\x02") + corpo + "\x03"; }

    // One box: once the thread waits for the reader, the reader sends `texto`; returns when the box
    // has been processed (the station refreshed its grid), serving the devices meanwhile. With
    // `balancaUmaVez`, the scale sends that one message once the weighing has begun, as a scale that
    // answers each weighing once (the stream stays quiet).
    bool caixa(const QString &texto, const QByteArray &balancaUmaVez = {})
    {
        ++caixas;
        if (!e->estacao->aguardaLog(kInicioGetValue, caixas, 20000))
            return false;
        leitor.send(inicioLeitor + texto.toLatin1() + fimLeitor);
        if (!balancaUmaVez.isEmpty()) {
            if (!QTest::qWaitFor([&] { return e->estacao->progresso() == QLatin1String("Lendo Peso..."); }, 20000))
                return false;
            balanca.send(balancaUmaVez);
        }
        return QTest::qWaitFor([&] { return e->estacao->atualizacoes() >= caixas; }, 20000);
    }
    // A fresh station database with `preparo` applied over the fixture's.
    void reinicia(const QString &preparo)
    {
        e = std::make_unique<EstacaoTeste>(kPreparo.arg(leitor.path(), balanca.path()) + u';' + preparo, 4);
        caixas = 0;
    }
    QString ultimo(const char *coluna) const
    {
        return e->registro(QLatin1String(coluna), QStringLiteral("id_producao_automatica = (select max(id_producao_automatica) "
                                                                 "from korva_pcp.producao_automatica)"));
    }
};

} // namespace

TEST_F(LinhaSerial, ReaderAndSerialScaleGiveTheReadingAndTheBox)
{
    REQUIRE_DB(e->tdb);
    pesoKg("E0012345");
    inicia();
    EXPECT_TRUE(mensagens.isEmpty()) << mensagens.join(u'|').toStdString();
    PerifericosEstacao *p = perifericosDe(*e->thread);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->ComPortLeitor->isOpen());
    ASSERT_TRUE(p->ComPortBalanca->isOpen());
    EXPECT_TRUE(e->thread->parametrizado);

    // 12.345 kg: the reading carries it in grams (and the box is then too light for product 1001).
    ASSERT_TRUE(caixa(leitura(QStringLiteral("4000000001"))));
    EXPECT_EQ(ultimo("string_plc"), leitura(QStringLiteral("4000000001")) + QStringLiteral("12345g"));
    EXPECT_EQ(ultimo("mensagem_erro"), erros::ERROR_0008);
    EXPECT_FALSE(e->thread->pesagemAtiva.load());

    // 20.450 kg gross, 12 pieces: accepted and recorded with its net weight (tare 0.800 + 12 x 0.010).
    pesoKg("E0020450");
    ASSERT_TRUE(caixa(leitura(QStringLiteral("4000000003"))));
    EXPECT_EQ(ultimo("mensagem_erro"), QStringLiteral("Gerado Lote Entrada"));
    EXPECT_EQ(ultimo("string_plc"), leitura(QStringLiteral("4000000003")) + QStringLiteral("20450g"));
    EXPECT_EQ(ultimo("id_linha_producao"), QStringLiteral("4"));
    const QString lote = ultimo("id_lote_entrada");
    ASSERT_FALSE(lote.isEmpty());
    EXPECT_EQ(e->scalar(QStringLiteral("select peso from korva_pcp.lote_entrada where id_lote_entrada = %1").arg(lote)),
              QStringLiteral("19.53"));
    EXPECT_EQ(e->scalar(QStringLiteral("select nome_terminal from korva_pcp.lote_entrada where id_lote_entrada = %1").arg(lote)),
              kEstacao);

    // Stopping closes both ports; the devices go with the thread object.
    e->para();
    EXPECT_FALSE(p->ComPortLeitor->isOpen());
    EXPECT_FALSE(p->ComPortBalanca->isOpen());
    QPointer<PerifericosEstacao> guarda(p);
    delete e->thread;
    e->thread = nullptr;
    EXPECT_TRUE(guarda.isNull());
}

// A box cut off by a lost connection while its pre-label is looked up is recorded once the server is
// back, with the reader's text and the pre-label it names, so the box can be found and fed again; a
// rejected box whose record is cut off keeps its code.
TEST_F(LinhaSerial, ABoxCutOffWhileItsPreLabelIsLookedUpIsRecordedWithIt)
{
    REQUIRE_DB(e->tdb);
    pesoKg("E0020450");
    inicia();
    ASSERT_TRUE(e->estacao->aguardaLog(kInicioGetValue, 1, 20000));
    // The station's connection is cut from another session: the station learns of it with the lookup.
    e->tdb.exec(QStringLiteral("select pg_terminate_backend(%1)").arg(PQbackendPID(e->db->handle())));
    ASSERT_TRUE(caixa(leitura(QStringLiteral("4000000003"))));
    EXPECT_EQ(ultimo("mensagem_erro"), erros::ERROR_9999);
    EXPECT_EQ(ultimo("string_plc"), leitura(QStringLiteral("4000000003")));
    EXPECT_EQ(ultimo("id_pre_etiqueta"), QStringLiteral("4000000003"));
    EXPECT_TRUE(ultimo("id_lote_entrada").isEmpty());

    // A box rejected before any lookup, whose record meets the cut connection: recorded with its own code.
    ASSERT_TRUE(e->estacao->aguardaLog(kInicioGetValue, 2, 20000));
    e->tdb.exec(QStringLiteral("select pg_terminate_backend(%1)").arg(PQbackendPID(e->db->handle())));
    const QString curto = QStringLiteral("000001001400000000R1012%");
    ASSERT_TRUE(caixa(curto));
    EXPECT_EQ(ultimo("mensagem_erro"), erros::ERROR_0019 + QStringLiteral(": ") + curto);
}

// The checks of the reading itself, before any weighing; each box leaves its station record.
TEST_F(LinhaSerial, ReaderTextChecks)
{
    REQUIRE_DB(e->tdb);
    pesoKg("E0020450");
    const QString caixasAntes = e->scalar(QStringLiteral("select count(*) from korva_pcp.lote_entrada"));
    inicia();
    const QString zeros = QString(29, u'0') + u'g';
    struct Caso {
        QString texto, erro, stringPlc;
    };
    const QString longo = QStringLiteral("0000123450000067890R1005%X");
    const QString curto = QStringLiteral("000001001400000000R1012%");
    const Caso casos[] = {
        {longo, erros::ERROR_0019 + QStringLiteral(": ") + longo, zeros},
        {curto, erros::ERROR_0019 + QStringLiteral(": ") + curto, zeros},
        // blanks and control characters around the packet are not part of the text
        {QStringLiteral("  ") + leitura(QStringLiteral("0000000000")) + QStringLiteral("\r\n"), erros::ERROR_0001,
         leitura(QStringLiteral("0000000000"))},
        {leitura(QStringLiteral("4999999999")), erros::ERROR_0004, leitura(QStringLiteral("4999999999"))},
        // a pre-label of the inactive line 5
        {leitura(QStringLiteral("5000000001")), erros::ERROR_0014, leitura(QStringLiteral("5000000001"))},
    };
    for (const Caso &k : casos) {
        SCOPED_TRACE(k.texto.toStdString());
        ASSERT_TRUE(caixa(k.texto));
        EXPECT_EQ(ultimo("mensagem_erro"), k.erro);
        EXPECT_EQ(ultimo("string_plc"), k.stringPlc);
    }
    EXPECT_EQ(e->scalar(QStringLiteral("select count(*) from korva_pcp.lote_entrada")), caixasAntes) << "no box entry";
}

TEST_F(LinhaSerial, ASilentScaleGivesError0002AndClosesTheWindow)
{
    REQUIRE_DB(e->tdb);
    inicia();
    ASSERT_TRUE(caixa(leitura(QStringLiteral("4000000005"))));
    EXPECT_EQ(ultimo("mensagem_erro"), erros::ERROR_0002);
    EXPECT_EQ(ultimo("string_plc"), leitura(QStringLiteral("4000000005")));
    EXPECT_FALSE(e->thread->pesagemAtiva.load());
    EXPECT_FALSE(perifericosDe(*e->thread)->pesagemAtiva.load());

    // The scale comes back: the next box is weighed again.
    pesoKg("E0020450");
    ASSERT_TRUE(caixa(leitura(QStringLiteral("4000000007"))));
    EXPECT_EQ(ultimo("mensagem_erro"), QStringLiteral("Gerado Lote Entrada"));
}

TEST_F(LinhaSerial, NetworkScaleLine)
{
    REQUIRE_DB(e->tdb);
    QTcpServer servidor;
    ASSERT_TRUE(servidor.listen(QHostAddress::LocalHost));
    e->exec(QStringLiteral("update korva_pcp.parametro_balanca_item set padrao = case id_parametro_balanca_item when 2 then 1 else 0 end;"
                           "update korva_pcp.parametro_balanca_item set ip_porta = %1 where id_parametro_balanca_item = 2")
                .arg(servidor.serverPort()));
    inicia();
    EXPECT_TRUE(mensagens.isEmpty()) << mensagens.join(u'|').toStdString();
    ASSERT_TRUE(servidor.hasPendingConnections() || servidor.waitForNewConnection(5000));
    QTcpSocket *escala = servidor.nextPendingConnection();
    EXPECT_FALSE(perifericosDe(*e->thread)->ComPortBalanca->isOpen());

    // The network scale streams frames split anywhere; the serial scale's pseudo-terminal stays quiet.
    QTimer rede;
    int parte = 0;
    QObject::connect(&rede, &QTimer::timeout, [&] {
        escala->write(parte++ % 2 ? QByteArray("45\x03") : QByteArray("\x02" "E00123"));
        escala->flush();
    });
    rede.start(20);
    ASSERT_TRUE(caixa(leitura(QStringLiteral("4000000001"))));
    rede.stop();
    EXPECT_EQ(ultimo("string_plc"), leitura(QStringLiteral("4000000001")) + QStringLiteral("12345g"));
    EXPECT_EQ(ultimo("mensagem_erro"), erros::ERROR_0008);
}

TEST_F(LinhaSerial, AStationWithoutScalesDoesNotStart)
{
    REQUIRE_DB(e->tdb);
    e->estacao = std::make_unique<EstacaoHeadless>(4, QStringLiteral("OUTRA-ESTACAO"));
    EXPECT_THROW({ TThreadLeitura t(*e->estacao, semImpressora()); }, pa::EAbort);
    EXPECT_EQ(mensagens, QStringList({QStringLiteral("ATENÇÃO! Não existem balanças parametrizadas. Por favor verifique.")}));

    // The start button's guard shows nothing more for it.
    int relatadas = 0;
    const pa::ExceptionHandler anterior = pa::setExceptionHandler([&](QObject *, const QString &) { ++relatadas; });
    try {
        throw pa::EAbort();
    } catch (...) {
        pa::handleCurrentException(nullptr);
    }
    try {
        throw std::runtime_error("falha");
    } catch (...) {
        pa::handleCurrentException(nullptr);
    }
    pa::setExceptionHandler(anterior);
    EXPECT_EQ(relatadas, 1);
}

// Devices that frame their messages on one side only: each box gets its own reader text and its own
// weight, never the previous box's (the reader and the scale each send once per box here).
TEST_F(LinhaSerial, OneSidedFramingGivesEachBoxItsOwnMessages)
{
    REQUIRE_DB(e->tdb);
    const struct {
        const char *nome;
        QByteArray inicioLeitor, fimLeitor;
        int inicioBalanca, fimBalanca;
    } casos[] = {
        {"start only", "\x02", "", 2, 0},
        {"end only", "", "\r\n", 0, 13},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(c.nome);
        reinicia(QStringLiteral("update korva_pcp.parametro_balanca set string_inicio_leitor = %1, string_fim_leitor = %2,"
                                " inicio_string = %3, fim_string = %4")
                     .arg(c.inicioLeitor.isEmpty() ? QStringLiteral("null") : QStringLiteral("E'\\x02'"),
                          c.fimLeitor.isEmpty() ? QStringLiteral("null") : QStringLiteral("E'\\r\\n'"))
                     .arg(c.inicioBalanca)
                     .arg(c.fimBalanca));
        inicioLeitor = c.inicioLeitor;
        fimLeitor = c.fimLeitor;
        const auto mensagem = [&](const char *corpo) {
            return (c.inicioBalanca ? QByteArray(1, char(c.inicioBalanca)) : QByteArray()) + corpo +
                   (c.fimBalanca ? QByteArray(1, char(c.fimBalanca)) : QByteArray());
        };
        inicia();
        ASSERT_TRUE(caixa(leitura(QStringLiteral("4000000001")), mensagem("E0020450")));
        EXPECT_EQ(ultimo("string_plc"), leitura(QStringLiteral("4000000001")) + QStringLiteral("20450g"));
        ASSERT_TRUE(caixa(leitura(QStringLiteral("4000000003")), mensagem("E0012345")));
        EXPECT_EQ(ultimo("string_plc"), leitura(QStringLiteral("4000000003")) + QStringLiteral("12345g"));
        e->para();
    }
}

// A weight still moving is no weight: the box is rejected and nothing is recorded as a box entry.
// A scale whose messages carry no stability indicator is weighed as it always was.
TEST_F(LinhaSerial, AMovingWeightIsNotAWeight)
{
    REQUIRE_DB(e->tdb);
    const struct {
        const char *nome;
        QString parametros;
        const char *mensagem;
        QString erro;
    } casos[] = {
        {"moving", QString(), "O0020450", erros::ERROR_0002},
        {"steady", QString(), "E0020450", QStringLiteral("Gerado Lote Entrada")},
        {"stability by repetition: the last weight",
         QStringLiteral("update korva_pcp.parametro_balanca set utiliza_estabilizacao_balanca = 0, quantidade_verificacao_peso = 0"),
         "O0020450", QStringLiteral("Gerado Lote Entrada")},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(c.nome);
        reinicia(c.parametros);
        const QString caixasAntes = e->scalar(QStringLiteral("select count(*) from korva_pcp.lote_entrada"));
        pesoKg(c.mensagem);
        inicia();
        ASSERT_TRUE(caixa(leitura(QStringLiteral("4000000001"))));
        EXPECT_EQ(ultimo("mensagem_erro"), c.erro);
        if (c.erro == erros::ERROR_0002) {
            EXPECT_EQ(e->scalar(QStringLiteral("select count(*) from korva_pcp.lote_entrada")), caixasAntes);
            EXPECT_TRUE(e->estacao->log().contains(QStringLiteral("Peso instável durante toda a pesagem")));
        }
        e->para();
    }
}

// A network scale that streams its weight every 50 ms, in pieces and with noise between frames, and
// changes weight between boxes: each box is recorded with its own weight.
TEST_F(LinhaSerial, AStreamingNetworkScaleGivesEachBoxItsOwnWeight)
{
    REQUIRE_DB(e->tdb);
    Simulador escala(QStringLiteral("prodauto-sim-netscale"),
                     {QStringLiteral("--porta"), QStringLiteral("0"), QStringLiteral("--intervalo"), QStringLiteral("50"),
                      QStringLiteral("--peso"), QStringLiteral("20.45"), QStringLiteral("--pedacos"), QStringLiteral("3"),
                      QStringLiteral("--ruido"), QStringLiteral("ST,GS\r\n")});
    ASSERT_TRUE(escala.iniciou());
    const QString escutando = escala.aguardaLinha(QStringLiteral("escutando "));
    ASSERT_FALSE(escutando.isEmpty());
    e->exec(QStringLiteral("update korva_pcp.parametro_balanca_item set padrao = 1 - padrao;"
                           "update korva_pcp.parametro_balanca_item set ip_porta = %1 where id_parametro_balanca_item = 2")
                .arg(escutando.mid(10)));
    inicia();
    EXPECT_TRUE(mensagens.isEmpty()) << mensagens.join(u'|').toStdString();

    const struct {
        const char *peso, *preEtiqueta, *gramas;
    } caixasDaLinha[] = {{"20.45", "4000000001", "20450"}, {"12.345", "4000000003", "12345"}, {"21.1", "4000000007", "21100"}};
    for (const auto &c : caixasDaLinha) {
        SCOPED_TRACE(c.preEtiqueta);
        escala.comando(QByteArray("peso ") + c.peso);
        ASSERT_FALSE(escala.aguardaLinha(QStringLiteral("ok peso")).isEmpty());
        ASSERT_TRUE(caixa(leitura(QLatin1String(c.preEtiqueta))));
        EXPECT_EQ(ultimo("string_plc"), leitura(QLatin1String(c.preEtiqueta)) + QLatin1String(c.gramas) + u'g');
    }
}

// A stop while the scale's pause (TempoEspera) runs ends the station at once, not after the pause.
TEST_F(LinhaSerial, StopEndsTheScalePause)
{
    REQUIRE_DB(e->tdb);
    reinicia(QStringLiteral("update korva_pcp.parametro_balanca set sleep = 600000"));
    pesoKg("E0020450");
    inicia();
    ++caixas;
    ASSERT_TRUE(e->estacao->aguardaLog(kInicioGetValue, caixas, 20000));
    leitor.send(inicioLeitor + leitura(QStringLiteral("4000000001")).toLatin1() + fimLeitor);
    ASSERT_TRUE(QTest::qWaitFor([&] { return e->estacao->progresso() == QLatin1String("Lendo Peso..."); }, 20000));
    e->thread->Terminate();
    EXPECT_TRUE(e->thread->wait(QDeadlineTimer(60000))) << "the pause lasts ten minutes";
}
