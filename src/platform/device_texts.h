#pragma once
// What a running station's links received and what happened to them, left for the reading thread:
// the latest text of each device, the texts of the controllers in the order they came, and each
// link's losses and returns. The links write here from their own threads; the reading thread waits
// on one condition that every write signals, and a termination request wakes: no polling.
//
// Everything lives under one lock, so a waiter can look at texts and link events together; writers
// hold it only to store what they bring (never while calling out).

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

// A station's links, as the operator names them.
enum class Link {
    Esteira,     // the conveyor controller ('Torfresma', 'Aplipack')
    Balanca,     // the scale, serial or network
    Leitor,      // the serial code reader
    ServidorOPC, // the 'Asuan' controller's OPC server
};

// A link was lost (`ativo` false) or is back, with the reason in the operator's words.
struct EventoLink {
    Link link = Link::Esteira;
    bool ativo = false;
    QString motivo{};
    // The code the outage's station record gets, when the line's own code for the link does not fit
    // this loss; empty otherwise.
    QString codigo{};
};

// What a controller sent, as it arrived: a piece of its stream, the connection it came from (0 when
// the link has one connection only) and when. The reading thread cuts the pieces into texts.
struct TextoRecebido {
    QString texto;
    quint64 origem = 0;
    std::chrono::steady_clock::time_point chegada{};
};

class DeviceTexts {
public:
    enum Slot {
        ComPortLeitor,            // serial code reader packet, trimmed
        ComPortBalanca,           // serial scale packet, trimmed
        ssClientBalanca,          // network scale stream, as received
        SlotCount
    };
    // The controllers' pieces wait in order; a controller that floods the station loses its oldest
    // pieces beyond this many, never the newest.
    static constexpr size_t kLimiteFila = 256;

    // What a waiter sees under the lock.
    struct Estado {
        QString textos[SlotCount];
        std::deque<TextoRecebido> controlador;
        std::vector<EventoLink> eventos;
        // Counts every return of the scale's link: a weighing that saw it change drops what it had
        // assembled of the stream from before.
        quint64 reconexoesBalanca = 0;
    };

    QString get(Slot s) const
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_estado.textos[s];
    }
    // How often the scale's link came back since the texts were made.
    quint64 reconexoesBalanca() const
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_estado.reconexoesBalanca;
    }
    void set(Slot s, const QString &text)
    {
        altera([&](Estado &e) { e.textos[s] = text; });
    }
    void clear(Slot s) { set(s, QString()); }
    // Adds to a slot whose reader takes and clears it, keeping at most the last `limite` characters:
    // for streams whose pieces must not be lost between two takes.
    void append(Slot s, const QString &text, int limite)
    {
        altera([&](Estado &e) {
            e.textos[s] += text;
            if (e.textos[s].size() > limite)
                e.textos[s] = e.textos[s].right(limite);
        });
    }
    void enfileiraControlador(const TextoRecebido &t)
    {
        altera([&](Estado &e) {
            e.controlador.push_back(t);
            while (e.controlador.size() > kLimiteFila)
                e.controlador.pop_front();
        });
    }
    void avisa(const EventoLink &evento)
    {
        altera([&](Estado &e) {
            e.eventos.push_back(evento);
            if (evento.link == Link::Balanca && evento.ativo)
                ++e.reconexoesBalanca;
        });
    }
    // The link events not taken yet, oldest first.
    std::vector<EventoLink> tomaEventos()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return std::exchange(m_estado.eventos, {});
    }

    // Changes the state under the lock and wakes every waiter.
    template <class F>
    void altera(F f)
    {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            f(m_estado);
            ++m_geracao;
        }
        m_cond.notify_all();
    }

    // Wakes every waiter so it can look at its termination flag.
    void wakeAll()
    {
        altera([](Estado &) {});
    }

    // Runs `take` under the lock each time something changed until it returns true, `stop` becomes
    // true, or the deadline passes. Returns what `take` last returned.
    template <class Take>
    bool waitUntil(Take take, const std::atomic<bool> &stop,
                   std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max())
    {
        std::unique_lock<std::mutex> l(m_mutex);
        for (;;) {
            if (take(m_estado))
                return true;
            if (stop.load())
                return false;
            const quint64 visto = m_geracao;
            if (deadline == std::chrono::steady_clock::time_point::max())
                m_cond.wait(l, [&] { return m_geracao != visto || stop.load(); });
            else if (!m_cond.wait_until(l, deadline, [&] { return m_geracao != visto || stop.load(); }))
                return take(m_estado);
        }
    }

    // Sleeps until the deadline or `stop`, whichever comes first.
    void pausa(const std::atomic<bool> &stop, std::chrono::milliseconds ms)
    {
        waitUntil([](Estado &) { return false; }, stop, std::chrono::steady_clock::now() + ms);
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    Estado m_estado;
    quint64 m_geracao = 0;
};
