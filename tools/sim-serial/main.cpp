// Plays the serial devices of a reader-and-scale line: a code reader and a scale, each on a
// pseudo-terminal whose device path is printed at start ("leitor PATH", "balanca PATH"); the station
// opens those paths as its ports. The scale streams its message every interval; the reader sends a
// text framed by its start and stop texts whenever asked.
//
//   prodauto-sim-serial [--links DIR] [--leitor-inicio HEX] [--leitor-fim HEX] [--leitor TEXT]...
//                       [--atraso MS] [scale options]
//
// --links DIR also makes DIR/leitor and DIR/balanca links to the two devices, so the station's
// parameters can name stable paths. --leitor texts are sent one per --atraso ms (default 3000) after
// start. Commands on standard input, one per line: "leitor TEXT" sends a reader text, "sair" ends,
// and the scale commands below change the weight stream (each confirmed by a line "ok COMMAND").
//
// Either device can be unplugged and plugged back, as a USB-serial adapter is on a plant floor:
//   desconecta leitor|balanca  closes the device's terminal, so the port the station holds open
//                              hangs up (its reads fail), and removes its link; "ok desconecta NAME"
//   reconecta leitor|balanca   a new terminal under a new device path (a replugged adapter gets a
//                              new one) behind the same link; "NAME PATH", then "ok reconecta NAME"
// While a device is unplugged the commands to it are refused with a line "erro COMMAND: REASON";
// the other device goes on as before, and the reader's --leitor texts wait for it.

#include "balanca_simulada.h"
#include "entrada.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

class Terminal {
public:
    explicit Terminal(QString nome) : m_nome(std::move(nome)) {}
    ~Terminal() { fecha(); }
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    const QString &nome() const { return m_nome; }
    const QString &caminho() const { return m_caminho; }
    bool conectado() const { return m_master >= 0; }

    // Plugs the device in on a new pseudo-terminal, under a device path other than `evitar`.
    bool abre(const QString &evitar = QString())
    {
        if (!abreUm())
            return false;
        if (evitar.isEmpty() || m_caminho != evitar)
            return true;
        // The kernel hands out the lowest free number, which is the unplugged device's once nobody
        // holds it open: take the next one while this one is still held, then let this one go.
        const int master = m_master, slave = m_slave;
        const bool ok = abreUm();
        ::close(master);
        ::close(slave);
        if (!ok)
            m_master = m_slave = -1;
        return ok;
    }
    // Unplugs it: with the master gone, the port the station holds open hangs up.
    void fecha()
    {
        for (int *fd : {&m_master, &m_slave})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }
    void envia(const QByteArray &b)
    {
        // A device does not wait for its reader: what the terminal cannot take now is lost.
        const ssize_t n = ::write(m_master, b.constData(), size_t(b.size()));
        (void)n;
    }
    // The station does not talk to these devices; drain whatever it writes so nothing backs up.
    void drena()
    {
        char buf[256];
        while (::read(m_master, buf, sizeof buf) > 0) {
        }
    }

private:
    bool abreUm()
    {
        char nome[256] = {};
        if (::openpty(&m_master, &m_slave, nome, nullptr, nullptr) != 0)
            return false;
        termios t {};
        ::tcgetattr(m_slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(m_slave, TCSANOW, &t);
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
        ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
        m_caminho = QString::fromLocal8Bit(nome);
        return true;
    }

    QString m_nome;  // "leitor" or "balanca": its link's name and its name in commands and lines
    int m_master = -1;
    int m_slave = -1; // held open so the master keeps working while the station closes and reopens
    QString m_caminho;
};

// DIR/NAME made to point at the device in one step, so the station never finds it half made.
bool liga(const QString &dir, const QString &nome, const QString &alvo)
{
    const QString link = QDir(dir).filePath(nome), novo = link + QStringLiteral(".novo");
    QFile::remove(novo);
    return QFile::link(alvo, novo) && ::rename(QFile::encodeName(novo).constData(), QFile::encodeName(link).constData()) == 0;
}

QByteArray deHex(const QString &h) { return QByteArray::fromHex(h.toLatin1()); }

void uso(std::FILE *saida = stderr)
{
    std::fprintf(saida, "usage: prodauto-sim-serial [--links DIR] [--leitor-inicio HEX] [--leitor-fim HEX] "
                         "[--leitor TEXT]... [--atraso MS] [scale options]\nscale options:\n%s"
                         "commands on stdin: leitor TEXT | sair |\n"
                         "  desconecta leitor|balanca (unplug) | reconecta leitor|balanca (plug back, new device) |\n%s",
                 qPrintable(BalancaSimulada::ajudaOpcoes(BalancaSimulada())), qPrintable(BalancaSimulada::ajudaComandos()));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    BalancaSimulada balanca;
    QString erro;
    if (!balanca.opcoes(args, &erro)) {
        std::fprintf(stderr, "%s\n", qPrintable(erro));
        uso();
        return 2;
    }
    QByteArray leitorInicio("\x02"), leitorFim("\x03");
    QStringList textosLeitor;
    QString links;
    int atraso = 3000;
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args.at(i);
        const bool temValor = i + 1 < args.size();
        if (a == QLatin1String("--links") && temValor)
            links = args.at(++i);
        else if (a == QLatin1String("--leitor-inicio") && temValor)
            leitorInicio = deHex(args.at(++i));
        else if (a == QLatin1String("--leitor-fim") && temValor)
            leitorFim = deHex(args.at(++i));
        else if (a == QLatin1String("--leitor") && temValor)
            textosLeitor << args.at(++i);
        else if (a == QLatin1String("--atraso") && temValor)
            atraso = args.at(++i).toInt();
        else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            uso(stdout);
            return 0;
        } else {
            uso();
            return 2;
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    Terminal leitor(QStringLiteral("leitor")), escala(QStringLiteral("balanca"));
    if (!leitor.abre() || !escala.abre()) {
        std::perror("openpty");
        return 1;
    }
    auto ligaTerminal = [&](const Terminal &t) {
        if (!links.isEmpty() && !liga(links, t.nome(), t.caminho()))
            std::fprintf(stderr, "cannot create link %s\n", qPrintable(QDir(links).filePath(t.nome())));
    };
    if (!links.isEmpty())
        QDir().mkpath(links);
    ligaTerminal(leitor);
    ligaTerminal(escala);
    std::printf("leitor %s\nbalanca %s\n", qPrintable(leitor.caminho()), qPrintable(escala.caminho()));

    auto enviaLeitor = [&](const QString &texto) {
        leitor.envia(leitorInicio + texto.toLatin1() + leitorFim);
        std::printf("leitor> %s\n", qPrintable(texto));
    };

    QTimer fluxo;
    QObject::connect(&fluxo, &QTimer::timeout, [&] {
        if (leitor.conectado())
            leitor.drena();
        if (escala.conectado()) {
            escala.drena();
            if (balanca.transmitindo)
                for (const QByteArray &parte : balanca.envio())
                    escala.envia(parte);
        }
        if (fluxo.interval() != balanca.intervaloMs)
            fluxo.setInterval(balanca.intervaloMs);
    });
    fluxo.start(balanca.intervaloMs);

    QTimer roteiro;
    QObject::connect(&roteiro, &QTimer::timeout, [&] {
        if (textosLeitor.isEmpty())
            return roteiro.stop();
        if (leitor.conectado()) // an unplugged reader's texts wait for it
            enviaLeitor(textosLeitor.takeFirst());
    });
    if (!textosLeitor.isEmpty())
        roteiro.start(qMax(1, atraso));

    auto terminal = [&](const QString &nome) -> Terminal * {
        return nome == leitor.nome() ? &leitor : nome == escala.nome() ? &escala : nullptr;
    };
    auto recusa = [](const QString &linha, const QString &motivo) {
        std::printf("erro %s: %s\n", qPrintable(linha), qPrintable(motivo));
    };
    // "leitor desconectado", "balanca já conectada"
    auto estado = [](const Terminal &t, const char *palavra) {
        return t.nome() + u' ' + QString::fromUtf8(palavra) + (t.nome() == QLatin1String("balanca") ? u'a' : u'o');
    };
    auto desconectado = [&](const Terminal &t) { return estado(t, "desconectad"); };
    auto plugue = [&](const QString &linha, const QString &cmd, const QString &nome) {
        Terminal *t = terminal(nome);
        if (!t)
            return recusa(linha, QStringLiteral("dispositivo desconhecido (leitor ou balanca)"));
        if (cmd == QLatin1String("desconecta")) {
            if (!t->conectado())
                return recusa(linha, desconectado(*t));
            t->fecha();
            if (!links.isEmpty())
                QFile::remove(QDir(links).filePath(nome));
        } else {
            if (t->conectado())
                return recusa(linha, estado(*t, "já conectad"));
            if (!t->abre(t->caminho()))
                return recusa(linha, QStringLiteral("openpty: ") + QString::fromLocal8Bit(std::strerror(errno)));
            ligaTerminal(*t);
            std::printf("%s %s\n", qPrintable(nome), qPrintable(t->caminho()));
        }
        std::printf("ok %s %s\n", qPrintable(cmd), qPrintable(nome));
    };

    EntradaPorLinhas entrada([&](const QString &l) {
        const QString linha = l.trimmed();
        if (linha == QLatin1String("sair")) {
            QCoreApplication::quit();
            return false;
        }
        const QString cmd = linha.section(u' ', 0, 0);
        if (linha.isEmpty())
            return true;
        if (cmd == QLatin1String("desconecta") || cmd == QLatin1String("reconecta")) {
            plugue(linha, cmd, linha.section(u' ', 1).trimmed());
        } else if (linha.startsWith(QLatin1String("leitor "))) {
            if (leitor.conectado())
                enviaLeitor(linha.mid(7));
            else
                recusa(linha, desconectado(leitor));
        } else if (BalancaSimulada ensaio = balanca; !ensaio.comando(linha)) {
            std::fprintf(stderr, "unknown command: %s\n", qPrintable(linha));
        } else if (!escala.conectado()) {
            recusa(linha, desconectado(escala));
        } else {
            balanca.comando(linha);
            std::printf("ok %s\n", qPrintable(linha));
        }
        return true;
    }); // stdin closed: keep streaming until killed
    return app.exec();
}
