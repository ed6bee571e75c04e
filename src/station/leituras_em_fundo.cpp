/*
 * Runs the queued reads one at a time on a detached worker thread and posts each result to the
 * owner's thread. The object and the worker share Estado through shared_ptr, so the worker may
 * outlive the object. The destructor sets encerrado under the mutex. The worker tests it before
 * taking a request and again before posting, so nothing is posted after it is set.
 */
#include "station/leituras_em_fundo.h"

#include "platform/database.h"
#include "platform/threads_trabalho.h"

#include <QMetaObject>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

struct LeiturasEmFundo::Estado {
    struct Pedido {
        Leitura leitura;
        Falha falha;
    };
    std::mutex mutex;
    std::condition_variable fila_cv;
    std::deque<Pedido> fila;       // under mutex
    bool encerrado = false;        // under mutex: the owner is going, nothing more is delivered
    QObject *dono = nullptr;       // read under mutex, and only while not encerrado
    std::stop_source parada;       // ends the worker's waits on the server
    // Raised by pede and lowered by each delivery, both on the owner's thread, so it takes no
    // lock.
    int pendentes = 0;             // owner's thread only
};

namespace {

void trabalha(const std::shared_ptr<LeiturasEmFundo::Estado> &estado)
{
    const pa::DbWaitStop esperas(estado->parada.get_token());
    for (;;) {
        LeiturasEmFundo::Estado::Pedido pedido;
        {
            std::unique_lock<std::mutex> l(estado->mutex);
            // encerrado takes priority over queued requests: once it is set, no request still
            // waiting is run.
            estado->fila_cv.wait(l, [&] { return estado->encerrado || !estado->fila.empty(); });
            if (estado->encerrado)
                return;
            pedido = std::move(estado->fila.front());
            estado->fila.pop_front();
        }
        LeiturasEmFundo::Entrega entrega;
        try {
            entrega = pedido.leitura();
        } catch (...) {
            // A read that throws becomes a delivery that hands the exception to falha on the
            // owner's thread.
            entrega = [falha = std::move(pedido.falha), erro = std::current_exception()] { falha(erro); };
        }
        // The lock is held while posting, so the destructor cannot set encerrado between the test
        // and the use of dono.
        std::lock_guard<std::mutex> g(estado->mutex);
        if (estado->encerrado)
            return;
        // Queued on the owner: a call still waiting when the owner goes is dropped with it.
        QMetaObject::invokeMethod(
            estado->dono,
            [estado, entrega = std::move(entrega)] {
                // Lowered even when the read returned an empty delivery.
                --estado->pendentes;
                if (entrega)
                    entrega();
            },
            Qt::QueuedConnection);
    }
}

} // namespace

LeiturasEmFundo::LeiturasEmFundo(QObject *dono) : m_estado(std::make_shared<Estado>())
{
    m_estado->dono = dono;
    std::thread([estado = m_estado, viva = pa::ThreadTrabalho()]() mutable {
        trabalha(estado);
        viva.encerra();
    }).detach();
}

LeiturasEmFundo::~LeiturasEmFundo()
{
    {
        std::lock_guard<std::mutex> g(m_estado->mutex);
        m_estado->encerrado = true;
        m_estado->fila.clear();
    }
    m_estado->fila_cv.notify_all();
    // notify wakes a worker waiting for a request; request_stop ends one waiting on the server.
    m_estado->parada.request_stop();
}

int LeiturasEmFundo::pendentes() const { return m_estado->pendentes; }

void LeiturasEmFundo::pede(Leitura leitura, Falha falha)
{
    {
        std::lock_guard<std::mutex> g(m_estado->mutex);
        m_estado->fila.push_back({std::move(leitura), std::move(falha)});
    }
    ++m_estado->pendentes;
    m_estado->fila_cv.notify_one();
}
