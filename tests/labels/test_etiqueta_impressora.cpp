// Printer output: direct writes to paths and devices, and raw jobs through a private CUPS scheduler
// whose printers forward to TCP listeners of the test, so the bytes that reach "the printer" are seen.

#include "labels/impressora.h"
#include "support/app.h"
#include "support/cups_server.h"
#include "support/dispositivos.h"
#include "support/simulador.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <thread>

#include <sys/stat.h>

namespace {

struct Mensagem {
    QString texto;
    int fonte;
    bool som;
};

QByteArray le(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The operator's message of a label that failed; empty when it went out.
QString falha(const std::function<void()> &f)
{
    try {
        f();
    } catch (const ErroEtiqueta &e) {
        return e.mensagem();
    }
    return QString();
}

void escreve(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

TEST(Impressora, PortNamesMapToDevices)
{
    const struct {
        const char *destino, *caminho;
    } casos[] = {{"COM1", "/dev/ttyS0"}, {"com3", "/dev/ttyS2"}, {"LPT1", "/dev/lp0"}, {"LPT2:", "/dev/lp1"},
                 {"/tmp/etq.zpl", "/tmp/etq.zpl"}, {"COM", "COM"}, {"COM0", "COM0"}, {"etiquetas.txt", "etiquetas.txt"}};
    for (const auto &c : casos)
        EXPECT_EQ(CaminhoDestino(QLatin1String(c.destino)), QLatin1String(c.caminho)) << c.destino;
}

TEST(EnviaImpressora, WritesUtf8AndALineBreakToAPath)
{
    QTemporaryDir dir;
    const QString destino = dir.filePath(QStringLiteral("porta"));
    escreve(destino, "old contents that must go away");
    EnviaImpressora(QStringLiteral("^XA^FDPeça ação^FS^XZ"), destino);
    EXPECT_EQ(le(destino), QByteArray("^XA^FDPe\xc3\xa7" "a a\xc3\xa7\xc3\xa3o^FS^XZ\r\n"));
}

TEST(EnviaImpressora, BlankTextSendsNothing)
{
    QTemporaryDir dir;
    const QString destino = dir.filePath(QStringLiteral("porta"));
    EXPECT_NO_THROW(EnviaImpressora(QStringLiteral("  \r\n \t"), destino));
    EXPECT_FALSE(QFile::exists(destino));
}

TEST(EnviaImpressora, UnopenableDestinationRaisesThePortMessage)
{
    const QString destino = QStringLiteral("/nonexistent-folder/porta");
    try {
        EnviaImpressora(QStringLiteral("^XA^XZ"), destino);
        FAIL() << "no error raised";
    } catch (const ErroEtiqueta &e) {
        EXPECT_EQ(e.mensagem(), QStringLiteral("Problemas ao abrir a porta /nonexistent-folder/porta da impressora !"));
    }
}

TEST(EnviaImpressora, WriteFailureRaisesTheSendMessage)
{
    // A full device accepts the open and refuses the bytes.
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "/dev/full is not available";
    try {
        EnviaImpressora(QStringLiteral("^XA^XZ"), QStringLiteral("/dev/full"));
        FAIL() << "no error raised";
    } catch (const ErroEtiqueta &e) {
        EXPECT_EQ(e.mensagem(), QStringLiteral("Problemas ao enviar dados para a impressora !"));
    }
}

TEST(EnviaArquivoImpressora, JoinsTheLinesAndEndsWithALineBreak)
{
    QTemporaryDir dir;
    const QString arquivo = dir.filePath(QStringLiteral("etiqueta_1"));
    const QString destino = dir.filePath(QStringLiteral("porta"));
    QList<Mensagem> msgs;
    auto exibe = [&](const QString &t, int f, bool s) { msgs << Mensagem{t, f, s}; };

    escreve(arquivo, "A\r\nB\nC\r\n");
    EXPECT_EQ(EnviaArquivoImpressora(arquivo, destino, exibe), 0);
    EXPECT_EQ(le(destino), QByteArray("ABC\r\n"));

    // An empty file is a success that sends nothing.
    QFile::remove(destino);
    escreve(arquivo, "");
    EXPECT_EQ(EnviaArquivoImpressora(arquivo, destino, exibe), 0);
    EXPECT_FALSE(QFile::exists(destino));

    // A missing file fails without a message.
    bool som = false;
    EXPECT_EQ(EnviaArquivoImpressora(dir.filePath(QStringLiteral("nao_existe")), destino, exibe, &som), 1);
    EXPECT_TRUE(som);
    EXPECT_TRUE(msgs.isEmpty());

    // A destination that cannot be opened is shown to the operator.
    escreve(arquivo, "X\n");
    EXPECT_EQ(EnviaArquivoImpressora(arquivo, QStringLiteral("/nonexistent-folder/porta"), exibe), 1);
    ASSERT_EQ(msgs.size(), 1);
    EXPECT_EQ(msgs[0].texto, QStringLiteral("Problemas ao abrir a porta /nonexistent-folder/porta da impressora !"));
    EXPECT_EQ(msgs[0].fonte, 20);
    EXPECT_TRUE(msgs[0].som);
}

// The current printer is process-wide: the tests that rely on the default run before any choice by name.
TEST(Impressora, ASpoolWithoutADefaultCupsPrinterReportsIt)
{
    TestCupsServer cups;
    REQUIRE_CUPS(cups);
    RawPrinterListener impressora;
    ASSERT_TRUE(cups.addPrinter(QStringLiteral("ZEBRA_EXPEDICAO"), impressora.port()));
    QTemporaryDir dir;
    const QString arquivo = dir.filePath(QStringLiteral("etiqueta_2"));
    escreve(arquivo, "LINHA 1\r\nLINHA 2\r\n");
    QList<Mensagem> msgs;
    auto exibe = [&](const QString &t, int f, bool s) { msgs << Mensagem{t, f, s}; };

    EXPECT_NE(EnviaArquivoSpool(arquivo, QString(), exibe), 0);
    ASSERT_EQ(msgs.size(), 1);
    EXPECT_TRUE(msgs[0].texto.startsWith(QStringLiteral("Impressora Padrão não localizada !\rCaso não exista")));
    EXPECT_EQ(msgs[0].fonte, 9);
    EXPECT_TRUE(msgs[0].som);

    // Named, the queue takes the file as it stands.
    msgs.clear();
    EXPECT_EQ(EnviaArquivoSpool(arquivo, QStringLiteral("ZEBRA_EXPEDICAO"), exibe), 0);
    EXPECT_TRUE(msgs.isEmpty());
    ASSERT_TRUE(impressora.waitJobs(1, 60000));
    EXPECT_EQ(impressora.jobs().value(0), QByteArray("LINHA 1\r\nLINHA 2\r\n"));
}

TEST(Impressora, TheTextDeviceUsesTheDefaultCupsPrinter)
{
    TestCupsServer cups;
    REQUIRE_CUPS(cups);
    RawPrinterListener padrao;
    ASSERT_TRUE(cups.addPrinter(QStringLiteral("ETIQUETAS"), padrao.port(), true));
    EnviaImpressora(QStringLiteral("^XA^FD1^XZ"), QStringLiteral("PRN"));
    ASSERT_TRUE(padrao.waitJobs(1, 60000));
    EXPECT_EQ(padrao.jobs().value(0), QByteArray("^XA^FD1^XZ\r\n"));
}

// Chooses a printer by name for the rest of the process: later tests here must not rely on the default.
TEST(Impressora, GenericGoesAsOneRawCupsJobToTheFirstGenericPrinter)
{
    TestCupsServer cups;
    REQUIRE_CUPS(cups);
    RawPrinterListener outra, generica, segunda;
    ASSERT_TRUE(cups.addPrinter(QStringLiteral("A_Laser"), outra.port(), true));
    ASSERT_TRUE(cups.addPrinter(QStringLiteral("Zebra_Generic_1"), generica.port()));
    ASSERT_TRUE(cups.addPrinter(QStringLiteral("ZZ_GENERIC_2"), segunda.port()));

    EnviaImpressora(QStringLiteral("^XA^FDaçúcar^XZ"), QStringLiteral("generic"));
    ASSERT_TRUE(generica.waitJobs(1, 60000));
    EXPECT_EQ(generica.jobs(), QList<QByteArray>{QByteArray("^XA^FDa\xc3\xa7\xc3\xba" "car^XZ")});

    // The printer chosen by name stays the process's current one: the text device now reaches it.
    EnviaImpressora(QStringLiteral("^XA^XZ"), QStringLiteral("TSPRN"));
    ASSERT_TRUE(generica.waitJobs(2, 60000));
    EXPECT_EQ(generica.jobs().value(1), QByteArray("^XA^XZ\r\n"));

    // A label file to GENERIC: its lines joined, no line break added to a raw job.
    QTemporaryDir dir;
    const QString arquivo = dir.filePath(QStringLiteral("etiqueta_3"));
    escreve(arquivo, "A\r\nB\r\nC\r\n");
    EXPECT_EQ(EnviaArquivoImpressora(arquivo, QStringLiteral("GENERIC"), {}), 0);
    ASSERT_TRUE(generica.waitJobs(3, 60000));
    EXPECT_EQ(generica.jobs().value(2), QByteArray("ABC"));

    EXPECT_TRUE(outra.jobs().isEmpty());
    EXPECT_TRUE(segunda.jobs().isEmpty());
}

// A label no queue took was not printed, and says so: the box it belongs to is not taken for labelled.
TEST(Impressora, GenericWithoutAnyCupsPrinterFailsTheLabel)
{
    TestCupsServer cups;
    REQUIRE_CUPS(cups);
    const QString naoAbre = QStringLiteral("Problemas ao abrir a porta Generic da impressora !");
    EXPECT_EQ(falha([] { ImprimeSpoolRaw(QStringLiteral("Generic"), QStringLiteral("^XA^XZ")); }), naoAbre);
    EXPECT_EQ(falha([] { EnviaImpressora(QStringLiteral("^XA^XZ"), QStringLiteral("GENERIC")); }), naoAbre);
    QTemporaryDir dir;
    const QString arquivo = dir.filePath(QStringLiteral("etiqueta_1"));
    escreve(arquivo, "A\r\n");
    QStringList mostradas;
    EXPECT_EQ(EnviaArquivoImpressora(arquivo, QStringLiteral("GENERIC"),
                                     [&](const QString &t, int, bool) { mostradas << t; }),
              1);
    EXPECT_EQ(mostradas, QStringList{QStringLiteral("Problemas ao abrir a porta GENERIC da impressora !")});
}

// ---- devices, named pipes and network printers ----------------------------------------------------

namespace {

// prodauto-sim-printer on a free port, keeping its labels in a file of the test.
class ImpressoraRede {
public:
    ImpressoraRede()
        : m_sim(QStringLiteral("prodauto-sim-printer"),
                {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--file"), m_dir.filePath(QStringLiteral("labels"))})
    {
        m_sim.setComandoFim("quit");
        const QString l = m_sim.iniciou() ? m_sim.aguardaLinha(QStringLiteral("listening ")) : QString();
        m_porta = l.mid(10).toUShort();
    }
    bool ok() const { return m_porta != 0; }
    QString destino() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(m_porta); }
    // Changes the printer's state and waits until it has.
    bool estado(const QByteArray &comando)
    {
        m_sim.comando(comando);
        return !m_sim.aguardaLinha(QStringLiteral("state ")).isEmpty();
    }
    bool aguardaEtiqueta(int n) { return !m_sim.aguardaLinha(QStringLiteral("label %1:").arg(n)).isEmpty(); }
    bool aguardaConexao(int n) { return !m_sim.aguardaLinha(QStringLiteral("connection %1").arg(n)).isEmpty(); }
    QByteArray etiquetas() const { return le(m_dir.filePath(QStringLiteral("labels"))); }

private:
    QTemporaryDir m_dir;
    Simulador m_sim;
    quint16 m_porta = 0;
};

} // namespace

TEST(Impressora, NetworkAddressesGiveHostAndPortOrAreRefused)
{
    const struct {
        const char *destino;
        bool valido;
        const char *host;
        quint16 porta;
    } casos[] = {{"tcp://zebra01", true, "zebra01", 9100},      {"TCP://10.0.0.5:6101", true, "10.0.0.5", 6101},
                 {"tcp://[::1]:9100/", true, "::1", 9100},      {"tcp://", false, "", 0},
                 {"tcp://zebra:0", false, "", 0},               {"tcp://zebra:70000", false, "", 0},
                 {"tcp://zebra:91x", false, "", 0}};
    for (const auto &c : casos) {
        SCOPED_TRACE(c.destino);
        EXPECT_TRUE(ehImpressoraRede(QLatin1String(c.destino)));
        QString host;
        quint16 porta = 0;
        EXPECT_EQ(EnderecoImpressoraRede(QLatin1String(c.destino), &host, &porta), c.valido);
        if (c.valido) {
            EXPECT_EQ(host, QLatin1String(c.host));
            EXPECT_EQ(porta, c.porta);
        }
    }
    EXPECT_FALSE(ehImpressoraRede(QStringLiteral("/dev/usb/lp0")));
}

// Where a label cannot go, the send fails with the operator's message, within the printer time-out,
// and leaves nothing behind.
TEST(EnviaImpressora, UnreachablePrintersFailInTime)
{
    AjusteDispositivos ajuste;
    ajuste.tempoImpressora(500);
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("sem-leitor"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ImpressoraRede parada;
    ASSERT_TRUE(parada.ok());
    ASSERT_TRUE(parada.estado("stall"));
    ImpressoraRede recusa;
    ASSERT_TRUE(recusa.ok());
    ASSERT_TRUE(recusa.estado("refuse"));

    const QString abrir = QStringLiteral("Problemas ao abrir a porta %1 da impressora !");
    const QString enviar = QStringLiteral("Problemas ao enviar dados para a impressora !");
    const struct {
        QString destino, mensagem;
    } casos[] = {
        {QStringLiteral("/dev/prodauto-impressora-inexistente"), abrir}, // never created as a file
        {fifo, abrir},                                                   // nobody reads the pipe
        {recusa.destino(), abrir},                                       // switched off
        {QStringLiteral("tcp://127.0.0.1:70000"), abrir},
        {parada.destino(), enviar},                                      // accepts and never reads
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(c.destino.toStdString());
        EXPECT_EQ(falha([&] { EnviaImpressora(QStringLiteral("^XA^FDx^XZ"), c.destino); }), c.mensagem.arg(c.destino));
    }
    EXPECT_FALSE(QFile::exists(QStringLiteral("/dev/prodauto-impressora-inexistente")));
}

TEST(EnviaImpressora, NetworkPrinterTakesTheLabel)
{
    ImpressoraRede impressora;
    ASSERT_TRUE(impressora.ok());
    EnviaImpressora(QStringLiteral("^XA^FDPeça^XZ"), impressora.destino());
    ASSERT_TRUE(impressora.aguardaEtiqueta(1));
    EXPECT_EQ(impressora.etiquetas(), QByteArray("^XA^FDPe\xc3\xa7" "a^XZ\r\n"));

    // A label file goes the same way.
    QTemporaryDir dir;
    const QString arquivo = dir.filePath(QStringLiteral("etiqueta_4"));
    escreve(arquivo, "A\r\nB\r\n");
    EXPECT_EQ(EnviaArquivoImpressora(arquivo, impressora.destino(), {}), 0);
    ASSERT_TRUE(impressora.aguardaEtiqueta(2));
    EXPECT_EQ(impressora.etiquetas(), QByteArray("^XA^FDPe\xc3\xa7" "a^XZ\r\nAB\r\n"));
}

// A send that waits on a stalled printer is abandoned as soon as its run is cancelled, long before
// the time-out; later sends of the run fail at once.
TEST(EnviaImpressora, CancellingAbandonsTheSendInProgress)
{
    AjusteDispositivos ajuste;
    ajuste.tempoImpressora(600000);
    ImpressoraRede impressora;
    ASSERT_TRUE(impressora.ok());
    ASSERT_TRUE(impressora.estado("stall"));
    CancelamentoEnvio cancelamento;
    QString mensagem;
    std::thread envio([&] {
        const EnvioCancelavel guarda(cancelamento);
        mensagem = falha([&] { EnviaImpressora(QStringLiteral("^XA^XZ"), impressora.destino()); });
    });
    EXPECT_TRUE(impressora.aguardaConexao(1));
    cancelamento.cancela();
    envio.join(); // with the time-out at ten minutes, only the cancellation ends it
    EXPECT_FALSE(mensagem.isEmpty());

    const EnvioCancelavel guarda(cancelamento);
    QTemporaryDir dir;
    EXPECT_FALSE(falha([&] { EnviaImpressora(QStringLiteral("^XA^XZ"), dir.filePath(QStringLiteral("x"))); }).isEmpty());
}
