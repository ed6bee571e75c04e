#include "links/socket_links.h"

#include "platform/cp1252.h"
#include "platform/format.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <vector>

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
    QMetaObject::invokeMethod(ctx, [ctx] { delete ctx; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

void LinkLoop::runBlocking(const std::function<void()> &fn)
{
    if (QThread::currentThread() == m_thread)
        fn();
    else
        QMetaObject::invokeMethod(m_context, fn, Qt::BlockingQueuedConnection);
}

void LinkLoop::post(std::function<void()> fn)
{
    QMetaObject::invokeMethod(m_context, std::move(fn), Qt::QueuedConnection);
}

// ---- Torfresma -----------------------------------------------------------------------------------

struct TorfresmaServer::Impl {
    QTcpServer *server = nullptr;
    std::vector<QPointer<QTcpSocket>> conexoes; // in order of arrival: the first one gets the replies
};

TorfresmaServer::TorfresmaServer(DeviceTexts &texts)
    : m_texts(texts), m_loop(std::make_unique<LinkLoop>("torfresma")), m_impl(std::make_shared<Impl>())
{
}

TorfresmaServer::~TorfresmaServer()
{
    close();
    m_loop.reset();
}

bool TorfresmaServer::listen(quint16 port, QString *erro)
{
    bool ok = false;
    QString msg;
    m_loop->runBlocking([&] {
        Impl &d = *m_impl;
        if (!d.server) {
            d.server = new QTcpServer(m_loop->context());
            QObject::connect(d.server, &QTcpServer::newConnection, d.server, [this] {
                Impl &d = *m_impl;
                while (QTcpSocket *s = d.server->nextPendingConnection()) {
                    s->setParent(m_loop->context());
                    // Each answer is one small write the controller waits for: no coalescing delay.
                    s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                    d.conexoes.emplace_back(s);
                    m_connections.store(int(d.conexoes.size()));
                    QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                        const QByteArray bytes = s->readAll();
                        if (!bytes.isEmpty())
                            m_texts.set(DeviceTexts::ssServerAutomatizacao, fromCp1252(bytes));
                    });
                    QObject::connect(s, &QTcpSocket::disconnected, s, [this, s] {
                        Impl &d = *m_impl;
                        std::erase_if(d.conexoes, [s](const QPointer<QTcpSocket> &p) { return p.isNull() || p == s; });
                        m_connections.store(int(d.conexoes.size()));
                        s->deleteLater();
                    });
                    // Errors are answered with silence: the link just delivers no more text.
                    QObject::connect(s, &QTcpSocket::errorOccurred, s, [](QAbstractSocket::SocketError) {});
                }
            });
        }
        if (d.server->isListening()) {
            ok = true;
            return;
        }
        ok = d.server->listen(QHostAddress::Any, port);
        if (!ok)
            msg = d.server->errorString();
        m_port.store(d.server->serverPort());
    });
    m_listening.store(ok);
    if (erro)
        *erro = msg;
    return ok;
}

void TorfresmaServer::close()
{
    if (!m_loop)
        return;
    m_loop->runBlocking([this] {
        Impl &d = *m_impl;
        for (auto &s : d.conexoes)
            if (s) {
                s->disconnect();
                s->abort();
                s->deleteLater();
            }
        d.conexoes.clear();
        m_connections.store(0);
        if (d.server)
            d.server->close();
    });
    m_listening.store(false);
}

bool TorfresmaServer::send(const QByteArray &bytes)
{
    if (m_connections.load() == 0)
        return false;
    std::shared_ptr<Impl> impl = m_impl;
    m_loop->post([impl, bytes] {
        for (auto &s : impl->conexoes) {
            if (s && s->state() == QAbstractSocket::ConnectedState) {
                s->write(bytes);
                s->flush();
                return;
            }
        }
    });
    return true;
}

// ---- Aplipack ------------------------------------------------------------------------------------

struct AplipackClient::Impl {
    QTcpSocket *socket = nullptr;
};

AplipackClient::AplipackClient(DeviceTexts &texts)
    : m_texts(texts), m_loop(std::make_unique<LinkLoop>("aplipack")), m_impl(std::make_shared<Impl>())
{
}

AplipackClient::~AplipackClient()
{
    close();
    m_loop.reset();
}

void AplipackClient::connectTo(const QString &host, quint16 port, std::function<void()> semConexao, int prazoMs)
{
    m_host = host;
    m_port = port;
    const quint64 tentativa = ++m_tentativa;
    m_loop->runBlocking([this, host, port, tentativa, semConexao = std::move(semConexao), prazoMs] {
        Impl &d = *m_impl;
        if (!d.socket) {
            d.socket = new QTcpSocket(m_loop->context());
            QTcpSocket *s = d.socket;
            QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                const QByteArray bytes = s->readAll();
                if (!bytes.isEmpty())
                    m_texts.set(DeviceTexts::ssClientAutomatizacao, aparaControle(fromCp1252(bytes)));
            });
            QObject::connect(s, &QTcpSocket::connected, s, [this] { m_connected.store(true); });
            QObject::connect(s, &QTcpSocket::disconnected, s, [this] { m_connected.store(false); });
            QObject::connect(s, &QTcpSocket::errorOccurred, s, [this, s](QAbstractSocket::SocketError) {
                m_connected.store(s->state() == QAbstractSocket::ConnectedState);
            });
        }
        d.socket->abort();
        m_connected.store(false);
        d.socket->connectToHost(host, port);
        if (semConexao)
            QTimer::singleShot(prazoMs, d.socket, [this, tentativa, semConexao] {
                if (!m_connected.load() && m_tentativa.load() == tentativa)
                    semConexao();
            });
    });
}

void AplipackClient::close()
{
    ++m_tentativa;
    if (!m_loop)
        return;
    m_loop->runBlocking([this] {
        if (m_impl->socket)
            m_impl->socket->abort();
    });
    m_connected.store(false);
}

} // namespace pa
