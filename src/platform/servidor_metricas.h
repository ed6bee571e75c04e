#pragma once
// The listener plant IT scrapes: a small HTTP server on a thread of its own, so that neither a scrape
// nor a slow client ever waits on the station's threads (or makes them wait). It answers
//   GET /metrics  the registry of metricas.h in the Prometheus text format;
//   GET /healthz  200 "ok" while the station runs with every link up, else 503 naming what fails.
// It serves nothing else, reads no more than a request's head (bounded), and drops a client that
// has not sent it within a few seconds.

#include <QString>

#include <memory>

namespace pa::metricas {

class ServidorMetricas {
public:
    ServidorMetricas();
    ~ServidorMetricas(); // stops it
    ServidorMetricas(const ServidorMetricas &) = delete;
    ServidorMetricas &operator=(const ServidorMetricas &) = delete;

    // Listens on "HOST:PORT": an IP address ("127.0.0.1:9464", "[::1]:9464", "0.0.0.0:9464") or
    // "localhost"; port 0 takes a free one. False with the reason when the address is not one or
    // cannot be taken. A running server is stopped first.
    bool inicia(const QString &endereco, QString *erro = nullptr);
    // Returns once the thread has ended (at most a few seconds).
    void para();
    bool escutando() const;
    quint16 porta() const;

private:
    class Thread;
    std::unique_ptr<Thread> m_thread;
};

// Splits "HOST:PORT"; false when it is not an address this server can listen on.
bool analisaEndereco(const QString &endereco, QString *host, quint16 *porta);

// The process's listener, as the deployment settings ask for it (see data/config.h).
ServidorMetricas &servidor();

} // namespace pa::metricas
