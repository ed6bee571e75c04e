/*
 * Runs a small HTTP/1.1 listener on a thread of its own. `inicia` parses HOST:PORT with
 * `analisaEndereco`, starts the `Thread` and then blocks on a promise until `run` has either bound
 * the socket or reported why it could not. Inside `run`, each accepted socket stays a child of the
 * `QTcpServer` and goes to `serve`, which buffers the request head, hands the request line to
 * `atende` and writes the resulting `Resposta` through `responde` before disconnecting. The number
 * of clients open at once is read from the server's direct socket children, so a socket counts
 * until its `deleteLater` runs. `para` quits the thread's loop and waits for it, and `servidor()`
 * holds the process's instance.
 */
#include "platform/servidor_metricas.h"

#include "platform/metricas.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <future>

namespace pa::metricas {

namespace {

// A request's head larger than this is not one of ours.
constexpr qsizetype kMaxCabecalho = 8192;
// A client has this long to send its request.
constexpr int kLimiteClienteMs = 5000;
// Clients served at once; more are turned away at the door.
constexpr int kMaxClientes = 32;

// An answer before it is written out; a default one is a 200 plain-text reply with an empty body.
struct Resposta {
    int status = 200;
    QByteArray tipo = "text/plain; charset=utf-8";
    QByteArray corpo;
    QByteArray extra; // further header lines, each ending in CRLF
};

// Reason phrase for the status line; any status not listed gets the generic "Error".
QByteArray razao(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 503: return "Service Unavailable";
    }
    return "Error";
}

// The line is split on single spaces and must give exactly three parts, the third starting with
// "HTTP/", so two spaces in a row give an empty part and a 400. The query string is cut before the
// path is matched, so "GET /metrics?x=1 HTTP/1.1" serves /metrics. soCabecalho is written only
// once the line has parsed, so after a 400 the caller's false stays.
Resposta atende(const QByteArray &linhaPedido, bool *soCabecalho)
{
    Resposta r;
    const QList<QByteArray> partes = linhaPedido.split(' ');
    if (partes.size() != 3 || !partes[2].startsWith("HTTP/")) {
        r.status = 400;
        r.corpo = "bad request\n";
        return r;
    }
    const QByteArray &metodo = partes[0];
    *soCabecalho = metodo == "HEAD";
    if (metodo != "GET" && metodo != "HEAD") {
        r.status = 405;
        r.extra = "Allow: GET, HEAD\r\n";
        r.corpo = "only GET and HEAD\n";
        return r;
    }
    QByteArray caminho = partes[1];
    if (const qsizetype q = caminho.indexOf('?'); q >= 0)
        caminho.truncate(q);
    if (caminho == "/metrics") {
        r.tipo = "text/plain; version=0.0.4; charset=utf-8";
        r.corpo = exposicao();
    } else if (caminho == "/healthz") {
        // /healthz answers 503 while saude() reports a failure, and its body then lists each
        // failure on its own line.
        const Saude s = saude();
        r.status = s.ok ? 200 : 503;
        r.corpo = s.ok ? QByteArray("ok\n") : (s.falhas.join(u'\n') + u'\n').toUtf8();
    } else if (caminho == "/") {
        r.corpo = "prodauto station: /metrics /healthz\n";
    } else {
        r.status = 404;
        r.corpo = "not found\n";
    }
    return r;
}

void responde(QTcpSocket *s, const Resposta &r, bool soCabecalho)
{
    // Content-Length is the body's size even for HEAD, where the body itself is left out.
    QByteArray t = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + razao(r.status) + "\r\n";
    t += "Content-Type: " + r.tipo + "\r\n";
    t += "Content-Length: " + QByteArray::number(r.corpo.size()) + "\r\n";
    t += r.extra;
    t += "Connection: close\r\n\r\n";
    if (!soCabecalho)
        t += r.corpo;
    s->write(t);
    // The disconnected signal connected in serve then deletes the socket.
    s->disconnectFromHost();
}

// Reads one request's head from a fresh client, answers it and lets the client go.
void serve(QTcpSocket *s)
{
    // The timer is the socket's child and dies with it. It is never stopped after the answer, so a
    // client that has not sent its head, or has not let the connection close within
    // kLimiteClienteMs, is aborted and deleted on the same deadline.
    auto *limite = new QTimer(s);
    limite->setSingleShot(true);
    QObject::connect(limite, &QTimer::timeout, s, [s] {
        s->abort();
        s->deleteLater();
    });
    limite->start(kLimiteClienteMs);
    // A socket is freed by whichever path ends it: a normal disconnect, or an error once the
    // socket is unconnected.
    QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    QObject::connect(s, &QTcpSocket::errorOccurred, s, [s](QAbstractSocket::SocketError) {
        if (s->state() == QAbstractSocket::UnconnectedState)
            s->deleteLater();
    });
    // The buffer and the answered flag outlive single readyRead calls because the lambda, which
    // lives as long as the socket, shares ownership of them.
    auto lido = std::make_shared<QByteArray>();
    auto respondido = std::make_shared<bool>(false);
    QObject::connect(s, &QTcpSocket::readyRead, s, [s, lido, respondido] {
        if (*respondido) {
            s->readAll(); // whatever follows the head (a body we do not want)
            return;
        }
        *lido += s->read(kMaxCabecalho + 1 - lido->size());
        const qsizetype fim = lido->indexOf("\r\n\r\n");
        // Waits for more data unless a blank line (CRLF CRLF, or a bare LF LF) has ended the head
        // or the size limit has been passed.
        if (fim < 0 && lido->size() <= kMaxCabecalho && !lido->contains("\n\n"))
            return;
        *respondido = true;
        bool soCabecalho = false;
        Resposta r;
        // Reached only when the buffer went past the limit with no blank line of either kind; a
        // head ended by LF LF alone has fim < 0 but still goes to atende.
        if (fim < 0 && !lido->contains("\n\n")) {
            r.status = 400;
            r.corpo = "request head too large\n";
        } else {
            // The request line is everything before the first LF with a trailing CR dropped, so
            // both CRLF and bare-LF clients parse.
            QByteArray linha = lido->left(lido->indexOf('\n'));
            if (linha.endsWith('\r'))
                linha.chop(1);
            r = atende(linha, &soCabecalho);
        }
        s->readAll(); // what came after the head: a client's unread bytes would reset the connection
        responde(s, r, soCabecalho);
    });
}

} // namespace

// Splits at the last colon: "[::1]:9464" gives host "[::1]", stripped to "::1", and port 9464. No
// colon, or a colon first, fails. The port must be a number up to 65535, and 0 lets listen choose.
// The host must be "localhost" in any case or parse as a QHostAddress, so other names are refused.
bool analisaEndereco(const QString &endereco, QString *host, quint16 *porta)
{
    const QString e = endereco.trimmed();
    const qsizetype doisPontos = e.lastIndexOf(u':');
    if (doisPontos <= 0)
        return false;
    QString h = e.left(doisPontos);
    bool ok = false;
    const uint p = e.mid(doisPontos + 1).toUInt(&ok);
    if (!ok || p > 65535)
        return false;
    if (h.startsWith(u'[') && h.endsWith(u']'))
        h = h.mid(1, h.size() - 2);
    if (h.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0 && QHostAddress(h).isNull())
        return false;
    *host = h;
    *porta = quint16(p);
    return true;
}

// The QTcpServer lives on run's stack, so it is created, used and destroyed on this thread, and
// the end of exec() destroys it together with every socket that is still its child.
class ServidorMetricas::Thread : public QThread {
public:
    Thread(QString host, quint16 porta) : m_host(std::move(host)), m_portaPedida(porta) {}

    // Waits for the listener to be up (or to have failed); the reason when it failed.
    QString aguardaInicio() { return m_inicio.get_future().get(); }
    // Stays 0 until listen has succeeded; it is atomic because it is written on the server thread
    // and read from others.
    quint16 porta() const { return m_porta.load(); }

protected:
    void run() override
    {
        QTcpServer servidor;
        servidor.setMaxPendingConnections(kMaxClientes);
        // "localhost" binds the IPv4 loopback only; any other host was already checked by
        // analisaEndereco.
        const QHostAddress endereco = m_host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
                                          ? QHostAddress(QHostAddress::LocalHost)
                                          : QHostAddress(m_host);
        // Every path out of run must set the promise, or inicia would block forever. An empty
        // reason is replaced because inicia takes an empty string as success.
        if (!servidor.listen(endereco, m_portaPedida)) {
            m_inicio.set_value(servidor.errorString().isEmpty() ? QStringLiteral("listen failed")
                                                                : servidor.errorString());
            return;
        }
        // Read back after listen, so a requested port 0 reports the port actually taken.
        m_porta = servidor.serverPort();
        QObject::connect(&servidor, &QTcpServer::newConnection, &servidor, [&servidor] {
            while (QTcpSocket *s = servidor.nextPendingConnection()) {
                // The sockets served are the server's children until they go.
                if (servidor.findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly).size() > kMaxClientes) {
                    s->abort();
                    s->deleteLater();
                    continue;
                }
                serve(s);
            }
        });
        // Success is reported before exec starts; connections that arrive in between wait in the
        // listen backlog until the loop runs.
        m_inicio.set_value(QString());
        exec();
    }

private:
    QString m_host;
    quint16 m_portaPedida;
    std::atomic<quint16> m_porta{0};
    std::promise<QString> m_inicio;
};

ServidorMetricas::ServidorMetricas() = default;

ServidorMetricas::~ServidorMetricas() { para(); }

bool ServidorMetricas::inicia(const QString &endereco, QString *erro)
{
    // Any running server is stopped first, so even a failed call leaves none running.
    para();
    QString host;
    quint16 porta = 0;
    if (!analisaEndereco(endereco, &host, &porta)) {
        if (erro)
            *erro = QStringLiteral("not an address to listen on (HOST:PORT): %1").arg(endereco);
        return false;
    }
    auto t = std::make_unique<Thread>(host, porta);
    t->setObjectName(QStringLiteral("prodauto-metrics"));
    t->start();
    // Blocks until run has listened or failed. On failure run has already returned, so wait() is
    // short, and t frees the thread when it goes out of scope.
    const QString falha = t->aguardaInicio();
    if (!falha.isEmpty()) {
        t->wait();
        if (erro)
            *erro = QStringLiteral("cannot listen on %1: %2").arg(endereco, falha);
        return false;
    }
    m_thread = std::move(t);
    return true;
}

void ServidorMetricas::para()
{
    if (!m_thread)
        return;
    m_thread->quit();
    // Nothing it does blocks: its loop ends at once. A thread that would not end is left behind
    // rather than freed under itself.
    if (!m_thread->wait(QDeadlineTimer(5000)))
        (void)m_thread.release();
    // After a release m_thread is already empty and reset does nothing; otherwise it frees the
    // finished thread.
    m_thread.reset();
}

// True only after a successful inicia, because the port becomes nonzero only once listen has
// succeeded.
bool ServidorMetricas::escutando() const { return m_thread && m_thread->porta() != 0; }

quint16 ServidorMetricas::porta() const { return m_thread ? m_thread->porta() : 0; }

ServidorMetricas &servidor()
{
    // Constructed on the first call and destroyed at exit, when its destructor stops the thread.
    static ServidorMetricas s;
    return s;
}

} // namespace pa::metricas
