// Plays a network scale: listens on a TCP port and streams its message (start character and a
// fixed-length body, see the scale options) to every connected client, one every interval, with no
// framing beyond the message's own characters. Prints "escutando PORT" once listening.
//
//   prodauto-sim-netscale [--porta P] [--host ADDR] [scale options]
//
// --porta 0 takes a free port (default 9104, the demo station's); --host defaults to 127.0.0.1.
// Commands on standard input, one per line, change the stream while it runs (a script drives it by
// writing them: "peso 12.5", "movendo 13.1", "intervalo 50", "pedacos 3", "ruido xx", each confirmed
// by a line "ok COMMAND" once the stream shows it); "sair" ends.

#include "balanca_simulada.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

void uso(std::FILE *saida = stderr)
{
    std::fprintf(saida, "usage: prodauto-sim-netscale [--porta P] [--host ADDR] [scale options]\n"
                         "scale options:\n%scommands on stdin: sair |\n%s",
                 qPrintable(BalancaSimulada::ajudaOpcoes()), qPrintable(BalancaSimulada::ajudaComandos()));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    BalancaSimulada balanca;
    balanca.fim = 0; // a network scale's frame is its start character and a fixed length
    QString erro;
    if (!balanca.opcoes(args, &erro)) {
        std::fprintf(stderr, "%s\n", qPrintable(erro));
        uso();
        return 2;
    }
    quint16 porta = 9104;
    QHostAddress endereco(QHostAddress::LocalHost);
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args.at(i);
        const bool temValor = i + 1 < args.size();
        if (a == QLatin1String("--porta") && temValor)
            porta = quint16(args.at(++i).toUInt());
        else if (a == QLatin1String("--host") && temValor)
            endereco = QHostAddress(args.at(++i));
        else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            uso(stdout);
            return 0;
        } else {
            uso();
            return 2;
        }
    }

    QTcpServer servidor;
    if (!servidor.listen(endereco, porta)) {
        std::fprintf(stderr, "cannot listen on %s:%u: %s\n", qPrintable(endereco.toString()), porta,
                     qPrintable(servidor.errorString()));
        return 1;
    }
    std::printf("escutando %u\n", servidor.serverPort());
    std::fflush(stdout);

    QList<QPointer<QTcpSocket>> clientes;
    QObject::connect(&servidor, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *c = servidor.nextPendingConnection()) {
            QObject::connect(c, &QTcpSocket::disconnected, c, &QObject::deleteLater);
            QObject::connect(c, &QTcpSocket::readyRead, c, [c] { c->readAll(); });
            // Each piece its own segment, so the station really meets frames split across reads.
            c->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            clientes << c;
        }
    });

    QTimer fluxo;
    QObject::connect(&fluxo, &QTimer::timeout, [&] {
        clientes.removeAll(nullptr);
        if (fluxo.interval() != balanca.intervaloMs)
            fluxo.setInterval(balanca.intervaloMs);
        if (!balanca.transmitindo)
            return;
        const QList<QByteArray> partes = balanca.envio();
        for (const auto &c : clientes) {
            if (!c || c->state() != QAbstractSocket::ConnectedState)
                continue;
            for (const QByteArray &parte : partes) {
                c->write(parte);
                c->flush();
            }
        }
    });
    fluxo.start(balanca.intervaloMs);

    QSocketNotifier entrada(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pendente;
    QObject::connect(&entrada, &QSocketNotifier::activated, [&] {
        char buf[1024];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            entrada.setEnabled(false);
            return;
        }
        pendente.append(buf, qsizetype(n));
        qsizetype nl;
        while ((nl = pendente.indexOf('\n')) >= 0) {
            const QString linha = QString::fromUtf8(pendente.left(nl)).trimmed();
            pendente.remove(0, nl + 1);
            if (linha == QLatin1String("sair"))
                return QCoreApplication::quit();
            if (linha.isEmpty())
                continue;
            // Each command taken is confirmed, so a script knows from when the stream shows it.
            if (balanca.comando(linha))
                std::printf("ok %s\n", qPrintable(linha));
            else
                std::fprintf(stderr, "unknown command: %s\n", qPrintable(linha));
            std::fflush(stdout);
        }
    });
    return app.exec();
}
