// The controller links: the texts' meaning, the Windows-1252 wire format, and the 'Torfresma' and
// 'Aplipack' links driven over real TCP against the real reading thread.

#include "support/ciclo.h"

#include "links/controladores.h"
#include "platform/cp1252.h"
#include "production/erros.h"

#include <QTcpServer>
#include <QThread>

#include <gtest/gtest.h>

TEST(Links, Cp1252)
{
    EXPECT_EQ(pa::toCp1252(QStringLiteral("200: Transação OK")), QByteArray("200: Transa\xe7\xe3o OK"));
    EXPECT_EQ(pa::fromCp1252(QByteArray("\x80\x93x\x94\xe7")), QStringLiteral("€“x”ç"));
    EXPECT_EQ(pa::toCp1252(QStringLiteral("€ – ő")), QByteArray("\x80 \x96 ?"));
    EXPECT_EQ(pa::fromCp1252(pa::toCp1252(erros::ERROR_0026)), erros::ERROR_0026);
}

TEST(Links, TextosDosControladores)
{
    const std::pair<const char *, const char *> marcadores[] = {
        {"ERRO1", "ERRO1"}, {"erro2", "ERRO2"}, {"xx ERRO10 yy", "ERRO10"}, {"Erro11", "ERRO11"},
        {"ERRO12", "ERRO1"}, {"ERR01", ""}, {"", ""}, {"000001001100000000", ""},
    };
    for (const auto &[texto, marcador] : marcadores)
        EXPECT_EQ(pa::marcadorTorfresma(QString::fromLatin1(texto)), QString::fromLatin1(marcador)) << texto;

    const pa::MensagemAplipack m = pa::lerMensagemAplipack(QStringLiteral("  01AP00001 001001012 12.50  "));
    EXPECT_FALSE(m.naoLido);
    EXPECT_EQ(m.idAlfa, QStringLiteral("AP00001"));
    EXPECT_EQ(m.produto, QStringLiteral("001001"));
    EXPECT_EQ(m.campoPecas, QStringLiteral("012"));
    EXPECT_EQ(m.peso, QStringLiteral("12.50"));
    EXPECT_TRUE(pa::lerMensagemAplipack(QStringLiteral("xxNO LEIDOyy")).naoLido);
    EXPECT_EQ(pa::lerMensagemAplipack(QStringLiteral("01")).idAlfa, QString());
    EXPECT_EQ(pa::ZerosEsquerda(QStringLiteral("1001"), 9), QStringLiteral("000001001"));
    EXPECT_EQ(pa::ZerosEsquerda(QStringLiteral("1234567890"), 9), QStringLiteral("1234567890"));
}

// The same text twice is taken once; a second controller's texts are taken, but every answer goes to
// the first connection; a connection that closes without a word changes nothing.
TEST(Links, TorfresmaTextoRepetidoEDoisControladores)
{
    EstacaoTeste e;
    REQUIRE_DB(e.tdb);
    e.start();
    ControladorTorfresma primeiro(e.porta());
    ASSERT_TRUE(primeiro.conectado());
    {
        ControladorTorfresma mudo(e.porta()); // connects and leaves
    }
    const QString a = caixa(QStringLiteral("1001"), QStringLiteral("1000000061"), QStringLiteral("12"), QStringLiteral("20000"));
    const QString b = caixa(QStringLiteral("1001"), QStringLiteral("1000000063"), QStringLiteral("12"), QStringLiteral("20000"));
    EXPECT_EQ(primeiro.enviaEspera(a), QStringLiteral("200: Transação OK"));
    primeiro.envia(a);
    // Give the repeated text its own read before the next one replaces it.
    QThread::msleep(300);
    ControladorTorfresma segundo(e.porta());
    segundo.envia(b);
    EXPECT_EQ(primeiro.resposta(), QStringLiteral("200: Transação OK"));
    EXPECT_EQ(segundo.resposta(300), QString());
    EXPECT_EQ(e.scalar(QStringLiteral("select count(1) from korva_pcp.producao_automatica where id_pre_etiqueta in (1000000061, 1000000063)")),
              QStringLiteral("2"));
    EXPECT_EQ(e.scalar(QStringLiteral("select count(1) from korva_pcp.lote_entrada where id_lote_entrada in "
                                      "(select id_lote_entrada from korva_pcp.producao_automatica where id_pre_etiqueta = 1000000061)")),
              QStringLiteral("1"));
}

// The station connects to the 'Aplipack' controller and builds the reading from its fields.
TEST(Links, AplipackCampos)
{
    QTcpServer controlador;
    ASSERT_TRUE(controlador.listen(QHostAddress::LocalHost, 0));
    EstacaoTeste e(QStringLiteral("update korva_pcp.linha_producao set host_automatizacao = '127.0.0.1', port_automatizacao = %1 "
                                  "where id_linha_producao = 2")
                       .arg(controlador.serverPort()),
                   2);
    REQUIRE_DB(e.tdb);
    e.start();
    // The station's set-up served the event loop, so the connection may already be pending.
    ASSERT_TRUE(controlador.hasPendingConnections() || controlador.waitForNewConnection(10000));
    QTcpSocket *s = controlador.nextPendingConnection();
    auto envia = [&](const QString &t, int atualizacoes) {
        s->write(pa::toCp1252(t));
        s->flush();
        s->waitForBytesWritten(5000);
        return e.estacao->aguardaLog(QStringLiteral("Atualiza Tela"), atualizacoes, 20000);
    };
    // "01" key(7) " " product(6) pieces(3) " " kg(5)
    ASSERT_TRUE(envia(QStringLiteral("01AP00001 001001012 20.45"), 1));
    const QString le = e.registro(QStringLiteral("id_lote_entrada"), QStringLiteral("id_pre_etiqueta = 2000000001"));
    ASSERT_FALSE(le.isEmpty());
    EXPECT_EQ(e.registro(QStringLiteral("string_plc"), QStringLiteral("id_pre_etiqueta = 2000000001")),
              QStringLiteral("0000010012000000001R1012%20450g"));
    EXPECT_EQ(e.scalar(QStringLiteral("select quantidade || ' ' || id_tabela_pcp from korva_pcp.lote_entrada where id_lote_entrada = ") + le),
              QStringLiteral("12 1003"));

    // 12.50 kg is 12500 g (too light for the product: rejected, but the reading shows the grams)
    ASSERT_TRUE(envia(QStringLiteral("01AP00003 001001012 12.50"), 2));
    EXPECT_EQ(e.registro(QStringLiteral("string_plc"), QStringLiteral("id_pre_etiqueta = 2000000003")),
              QStringLiteral("0000010012000000003R1012%12500g"));
    EXPECT_EQ(e.registro(QStringLiteral("mensagem_erro"), QStringLiteral("id_pre_etiqueta = 2000000003")), erros::ERROR_0008);

    // "NO LEIDO" is taken once even when the controller repeats it
    ASSERT_TRUE(envia(QStringLiteral("--NO LEIDO--"), 3));
    s->write("--NO LEIDO--");
    s->flush();
    QThread::msleep(300);
    ASSERT_TRUE(envia(QStringLiteral("01AP77777 001001012 20.45"), 4)); // unknown key
    EXPECT_EQ(e.scalar(QStringLiteral("select count(1) from korva_pcp.producao_automatica where mensagem_erro = '%1'").arg(erros::ERROR_0023)),
              QStringLiteral("1"));
    EXPECT_EQ(e.registro(QStringLiteral("mensagem_erro"), QStringLiteral("id_producao_automatica = (select max(id_producao_automatica) from korva_pcp.producao_automatica)")),
              erros::ERROR_0004);

    // A framed text is read as its content; a weight that cannot be read rejects the box, whose record
    // keeps the text received.
    const QString ultimo = QStringLiteral("id_producao_automatica = (select max(id_producao_automatica) from korva_pcp.producao_automatica)");
    ASSERT_TRUE(envia(QStringLiteral("\x02" "01AP00005 001001012 20.45\x03\r\n"), 5));
    EXPECT_EQ(e.registro(QStringLiteral("string_plc"), ultimo), QStringLiteral("0000010012000000005R1012%20450g"));
    EXPECT_EQ(e.registro(QStringLiteral("mensagem_erro"), ultimo), QStringLiteral("Gerado Lote Entrada"));
    ASSERT_TRUE(envia(QStringLiteral("01AP00007 001001012 2x.45"), 6));
    EXPECT_EQ(e.registro(QStringLiteral("mensagem_erro"), ultimo), erros::ERROR_0002);
    EXPECT_EQ(e.registro(QStringLiteral("string_plc"), ultimo), QStringLiteral("01AP00007 001001012 2x.45"));
    EXPECT_EQ(e.estacao->progresso(), QStringLiteral("ERP Disponível - Aguardando Retorno Server Aplipack..."));
    e.para();
    EXPECT_FALSE(e.estacao->vErroThread.load());
}
