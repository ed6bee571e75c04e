/*
 * Runs the controller's TCP server on the thread of its own LinkLoop: every step that touches the
 * server, a socket or the timer runs inside m_loop's runBlocking or post, while aberta() and
 * send() may be called from other threads. Impl holds the state those steps share. `conexoes` is
 * touched only on the loop's thread, and `abertas` mirrors its keys under `trava` so other threads
 * can ask about a connection. listen() builds the server, the timer and their handlers once.
 * close() drops every connection, and the destructor calls it before ending the loop.
 */
#include "links/socket_links.h"

#include "platform/conexao_tcp.h"
#include "platform/cp1252.h"
#include "platform/log.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <map>
#include <mutex>
#include <set>

namespace pa {

struct TorfresmaServer::Impl {
    QTcpServer *server = nullptr;
    QTimer *semControlador = nullptr; // runs while no controller is connected, after one was
    std::map<quint64, QPointer<QTcpSocket>> conexoes;
    quint64 proxima = 0;
    bool perdida = false; // the loss was told and no controller came back since
    bool jaConectado = false; // a controller has connected since the server listens
    QString motivo;       // why the last connection went
    // Kept in step with the keys of `conexoes`: each insert and erase there is paired with one
    // here.
    mutable std::mutex trava; // over `abertas`, read from other threads
    std::set<quint64> abertas;
};

TorfresmaServer::TorfresmaServer(DeviceTexts &texts, int semControladorMs)
    : m_texts(texts), m_semControladorMs(semControladorMs), m_loop(std::make_unique<LinkLoop>("torfresma")),
      m_impl(std::make_shared<Impl>())
{
}

TorfresmaServer::~TorfresmaServer()
{
    // Closing before m_loop.reset() lets the sockets be aborted on the loop's thread while that
    // thread still runs.
    close();
    m_loop.reset();
}

bool TorfresmaServer::listen(quint16 port, QString *erro)
{
    bool ok = false;
    QString msg;
    m_loop->runBlocking([&] {
        Impl &d = *m_impl;
        // Built only on the first call; a listen() after paraDeEscutar() or close() reuses the
        // same server, timer and handlers.
        if (!d.server) {
            d.server = new QTcpServer(m_loop->context());
            d.semControlador = new QTimer(d.server);
            d.semControlador->setSingleShot(true);
            QObject::connect(d.semControlador, &QTimer::timeout, d.server, [this] {
                Impl &d = *m_impl;
                // Says nothing if a controller came back meanwhile, if the loss was already told,
                // or if the server stopped listening.
                if (!d.conexoes.empty() || d.perdida || !d.server->isListening())
                    return;
                d.perdida = true;
                m_texts.avisa({Link::Esteira, false, d.motivo});
            });
            QObject::connect(d.server, &QTcpServer::newConnection, d.server, [this] {
                Impl &d = *m_impl;
                while (QTcpSocket *s = d.server->nextPendingConnection()) {
                    s->setParent(m_loop->context());
                    // Each answer is one small write the controller waits for: no coalescing delay.
                    s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                    ativaKeepalive(s->socketDescriptor());
                    // Ids are pre-incremented, so the first connection gets 1 and 0 never names a
                    // connection.
                    const quint64 id = ++d.proxima;
                    d.conexoes.emplace(id, s);
                    {
                        std::lock_guard<std::mutex> g(d.trava);
                        d.abertas.insert(id);
                    }
                    d.semControlador->stop();
                    pa::log::info(QStringLiteral("Controlador conectado de %1:%2 (conexão %3, %4 aberta(s))")
                                      .arg(s->peerAddress().toString())
                                      .arg(s->peerPort())
                                      .arg(id)
                                      .arg(d.conexoes.size()));
                    // Told when the first controller comes (or comes back): a restart that connects
                    // again at once is no outage, and says nothing.
                    if (d.perdida || (d.conexoes.size() == 1 && !d.jaConectado)) {
                        // For example, the very first controller finds one connection and
                        // jaConectado false, so "link up" is told. A second connection opened
                        // alongside it finds two connections and says nothing.
                        d.perdida = false;
                        d.jaConectado = true;
                        m_texts.avisa({Link::Esteira, true, QString()});
                    }
                    QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, id] {
                        // A piece may hold part of a text or several texts; the reading thread
                        // cuts them apart using the id.
                        const QByteArray bytes = s->readAll();
                        if (!bytes.isEmpty())
                            m_texts.enfileiraControlador({fromCp1252(bytes), id, std::chrono::steady_clock::now()});
                    });
                    QObject::connect(s, &QTcpSocket::disconnected, s, [this, s, id] {
                        Impl &d = *m_impl;
                        // UnknownSocketError means no error was recorded, so the peer closed the
                        // connection normally.
                        d.motivo = s->error() == QAbstractSocket::UnknownSocketError ? QStringLiteral("conexão encerrada")
                                                                                     : s->errorString();
                        pa::log::info(QStringLiteral("Controlador desconectado (conexão %1): %2").arg(id).arg(d.motivo));
                        d.conexoes.erase(id);
                        {
                            std::lock_guard<std::mutex> g(d.trava);
                            d.abertas.erase(id);
                        }
                        // The timer starts only when the last connection goes. With the default
                        // 3000 ms, a controller that reconnects within 3 s stops it and no loss is
                        // told.
                        if (d.conexoes.empty())
                            d.semControlador->start(m_semControladorMs);
                        s->deleteLater();
                    });
                }
            });
        }
        if (d.server->isListening()) {
            ok = true;
            return;
        }
        // Cleared so that a loss after this listen is told again.
        d.perdida = false;
        ok = d.server->listen(QHostAddress::Any, port);
        if (!ok)
            msg = d.server->errorString();
        // serverPort() is 0 when listening failed, and it is the port actually bound when port 0
        // was asked for.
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
        for (auto &[id, s] : d.conexoes)
            if (s) {
                // Cutting the signal connections first keeps the disconnected handler from running
                // for these sockets: no log line, no motivo, and no timer start.
                s->disconnect();
                s->abort();
                s->deleteLater();
            }
        d.conexoes.clear();
        {
            std::lock_guard<std::mutex> g(d.trava);
            d.abertas.clear();
        }
        if (d.semControlador)
            d.semControlador->stop();
        if (d.server)
            d.server->close();
    });
    m_listening.store(false);
}

void TorfresmaServer::paraDeEscutar()
{
    if (!m_loop)
        return;
    m_loop->runBlocking([this] {
        Impl &d = *m_impl;
        if (d.semControlador)
            d.semControlador->stop();
        if (d.server)
            d.server->close();
    });
    m_listening.store(false);
}

bool TorfresmaServer::aberta(quint64 origem) const
{
    std::lock_guard<std::mutex> g(m_impl->trava);
    return m_impl->abertas.count(origem) != 0;
}

bool TorfresmaServer::send(quint64 origem, const QByteArray &bytes)
{
    if (!aberta(origem))
        return false;
    // The posted task holds its own reference to Impl.
    std::shared_ptr<Impl> impl = m_impl;
    m_loop->post([impl, origem, bytes] {
        const auto it = impl->conexoes.find(origem);
        // The connection can close between the aberta() check and this task. send() has then
        // already returned true, and the answer is dropped here with only a warning.
        if (it == impl->conexoes.end() || !it->second || it->second->state() != QAbstractSocket::ConnectedState) {
            pa::log::warning(QStringLiteral("Resposta ao controlador descartada: a conexão %1 fechou antes").arg(origem));
            return;
        }
        it->second->write(bytes);
        it->second->flush();
    });
    return true;
}

} // namespace pa
