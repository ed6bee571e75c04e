// The scale decoder, fed with the messages scales send: fixed positions, weighing-sequence indicator,
// protocol 2, and the frame assembly of network scales.

#include "peripherals/balanca.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// A scale that sends the weight in characters 1..6 with 3 implied decimals and its stability mark in 7.
void configuraFixa(TBalanca &b)
{
    b.setPosicaoInicioPeso(1);
    b.setTamanhoPeso(6);
    b.setCasasDecimaisPeso(3);
    b.setPosicaoCaracterEstabilizacao(7);
    b.setCaracterPesoEstavel(QStringLiteral("S"));
}

double peso(const TBalanca &b) { return static_cast<double>(b.Peso()); }

} // namespace

TEST(Balanca, NewDecoderHoldsZeroAndNothingAccepted)
{
    TBalanca b;
    EXPECT_EQ(peso(b), 0.0);
    EXPECT_FALSE(b.PesoEstavel());
    EXPECT_FALSE(b.StringProcessada());
    EXPECT_EQ(b.TamanhoBuffer(), 0);
    EXPECT_EQ(b.ProtocoloCapturaPeso(), 0);
}

TEST(Balanca, LengthRule)
{
    TBalanca b;
    configuraFixa(b);
    b.setUtilizaEstabilizacaoBalanca(1);
    b.setTamanhoBuffer(10);

    b.processarString(QStringLiteral("002500S000"));
    ASSERT_TRUE(b.StringProcessada());
    ASSERT_EQ(peso(b), 2.5);
    ASSERT_TRUE(b.PesoEstavel());

    // Shorter than the expected length: rejected, weight and stability as before.
    b.processarString(QStringLiteral("0012345"));
    EXPECT_FALSE(b.StringProcessada());
    EXPECT_EQ(peso(b), 2.5);
    EXPECT_TRUE(b.PesoEstavel());

    // Longer: only the first 10 characters count.
    b.processarString(QStringLiteral("001234M000XYZ"));
    EXPECT_TRUE(b.StringProcessada());
    EXPECT_EQ(peso(b), 1.234);
    EXPECT_FALSE(b.PesoEstavel());

    // With the stability mark beyond the kept length, it is cut off with the rest.
    b.setPosicaoCaracterEstabilizacao(11);
    b.processarString(QStringLiteral("0012340000S"));
    EXPECT_TRUE(b.StringProcessada());
    EXPECT_FALSE(b.PesoEstavel());

    // No length rule: any length is decoded.
    b.setTamanhoBuffer(0);
    b.processarString(QStringLiteral("003000"));
    EXPECT_TRUE(b.StringProcessada());
    EXPECT_EQ(peso(b), 3.0);
}

struct CampoPeso {
    const char *campo;
    double esperado; // < 0: the previous weight (9.999) stays
};

TEST(Balanca, WeightField)
{
    const std::vector<CampoPeso> casos = {
        {"001234", 1.234},  {"1.234", 1.234},   {"1,234", 1.234},  {" 01234", 1.234}, {"01234 ", 1.234},
        {"1.234,5", 12.345}, {"-01234", -1},    {"+01234", -1},    {"12 34", -1},     {"1.2.34", -1},
        {"1,2,34", -1},     {"0012a4", -1},     {"      ", -1},    {"", -1},          {"000000", 0.0},
    };
    for (const CampoPeso &c : casos) {
        SCOPED_TRACE(c.campo);
        // 9.999 first, then the case's field at the same place.
        TBalanca d;
        d.setPosicaoInicioPeso(3);
        d.setTamanhoPeso(6);
        d.setCasasDecimaisPeso(3);
        d.processarString(QStringLiteral("P:009999"));
        ASSERT_EQ(peso(d), 9.999);
        d.setTamanhoPeso(static_cast<qint16>(std::string(c.campo).size()));
        // Carriage returns and line feeds do not count for the field's position.
        d.processarString(QStringLiteral("P\r:%1\r\n").arg(QLatin1String(c.campo)));
        EXPECT_TRUE(d.StringProcessada());
        EXPECT_EQ(peso(d), c.esperado < 0 ? 9.999 : c.esperado);
    }
}

TEST(Balanca, DecimalPlacesAndSeparator)
{
    TBalanca b;
    b.setPosicaoInicioPeso(1);
    b.setTamanhoPeso(6);
    b.setCasasDecimaisPeso(1);
    b.processarString(QStringLiteral("012345"));
    EXPECT_EQ(peso(b), 1234.5);
    b.setCasasDecimaisPeso(0);
    b.processarString(QStringLiteral("012345"));
    EXPECT_EQ(peso(b), 12345.0);
    // With '.' as the separator in force, a field keeping one '.' after the mark removal converts.
    b.setSeparadorDecimal(u'.');
    b.setCasasDecimaisPeso(0);
    b.setTamanhoPeso(7);
    b.processarString(QStringLiteral("1.2.345"));
    EXPECT_EQ(peso(b), 12.345);
}

struct Sequencia {
    const char *nome;
    qint16 utilizaEstabilizacao;
    qint16 verificacoes;
    bool prt1;
    std::vector<const char *> mensagens;
    std::vector<bool> estavel;
};

TEST(Balanca, Stability)
{
    const std::vector<Sequencia> casos = {
        {"repetition: stable on the fourth of four equal readings", 0, 3, false,
         {"001234", "001234", "001234", "001234"}, {false, false, false, true}},
        {"a changed weight starts counting again", 0, 1, false,
         {"001234", "001234", "001500", "001500", "001500"}, {false, true, false, true, true}},
        {"the first zero repeats the initial previous weight", 0, 1, false, {"000000"}, {true}},
        {"no stability character, no repetitions: never stable", 0, 0, false,
         {"001234", "001234", "001234", "001234"}, {false, false, false, false}},
        {"Prt1: every accepted reading is stable", 0, 0, true, {"001234", "001500", "001500"}, {true, true, true}},
        {"stability character", 1, 0, false, {"001234S", "001234M", "001234", "001234S"}, {true, false, false, true}},
        {"stability character ignores repetitions", 1, 1, false, {"001234M", "001234M"}, {false, false}},
        {"Prt1 over a missing stability character", 1, 0, true, {"001234M"}, {true}},
    };
    for (const Sequencia &c : casos) {
        SCOPED_TRACE(c.nome);
        TBalanca b;
        configuraFixa(b);
        b.setUtilizaEstabilizacaoBalanca(c.utilizaEstabilizacao);
        b.setQuantidadeVerificacoesPeso(c.verificacoes);
        b.setUtilizaProtocoloPrt1(c.prt1);
        for (size_t i = 0; i < c.mensagens.size(); ++i) {
            b.processarString(QString::fromLatin1(c.mensagens[i]));
            EXPECT_TRUE(b.StringProcessada()) << "message " << i;
            EXPECT_EQ(b.PesoEstavel(), c.estavel[i]) << "message " << i;
        }
    }
}

TEST(Balanca, RejectedMessageRestoresPreviousStability)
{
    TBalanca b;
    configuraFixa(b);
    b.setUtilizaEstabilizacaoBalanca(1);
    b.setTamanhoBuffer(7);
    b.processarString(QStringLiteral("001234S"));
    ASSERT_TRUE(b.PesoEstavel());
    b.processarString(QStringLiteral("00150"));
    EXPECT_FALSE(b.StringProcessada());
    EXPECT_TRUE(b.PesoEstavel());
    EXPECT_EQ(peso(b), 1.234);
}

TEST(Balanca, WeighingSequenceIndicator)
{
    TBalanca b;
    b.setFormaEnvioPeso(1);
    b.setPosicaoInicioIndicadorPesagem(1);
    b.setTamanhoPeso(6);
    b.setCasasDecimaisPeso(3);
    b.setQuantidadeVerificacoesPeso(1);

    // The first message of a weighing opens it: weight 0, stable, accepted, the weight not decoded.
    b.processarString(QStringLiteral("0007 012345"));
    EXPECT_TRUE(b.StringProcessada());
    EXPECT_TRUE(b.PesoEstavel());
    EXPECT_EQ(peso(b), 0.0);
    EXPECT_EQ(b.TamanhoIndicadorPesagem(), 5);
    EXPECT_EQ(b.PosicaoInicioPeso(), 6);

    b.processarString(QStringLiteral("0007 012345"));
    EXPECT_TRUE(b.StringProcessada());
    EXPECT_TRUE(b.PesoEstavel());
    EXPECT_EQ(peso(b), 12.345);

    b.processarString(QStringLiteral("0008 013000"));
    EXPECT_TRUE(b.StringProcessada());
    EXPECT_TRUE(b.PesoEstavel());
    EXPECT_EQ(peso(b), 0.0);

    b.processarString(QStringLiteral("0008 013000"));
    EXPECT_EQ(peso(b), 13.0);
    EXPECT_TRUE(b.PesoEstavel());

    // A longer indicator moves the weight field along with it.
    b.processarString(QStringLiteral("00009 014000"));
    EXPECT_EQ(peso(b), 0.0);
    b.processarString(QStringLiteral("00009 014000"));
    EXPECT_EQ(b.PosicaoInicioPeso(), 7);
    EXPECT_EQ(peso(b), 14.0);

    // Without stability character or repetition count the weight is never stable, indicator or not.
    b.setQuantidadeVerificacoesPeso(0);
    b.processarString(QStringLiteral("00009 014000"));
    EXPECT_TRUE(b.StringProcessada());
    EXPECT_FALSE(b.PesoEstavel());
}

TEST(Balanca, Protocol2)
{
    TBalanca b;
    b.setProtocoloCapturaPeso(2);
    b.setUtilizaEstabilizacaoBalanca(1);

    // Taken only on the third consecutive equal message.
    for (int i = 0; i < 2; ++i) {
        b.processarString(QStringLiteral("[12.345]\r\n"));
        EXPECT_FALSE(b.StringProcessada()) << i;
        EXPECT_EQ(peso(b), 0.0) << i;
    }
    b.processarString(QStringLiteral("[12.345]\r\n"));
    EXPECT_TRUE(b.StringProcessada());
    EXPECT_EQ(peso(b), 12.345);
    EXPECT_TRUE(b.PesoEstavel());

    // A value in motion decodes, but is not stable.
    for (int i = 0; i < 3; ++i)
        b.processarString(QStringLiteral("[U 13.5]"));
    EXPECT_TRUE(b.StringProcessada());
    EXPECT_EQ(peso(b), 13.5);
    EXPECT_FALSE(b.PesoEstavel());

    // Alternating values never reach three in a row: the taken weight stays.
    for (const char *m : {"[1.0]", "[1.0]", "[2.0]", "[1.0]", "[1.0]"}) {
        b.processarString(QString::fromLatin1(m));
        EXPECT_FALSE(b.StringProcessada()) << m;
        EXPECT_EQ(peso(b), 13.5) << m;
    }
    b.processarString(QStringLiteral("[1.0]"));
    EXPECT_TRUE(b.StringProcessada());
    EXPECT_EQ(peso(b), 1.0);
    b.processarString(QStringLiteral("[-0.5]"));
    b.processarString(QStringLiteral("[-0.5]"));
    b.processarString(QStringLiteral("[-0.5]"));
    EXPECT_EQ(peso(b), -0.5);
    EXPECT_TRUE(b.PesoEstavel());
}

TEST(Balanca, Protocol2RejectsMalformedMessages)
{
    // A malformed message, even straight after a value was taken, leaves that value in place and is
    // not reported as accepted.
    for (const char *m : {"[[12.3]", "[12.3]]", "[1.2.3]", "[1U2]", "[UU1]", "[]", "[U]", "[12a]", "[1 2]", "[-]"}) {
        SCOPED_TRACE(m);
        TBalanca b;
        b.setProtocoloCapturaPeso(2);
        b.setUtilizaEstabilizacaoBalanca(1);
        for (int i = 0; i < 3; ++i)
            b.processarString(QStringLiteral("[12.345]"));
        ASSERT_TRUE(b.StringProcessada());
        b.processarString(QString::fromLatin1(m));
        EXPECT_FALSE(b.StringProcessada());
        EXPECT_EQ(peso(b), 12.345);
        EXPECT_TRUE(b.PesoEstavel());
        // The next good message goes on as if the bad one had not come.
        b.processarString(QStringLiteral("[12.345]"));
        EXPECT_TRUE(b.StringProcessada());
        EXPECT_EQ(peso(b), 12.345);
    }
}

TEST(Balanca, Protocol2RepetitionStability)
{
    // With stability by repetition the sign in front is not enough.
    TBalanca b;
    b.setProtocoloCapturaPeso(2);
    b.setUtilizaEstabilizacaoBalanca(0);
    b.setQuantidadeVerificacoesPeso(0);
    for (int i = 0; i < 3; ++i)
        b.processarString(QStringLiteral("[12.345]"));
    EXPECT_TRUE(b.StringProcessada());
    EXPECT_EQ(peso(b), 12.345);
    EXPECT_FALSE(b.PesoEstavel());
}

TEST(Balanca, NeverRaisesAndAlwaysHoldsANumber)
{
    struct Ajuste {
        const char *nome;
        void (*aplica)(TBalanca &);
    };
    const std::vector<Ajuste> ajustes = {
        {"defaults", [](TBalanca &) {}},
        {"positions before the message", [](TBalanca &b) { b.setPosicaoInicioPeso(-5); b.setTamanhoPeso(-3); b.setPosicaoCaracterEstabilizacao(-1); }},
        {"huge decimal places", [](TBalanca &b) { b.setTamanhoPeso(6); b.setCasasDecimaisPeso(32767); }},
        {"negative decimal places", [](TBalanca &b) { b.setTamanhoPeso(6); b.setCasasDecimaisPeso(-32768); }},
        {"indicator beyond the message", [](TBalanca &b) { b.setFormaEnvioPeso(1); b.setPosicaoInicioIndicadorPesagem(32000); }},
        {"protocol 2", [](TBalanca &b) { b.setProtocoloCapturaPeso(2); }},
        {"negative length", [](TBalanca &b) { b.setTamanhoBuffer(-4); b.setTamanhoPeso(32767); b.setPosicaoInicioPeso(1); }},
    };
    const QString longo = QString(40000, u'9');
    const std::vector<QVariant> mensagens = {
        QVariant(), QVariant(QString()), QVariant(QStringLiteral("001234")), QVariant(longo),
        QVariant(QStringLiteral("[") + longo + QStringLiteral("]")), QVariant(QStringLiteral("\r\n\r\n")),
        QVariant(QStringLiteral("0001 001234")), QVariant(42),
    };
    for (const Ajuste &a : ajustes) {
        SCOPED_TRACE(a.nome);
        TBalanca b;
        b.setPosicaoInicioPeso(1);
        a.aplica(b);
        for (const QVariant &m : mensagens) {
            b.processarString(m);
            EXPECT_TRUE(std::isfinite(b.Peso()));
        }
    }
}

TEST(Balanca, HugeDecimalPlacesRejectInsteadOfZero)
{
    TBalanca b;
    b.setPosicaoInicioPeso(1);
    b.setTamanhoPeso(6);
    b.setCasasDecimaisPeso(3);
    b.processarString(QStringLiteral("001234"));
    b.setCasasDecimaisPeso(5000);
    b.processarString(QStringLiteral("005000"));
    EXPECT_FALSE(b.StringProcessada());
    EXPECT_EQ(peso(b), 1.234);
}

TEST(Balanca, FrameAssembly)
{
    const QChar inicio(2);
    TBalanca b;
    b.setCaracterInicioString(2);

    QString w = QStringLiteral("kept");
    b.geraStringLeitura(QStringLiteral("xx"), w);
    EXPECT_EQ(w, QStringLiteral("kept")); // fewer than one frame: nothing assigned

    const QString trinta = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXY12345");
    b.geraStringLeitura(QString(inicio) + trinta, w);
    EXPECT_EQ(w, trinta.left(25));
    EXPECT_EQ(b.StringSerial(), QStringLiteral("12345"));

    // Garbage before a partial frame is dropped; the frame completes with the next chunk.
    b = TBalanca();
    b.setCaracterInicioString(2);
    b.setTamanhoBuffer(10);
    std::optional<QString> q = b.geraStringLeitura(QStringLiteral("garbage") + inicio + QStringLiteral("01234"));
    ASSERT_TRUE(q.has_value());
    EXPECT_TRUE(q->isEmpty());
    EXPECT_EQ(b.StringSerial(), QString(inicio) + QStringLiteral("01234"));
    q = b.geraStringLeitura(QStringLiteral("56789") + inicio + QStringLiteral("abcdefghij") + inicio);
    EXPECT_EQ(q, QStringLiteral("0123456789"));
    // One frame per call: the second one comes out on the next call, even with nothing new.
    EXPECT_EQ(b.geraStringLeitura(QString()), QStringLiteral("abcdefghij"));
    EXPECT_EQ(b.StringSerial(), QString(inicio));

    // No start character at all: the buffer is kept, but never beyond its last 200 characters.
    b = TBalanca();
    b.setCaracterInicioString(2);
    for (int i = 0; i < 50; ++i) {
        q = b.geraStringLeitura(QString(30, QChar(u'a' + i % 26)));
        ASSERT_TRUE(q.has_value());
        EXPECT_TRUE(q->isEmpty());
        EXPECT_LE(b.StringSerial().size(), 200);
    }
    EXPECT_EQ(b.StringSerial().size(), 200);
    EXPECT_EQ(b.StringSerial().right(30), QString(30, QChar(u'a' + 49 % 26)));
}

TEST(Balanca, FramesLongerThanTheBufferCapStillComeOut)
{
    TBalanca b;
    b.setCaracterInicioString(2);
    b.setTamanhoBuffer(300);
    const QString frame = QString(150, u'x') + QString(150, u'y');
    const QString fluxo = QString(QChar(2)) + frame;
    QString recebido;
    for (qsizetype i = 0; i < fluxo.size(); i += 100)
        b.geraStringLeitura(fluxo.mid(i, 100), recebido);
    EXPECT_EQ(recebido, frame);
}

TEST(Balanca, FramesDecodeAsMessages)
{
    // A network scale: frames cut from the stream are decoded with the fixed-position rules.
    TBalanca b;
    b.setCaracterInicioString(2);
    b.setTamanhoBuffer(8);
    configuraFixa(b);
    b.setUtilizaEstabilizacaoBalanca(1);
    QString w;
    b.geraStringLeitura(QStringLiteral("\x02") + QStringLiteral("002500S\r"), w);
    b.processarString(w);
    EXPECT_TRUE(b.StringProcessada());
    EXPECT_EQ(peso(b), 2.5);
    EXPECT_TRUE(b.PesoEstavel());
}

// A streaming scale: each piece of the stream is cut into every frame it completes, and only the
// newest counts, however the stream was split and whatever lies between frames.
TEST(Balanca, NewestFrameOfTheStream)
{
    const QString s(QChar(2));
    struct Caso {
        const char *nome;
        QStringList pedacos;
        QList<std::optional<QString>> esperado; // after each piece
    };
    const std::optional<QString> nada;
    const Caso casos[] = {
        {"several frames in one piece", {s + "E0011111" + s + "E0012222" + s + "E0013333"}, {QStringLiteral("E0013333")}},
        {"a frame split across pieces", {s + "E00", "12345" + s + "E0", "020450"},
         {nada, QStringLiteral("E0012345"), QStringLiteral("E0020450")}},
        {"noise between frames", {"xx\r\n" + s + "E0012345zz", "zz" + s + "O0020450" + "\r\n"},
         {QStringLiteral("E0012345"), QStringLiteral("O0020450")}},
        {"only noise", {"no frame here at all"}, {nada}},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nome);
        TBalanca b;
        b.setCaracterInicioString(2);
        b.setTamanhoBuffer(8);
        for (int i = 0; i < c.pedacos.size(); ++i)
            EXPECT_EQ(b.geraUltimaStringLeitura(c.pedacos[i]), c.esperado[i]) << i;
    }

    // Clearing drops a partial frame: what follows is not completed by bytes of an older message.
    TBalanca b;
    b.setCaracterInicioString(2);
    b.setTamanhoBuffer(8);
    EXPECT_EQ(b.geraUltimaStringLeitura(s + "E0011"), nada);
    b.limpaStringSerial();
    EXPECT_EQ(b.geraUltimaStringLeitura(QStringLiteral("22222222")), nada);
    EXPECT_EQ(b.geraUltimaStringLeitura(s + "E0013333"), QStringLiteral("E0013333"));
}
