// Plays a network scale: listens on a TCP port and streams its message (start character and a
// fixed-length body, see the scale options) to every connected client, one every interval, with no
// framing beyond the message's own characters. Prints "escutando PORT" once listening and
// "conectado" for every client that connects.
//
//   prodauto-sim-netscale [--porta P] [--host ADDR] [scale options]
//
// --porta 0 takes a free port (default 9104, the demo station's); --host defaults to 127.0.0.1.
// Commands on standard input, one per line, change the stream while it runs (a script drives it by
// writing them: "peso 12.5", "movendo 13.1", "intervalo 50", "pedacos 3", "ruido xx", each confirmed
// by a line "ok COMMAND" once the stream shows it); "sair" ends.
// "reinicia MS" plays the scale restarting: every client's connection is closed and nothing listens
// ("ok reinicia"), then after MS ms it listens on the same port again ("escutando PORT").

#include "balanca_simulada.h"
#include "entrada.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>

namespace {

// A network scale's frame is its start character and a fixed length: no end character.
BalancaSimulada balancaDeRede()
{
    BalancaSimulada b;
    b.fim = 0;
    return b;
}

void uso(std::FILE *saida = stderr)
{
    std::fprintf(saida, "usage: prodauto-sim-netscale [--porta P] [--host ADDR] [scale options]\n"
                         "scale options:\n%scommands on stdin: sair | reinicia MS (restart: close all, listen again after MS ms) |\n%s",
                 qPrintable(BalancaSimulada::ajudaOpcoes(balancaDeRede())), qPrintable(BalancaSimulada::ajudaComandos()));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    BalancaSimulada balanca = balancaDeRede();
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
    // Listens on the port asked for; a port the system chose stays the scale's through restarts.
    auto escuta = [&] {
        if (!servidor.listen(endereco, porta)) {
            std::fprintf(stderr, "cannot listen on %s:%u: %s\n", qPrintable(endereco.toString()), porta,
                         qPrintable(servidor.errorString()));
            return false;
        }
        porta = servidor.serverPort();
        std::printf("escutando %u\n", porta);
        return true;
    };
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!escuta())
        return 1;

    QList<QPointer<QTcpSocket>> clientes;
    QObject::connect(&servidor, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *c = servidor.nextPendingConnection()) {
            QObject::connect(c, &QTcpSocket::disconnected, c, &QObject::deleteLater);
            QObject::connect(c, &QTcpSocket::readyRead, c, [c] { c->readAll(); });
            // Each piece its own segment, so the station really meets frames split across reads.
            c->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            clientes << c;
            std::printf("conectado\n");
        }
    });

    QTimer volta;
    volta.setSingleShot(true);
    volta.setTimerType(Qt::PreciseTimer); // never back before the time asked for
    QObject::connect(&volta, &QTimer::timeout, [&] {
        if (!escuta())
            QCoreApplication::exit(1);
    });
    auto reinicia = [&](const QString &linha, int ms) {
        if (!servidor.isListening())
            return (void)std::printf("erro %s: já reiniciando\n", qPrintable(linha));
        servidor.close();
        for (const auto &c : std::as_const(clientes))
            if (c)
                c->disconnectFromHost(); // what was written goes first, then a normal close
        clientes.clear();
        std::printf("ok reinicia\n");
        volta.start(ms);
    };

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

    EntradaPorLinhas entrada([&](const QString &l) {
        const QString linha = l.trimmed();
        if (linha == QLatin1String("sair")) {
            QCoreApplication::quit();
            return false;
        }
        if (linha.isEmpty())
            return true;
        bool ok = false;
        const int ms = linha.section(u' ', 1).toInt(&ok);
        if (linha.section(u' ', 0, 0) == QLatin1String("reinicia") && ok && ms >= 0)
            reinicia(linha, ms);
        // Each command taken is confirmed, so a script knows from when the stream shows it.
        else if (balanca.comando(linha))
            std::printf("ok %s\n", qPrintable(linha));
        else
            std::fprintf(stderr, "unknown command: %s\n", qPrintable(linha));
        return true;
    });
    return app.exec();
}
