#pragma once
// The latest text received from each device and controller link, written by the device handlers on
// the user-interface thread and taken by the reading thread. Each write replaces the previous text.
// Waiters block on a condition that a new text or a wake-up (termination) signals: no polling.

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

class DeviceTexts {
public:
    enum Slot {
        ComPortLeitor,            // vRetornoComPortLeitor: serial code reader packet, trimmed
        ComPortBalanca,           // vRetornoComPortBalanca: serial scale packet, trimmed
        ssClientBalanca,          // vRetornossClientBalanca: network scale, as received
        ssClientAutomatizacao,    // vRetornossClientAutomatizacao: 'Aplipack' controller, trimmed
        ssServerAutomatizacao,    // vRetornossServerAutomatizacao: 'Torfresma' controller, as received
        ControleValor,            // vControleValor: the last controller text taken
        SlotCount
    };

    QString get(Slot s) const
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_texts[s];
    }
    void set(Slot s, const QString &text)
    {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_texts[s] = text;
            ++m_generation;
        }
        m_cond.notify_all();
    }
    void clear(Slot s) { set(s, QString()); }
    // Adds to a slot whose reader takes and clears it, keeping at most the last `limite` characters:
    // for streams whose pieces must not be lost between two takes.
    void append(Slot s, const QString &text, int limite)
    {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_texts[s] += text;
            if (m_texts[s].size() > limite)
                m_texts[s] = m_texts[s].right(limite);
            ++m_generation;
        }
        m_cond.notify_all();
    }

    // Wakes every waiter so it can look at its termination flag.
    void wakeAll()
    {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            ++m_generation;
        }
        m_cond.notify_all();
    }

    // Runs `take` under the lock each time something changed until it returns true, `stop` becomes
    // true, or the deadline passes. Returns what `take` last returned.
    template <class Take>
    bool waitUntil(Take take, const std::atomic<bool> &stop,
                   std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max())
    {
        std::unique_lock<std::mutex> l(m_mutex);
        for (;;) {
            if (take(m_texts))
                return true;
            if (stop.load())
                return false;
            const quint64 seen = m_generation;
            if (deadline == std::chrono::steady_clock::time_point::max())
                m_cond.wait(l, [&] { return m_generation != seen || stop.load(); });
            else if (!m_cond.wait_until(l, deadline, [&] { return m_generation != seen || stop.load(); }))
                return take(m_texts);
        }
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    QString m_texts[SlotCount];
    quint64 m_generation = 0;
};
