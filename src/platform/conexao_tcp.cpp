/*
 * Runs each TCP link on its own thread. LinkLoop owns a thread and a context object moved to it,
 * and ClienteTcp creates its socket and timers as children of that context, so every socket and
 * timer handler runs on the link thread. abre and fecha hand their work to that thread through
 * runBlocking, so Impl is touched only there, while the atomic m_conectado may be read from any
 * thread. After a loss, the stateChanged handler arms the nova timer; its timeout starts another
 * attempt watched by the prazo timer, and the cycle repeats until fecha clears aberto.
 */
#include "platform/conexao_tcp.h"

#include <QMetaObject>
#include <QObject>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace pa {

LinkLoop::LinkLoop(const char *name)
{
    m_thread = new QThread;
    m_thread->setObjectName(QString::fromLatin1(name));
    m_context = new QObject;
    m_context->moveToThread(m_thread);
    m_thread->start();
}

LinkLoop::~LinkLoop()
{
    // The context object and every socket parented to it die on their own thread.
    QObject *ctx = m_context;
    // This is a blocking call, so the context and its child sockets are gone before quit() ends
    // the loop; a queued deletion might never run once the loop has stopped. The destructor must
    // therefore not run on the link thread itself.
    QMetaObject::invokeMethod(ctx, [ctx] { delete ctx; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

void LinkLoop::runBlocking(const std::function<void()> &fn)
{
    // On the link thread fn runs directly, because a blocking queued call to one's own thread
    // would wait forever.
    if (QThread::currentThread() == m_thread)
        fn();
    else
        QMetaObject::invokeMethod(m_context, fn, Qt::BlockingQueuedConnection);
}

void LinkLoop::post(std::function<void()> fn)
{
    QMetaObject::invokeMethod(m_context, std::move(fn), Qt::QueuedConnection);
}

bool ativaKeepalive(qintptr descritor)
{
    if (descritor < 0)
        return false;
    const int fd = int(descritor);
    // Idle 5 s, then a probe every 2 s, given up after 3 unanswered: a silent peer is dead after 11 s.
    // Data left unacknowledged for 10 s ends the connection too (keepalive does not run while data
    // is outstanding).
    const int um = 1, ocioso = 5, intervalo = 2, sondas = 3;
    const unsigned int semConfirmacaoMs = 10000;
    // Each option is tried even after an earlier one failed; ok only records whether all of them
    // succeeded.
    bool ok = setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &um, sizeof um) == 0;
    ok = setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &ocioso, sizeof ocioso) == 0 && ok;
    ok = setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalo, sizeof intervalo) == 0 && ok;
    ok = setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &sondas, sizeof sondas) == 0 && ok;
    ok = setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &semConfirmacaoMs, sizeof semConfirmacaoMs) == 0 && ok;
    return ok;
}

// ---- ClienteTcp ----------------------------------------------------------------------------------

namespace {
// A connection attempt that has not completed by then is abandoned and tried again: a vanished host
// answers a connect with silence.
constexpr int kPrazoConexaoMs = 5000;
// The last state reported through aoMudar. Repeated failed attempts therefore report the loss
// once, and the reconnect that follows reports up once.
enum class Relato { Nenhum, Ativo, Inativo };
} // namespace

struct ClienteTcp::Impl {
    QTcpSocket *socket = nullptr;
    QTimer *nova = nullptr;  // the next attempt
    QTimer *prazo = nullptr; // the attempt under way
    bool aberto = false;     // the station wants the link up
    int tentativa = 0;       // attempts since the link was last up
    Relato relato = Relato::Nenhum;
    AoReceber aoReceber;
    AoMudar aoMudar;
};

ClienteTcp::ClienteTcp(const char *nome, EsperaReconexao espera)
    : m_loop(std::make_unique<LinkLoop>(nome)), m_impl(std::make_shared<Impl>()), m_espera(espera)
{
}

ClienteTcp::~ClienteTcp()
{
    fecha();
    m_loop.reset();
}

void ClienteTcp::abre(const QString &host, quint16 porta, AoReceber aoReceber, AoMudar aoMudar)
{
    m_host = host;
    m_porta = porta;
    m_loop->runBlocking([this, host, porta, aoReceber = std::move(aoReceber), aoMudar = std::move(aoMudar)] {
        Impl &d = *m_impl;
        d.aoReceber = aoReceber;
        d.aoMudar = aoMudar;
        d.aberto = true;
        d.tentativa = 0;
        d.relato = Relato::Nenhum;
        // The socket and the timers are created on the first abre only; later calls reuse them and
        // only restart the attempt.
        if (!d.socket) {
            QObject *ctx = m_loop->context();
            d.socket = new QTcpSocket(ctx);
            d.nova = new QTimer(ctx);
            d.nova->setSingleShot(true);
            d.prazo = new QTimer(ctx);
            d.prazo->setSingleShot(true);
            d.prazo->setInterval(kPrazoConexaoMs);
            QTcpSocket *s = d.socket;
            QObject::connect(d.nova, &QTimer::timeout, s, [this] {
                Impl &d = *m_impl;
                // A timeout does nothing once fecha has cleared aberto, or while the socket is
                // still connecting or connected.
                if (!d.aberto || d.socket->state() != QAbstractSocket::UnconnectedState)
                    return;
                ++d.tentativa;
                d.prazo->start();
                d.socket->connectToHost(m_host, m_porta);
            });
            QObject::connect(d.prazo, &QTimer::timeout, s, [s] {
                // Aborting a socket that is still connecting brings it to UnconnectedState, which
                // the stateChanged handler turns into the next scheduled attempt.
                if (s->state() != QAbstractSocket::ConnectedState)
                    s->abort();
            });
            QObject::connect(s, &QTcpSocket::connected, s, [this, s] {
                Impl &d = *m_impl;
                d.prazo->stop();
                // Each box text is small and waited for: no coalescing delay.
                s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                ativaKeepalive(s->socketDescriptor());
                d.tentativa = 0;
                m_conectado.store(true);
                if (d.relato != Relato::Ativo && d.aoMudar) {
                    d.relato = Relato::Ativo;
                    d.aoMudar(true, QString());
                }
                d.relato = Relato::Ativo;
            });
            QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                const QByteArray bytes = s->readAll();
                if (!bytes.isEmpty() && m_impl->aoReceber)
                    m_impl->aoReceber(bytes);
            });
            QObject::connect(s, &QAbstractSocket::stateChanged, s, [this, s](QAbstractSocket::SocketState estado) {
                Impl &d = *m_impl;
                if (estado != QAbstractSocket::UnconnectedState)
                    return;
                d.prazo->stop();
                m_conectado.store(false);
                if (!d.aberto)
                    return;
                const QString motivo = s->error() == QAbstractSocket::UnknownSocketError
                                           ? QStringLiteral("conexão encerrada")
                                           : s->errorString();
                if (d.relato != Relato::Inativo) {
                    d.relato = Relato::Inativo;
                    if (d.aoMudar)
                        d.aoMudar(false, motivo);
                }
                // With the default EsperaReconexao, a failure after attempts 1 to 9 waits 1000 ms
                // and from the 10th on waits 3000 ms. tentativa returns to 0 only on a successful
                // connect.
                d.nova->start(m_espera.apos(d.tentativa));
            });
        }
        // The first attempt is made here at once rather than through the nova timer, and it is
        // counted and timed like a retry.
        d.nova->stop();
        d.socket->abort();
        m_conectado.store(false);
        ++d.tentativa;
        d.prazo->start();
        d.socket->connectToHost(host, porta);
    });
}

void ClienteTcp::fecha()
{
    if (!m_loop)
        return;
    m_loop->runBlocking([this] {
        Impl &d = *m_impl;
        // aberto is cleared first, so the stateChanged that abort() emits stops before reporting a
        // loss or scheduling a retry. The callbacks are released on the link thread, so none runs
        // after fecha returns.
        d.aberto = false;
        if (d.nova)
            d.nova->stop();
        if (d.prazo)
            d.prazo->stop();
        if (d.socket)
            d.socket->abort();
        d.aoReceber = nullptr;
        d.aoMudar = nullptr;
    });
    m_conectado.store(false);
}

} // namespace pa
