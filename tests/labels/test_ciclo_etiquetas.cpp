// Labels through the running station: a 'Torfresma' controller sends boxes to the real reading
// thread, whose labels (EtiquetasEstacao) print to the station's printer port.

#include "labels/etiquetas_impressas.h"
#include "labels/renderiza_zpl.h"
#include "labels/rotina_impressao.h"
#include "support/app.h"
#include "support/ciclo.h"
#include "support/cups_server.h"
#include "support/dispositivos.h"
#include "support/fifo_printer.h"
#include "support/leitor_codigos.h"
#include "support/mensagens.h"
#include "support/simulador.h"

#include "platform/messages.h"
#include "production/erros.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <mutex>

namespace {

QByteArray le(const QString &caminho)
{
    QFile f(caminho);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void inicia(EstacaoTeste &e, const QString &porta)
{
    static EtiquetasEstacao etiquetas;
    e.estacao = std::make_unique<EstacaoComImpressora>(e.linha, porta);
    e.thread = new TThreadLeitura(*e.estacao, etiquetas);
    e.thread->FreeOnTerminate = false;
    e.thread->ZeraVariaveisThread();
    e.thread->iniciaParametros(0, 0);
    e.thread->Start();
}

} // namespace

TEST(ImpressaoEtiquetas, AcceptedBoxGetsItsLabelAndRejectedBoxItsErrorLabel)
{
    EstacaoTeste e(QStringLiteral("update korva_pcp.linha_producao set imprime_etiqueta_erro = 1, id_layout_pre_etq_erro = 2"
                                  " where id_linha_producao = 1"));
    REQUIRE_DB(e.tdb);
    MensagensCapturadas mensagens;
    FifoPrinter impressora;
    ASSERT_TRUE(impressora.ok());
    inicia(e, impressora.path());
    ControladorTorfresma c(e.porta());
    ASSERT_TRUE(c.conectado());

    EXPECT_EQ(c.enviaEspera(caixa(QStringLiteral("1001"), QStringLiteral("1000000031"), QStringLiteral("12"),
                                  QStringLiteral("20450"))),
              QStringLiteral("200: Transação OK"));
    ASSERT_TRUE(impressora.waitLabels(1, 30000));
    const QString numero = e.scalar(QStringLiteral(
        "select l.numero_caixa from korva_pcp.lote_entrada l join korva_pcp.producao_automatica p"
        " on p.id_lote_entrada = l.id_lote_entrada where p.id_pre_etiqueta = 1000000031"));
    ASSERT_FALSE(numero.isEmpty());
    const QByteArray etiqueta = impressora.labels()[0];
    EXPECT_TRUE(etiqueta.startsWith("^XA")) << etiqueta.constData();
    EXPECT_TRUE(etiqueta.contains(("Cx " + numero).toUtf8())) << etiqueta.constData();
    EXPECT_TRUE(etiqueta.contains("19,530")) << etiqueta.constData(); // the net weight in the template
    EXPECT_FALSE(etiqueta.contains("<<")) << etiqueta.constData();

    // A pre-label that does not exist: rejected, and its error label carries the station record.
    EXPECT_EQ(c.enviaEspera(caixa(QStringLiteral("1001"), QStringLiteral("1999999998"), QStringLiteral("12"),
                                  QStringLiteral("20450"))),
              QStringLiteral("400: ") + erros::ERROR_0004);
    ASSERT_TRUE(impressora.waitLabels(2, 30000));
    const QString registro = e.scalar(QStringLiteral("select max(id_producao_automatica) from korva_pcp.producao_automatica"));
    EXPECT_TRUE(impressora.labels()[1].contains(registro.toUtf8())) << impressora.labels()[1].constData();
    EXPECT_EQ(impressora.labels().size(), 2);
    e.para();
    EXPECT_TRUE(mensagens.textos().isEmpty()) << mensagens.textos().join(u'|').toStdString();
}

// A network label printer that stalls: the box whose label it does not take is answered with
// ERROR_9992 once the printer time-out passes, and the line goes on with the next box. A stop while a
// label is being sent ends the station at once, whatever the time-out.
TEST(ImpressaoEtiquetas, AStalledNetworkPrinterFailsItsBoxAndTheLineGoesOn)
{
    AjusteDispositivos ajuste;
    ajuste.tempoImpressora(1500);
    EstacaoTeste e;
    REQUIRE_DB(e.tdb);
    MensagensCapturadas mensagens;
    QTemporaryDir dir;
    Simulador impressora(QStringLiteral("prodauto-sim-printer"),
                         {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--file"), dir.filePath(QStringLiteral("labels"))});
    impressora.setComandoFim("quit");
    ASSERT_TRUE(impressora.iniciou());
    const QString escutando = impressora.aguardaLinha(QStringLiteral("listening "));
    ASSERT_FALSE(escutando.isEmpty());
    inicia(e, QStringLiteral("tcp://127.0.0.1:") + escutando.mid(10));
    ControladorTorfresma c(e.porta());
    ASSERT_TRUE(c.conectado());
    const auto box = [](const char *preEtiqueta) {
        return caixa(QStringLiteral("1001"), QLatin1String(preEtiqueta), QStringLiteral("12"), QStringLiteral("20450"));
    };
    // Both answers of a box whose label failed: "200" once it is recorded, "400" once the label failed.
    const auto respostas = [&c] {
        QString r;
        for (QString parte; !r.contains(QLatin1String("400: ")) && !(parte = c.resposta()).isEmpty();)
            r += parte;
        return r;
    };

    EXPECT_EQ(c.enviaEspera(box("1000000031")), QStringLiteral("200: Transação OK"));
    ASSERT_FALSE(impressora.aguardaLinha(QStringLiteral("label 1:")).isEmpty());

    impressora.comando("stall");
    ASSERT_FALSE(impressora.aguardaLinha(QStringLiteral("state stall")).isEmpty());
    c.envia(box("1000000032"));
    EXPECT_EQ(respostas(), QStringLiteral("200: Transação OK400: ") + erros::ERROR_9992);
    EXPECT_EQ(e.registro(QStringLiteral("mensagem_erro"), QStringLiteral("id_pre_etiqueta = 1000000032")), erros::ERROR_9992);
    EXPECT_TRUE(mensagens.textos().contains(QStringLiteral("Problemas ao enviar dados para a impressora !")))
        << mensagens.textos().join(u'|').toStdString();

    // The printer is back: the next box is printed; the label the station gave up on is dropped.
    impressora.comando("normal");
    ASSERT_FALSE(impressora.aguardaLinha(QStringLiteral("state normal")).isEmpty());
    EXPECT_EQ(c.enviaEspera(box("1000000033")), QStringLiteral("200: Transação OK"));
    ASSERT_FALSE(impressora.aguardaLinha(QStringLiteral("label 2:")).isEmpty());
    const QByteArray impressas = le(dir.filePath(QStringLiteral("labels")));
    EXPECT_EQ(impressas.count("^XA"), 2) << impressas.constData();

    // Stalled again with a time-out far away: the stop does not wait for it.
    ajuste.tempoImpressora(600000);
    impressora.comando("stall");
    ASSERT_FALSE(impressora.aguardaLinha(QStringLiteral("state stall")).isEmpty());
    c.envia(box("1000000034"));
    ASSERT_FALSE(impressora.aguardaLinha(QStringLiteral("connection ")).isEmpty()); // the label is being sent
    e.thread->Terminate();
    EXPECT_TRUE(e.thread->wait(QDeadlineTimer(30000)));
    e.para();
}

// The station prints through the spooler ("GENERIC"). A box whose label no queue takes is a recorded
// box whose label failed: "200", then "400: ERROR_9992", and the operator is told; never a box taken
// for labelled. Once a generic printer is installed, the next box's label reaches it.
TEST(ImpressaoEtiquetas, ASpoolerWithoutPrinterFailsItsBox)
{
    TestCupsServer cups;
    REQUIRE_CUPS(cups);
    EstacaoTeste e;
    REQUIRE_DB(e.tdb);
    MensagensCapturadas mensagens;
    inicia(e, QStringLiteral("GENERIC"));
    ControladorTorfresma c(e.porta());
    ASSERT_TRUE(c.conectado());
    const auto box = [](const char *preEtiqueta) {
        return caixa(QStringLiteral("1001"), QLatin1String(preEtiqueta), QStringLiteral("12"), QStringLiteral("20450"));
    };

    c.envia(box("1000000031"));
    QString respostas;
    for (QString parte; !respostas.contains(QLatin1String("400: ")) && !(parte = c.resposta(60000)).isEmpty();)
        respostas += parte;
    EXPECT_EQ(respostas, QStringLiteral("200: Transação OK400: ") + erros::ERROR_9992);
    EXPECT_EQ(e.registro(QStringLiteral("mensagem_erro"), QStringLiteral("id_pre_etiqueta = 1000000031")), erros::ERROR_9992);
    EXPECT_TRUE(mensagens.textos().contains(QStringLiteral("Problemas ao abrir a porta Generic da impressora !")))
        << mensagens.textos().join(u'|').toStdString();

    RawPrinterListener generica;
    ASSERT_TRUE(cups.addPrinter(QStringLiteral("Zebra_Generic"), generica.port()));
    EXPECT_EQ(c.enviaEspera(box("1000000033")), QStringLiteral("200: Transação OK"));
    ASSERT_TRUE(generica.waitJobs(1, 60000));
    EXPECT_TRUE(generica.jobs().value(0).startsWith("^XA")) << generica.jobs().value(0).constData();
    e.para();
}

namespace {

// The GTIN-14 of a variable-measure box of the product whose EAN is `ean`: indicator 9, the EAN's
// first twelve digits, the GS1 check digit.
QString gtinCaixa(const QString &ean)
{
    const QString base = QStringLiteral("9") + ean.left(12);
    int soma = 0;
    for (int i = 0; i < base.size(); ++i)
        soma += base[i].digitValue() * (i % 2 == 0 ? 3 : 1);
    return base + QString::number((10 - soma % 10) % 10);
}

} // namespace

TEST(ImpressaoEtiquetas, PrintedLabelReadsBackAsItsBoxAndTheWindowIsToldOfIt)
{
    EstacaoTeste e;
    REQUIRE_DB(e.tdb);
    std::mutex m;
    QList<EtiquetaImpressa> vistas;
    const int observador = AdicionaObservadorEtiquetas([&](const EtiquetaImpressa &et) {
        std::lock_guard<std::mutex> g(m);
        vistas << et;
    });
    FifoPrinter impressora;
    ASSERT_TRUE(impressora.ok());
    inicia(e, impressora.path());
    ControladorTorfresma c(e.porta());
    ASSERT_TRUE(c.conectado());
    EXPECT_EQ(c.enviaEspera(caixa(QStringLiteral("1001"), QStringLiteral("1000000032"), QStringLiteral("12"),
                                  QStringLiteral("20450"))),
              QStringLiteral("200: Transação OK"));
    ASSERT_TRUE(impressora.waitLabels(1, 30000));
    e.para();
    RemoveObservadorEtiquetas(observador);

    const QString numero = e.scalar(QStringLiteral(
        "select l.numero_caixa from korva_pcp.lote_entrada l join korva_pcp.producao_automatica p"
        " on p.id_lote_entrada = l.id_lote_entrada where p.id_pre_etiqueta = 1000000032"));
    const QString ean = e.scalar(QStringLiteral("select codigo_barra from korva_ven.produto where codigo_produto = '1001'"));
    const QString peso = e.scalar(QStringLiteral(
        "select lpad(round(peso * 100)::text, 6, '0') from korva_pcp.lote_entrada where numero_caixa = '") + numero +
        u'\'');
    const QString data = e.scalar(QStringLiteral(
        "select to_char(data_producao, 'YYMMDD') from korva_pcp.lote_entrada where numero_caixa = '") + numero + u'\'');
    ASSERT_FALSE(numero.isEmpty());
    ASSERT_EQ(peso, QStringLiteral("001953")); // 20.450 kg read, 0.920 kg tare

    // The window is told of exactly what went to the printer, for that box.
    ASSERT_EQ(vistas.size(), 1);
    const EtiquetaImpressa vista = vistas.first();
    EXPECT_EQ(vista.numeroCaixa, numero);
    EXPECT_EQ(vista.pontosPorMm, 8);
    EXPECT_EQ(vista.texto.toUtf8() + "\r\n", impressora.labels().first());

    // What a scanner reads off the picture: GTIN (01), net weight (3102), production date (11), box (21).
    // (The application that fonts need comes only now: the label thread would wait on its event loop.)
    testApp();
    const EtiquetaRenderizada r = RenderizaEtiqueta(vista.texto, vista.pontosPorMm);
    EXPECT_TRUE(r.ignorados.isEmpty()) << r.ignorados.join(u' ').toStdString();
    EXPECT_TRUE(r.avisos.isEmpty()) << r.avisos.join(u'|').toStdString();
    const QString gs1 = QStringLiteral("01") + gtinCaixa(ean) + QStringLiteral("3102") + peso + QStringLiteral("11") +
                        data + QStringLiteral("21") + numero;
    const LeituraCodigos linear = leCodigos(r.imagem(), QStringLiteral("zbarimg"));
    REQUIRE_LEITOR(linear);
    EXPECT_EQ(linear.textos, QStringList{gs1});
    const LeituraCodigos matriz = leCodigos(r.imagem(), QStringLiteral("dmtxread"));
    REQUIRE_LEITOR(matriz);
    ASSERT_EQ(matriz.textos.size(), 1);
    EXPECT_EQ(QString(matriz.textos.first()).remove(QChar(0x1d)).remove(QChar(0xe8)), gs1);

    // Text fields at their places: the box number and the net weight look exactly as those fields
    // alone would, where the layout puts them.
    for (const QString &texto : {QStringLiteral("Cx ") + numero, QStringLiteral("19,530 kg")}) {
        const QRegularExpression campo(QStringLiteral("\\^FO(\\d+),(\\d+)(\\^A0N,\\d+,\\d+)\\^FD") +
                                       QRegularExpression::escape(texto) + QStringLiteral("\\^FS"));
        const QRegularExpressionMatch mm = campo.match(vista.texto);
        ASSERT_TRUE(mm.hasMatch()) << texto.toStdString();
        const QPoint origem(mm.captured(1).toInt(), mm.captured(2).toInt());
        const QImage sozinho = RenderizaZPL(QStringLiteral("^XA^PW812^LL1218^FO%1,%2%3^FD%4^FS^XZ")
                                                .arg(origem.x())
                                                .arg(origem.y())
                                                .arg(mm.captured(3), texto))
                                   .imagem();
        const QRect area = tintaEm(sozinho, sozinho.rect());
        ASSERT_FALSE(area.isNull());
        EXPECT_LE((area.topLeft() - origem).manhattanLength(), 20) << texto.toStdString();
        EXPECT_EQ(r.imagem().copy(area), sozinho.copy(area)) << texto.toStdString();
    }
}
