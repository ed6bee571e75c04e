#pragma once
// TCP links that keep themselves up: a thread with an event loop for a link's sockets, the keepalive
// that lets a dead peer go, and a client that connects again by itself whenever its peer closes,
// resets or stops answering, until the station closes it. Used by the controller and network-scale
// links, which must not depend on the window's thread being free.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QObject;
class QThread;

namespace pa {

// A thread running an event loop, and a context object living on it.
class LinkLoop {
public:
    explicit LinkLoop(const char *name);
    ~LinkLoop();
    LinkLoop(const LinkLoop &) = delete;
    LinkLoop &operator=(const LinkLoop &) = delete;
    QObject *context() const { return m_context; }
    // Runs fn on the link thread and waits for it.
    void runBlocking(const std::function<void()> &fn);
    // Queues fn on the link thread and returns at once; queued calls run in order.
    void post(std::function<void()> fn);

private:
    QThread *m_thread = nullptr;
    QObject *m_context = nullptr;
};

// Turns on TCP keepalive with short times and a limit for unacknowledged data on a connected socket,
// so a peer whose machine vanished (no FIN, no RST) is given up within about ten seconds instead of
// the system's two hours. False when the system refused one of the options.
bool ativaKeepalive(qintptr descritor);

// How often a lost link is tried again: every second at first, then every few seconds.
struct EsperaReconexao {
    int primeirasMs = 1000;
    int tentativasRapidas = 10;
    int depoisMs = 3000;
    int apos(int tentativa) const { return tentativa < tentativasRapidas ? primeirasMs : depoisMs; }
};

// A client connection the station keeps up. After abre() it connects, and whenever the connection
// is lost (closed, reset, keepalive expired, or never made) it tries again after EsperaReconexao,
// until fecha(). Callbacks run on the client's own thread, never after fecha() returned.
class ClienteTcp {
public:
    // Bytes as they arrive; one call per read.
    using AoReceber = std::function<void(const QByteArray &)>;
    // The connection came up (`conectado` true) or was lost, with the reason in the system's words.
    // A connection that cannot be made calls it once with false, not once per attempt.
    using AoMudar = std::function<void(bool conectado, const QString &motivo)>;

    explicit ClienteTcp(const char *nome, EsperaReconexao espera = {});
    ~ClienteTcp();
    ClienteTcp(const ClienteTcp &) = delete;
    ClienteTcp &operator=(const ClienteTcp &) = delete;

    // Starts connecting and returns at once.
    void abre(const QString &host, quint16 porta, AoReceber aoReceber, AoMudar aoMudar);
    // Drops the connection and stops trying; waits for the client's thread to have done so.
    void fecha();
    bool conectado() const { return m_conectado.load(); }
    QString host() const { return m_host; }
    quint16 porta() const { return m_porta; }

private:
    struct Impl;
    std::unique_ptr<LinkLoop> m_loop;
    std::shared_ptr<Impl> m_impl;
    std::atomic<bool> m_conectado{false};
    EsperaReconexao m_espera;
    QString m_host;
    quint16 m_porta = 0;
};

} // namespace pa
