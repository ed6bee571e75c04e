#pragma once
// A TCP port on the loopback for a peer that a test or benchmark starts and tells the port to.

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>

#include <unistd.h>

#include <algorithm>
#include <atomic>

// A port nobody holds now, taken below the system's ephemeral range: a port the system hands out
// itself (to an outgoing connection, or to a listener on port 0) may be handed out again, to someone
// else, before the peer it was chosen for binds it. Each process starts at a place of its own in the
// range, so that test programs running side by side seldom try the same ports.
inline quint16 portaLivre()
{
    constexpr int kDe = 10000;
    int ate = 32768; // the ephemeral range's start, as the system says
    QFile faixa(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (faixa.open(QIODevice::ReadOnly))
        ate = std::max(kDe + 1000, faixa.readAll().simplified().split(' ').value(0).toInt());
    static std::atomic<int> proxima{int(::getpid() * 97L % (ate - kDe))};
    for (int tentativa = 0; tentativa < ate - kDe; ++tentativa) {
        const quint16 porta = quint16(kDe + proxima++ % (ate - kDe));
        QTcpServer s;
        if (s.listen(QHostAddress::LocalHost, porta))
            return porta;
    }
    QTcpServer s; // nothing free below the range: one the system chooses
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}
