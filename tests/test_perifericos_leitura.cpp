// The reader-and-scale line end to end: the real reading thread on a headless station for the demo
// workstation, its code reader and serial scale on pseudo-terminals (or a network scale on loopback),
// every box recorded in the real database.

#include "support/app.h"
#include "support/ciclo.h"
#include "support/pseudo_terminal.h"

#include "dialogs/excecao.h"
#include "peripherals/perifericos_estacao.h"
#include "platform/abort.h"
#include "platform/messages.h"
#include "production/erros.h"
#include "production/perifericos_leitura.h"

#include <QSerialPort>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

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
    QTemporaryDir tmp;
    QByteArray tmpAntigo;
    QStringList mensagens;
    pa::MessageHandler handlerAnterior;
    std::unique_ptr<EstacaoTeste> e;
    // The scale streams its latest message, as the demo's does, while `pacote` is not empty.
    QTimer fluxo;
    QByteArray pacote;
    int caixas = 0;

    void SetUp() override
    {
        testApp();
        ASSERT_TRUE(leitor.ok() && balanca.ok());
        tmpAntigo = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp.path().toLocal8Bit());
        handlerAnterior = pa::setMessageHandler([this](const pa::OperatorMessage &m) {
            mensagens << m.text;
            return true;
        });
        // A short weighing window keeps the tests quick; the rest is the demo workstation as it is.
        e = std::make_unique<EstacaoTeste>(
            QStringLiteral("update korva_pcp.parametro_balanca set porta_leitor = '%1' where estacao = 'PRODAUTO-DEMO';"
                           "update korva_pcp.parametro_balanca_item set porta = '%2' where id_parametro_balanca_item = 1;"
                           "update korva_pcp.linha_producao set timeout_pesagem = 400 where id_linha_producao = 4")
                .arg(leitor.path(), balanca.path()),
            4);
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
        qputenv("TMPDIR", tmpAntigo);
    }

    void inicia(const QString &estacao = kEstacao)
    {
        e->estacao = std::make_unique<EstacaoHeadless>(4, estacao);
        const GanchosLeitura g = ganchosSemImpressora();
        e->thread = new TThreadLeitura(*e->estacao, g);
        e->thread->FreeOnTerminate = false;
        e->thread->ZeraVariaveisThread();
        e->thread->iniciaParametros(0, 0);
        e->thread->Start();
    }
    void pesoKg(const char *corpo) { pacote = QByteArray("\x02") + corpo + "\x03"; }

    // One box: once the thread waits for the reader, the reader sends `texto`; returns when the box
    // has been processed (the station refreshed its grid), serving the devices meanwhile.
    bool caixa(const QString &texto)
    {
        ++caixas;
        if (!e->estacao->aguardaLog(kInicioGetValue, caixas, 20000))
            return false;
        leitor.send(QByteArray("\x02") + texto.toLatin1() + "\x03");
        return QTest::qWaitFor([&] { return e->estacao->atualizacoes() >= caixas; }, 20000);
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
    const GanchosLeitura g = ganchosSemImpressora();
    EXPECT_THROW({ TThreadLeitura t(*e->estacao, g); }, pa::EAbort);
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
