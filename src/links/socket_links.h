#pragma once
// The TCP links of the conveyor controllers. 'Torfresma' connects to the station (the station is the
// server); the station connects to 'Aplipack' (the station is the client and only receives). Each link
// keeps its sockets on a thread of its own with an event loop, so the links work whether or not the
// user-interface thread is free, and the reading thread can send replies without touching a socket.
// Received text is stored as the latest text of the link in DeviceTexts, replacing the previous one;
// socket errors are silent: a broken link simply delivers no more text. Received text is stored
// without its framing (blanks and control characters at either end).

#include "links/device_texts.h"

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
    QObject *context() const { return m_context; }
    // Runs fn on the link thread and waits for it.
    void runBlocking(const std::function<void()> &fn);
    // Queues fn on the link thread and returns at once; queued calls run in order.
    void post(std::function<void()> fn);

private:
    QThread *m_thread = nullptr;
    QObject *m_context = nullptr;
};

class TorfresmaServer {
public:
    explicit TorfresmaServer(DeviceTexts &texts);
    ~TorfresmaServer();
    TorfresmaServer(const TorfresmaServer &) = delete;
    TorfresmaServer &operator=(const TorfresmaServer &) = delete;

    // Listens on every local address; false with the error's text when the port cannot be taken.
    bool listen(quint16 port, QString *erro = nullptr);
    // Drops every connection and stops listening.
    void close();
    bool isListening() const { return m_listening.load(); }
    quint16 port() const { return m_port.load(); }
    int connectionCount() const { return m_connections.load(); }
    // Queues the bytes for the first connection still open, with no terminator. False when no
    // controller is connected (the reply is dropped).
    bool send(const QByteArray &bytes);

private:
    struct Impl;
    DeviceTexts &m_texts;
    std::unique_ptr<LinkLoop> m_loop;
    std::shared_ptr<Impl> m_impl;
    std::atomic<bool> m_listening{false};
    std::atomic<quint16> m_port{0};
    std::atomic<int> m_connections{0};
};

class AplipackClient {
public:
    explicit AplipackClient(DeviceTexts &texts);
    ~AplipackClient();
    AplipackClient(const AplipackClient &) = delete;
    AplipackClient &operator=(const AplipackClient &) = delete;

    // Starts connecting and returns at once; the connection completes in the background. When it is
    // not up after `prazoMs` (and the link was not closed or restarted meanwhile), `semConexao` runs
    // on the link's thread.
    void connectTo(const QString &host, quint16 port, std::function<void()> semConexao = {}, int prazoMs = 600);
    void close();
    bool isConnected() const { return m_connected.load(); }
    QString host() const { return m_host; }
    quint16 port() const { return m_port; }

private:
    struct Impl;
    DeviceTexts &m_texts;
    std::unique_ptr<LinkLoop> m_loop;
    std::shared_ptr<Impl> m_impl;
    std::atomic<bool> m_connected{false};
    std::atomic<quint64> m_tentativa{0}; // each connect or close starts a new attempt
    QString m_host;
    quint16 m_port = 0;
};

} // namespace pa
