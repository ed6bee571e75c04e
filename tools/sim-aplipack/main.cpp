// Plays an 'Aplipack' conveyor controller: listens on a port, waits for the station to connect and
// sends it the box texts (arguments, or one per line of a file, "-" for standard input) one at a
// time with a pause between them. The station answers nothing on this link.
//
//   prodauto-sim-aplipack [--port P] [--file F] [--interval MS] [--wait MS] [--linger MS] [TEXT...]
//
// An Aplipack text: 2 unused characters, the 7-character pre-label key, 1 unused, the product code in
// 6 digits, the piece field in 3, 1 unused, the weight in kg as 5 characters with '.', e.g.
// "01AP00001 001001 12 012.50". "NO LEIDO" anywhere tells the station the pre-label was not read.

#include "textos.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QThread>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    quint16 porta = 9102;
    int intervalo = 1000, espera = 60000, permanencia = 1000;
    QStringList textos;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        auto proximo = [&]() -> QString {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "missing value after %s\n", qPrintable(a));
                std::exit(2);
            }
            return args[++i];
        };
        if (a == QLatin1String("--port"))
            porta = quint16(proximo().toUInt());
        else if (a == QLatin1String("--interval"))
            intervalo = proximo().toInt();
        else if (a == QLatin1String("--wait"))
            espera = proximo().toInt();
        else if (a == QLatin1String("--linger"))
            permanencia = proximo().toInt();
        else if (a == QLatin1String("--file")) {
            const QString nome = proximo();
            if (!leTextosDeArquivo(nome, textos)) {
                std::fprintf(stderr, "cannot read %s\n", qPrintable(nome));
                return 2;
            }
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::fprintf(stderr, "usage: prodauto-sim-aplipack [--port P] [--file F|-] [--interval MS] [--wait MS] "
                                 "[--linger MS] [TEXT...]\n");
            return 0;
        } else {
            textos.append(a);
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    QTcpServer servidor;
    if (!servidor.listen(QHostAddress::Any, porta)) {
        std::fprintf(stderr, "cannot listen on %u: %s\n", porta, qPrintable(servidor.errorString()));
        return 2;
    }
    std::printf("listening on %u\n", servidor.serverPort());
    if (!servidor.waitForNewConnection(espera)) {
        std::fprintf(stderr, "no station connected\n");
        return 2;
    }
    QTcpSocket *s = servidor.nextPendingConnection();
    std::printf("station connected from %s\n", qPrintable(s->peerAddress().toString()));
    for (const QString &t : textos) {
        std::printf("-> %s\n", qPrintable(t));
        s->write(t.toLatin1());
        s->flush();
        s->waitForBytesWritten(1000);
        QThread::msleep(intervalo);
        if (s->state() != QAbstractSocket::ConnectedState) {
            std::fprintf(stderr, "station disconnected\n");
            return 1;
        }
    }
    QThread::msleep(permanencia);
    s->disconnectFromHost();
    return 0;
}
