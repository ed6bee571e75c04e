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

#include "balanca_simulada.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct Terminal {
    int master = -1;
    int slave = -1; // held open so the master keeps working while the station closes and reopens
    QString caminho;

    bool abre()
    {
        char nome[256] = {};
        if (::openpty(&master, &slave, nome, nullptr, nullptr) != 0)
            return false;
        termios t {};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        caminho = QString::fromLocal8Bit(nome);
        return true;
    }
    void envia(const QByteArray &b)
    {
        // A device does not wait for its reader: what the terminal cannot take now is lost.
        const ssize_t n = ::write(master, b.constData(), size_t(b.size()));
        (void)n;
    }
    // The station does not talk to these devices; drain whatever it writes so nothing backs up.
    void drena()
    {
        char buf[256];
        while (::read(master, buf, sizeof buf) > 0) {
        }
    }
};

QByteArray deHex(const QString &h) { return QByteArray::fromHex(h.toLatin1()); }

void uso(std::FILE *saida = stderr)
{
    std::fprintf(saida, "usage: prodauto-sim-serial [--links DIR] [--leitor-inicio HEX] [--leitor-fim HEX] "
                         "[--leitor TEXT]... [--atraso MS] [scale options]\nscale options:\n%s"
                         "commands on stdin: leitor TEXT | sair |\n%s",
                 qPrintable(BalancaSimulada::ajudaOpcoes()), qPrintable(BalancaSimulada::ajudaComandos()));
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

    Terminal leitor, escala;
    if (!leitor.abre() || !escala.abre()) {
        std::perror("openpty");
        return 1;
    }
    if (!links.isEmpty()) {
        QDir().mkpath(links);
        for (auto [nome, alvo] : {std::pair{QStringLiteral("leitor"), leitor.caminho},
                                  std::pair{QStringLiteral("balanca"), escala.caminho}}) {
            const QString l = QDir(links).filePath(nome);
            QFile::remove(l);
            if (!QFile::link(alvo, l))
                std::fprintf(stderr, "cannot create link %s\n", qPrintable(l));
        }
    }
    std::printf("leitor %s\nbalanca %s\n", qPrintable(leitor.caminho), qPrintable(escala.caminho));
    std::fflush(stdout);

    auto enviaLeitor = [&](const QString &texto) {
        leitor.envia(leitorInicio + texto.toLatin1() + leitorFim);
        std::printf("leitor> %s\n", qPrintable(texto));
        std::fflush(stdout);
    };

    QTimer fluxo;
    QObject::connect(&fluxo, &QTimer::timeout, [&] {
        leitor.drena();
        escala.drena();
        if (balanca.transmitindo)
            for (const QByteArray &parte : balanca.envio())
                escala.envia(parte);
        if (fluxo.interval() != balanca.intervaloMs)
            fluxo.setInterval(balanca.intervaloMs);
    });
    fluxo.start(balanca.intervaloMs);

    QTimer roteiro;
    QObject::connect(&roteiro, &QTimer::timeout, [&] {
        if (textosLeitor.isEmpty())
            return roteiro.stop();
        enviaLeitor(textosLeitor.takeFirst());
    });
    if (!textosLeitor.isEmpty())
        roteiro.start(qMax(1, atraso));

    QSocketNotifier entrada(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pendente;
    QObject::connect(&entrada, &QSocketNotifier::activated, [&] {
        char buf[1024];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            entrada.setEnabled(false); // stdin closed: keep streaming until killed
            return;
        }
        pendente.append(buf, qsizetype(n));
        qsizetype nl;
        while ((nl = pendente.indexOf('\n')) >= 0) {
            const QString linha = QString::fromUtf8(pendente.left(nl)).trimmed();
            pendente.remove(0, nl + 1);
            if (linha.isEmpty())
                continue;
            if (linha == QLatin1String("sair"))
                return QCoreApplication::quit();
            if (linha.startsWith(QLatin1String("leitor ")))
                enviaLeitor(linha.mid(7));
            else if (balanca.comando(linha))
                std::printf("ok %s\n", qPrintable(linha));
            else
                std::fprintf(stderr, "unknown command: %s\n", qPrintable(linha));
            std::fflush(stdout);
        }
    });
    return app.exec();
}
