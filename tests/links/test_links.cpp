// The controller links: the texts' meaning, the Windows-1252 wire format, and the 'Torfresma' and
// 'Aplipack' links driven over real TCP against the real reading thread.

#include "support/ciclo.h"

#include "links/controladores.h"
#include "platform/cp1252.h"
#include "production/erros.h"

#include <QTcpServer>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

TEST(Controladores, TextsTravelInWindows1252)
{
    EXPECT_EQ(pa::toCp1252(QStringLiteral("200: Transação OK")), QByteArray("200: Transa\xe7\xe3o OK"));
    EXPECT_EQ(pa::fromCp1252(QByteArray("\x80\x93x\x94\xe7")), QStringLiteral("€“x”ç"));
    EXPECT_EQ(pa::toCp1252(QStringLiteral("€ – ő")), QByteArray("\x80 \x96 ?"));
    EXPECT_EQ(pa::fromCp1252(pa::toCp1252(erros::ERROR_0026)), erros::ERROR_0026);
}

TEST(Controladores, EachTextMeansWhatItsFieldsSay)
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

namespace {

// A piece of a controller's stream: when it arrives (ms after the first), on which connection.
struct Pedaco {
    int ms;
    const char *texto;
    quint64 origem = 1;
};

// The texts and their connections, as the reading thread takes them: after each arrival, then once
// the line has been quiet long enough.
QStringList corta(const std::vector<Pedaco> &pedacos, int silencioMs = 30)
{
    using Relogio = std::chrono::steady_clock;
    const Relogio::time_point t0 = Relogio::now();
    pa::RecepcaoControlador r(pa::caixaTorfresmaCompleta, std::chrono::milliseconds(silencioMs));
    QStringList saida;
    auto colhe = [&](Relogio::time_point agora) {
        while (const std::optional<TextoRecebido> t = r.proximo(agora))
            saida << QStringLiteral("%1:%2").arg(t->origem).arg(t->texto);
    };
    int ultimo = 0;
    for (const Pedaco &p : pedacos) {
        const Relogio::time_point chegada = t0 + std::chrono::milliseconds(p.ms);
        r.recebe({QString::fromLatin1(p.texto), p.origem, chegada});
        colhe(chegada);
        ultimo = p.ms;
    }
    EXPECT_TRUE(!r.prazo() || *r.prazo() <= t0 + std::chrono::milliseconds(ultimo + silencioMs));
    colhe(t0 + std::chrono::milliseconds(ultimo + silencioMs));
    EXPECT_FALSE(r.prazo().has_value());
    return saida;
}

const char *const kCaixa = "0000010011000000061R1012%20000g";
const char *const kCaixa2 = "0000010011000000063R1012%20450g";

} // namespace

// A controller's texts are what it sent, whatever TCP did to them: a box text is whole as soon as its
// "g" arrives, anything else once the line is quiet, and each connection is cut on its own.
TEST(SocketLinks, AControllersTextsAreWhatItSentWhateverTcpDidToThem)
{
    const QString caixa1 = QStringLiteral("1:") + QLatin1String(kCaixa);
    const QString caixa2 = QStringLiteral("1:") + QLatin1String(kCaixa2);
    struct Caso {
        const char *nome;
        std::vector<Pedaco> pedacos;
        QStringList esperado;
    } casos[] = {
        {"whole", {{0, kCaixa}}, {caixa1}},
        {"17 bytes, then the rest 10 ms later", {{0, "00000100110000000"}, {10, "61R1012%20000g"}}, {caixa1}},
        {"two texts in one segment", {{0, "0000010011000000061R1012%20000g0000010011000000063R1012%20450g"}}, {caixa1, caixa2}},
        {"framed STX/ETX and CR LF", {{0, "\x02" "0000010011000000061R1012%20000g\x03"}, {50, "0000010011000000063R1012%20450g\r\n"}},
         {caixa1, caixa2}},
        {"a marker waits for the quiet", {{0, "ERRO1"}}, {QStringLiteral("1:ERRO1")}},
        {"a marker that goes on is one", {{0, "ERRO1"}, {10, "0"}}, {QStringLiteral("1:ERRO10")}},
        {"a gap ends a text", {{0, "ERRO1"}, {40, "ERRO2"}}, {QStringLiteral("1:ERRO1"), QStringLiteral("1:ERRO2")}},
        {"a terminator ends a text at once", {{0, "ERRO2\r"}, {5, "ERRO1\r"}}, {QStringLiteral("1:ERRO2"), QStringLiteral("1:ERRO1")}},
        {"nothing but framing", {{0, "\r\n  \x02\x03"}}, {}},
        {"connections cut apart",
         {{0, "00000100110000000", 1}, {5, kCaixa2, 2}, {10, "61R1012%20000g", 1}},
         {QStringLiteral("2:") + QLatin1String(kCaixa2), caixa1}},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(corta(c.pedacos), c.esperado);
        // The same stream a character at a time, 1 ms apart, gives the same texts.
        std::vector<Pedaco> bytes;
        std::vector<QByteArray> guarda;
        int ms = 0;
        for (const Pedaco &p : c.pedacos) {
            ms = qMax(ms, p.ms);
            for (const char ch : QByteArray(p.texto)) {
                guarda.push_back(QByteArray(1, ch));
                bytes.push_back({ms++, nullptr, p.origem});
            }
        }
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i].texto = guarda[i].constData();
        if (std::string(c.nome) != "a gap ends a text" && std::string(c.nome) != "connections cut apart") {
            EXPECT_EQ(corta(bytes), c.esperado);
        }
    }
}

// Every connection is read and every answer goes back on the connection its text came from: a
// controller that lost power leaves its old connection half-open and carries on on a new one. The
// same text twice is one box; when it comes again on another connection (the answer was lost with
// the old one), the answer is given again there.
TEST(SocketLinks, TorfresmaAnswersOnTheConnectionItsTextCameFrom)
{
    EstacaoTeste e;
    REQUIRE_DB(e.tdb);
    e.start();
    ControladorTorfresma antigo(e.porta());
    ASSERT_TRUE(antigo.conectado());
    {
        ControladorTorfresma mudo(e.porta()); // connects and leaves
    }
    const QString a = caixa(QStringLiteral("1001"), QStringLiteral("1000000061"), QStringLiteral("12"), QStringLiteral("20000"));
    const QString b = caixa(QStringLiteral("1001"), QStringLiteral("1000000063"), QStringLiteral("12"), QStringLiteral("20000"));
    EXPECT_EQ(antigo.enviaEspera(a), QStringLiteral("200: Transação OK"));
    antigo.envia(a); // the same text again on the same connection: no new box, no answer
    EXPECT_EQ(antigo.resposta(500), QString());

    // Power loss: the old connection stays open, silent; the controller comes back on a new one.
    ControladorTorfresma novo(e.porta());
    ASSERT_TRUE(novo.conectado());
    EXPECT_EQ(novo.enviaEspera(a), QStringLiteral("200: Transação OK")) << "the lost answer is given again";
    EXPECT_EQ(novo.enviaEspera(b), QStringLiteral("200: Transação OK"));
    EXPECT_EQ(antigo.resposta(300), QString());
    EXPECT_EQ(e.scalar(QStringLiteral("select count(1) from korva_pcp.producao_automatica where id_pre_etiqueta in (1000000061, 1000000063)")),
              QStringLiteral("2"));
    EXPECT_EQ(e.scalar(QStringLiteral("select count(1) from korva_pcp.lote_entrada where id_lote_entrada in "
                                      "(select id_lote_entrada from korva_pcp.producao_automatica where id_pre_etiqueta = 1000000061)")),
              QStringLiteral("1"));
}

// The station connects to the 'Aplipack' controller and builds the reading from its fields.
TEST(SocketLinks, TheAplipackReadingIsBuiltFromTheControllersFields)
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
