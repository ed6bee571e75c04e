// Plays a 'Torfresma' conveyor controller: connects to the station's TCP server and, for every box
// text (given as arguments or one per line of a file, "-" for standard input), sends it, waits for
// the station's answer and prints it. Texts travel in Windows-1252 without terminator, as the
// controller sends them; each answer is printed as it arrived.
//
//   prodauto-sim-torfresma [--host H] [--port P] [--file F] [--timeout MS] [--pause MS]
//                          [--frame none|stx|crlf] [TEXT...]
//
// --frame wraps every text as some controllers do: "stx" between STX and ETX, "crlf" followed by
// CR LF; "none" (the default) sends the text alone.
// Lines starting with '#' and empty lines of a file are skipped. Exit status: 0 when every text got
// an answer, 1 when one did not, 2 when the station could not be reached.

#include "textos.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTcpSocket>
#include <QTextStream>
#include <QThread>

#include <cstdio>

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

void uso()
{
    std::fprintf(stderr, "usage: prodauto-sim-torfresma [--host H] [--port P] [--file F|-] [--timeout MS] "
                         "[--pause MS] [--frame none|stx|crlf] [TEXT...]\n");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString host = QStringLiteral("127.0.0.1");
    quint16 porta = 9101;
    int timeout = 30000, pausa = 0;
    QByteArray antes, depois;
    QStringList textos;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        auto proximo = [&]() -> QString {
            if (i + 1 >= args.size()) {
                uso();
                std::exit(2);
            }
            return args[++i];
        };
        if (a == QLatin1String("--host"))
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
        else if (a == QLatin1String("--file")) {
            const QString nome = proximo();
            if (!leTextosDeArquivo(nome, textos)) {
                std::fprintf(stderr, "cannot read %s\n", qPrintable(nome));
                return 2;
            }
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            uso();
            return 0;
        } else {
            textos.append(a);
        }
    }

    QTcpSocket s;
    // The station may still be starting: try for a while before giving up.
    QElapsedTimer relogio;
    relogio.start();
    for (;;) {
        s.connectToHost(host, porta);
        if (s.waitForConnected(1000))
            break;
        s.abort();
        if (relogio.elapsed() > timeout) {
            std::fprintf(stderr, "station not reachable at %s:%u\n", qPrintable(host), porta);
            return 2;
        }
        QThread::msleep(200);
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    int semResposta = 0;
    for (const QString &t : textos) {
        std::printf("-> %s\n", qPrintable(t));
        s.write(antes + cp1252(t) + depois);
        s.flush();
        if (!s.waitForReadyRead(timeout)) {
            std::printf("<- (no answer)\n");
            ++semResposta;
            continue;
        }
        QByteArray resposta = s.readAll();
        // A box whose label failed gets "200" then "400": collect what follows closely.
        while (s.waitForReadyRead(150))
            resposta += s.readAll();
        QString texto = deCp1252(resposta);
        // Both answers of one box arrive back to back with no terminator: split them for reading.
        texto.replace(QStringLiteral("OK400: "), QStringLiteral("OK\n<- 400: "));
        std::printf("<- %s\n", qPrintable(texto));
        if (pausa > 0)
            QThread::msleep(pausa);
    }
    s.disconnectFromHost();
    return semResposta ? 1 : 0;
}
