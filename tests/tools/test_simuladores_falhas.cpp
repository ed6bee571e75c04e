// The simulators' faults, each seen from a plain peer (a socket, or the pseudo-terminal's link opened
// as a port is), so a station's tests can rely on them: a controller or scale that restarts, a
// controller whose machine vanishes, a serial adapter unplugged and plugged back, a controller that
// loses power, and a text that arrives in two segments. And their usage, asked for.

#include "support/app.h"
#include "support/simulador.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Paths and lines read as text in a failure's message.
void PrintTo(const QString &s, std::ostream *o) { *o << '"' << s.toStdString() << '"'; }

namespace {

// Generous: the machine may be loaded.
constexpr int kLimiteMs = 20000;

class Descritor {
public:
    explicit Descritor(int fd = -1) : m_fd(fd) {}
    ~Descritor() { fecha(); }
    Descritor(const Descritor &) = delete;
    Descritor &operator=(const Descritor &) = delete;
    int fd() const { return m_fd; }
    void fecha()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// What a peer sees next on its end of a link.
enum class Evento { Nada, Dados, Fim, Reset, Erro };

std::ostream &operator<<(std::ostream &o, Evento e)
{
    const char *nomes[] = {"nothing", "data", "end of stream (FIN)", "reset (RST)", "error"};
    return o << nomes[int(e)];
}

struct Visto {
    Evento evento = Evento::Nada;
    QByteArray dados;
    int revents = 0;
};

// The next thing on `fd` within `ms`: bytes, the end of the stream, a reset or a read error.
Visto proximo(int fd, int ms)
{
    Visto v;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0)
        return v;
    v.revents = p.revents;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
        v.evento = Evento::Dados;
        v.dados = QByteArray(buf, n);
    } else if (n == 0) {
        v.evento = Evento::Fim;
    } else {
        v.evento = errno == ECONNRESET ? Evento::Reset : Evento::Erro;
    }
    return v;
}

// Reads until `esperado` is among what came (or nothing more comes); returns all of it.
QByteArray recebe(int fd, const QByteArray &esperado)
{
    QByteArray tudo;
    QElapsedTimer relogio;
    relogio.start();
    while (!tudo.contains(esperado) && relogio.elapsed() < kLimiteMs) {
        const Visto v = proximo(fd, int(kLimiteMs - relogio.elapsed()));
        if (v.evento != Evento::Dados)
            break;
        tudo += v.dados;
    }
    return tudo;
}

int conecta(quint16 porta)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(porta);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A listening socket on a free loopback port, as the station's server for a 'Torfresma' controller.
int escuta(quint16 &porta)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), n) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) != 0) {
        ::close(fd);
        return -1;
    }
    porta = ntohs(a.sin_port);
    return fd;
}

int aceita(int servidor)
{
    pollfd p{servidor, POLLIN, 0};
    return ::poll(&p, 1, kLimiteMs) > 0 ? ::accept4(servidor, nullptr, nullptr, SOCK_CLOEXEC) : -1;
}

void envia(int fd, const QByteArray &b) { ASSERT_EQ(::send(fd, b.constData(), size_t(b.size()), MSG_NOSIGNAL), b.size()); }

quint16 portaDaLinha(const QString &linha) { return quint16(linha.section(u' ', -1).toUInt()); }

const QByteArray kAplipack1("01AP00001 001001 12 012.50"), kAplipack2("01AP00002 001001 12 013.50"),
    kAplipack3("01AP00003 001001 12 014.50");

} // namespace

// A restart closes the connection normally at once; a vanished machine sends nothing (no FIN) for
// the whole silence, even with a text waiting, and only then resets. Both listen again on the same
// port, and the text queued meanwhile reaches the next station once.
TEST(SimuladorAplipack, RestartAndVanish)
{
    const struct {
        const char *comando, *confirmacao;
        Evento fimDaConexao;
        int silencioMs; // nothing reaches the old connection before this long
    } casos[] = {
        {"reinicia 300", "ok reinicia", Evento::Fim, 0},
        {"some 1500", "ok some", Evento::Reset, 1500},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(c.comando);
        Simulador sim(QStringLiteral("prodauto-sim-aplipack"),
                      {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--interval"), QStringLiteral("50")});
        ASSERT_TRUE(sim.iniciou());
        const quint16 porta = portaDaLinha(sim.aguardaLinha(QStringLiteral("listening on ")));
        ASSERT_NE(porta, 0);
        Descritor antiga(conecta(porta));
        ASSERT_GE(antiga.fd(), 0);
        ASSERT_FALSE(sim.aguardaLinha(QStringLiteral("conectado")).isEmpty());
        sim.comando("envia " + kAplipack1);
        ASSERT_EQ(recebe(antiga.fd(), kAplipack1), kAplipack1);

        QElapsedTimer desde;
        desde.start();
        sim.comando(c.comando);
        ASSERT_FALSE(sim.aguardaLinha(QLatin1String(c.confirmacao)).isEmpty());
        sim.comando("envia " + kAplipack2);
        const Visto v = proximo(antiga.fd(), kLimiteMs + c.silencioMs);
        EXPECT_EQ(v.evento, c.fimDaConexao) << v.dados.constData();
        EXPECT_GE(desde.elapsed(), c.silencioMs);

        EXPECT_EQ(sim.aguardaLinha(QStringLiteral("escutando ")), QStringLiteral("escutando %1").arg(porta));
        Descritor nova(conecta(porta));
        ASSERT_GE(nova.fd(), 0);
        ASSERT_FALSE(sim.aguardaLinha(QStringLiteral("conectado")).isEmpty());
        EXPECT_EQ(recebe(nova.fd(), kAplipack2), kAplipack2);
        // Once: the next text is the next thing the station reads.
        sim.comando("envia " + kAplipack3);
        EXPECT_EQ(recebe(nova.fd(), kAplipack3), kAplipack3);
    }
}

TEST(SimuladorBalancaRede, RestartClosesAndListensAgainOnTheSamePort)
{
    Simulador sim(QStringLiteral("prodauto-sim-netscale"),
                  {QStringLiteral("--porta"), QStringLiteral("0"), QStringLiteral("--intervalo"), QStringLiteral("50"),
                   QStringLiteral("--peso"), QStringLiteral("20.45")});
    ASSERT_TRUE(sim.iniciou());
    const quint16 porta = portaDaLinha(sim.aguardaLinha(QStringLiteral("escutando ")));
    ASSERT_NE(porta, 0);
    const QByteArray mensagem("\x02"
                              "E0020450");
    Descritor antiga(conecta(porta));
    ASSERT_GE(antiga.fd(), 0);
    ASSERT_FALSE(sim.aguardaLinha(QStringLiteral("conectado")).isEmpty());
    ASSERT_TRUE(recebe(antiga.fd(), mensagem).contains(mensagem));

    sim.comando("reinicia 300");
    ASSERT_FALSE(sim.aguardaLinha(QStringLiteral("ok reinicia")).isEmpty());
    Visto v;
    do
        v = proximo(antiga.fd(), kLimiteMs);
    while (v.evento == Evento::Dados);
    EXPECT_EQ(v.evento, Evento::Fim);

    EXPECT_EQ(sim.aguardaLinha(QStringLiteral("escutando ")), QStringLiteral("escutando %1").arg(porta));
    Descritor nova(conecta(porta));
    ASSERT_GE(nova.fd(), 0);
    ASSERT_FALSE(sim.aguardaLinha(QStringLiteral("conectado")).isEmpty());
    EXPECT_TRUE(recebe(nova.fd(), mensagem).contains(mensagem));
}

// Unplugged, the port the station holds open hangs up and the link is gone; commands to the device
// are refused while the other device goes on. Plugged back, the same link leads to a working device
// under another path, even when the old path's number is free again.
TEST(SimuladorSerial, UnplugAndReplug)
{
    const struct {
        const char *dispositivo, *outro, *comandoRecusado;
    } casos[] = {
        {"balanca", "leitor", "peso 2"},
        {"leitor", "balanca", "leitor 4000000001"},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(c.dispositivo);
        QTemporaryDir dir;
        Simulador sim(QStringLiteral("prodauto-sim-serial"), {QStringLiteral("--links"), dir.path(), QStringLiteral("--intervalo"),
                                                              QStringLiteral("50"), QStringLiteral("--peso"), QStringLiteral("1.5")});
        ASSERT_TRUE(sim.iniciou());
        const QString dispositivo = QLatin1String(c.dispositivo);
        QString caminho;
        for (const QString &l : {sim.linha(), sim.linha()})
            if (l.startsWith(dispositivo + u' '))
                caminho = l.mid(dispositivo.size() + 1);
        ASSERT_FALSE(caminho.isEmpty());
        const QString link = dir.filePath(dispositivo);
        // Each device shows it works: the scale by its stream, the reader by a text it is told to send.
        auto funciona = [&](const QString &nome, int fd) {
            if (nome == QLatin1String("balanca"))
                return recebe(fd, "\x02"
                                  "E0001500\x03")
                    .contains("E0001500");
            sim.comando("leitor ABC");
            return recebe(fd, "\x02"
                              "ABC\x03")
                .contains("\x02"
                          "ABC\x03");
        };
        auto abre = [](const QString &caminho) { return ::open(QFile::encodeName(caminho).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); };
        Descritor porta(abre(link));
        ASSERT_GE(porta.fd(), 0);
        ASSERT_TRUE(funciona(dispositivo, porta.fd()));

        sim.comando(QByteArray("desconecta ") + c.dispositivo);
        ASSERT_FALSE(sim.aguardaLinha(QStringLiteral("ok desconecta ") + dispositivo).isEmpty());
        Visto v;
        do
            v = proximo(porta.fd(), kLimiteMs);
        while (v.evento == Evento::Dados);
        EXPECT_TRUE(v.revents & POLLHUP) << "poll gave " << v.revents;
        EXPECT_TRUE(v.evento == Evento::Fim || v.evento == Evento::Erro) << v.evento;
        EXPECT_FALSE(QFileInfo(link).exists() || QFileInfo(link).isSymLink());

        sim.comando(c.comandoRecusado);
        EXPECT_FALSE(sim.aguardaLinha(QStringLiteral("erro %1:").arg(QLatin1String(c.comandoRecusado))).isEmpty());
        Descritor outro(abre(dir.filePath(QLatin1String(c.outro))));
        ASSERT_GE(outro.fd(), 0);
        EXPECT_TRUE(funciona(QLatin1String(c.outro), outro.fd()));

        porta.fecha(); // the old number is free now: the kernel would hand it out again
        sim.comando(QByteArray("reconecta ") + c.dispositivo);
        const QString novo = sim.aguardaLinha(dispositivo + u' ').mid(dispositivo.size() + 1);
        ASSERT_FALSE(sim.aguardaLinha(QStringLiteral("ok reconecta ") + dispositivo).isEmpty());
        EXPECT_FALSE(novo.isEmpty());
        EXPECT_NE(novo, caminho);
        EXPECT_EQ(QFileInfo(link).symLinkTarget(), novo);
        Descritor nova(abre(link));
        ASSERT_GE(nova.fd(), 0);
        EXPECT_TRUE(funciona(dispositivo, nova.fd()));
    }
}

namespace {

const QByteArray kTorfresma("0000010011000000001R10120000020450");

// A 'Torfresma' controller in command mode against a plain server standing for the station's.
class SimuladorTorfresma : public ::testing::Test {
protected:
    quint16 porta = 0;
    Descritor servidor{escuta(porta)};
    std::unique_ptr<Simulador> sim;

    void SetUp() override
    {
        ASSERT_GE(servidor.fd(), 0);
        sim = std::make_unique<Simulador>(QStringLiteral("prodauto-sim-torfresma"),
                                          QStringList{QStringLiteral("--port"), QString::number(porta), QStringLiteral("--comandos")});
        ASSERT_TRUE(sim->iniciou());
    }
    // The station's answer to the text just read, and the controller printing it.
    void responde(int fd)
    {
        envia(fd, QByteArray("200: Transa\xe7\xe3o OK"));
        EXPECT_EQ(sim->aguardaLinha(QStringLiteral("<- ")), QStringLiteral("<- 200: Transação OK"));
    }
};

} // namespace

// Power loss: the first connection is neither closed nor reset nor written to again, and the next
// text comes over a second one.
TEST_F(SimuladorTorfresma, PowerLossLeavesTheConnectionOpenAndConnectsAgain)
{
    Descritor primeira(aceita(servidor.fd()));
    ASSERT_GE(primeira.fd(), 0);
    sim->comando("envia " + kTorfresma);
    ASSERT_EQ(recebe(primeira.fd(), kTorfresma), kTorfresma);
    responde(primeira.fd());

    sim->comando("queda");
    Descritor segunda(aceita(servidor.fd()));
    ASSERT_GE(segunda.fd(), 0);
    ASSERT_FALSE(sim->aguardaLinha(QStringLiteral("ok queda")).isEmpty());
    sim->comando("envia " + kTorfresma);
    EXPECT_EQ(recebe(segunda.fd(), kTorfresma), kTorfresma);
    responde(segunda.fd());
    // A close at the power loss would have arrived long before the second text's answer.
    EXPECT_EQ(proximo(primeira.fd(), 0).evento, Evento::Nada);
}

// Split sending puts the first 17 bytes in a segment of their own: a read that wakes on it gets
// exactly those (one that comes after the pause gets the whole text). Switched off, a text is one
// segment and always read whole.
TEST_F(SimuladorTorfresma, SplitTextsArriveInTwoSegments)
{
    Descritor conexao(aceita(servidor.fd()));
    ASSERT_GE(conexao.fd(), 0);
    sim->comando("dividido");
    ASSERT_FALSE(sim->aguardaLinha(QStringLiteral("ok dividido")).isEmpty());
    bool dividido = false;
    // A loaded machine may read late, after both segments; one of a few texts read in time suffices.
    for (int i = 0; i < 5 && !dividido; ++i) {
        sim->comando("envia " + kTorfresma);
        const Visto primeiro = proximo(conexao.fd(), kLimiteMs);
        ASSERT_EQ(primeiro.evento, Evento::Dados);
        dividido = primeiro.dados.size() == 17;
        if (dividido) {
            EXPECT_EQ(primeiro.dados, kTorfresma.left(17));
            EXPECT_EQ(recebe(conexao.fd(), kTorfresma.mid(17)), kTorfresma.mid(17));
        } else {
            EXPECT_EQ(primeiro.dados, kTorfresma);
        }
        responde(conexao.fd());
    }
    EXPECT_TRUE(dividido);

    sim->comando("dividido");
    ASSERT_FALSE(sim->aguardaLinha(QStringLiteral("ok dividido")).isEmpty());
    sim->comando("envia " + kTorfresma);
    EXPECT_EQ(proximo(conexao.fd(), kLimiteMs).dados, kTorfresma);
    responde(conexao.fd());
}

// Every simulator tells its usage with --help, and that is no error.
TEST(Simuladores, HelpPrintsTheUsageAndExitsZero)
{
    testApp();
    const QString bin = QCoreApplication::applicationDirPath();
    QList<QStringList> comandos;
    for (const char *p : {"prodauto-sim-serial", "prodauto-sim-netscale", "prodauto-sim-torfresma", "prodauto-sim-aplipack",
                          "prodauto-sim-printer"})
        comandos << QStringList{bin + u'/' + QLatin1String(p), QStringLiteral("--help")};
    const QString asuan = QStringLiteral(PA_SOURCE_DIR "/tools/opcua-sim");
    if (QFileInfo::exists(asuan + QStringLiteral("/node_modules/node-opcua")))
        comandos << QStringList{QStringLiteral("node"), asuan + QStringLiteral("/asuan-sim.js"), QStringLiteral("--help")};
    for (const QStringList &c : comandos) {
        SCOPED_TRACE(c.join(u' ').toStdString());
        QProcess p;
        p.start(c.first(), c.mid(1));
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0);
        EXPECT_TRUE((p.readAllStandardOutput() + p.readAllStandardError()).contains("usage")) << "the usage is printed";
    }
}
