#pragma once
// The bench's own look-ups during the day, on a thread and a connection of their own: a server that
// restarts or hangs holds up the look-up, never the event loop that drives every controller and stamps
// every answer. One look-up runs at a time, in the order asked.

#include <QObject>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class Consultas {
public:
    // The rows of a look-up, each column as text; `ok` is false when the server could not answer it.
    using Resposta = std::function<void(bool ok, const QList<QStringList> &linhas)>;

    explicit Consultas(const QString &conninfo);
    ~Consultas();
    Consultas(const Consultas &) = delete;
    Consultas &operator=(const Consultas &) = delete;

    // Runs `sql` with the text parameters `valores`; `resposta` runs on `contexto`'s thread. `contexto`
    // outlives this object (a look-up still queued for it when it goes is dropped by the event loop).
    void executa(const QByteArray &sql, const QStringList &valores, QObject *contexto, Resposta resposta);

private:
    struct Pedido {
        QByteArray sql;
        QStringList valores;
        QObject *contexto = nullptr;
        Resposta resposta;
    };
    void roda();

    QByteArray m_conninfo;
    std::mutex m_mutex;
    std::condition_variable m_pedidos;
    std::deque<Pedido> m_fila;
    bool m_fim = false;
    std::thread m_thread;
};
