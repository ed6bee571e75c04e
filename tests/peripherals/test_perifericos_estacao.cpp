// The reader-and-scale set-up of a station and its weighing window, against the demo station's
// parameters with its devices on pseudo-terminals and a network scale on loopback, and fed by the
// device simulators: what they send is what the demo station's parameters decode.

#include "support/app.h"
#include "support/base_anexada.h"
#include "support/pseudo_terminal.h"
#include "support/simulador.h"
#include "support/tmpdir_teste.h"

#include "peripherals/perifericos_estacao.h"
#include "peripherals/sql_perifericos.h"
#include "platform/database.h"
#include "platform/messages.h"

#include <QCoreApplication>
#include <QSerialPort>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

const QString kEstacao = QStringLiteral("PRODAUTO-DEMO");
// Reader text used throughout; the network scale below and the serial one decode frames of the
// form `E0012345`.
const QString kLeitura = QStringLiteral("0000010014000000001R1012%");

// Fixture that points the demo head's reader and item 1's scale port at two terminals, prepares
// the scale query and the scale list query, and builds the station's peripherals around a shared
// `DeviceTexts`.
class Estacao : public TesteComBase {
protected:
    std::unique_ptr<pa::Query> qBalanca, qLista;
    // The device handlers store each port's latest text here; tests read it, and some set it
    // directly to imitate a device.
    DeviceTexts textos;
    std::unique_ptr<PerifericosEstacao> perifericos;
    PseudoTerminal leitor, balanca;
    TmpDirTeste tmp;

    void SetUp() override
    {
        TesteComBase::SetUp();
        if (IsSkipped())
            return;
        testApp();
        ASSERT_TRUE(leitor.ok() && balanca.ok());
        tdb.exec(QStringLiteral("update korva_pcp.parametro_balanca set porta_leitor = '%1' where estacao = 'PRODAUTO-DEMO';"
                                "update korva_pcp.parametro_balanca_item set porta = '%2' where id_parametro_balanca_item = 1")
                     .arg(leitor.path(), balanca.path()));
        qBalanca = std::make_unique<pa::Query>();
        qBalanca->setSql(sqlperifericos::Q_Balanca);
        qLista = std::make_unique<pa::Query>();
        qLista->setSql(sqlperifericos::Q_ListaBalanca);
        perifericos = std::make_unique<PerifericosEstacao>(textos);
    }
    // Resetting here destroys the peripherals before the terminals, the texts and the queries,
    // which are members declared earlier or later and would otherwise be destroyed around it.
    void TearDown() override { perifericos.reset(); }
    bool prepara(double empresa = 1, const QString &estacao = kEstacao)
    {
        return perifericos->VerificarPerifericos(*qBalanca, *qLista, empresa, estacao);
    }
    // The weighing on a thread of its own, as the reading thread runs it, while this (the window's)
    // thread serves the devices; `durante` runs here once the window is open.
    ResultadoPesagem pesagem(int limite, const std::function<void()> &durante = {})
    {
        // `parar` is never set here; `aberta` is raised by the open callback, and `fim` is raised
        // once `Pesagem` returns.
        std::atomic<bool> parar{false}, aberta{false}, fim{false};
        ResultadoPesagem w;
        std::thread leitura([&] {
            w = perifericos->Pesagem(limite, parar, [&] { aberta = true; });
            fim = true;
        });
        // This thread pumps its events, which is where the device data is read, and waits until
        // the window is open before calling `durante`, so anything `durante` sends falls inside
        // the window.
        while (!aberta)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (durante)
            durante();
        // Events keep being processed until the weighing thread ends; only then is it joined and
        // its result returned.
        while (!fim)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        leitura.join();
        return w;
    }
    QString pesa(int limite, const std::function<void()> &durante = {}) { return pesagem(limite, durante).pesoKg; }
};

} // namespace

TEST_F(Estacao, ReaderAndSerialScaleOpenWithTheLoadedSettings)
{
    // `prepara` loads the demo station's parameters, opens the reader, builds the scale list and
    // opens the default scale.
    ASSERT_TRUE(prepara());
    EXPECT_TRUE(mensagens().isEmpty()) << textosMensagens().join(u'|').toStdString();
    EXPECT_TRUE(perifericos->parametrizado);
    EXPECT_FALSE(perifericos->pesagemAtiva);
    EXPECT_EQ(perifericos->parametroPeriferico.id_parametro_balanca_item.toDouble(), 1.0);
    EXPECT_EQ(perifericos->parametroPeriferico.balancaComunicacao, QStringLiteral("S"))
        << "the listed network item must not replace the default item's parameters";

    ASSERT_TRUE(perifericos->ComPortLeitor->isOpen());
    EXPECT_EQ(perifericos->ComPortLeitor->baudRate(), 9600);
    EXPECT_EQ(perifericos->ComPortLeitor->dataBits(), QSerialPort::Data8);
    EXPECT_EQ(perifericos->ComPortLeitor->parity(), QSerialPort::NoParity);
    EXPECT_EQ(perifericos->ComPortLeitor->stopBits(), QSerialPort::OneStop);

    ASSERT_EQ(perifericos->FListaDeBalanca.size(), 2); // COM port item, then the network item
    EXPECT_TRUE(qobject_cast<QSerialPort *>(perifericos->FListaDeBalanca[0]));
    EXPECT_TRUE(qobject_cast<QTcpSocket *>(perifericos->FListaDeBalanca[1]));
    // The default item is the serial one, so the current scale is the first entry of the list.
    ASSERT_EQ(perifericos->ComPortBalanca, perifericos->FListaDeBalanca[0]);
    ASSERT_TRUE(perifericos->ComPortBalanca->isOpen());
    EXPECT_EQ(perifericos->ComPortBalanca->portName(), QSerialPort(balanca.path()).portName());
    EXPECT_EQ(perifericos->ComPortBalanca->baudRate(), 9600);
    EXPECT_EQ(perifericos->DataPacketBalanca->startString(), QByteArray("\x02"));
    EXPECT_EQ(perifericos->DataPacketBalanca->stopString(), QByteArray("\x03"));
    // The decoder takes the demo item's buffer size 8, start character 2, weight length 7 and 3
    // decimals.
    EXPECT_EQ(perifericos->objBalanca.TamanhoBuffer(), 8);
    EXPECT_EQ(perifericos->objBalanca.CaracterInicioString(), 2);
    EXPECT_EQ(perifericos->objBalanca.TamanhoPeso(), 7);
    EXPECT_EQ(perifericos->objBalanca.CasasDecimaisPeso(), 3);

    // The handlers keep the latest texts, trimmed, without start and stop.
    leitor.send(QByteArray("\x02") + kLeitura.toLatin1() + "\x03");
    // Two scale frames arrive together; only the latest, `E0020450`, is kept.
    balanca.send("\x02" "E0012345\x03\x02" "E0020450\x03");
    QTRY_COMPARE_WITH_TIMEOUT(textos.get(DeviceTexts::ComPortLeitor), kLeitura, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(textos.get(DeviceTexts::ComPortBalanca), QStringLiteral("E0020450"), 5000);

    // A second list changes nothing; closing closes both ports.
    perifericos->CriaListaBalanca();
    EXPECT_EQ(perifericos->FListaDeBalanca.size(), 2);
    perifericos->Fecha();
    EXPECT_FALSE(perifericos->ComPortLeitor->isOpen());
    EXPECT_FALSE(perifericos->ComPortBalanca->isOpen());
}

TEST_F(Estacao, WeighingTakesTheLastWeightOfTheWindow)
{
    ASSERT_TRUE(prepara());
    std::atomic<bool> parar{true};
    // With `parar` already true, the reader wait returns an empty text at once.
    EXPECT_TRUE(perifericos->AguardaLeitor(parar).isEmpty()) << "a stop request ends the reader wait";
    const QString w = pesa(1500, [&] {
        balanca.send("\x02" "E0011111\x03");
        QTest::qWait(100);
        balanca.send("\x02" "E0012345\x03");
    });
    // `E0012345` with 3 decimals decodes to 12.345, shown with a decimal comma; the earlier 11.111
    // frame in the same window is replaced by the later one.
    EXPECT_EQ(w, QStringLiteral("12,345"));
    EXPECT_EQ(pesoEmGramas(w), QStringLiteral("12345"));
    EXPECT_EQ(perifericos->Peso_Gravar, 12.345);
    EXPECT_FALSE(perifericos->pesagemAtiva);

    // A reading is the reader text plus the weight in grams.
    leitor.send(QByteArray("\x02") + kLeitura.toLatin1() + "\x03");
    QTRY_COMPARE_WITH_TIMEOUT(textos.get(DeviceTexts::ComPortLeitor), kLeitura, 5000);
    std::atomic<bool> segue{false};
    // `segue` stays false, so the wait returns the reader text already received; the stored
    // reading joins it with the weight in grams and a trailing `g`.
    EXPECT_EQ(perifericos->AguardaLeitor(segue) + pesoEmGramas(w) + u'g', kLeitura + QStringLiteral("12345g"));
}

TEST_F(Estacao, SilenceGivesNoWeightAndClosesTheWindow)
{
    ASSERT_TRUE(prepara());
    // A 300 ms window with no frame gives no weight and leaves the window closed.
    EXPECT_TRUE(pesa(300).isEmpty());
    EXPECT_FALSE(perifericos->pesagemAtiva);
    EXPECT_TRUE(pesa(0).isEmpty()) << "a zero window still looks once";

    // What the scale sent before the window opened is not this box's weight.
    textos.set(DeviceTexts::ComPortBalanca, QStringLiteral("E0001500"));
    EXPECT_TRUE(pesa(0).isEmpty());
    EXPECT_EQ(pesa(300, [&] { textos.set(DeviceTexts::ComPortBalanca, QStringLiteral("E0001500")); }), QStringLiteral("1,5"));
    // Outside a window nothing is decoded.
    EXPECT_TRUE(perifericos->LeituraGenerica(QStringLiteral("E0009999")).isEmpty());
    EXPECT_EQ(perifericos->Peso_Gravar, 1.5);
}

TEST_F(Estacao, NetworkScaleFramesFromTheStream)
{
    QTcpServer servidor;
    ASSERT_TRUE(servidor.listen(QHostAddress::LocalHost));
    // Item 2, the network scale, becomes the only default, and its port is pointed at the local
    // server.
    tdb.exec(QStringLiteral("update korva_pcp.parametro_balanca_item set padrao = case id_parametro_balanca_item when 2 then 1 else 0 end;"
                            "update korva_pcp.parametro_balanca_item set ip_porta = %1 where id_parametro_balanca_item = 2")
                 .arg(servidor.serverPort()));
    ASSERT_TRUE(prepara());
    EXPECT_TRUE(mensagens().isEmpty()) << textosMensagens().join(u'|').toStdString();
    EXPECT_EQ(perifericos->parametroPeriferico.balancaComunicacao, QStringLiteral("I"));
    ASSERT_TRUE(perifericos->balancaRedeConectada());
    // The connection may already be queued when `prepara` returns; otherwise it is waited for up
    // to two seconds.
    ASSERT_TRUE(servidor.hasPendingConnections() || servidor.waitForNewConnection(2000));
    QTcpSocket *escala = servidor.nextPendingConnection();

    // Frames are split across chunks; each chunk is fed to the assembler once.
    const QString w = pesa(1500, [&] {
        escala->write("\x02" "E00123");
        escala->flush();
        QTest::qWait(100);
        escala->write("45\x03\x02" "E0012");
        escala->flush();
        QTest::qWait(100);
    });
    EXPECT_EQ(w, QStringLiteral("12,345"));
}

TEST_F(Estacao, ARefusingNetworkScaleNamesHostAndPort)
{
    // The server listens only long enough to get a free port and is then closed, so connecting to
    // that port is refused.
    QTcpServer fechado;
    ASSERT_TRUE(fechado.listen(QHostAddress::LocalHost));
    const quint16 porta = fechado.serverPort();
    fechado.close();
    tdb.exec(QStringLiteral("update korva_pcp.parametro_balanca_item set padrao = case id_parametro_balanca_item when 2 then 1 else 0 end;"
                            "update korva_pcp.parametro_balanca_item set ip_porta = %1 where id_parametro_balanca_item = 2")
                 .arg(porta));
    // The failure is a warning that names the host and port, and the reader still opens.
    ASSERT_TRUE(prepara()) << "the station goes on without the scale";
    EXPECT_EQ(textosMensagens(), QStringList({QStringLiteral("Porta de Comunicação parametrizada \"127.0.0.1:%1\" não existe "
                                                             "ou está indisponível.")
                                                  .arg(porta)}));
    EXPECT_EQ(mensagens().at(0).caption, QStringLiteral(".:: Advertência ::."));
    EXPECT_TRUE(perifericos->ComPortLeitor->isOpen());
}

TEST_F(Estacao, RefusalsAbortTheSetUp)
{
    // No default scale item for this company.
    EXPECT_FALSE(prepara(2));
    EXPECT_EQ(textosMensagens(), QStringList({QStringLiteral("ATENÇÃO! Não existem balanças parametrizadas. Por favor verifique.")}));
    EXPECT_EQ(mensagens().at(0).kind, pa::MessageKind::Warning);

    // A workstation without serial port.
    esqueceMensagens();
    // Every head is now flagged as a terminal without a serial port; a new instance is built so
    // the set-up runs from scratch and fails with its own warning.
    tdb.exec(QStringLiteral("update korva_pcp.parametro_balanca set terminal_sem_porta_serial = 1"));
    perifericos = std::make_unique<PerifericosEstacao>(textos);
    EXPECT_FALSE(prepara());
    EXPECT_EQ(textosMensagens(), QStringList({QStringLiteral("ATENÇÃO! Terminal sem porta serial configurada. Por favor verifique.")}));
}

TEST_F(Estacao, AnIndexWithoutComponentRaises)
{
    // An item sorted before the scale's port whose communication is neither S nor I gets no component,
    // so the default item's index points past the list.
    tdb.exec(QStringLiteral("insert into korva_pcp.parametro_balanca_item (id_parametro_balanca_item, id_parametro_balanca,"
                            " id_balanca, padrao, comunicacao, porta) values (3, 1, 1, 0, 'X', '/aaa');"
                            "update korva_pcp.parametro_balanca_item set comunicacao = 'X' where id_parametro_balanca_item = 2"));
    EXPECT_THROW(prepara(), std::out_of_range);
}

TEST_F(Estacao, ARoutineOtherThanGenericWeighsZero)
{
    // With the scale's routine set to `T`, a valid frame inside the window still weighs `0`.
    tdb.exec(QStringLiteral("update korva_pcp.balanca set rotina = 'T' where id_balanca = 1"));
    ASSERT_TRUE(prepara());
    const QString w = pesa(500, [&] {
        balanca.send("\x02" "E0012345\x03");
        QTest::qWait(100);
    });
    EXPECT_EQ(w, QStringLiteral("0"));
}

// The weight of a weighing window, from its decoded readings (weight, steady).
TEST(JanelaPesagem, ChoosesTheWeight)
{
    using Leituras = std::vector<std::pair<const char *, bool>>;
    // Each case lists the decoded readings as (weight, steady) pairs in arrival order, with the
    // expected weight and unsteady flag.
    const struct {
        const char *nome;
        bool indicaEstabilidade;
        Leituras leituras;
        const char *peso;
        bool instavel;
    } casos[] = {
        {"steady, then moving: the last steady weight", true, {{"12,3", true}, {"12,9", false}}, "12,3", false},
        {"never steady: no weight", true, {{"12,3", false}, {"12,9", false}}, "", true},
        {"settles at the end", true, {{"12,9", false}, {"12,3", true}}, "12,3", false},
        {"no indicator: the last weight, as always", false, {{"12,3", false}, {"12,9", false}}, "12,9", false},
        {"nothing read", true, {}, "", false},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(c.nome);
        // With an indicator, the result is the last steady weight, or none and unsteady if no
        // reading was steady; without one, the last weight is taken whatever its flag. No readings
        // give no weight and not unsteady.
        JanelaPesagem j(c.indicaEstabilidade);
        for (const auto &[peso, estavel] : c.leituras)
            j.registra(QLatin1String(peso), estavel);
        EXPECT_EQ(j.resultado().pesoKg, QLatin1String(c.peso));
        EXPECT_EQ(j.resultado().instavel, c.instavel);
    }

    // Which scales say it: a stability character, or the capture protocol 2 ("U" while moving).
    TBalanca b;
    // A default scale uses neither stabilisation nor capture protocol 2, so it has no indicator.
    EXPECT_FALSE(indicaEstabilidade(b));
    b.setUtilizaEstabilizacaoBalanca(1);
    EXPECT_TRUE(indicaEstabilidade(b));
    b.setUtilizaEstabilizacaoBalanca(0);
    b.setProtocoloCapturaPeso(2);
    EXPECT_TRUE(indicaEstabilidade(b));
}

TEST_F(Estacao, AWindowOfMovingWeightsGivesNoWeight)
{
    ASSERT_TRUE(prepara());
    // The demo scale's character O: the weight is still moving.
    const ResultadoPesagem r = pesagem(600, [&] { balanca.send("\x02" "O0012345\x03\x02" "O0012400\x03"); });
    EXPECT_TRUE(r.pesoKg.isEmpty());
    EXPECT_TRUE(r.instavel);
    EXPECT_EQ(perifericos->Peso_Gravar, 0);
}

namespace {

// Fixture for the device simulators: only the test base and the application are set up, and the
// ports come from what each simulator prints.
class Simuladores : public TesteComBase {
protected:
    TmpDirTeste tmp;
    void SetUp() override
    {
        TesteComBase::SetUp();
        if (IsSkipped())
            return;
        testApp();
    }
    // Weighs on a separate thread, as `Estacao::pesagem` does, but without waiting for the window
    // to open, because the simulators keep sending on their own.
    QString pesa(PerifericosEstacao &p, int limite)
    {
        std::atomic<bool> parar{false}, fim{false};
        QString w;
        std::thread t([&] {
            w = p.Pesagem(limite, parar).pesoKg;
            fim = true;
        });
        while (!fim)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        t.join();
        return w;
    }
};

} // namespace

TEST_F(Simuladores, SerialReaderAndScale)
{
    Simulador sim(QStringLiteral("prodauto-sim-serial"), {QStringLiteral("--peso"), QStringLiteral("12.345"),
                                                          QStringLiteral("--intervalo"), QStringLiteral("50")});
    ASSERT_TRUE(sim.iniciou());
    // The first two lines name the reader and scale paths; `mid(7)` and `mid(8)` drop the `leitor
    // ` and `balanca ` prefixes.
    const QString leitor = sim.linha(), balanca = sim.linha();
    ASSERT_TRUE(leitor.startsWith(QLatin1String("leitor /")) && balanca.startsWith(QLatin1String("balanca /")));
    tdb.exec(QStringLiteral("update korva_pcp.parametro_balanca set porta_leitor = '%1';"
                            "update korva_pcp.parametro_balanca_item set porta = '%2' where id_parametro_balanca_item = 1")
                 .arg(leitor.mid(7), balanca.mid(8)));

    DeviceTexts textos;
    PerifericosEstacao p(textos);
    pa::Query qb, ql;
    qb.setSql(sqlperifericos::Q_Balanca);
    ql.setSql(sqlperifericos::Q_ListaBalanca);
    ASSERT_TRUE(p.VerificarPerifericos(qb, ql, 1, QStringLiteral("PRODAUTO-DEMO")));
    EXPECT_TRUE(textosMensagens().isEmpty()) << textosMensagens().join(u'|').toStdString();

    // The simulator is told to send this reader text, which must then appear as the reader's
    // latest text.
    sim.comando("leitor 0000010014000000001R1012%");
    QTRY_COMPARE_WITH_TIMEOUT(textos.get(DeviceTexts::ComPortLeitor), QStringLiteral("0000010014000000001R1012%"), 5000);
    EXPECT_EQ(pesa(p, 3000), QStringLiteral("12,345")); // a window wide enough for a loaded machine
}

TEST_F(Simuladores, NetworkScale)
{
    Simulador sim(QStringLiteral("prodauto-sim-netscale"),
                  {QStringLiteral("--porta"), QStringLiteral("0"), QStringLiteral("--peso"), QStringLiteral("20.45"),
                   QStringLiteral("--intervalo"), QStringLiteral("50"), QStringLiteral("--pedacos"), QStringLiteral("3")});
    ASSERT_TRUE(sim.iniciou());
    // The simulator listens on a free port (`--porta 0`) and prints it; `mid(10)` drops the
    // `escutando ` prefix.
    const QString escutando = sim.linha();
    ASSERT_TRUE(escutando.startsWith(QLatin1String("escutando ")));
    // The reader is pointed at a missing device, and flipping `padrao` makes item 2, the network
    // scale, the default in place of item 1.
    tdb.exec(QStringLiteral("update korva_pcp.parametro_balanca set porta_leitor = '/dev/nao-existe-prodauto';"
                            "update korva_pcp.parametro_balanca_item set padrao = 1 - padrao;"
                            "update korva_pcp.parametro_balanca_item set ip_porta = %1 where id_parametro_balanca_item = 2")
                 .arg(escutando.mid(10)));

    DeviceTexts textos;
    PerifericosEstacao p(textos);
    pa::Query qb, ql;
    qb.setSql(sqlperifericos::Q_Balanca);
    ql.setSql(sqlperifericos::Q_ListaBalanca);
    ASSERT_TRUE(p.VerificarPerifericos(qb, ql, 1, QStringLiteral("PRODAUTO-DEMO")));
    // A reader that is not there: the station goes on without it.
    EXPECT_EQ(textosMensagens(), QStringList({QStringLiteral("Porta de Comunicação parametrizada \"/dev/nao-existe-prodauto\" não "
                                                     "existe ou está indisponível.")}));
    // The network frames give 20.45, shown as `20,45`, even without a reader.
    EXPECT_EQ(pesa(p, 3000), QStringLiteral("20,45"));
}
