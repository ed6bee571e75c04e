// Plays a 'Torfresma' conveyor controller: connects to the station's TCP server and, for every box
// text (given as arguments or one per line of a file, "-" for standard input), sends it, waits for
// the station's answer and prints it. Texts travel in Windows-1252 without terminator, as the
// controller sends them; each answer is printed as it arrived.
//
//   prodauto-sim-torfresma [--host H] [--port P] [--file F] [--timeout MS] [--pause MS]
//                          [--frame none|stx|crlf] [--dividido] [--comandos] [--] [TEXT...]
//
// --frame wraps every text as some controllers do: "stx" between STX and ETX, "crlf" followed by
// CR LF; "none" (the default) sends the text alone. --dividido writes every text in two TCP segments,
// its first 17 bytes and, 10 ms later, the rest, as a controller's network stack may deliver it.
// Lines starting with '#' and empty lines of a file are skipped. Exit status: 0 when every text got
// an answer, 1 when one did not, 2 when the station could not be reached.
//
// --comandos reads commands from standard input, one per line, once the texts given are sent:
//   envia TEXT  sends one box text and prints it ("-> TEXT") and its answer ("<- ANSWER")
//   queda       the controller loses power: its connection is abandoned as it stands, neither read
//               nor closed (the station hears no end of it), and it connects again; the next texts
//               go over the new connection ("ok queda" once connected)
//   dividido    switches the two-segment writing on or off ("ok dividido")
//   sair        ends (as does the end of standard input)

#include "textos.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTcpSocket>
#include <QTextStream>
#include <QThread>

#include <cstdio>
#include <list>
#include <memory>

namespace {

// Windows-1252 for the printable range the controller uses; other characters become '?'.
QByteArray cp1252(const QString &s)
{
    QByteArray out;
    for (QChar c : s)
        out.append(c.unicode() < 0x100 ? char(c.unicode()) : '?');
    return out;
}

QString deCp1252(const QByteArray &b)
{
    static const char16_t alto[32] = {0x20AC, 0x81, 0x201A, 0x192, 0x201E, 0x2026, 0x2020, 0x2021, 0x2C6, 0x2030, 0x160,
                                      0x2039, 0x152, 0x8D, 0x17D, 0x8F, 0x90, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                      0x2013, 0x2014, 0x2DC, 0x2122, 0x161, 0x203A, 0x153, 0x9D, 0x17E, 0x178};
    QString s;
    for (char c : b) {
        const unsigned char u = static_cast<unsigned char>(c);
        s.append(QChar(u >= 0x80 && u < 0xA0 ? alto[u - 0x80] : char16_t(u)));
    }
    return s;
}

// A text written in two: its first segment is shorter than any box text, so the station's first
// read holds only part of one.
constexpr qsizetype kPrimeiroSegmento = 17;
constexpr int kPausaSegmentosMs = 10;

void uso(std::FILE *saida = stderr)
{
    std::fprintf(saida, "usage: prodauto-sim-torfresma [--host H] [--port P] [--file F|-] [--timeout MS] "
                        "[--pause MS] [--frame none|stx|crlf] [--dividido] [--comandos] [--] [TEXT...]\n"
                        "commands on stdin with --comandos: envia TEXT | queda (power loss: connection abandoned, "
                        "connect again) |\n  dividido (toggle two-segment texts) | sair\n"
                        "prints: -> TEXT | <- ANSWER | ok queda | ok dividido\n");
}

// The controller's side of the link: one connection at a time, and those a power loss abandoned.
class Controlador {
public:
    Controlador(QString host, quint16 porta, int timeoutMs) : m_host(std::move(host)), m_porta(porta), m_timeoutMs(timeoutMs) {}

    // Connects, trying for a while: the station may still be starting.
    bool conecta()
    {
        auto s = std::make_unique<QTcpSocket>();
        QElapsedTimer relogio;
        relogio.start();
        for (;;) {
            s->connectToHost(m_host, m_porta);
            if (s->waitForConnected(1000))
                break;
            s->abort();
            if (relogio.elapsed() > m_timeoutMs) {
                std::fprintf(stderr, "station not reachable at %s:%u\n", qPrintable(m_host), m_porta);
                return false;
            }
            QThread::msleep(200);
        }
        // Every write its own segment: a text written in two really arrives in two.
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_conexao = std::move(s);
        return true;
    }

    // A power loss: the connection stays as it is, never read, written or closed again (no event
    // loop runs here, so Qt does not touch it either), and a new one is made.
    bool queda()
    {
        m_abandonadas.push_back(std::move(m_conexao));
        return conecta();
    }

    // Sends one text, waits for the answer and prints both; false when none came.
    bool envia(const QByteArray &bytes, const QString &texto, bool dividido)
    {
        QTcpSocket &s = *m_conexao;
        std::printf("-> %s\n", qPrintable(texto));
        if (dividido && bytes.size() > kPrimeiroSegmento) {
            s.write(bytes.left(kPrimeiroSegmento));
            s.flush();
            s.waitForBytesWritten(1000);
            QThread::msleep(kPausaSegmentosMs);
            s.write(bytes.mid(kPrimeiroSegmento));
        } else {
            s.write(bytes);
        }
        s.flush();
        if (!s.waitForReadyRead(m_timeoutMs)) {
            std::printf("<- (no answer)\n");
            return false;
        }
        QByteArray resposta = s.readAll();
        // A box whose label failed gets "200" then "400": collect what follows closely.
        while (s.waitForReadyRead(150))
            resposta += s.readAll();
        QString lido = deCp1252(resposta);
        // Both answers of one box arrive back to back with no terminator: split them for reading.
        lido.replace(QStringLiteral("OK400: "), QStringLiteral("OK\n<- 400: "));
        std::printf("<- %s\n", qPrintable(lido));
        return true;
    }

    void fecha() { m_conexao->disconnectFromHost(); }

private:
    QString m_host;
    quint16 m_porta;
    int m_timeoutMs;
    std::unique_ptr<QTcpSocket> m_conexao;
    std::list<std::unique_ptr<QTcpSocket>> m_abandonadas; // alive until the process ends
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString host = QStringLiteral("127.0.0.1");
    quint16 porta = 9101;
    int timeout = 30000, pausa = 0;
    QByteArray antes, depois;
    QStringList textos;
    bool dividido = false, comandos = false, textosDaEntrada = false;
    const QStringList args = app.arguments();
    bool opcoes = true; // after "--" every argument is a text, even one that starts with '-'
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        auto proximo = [&]() -> QString {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "missing value after %s\n", qPrintable(a));
                uso();
                std::exit(2);
            }
            return args[++i];
        };
        if (!opcoes || !a.startsWith(u'-'))
            textos.append(a);
        else if (a == QLatin1String("--"))
            opcoes = false;
        else if (a == QLatin1String("--host"))
            host = proximo();
        else if (a == QLatin1String("--port"))
            porta = quint16(proximo().toUInt());
        else if (a == QLatin1String("--timeout"))
            timeout = proximo().toInt();
        else if (a == QLatin1String("--pause"))
            pausa = proximo().toInt();
        else if (a == QLatin1String("--frame")) {
            const QString moldura = proximo();
            if (moldura == QLatin1String("stx")) {
                antes = "\x02";
                depois = "\x03";
            } else if (moldura == QLatin1String("crlf")) {
                antes.clear();
                depois = "\r\n";
            } else if (moldura != QLatin1String("none")) {
                uso();
                return 2;
            }
        }
        else if (a == QLatin1String("--dividido"))
            dividido = true;
        else if (a == QLatin1String("--comandos"))
            comandos = true;
        else if (a == QLatin1String("--file")) {
            const QString nome = proximo();
            textosDaEntrada = textosDaEntrada || nome == QLatin1String("-");
            if (!leTextosDeArquivo(nome, textos)) {
                std::fprintf(stderr, "cannot read %s\n", qPrintable(nome));
                return 2;
            }
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            uso(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(a));
            uso();
            return 2;
        }
    }

    if (comandos && textosDaEntrada) {
        std::fprintf(stderr, "--comandos and --file - both read standard input\n");
        uso();
        return 2;
    }

    Controlador controlador(host, porta, timeout);
    if (!controlador.conecta())
        return 2;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    int semResposta = 0;
    auto envia = [&](const QString &t) {
        if (!controlador.envia(antes + cp1252(t) + depois, t, dividido))
            ++semResposta;
        else if (pausa > 0)
            QThread::msleep(pausa);
    };
    for (const QString &t : std::as_const(textos))
        envia(t);

    if (comandos) {
        // Read as they come: nothing else happens meanwhile, so a plain blocking read does.
        QFile entrada;
        entrada.open(stdin, QIODevice::ReadOnly);
        QTextStream in(&entrada);
        QString linha;
        while (in.readLineInto(&linha)) {
            const QString cmd = linha.trimmed().section(u' ', 0, 0);
            if (cmd.isEmpty())
                continue;
            if (cmd == QLatin1String("sair"))
                break;
            if (cmd == QLatin1String("envia") && !linha.trimmed().section(u' ', 1).isEmpty()) {
                envia(linha.mid(linha.indexOf(QLatin1String("envia")) + 6));
            } else if (cmd == QLatin1String("queda") && linha.trimmed() == cmd) {
                if (!controlador.queda())
                    return 2;
                std::printf("ok queda\n");
            } else if (cmd == QLatin1String("dividido") && linha.trimmed() == cmd) {
                dividido = !dividido;
                std::printf("ok dividido\n");
            } else {
                std::fprintf(stderr, "unknown command: %s\n", qPrintable(linha));
            }
        }
    }
    controlador.fecha();
    return semResposta ? 1 : 0;
}
