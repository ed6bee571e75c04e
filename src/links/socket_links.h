#pragma once
// The 'Torfresma' controller's link: the controller connects to the station's TCP server, sends box
// texts and waits for each answer. The server keeps its sockets on a thread of its own, so the link
// works whether or not the window's thread is free and the reading thread answers without touching a
// socket.
//
// Every connection is taken and read: a controller that lost power comes back on a new connection
// while its old one may stay half-open for a while. What arrives is left, piece by piece and tagged
// with its connection, in DeviceTexts for the reading thread, which cuts it into texts; an answer
// goes to the connection its text came from. Keepalive lets connections whose peer vanished go.
// The link counts as lost once no controller has been connected for a moment (a controller that
// restarts and connects again at once is no outage), and as back when one connects.

#include "platform/device_texts.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>

namespace pa {

class LinkLoop;

class TorfresmaServer {
public:
    // `semControladorMs`: how long the station goes without any controller connection before the
    // link counts as lost.
    explicit TorfresmaServer(DeviceTexts &texts, int semControladorMs = 3000);
    ~TorfresmaServer();
    TorfresmaServer(const TorfresmaServer &) = delete;
    TorfresmaServer &operator=(const TorfresmaServer &) = delete;

    // Listens on every local address; false with the error's text when the port cannot be taken.
    bool listen(quint16 port, QString *erro = nullptr);
    // Drops every connection and stops listening.
    void close();
    // Stops taking new connections; those open stay, so the box in progress can still be answered.
    void paraDeEscutar();
    bool isListening() const { return m_listening.load(); }
    quint16 port() const { return m_port.load(); }
    // Whether that connection is still open.
    bool aberta(quint64 origem) const;
    // Queues the bytes, with no terminator, for the connection `origem`. False when that connection
    // is no longer open: the answer cannot reach the controller that asked.
    bool send(quint64 origem, const QByteArray &bytes);

private:
    struct Impl;
    DeviceTexts &m_texts;
    int m_semControladorMs;
    std::unique_ptr<LinkLoop> m_loop;
    std::shared_ptr<Impl> m_impl;
    std::atomic<bool> m_listening{false};
    std::atomic<quint16> m_port{0};
};

} // namespace pa
