#pragma once
// The window's reads of the database, off the window's thread. One worker thread runs them one after
// the other on the shared connection, and hands each result back to the owner's thread as a queued
// call, so the window never waits on the server: with a hung server, Parar and every other control
// still answer. The worker's own waits are limited (pa::DbLimits) and end within a moment once its
// owner is gone (pa::DbWaitStop); it is counted among the plug-in's worker threads until it has ended.

#include <QObject>

#include <exception>
#include <functional>
#include <memory>

class LeiturasEmFundo {
public:
    // What a read does with its result, on the owner's thread.
    using Entrega = std::function<void()>;
    // A read: runs on the worker, touches nothing of the owner, and returns its delivery.
    using Leitura = std::function<Entrega()>;
    // What the owner does, on its thread, with a read that raised.
    using Falha = std::function<void(std::exception_ptr)>;

    // Deliveries go to `dono`'s thread while it lives. Made on that thread.
    explicit LeiturasEmFundo(QObject *dono);
    // Never waits: a read under way is told to stop waiting on the server, and nothing more is
    // delivered.
    ~LeiturasEmFundo();
    LeiturasEmFundo(const LeiturasEmFundo &) = delete;
    LeiturasEmFundo &operator=(const LeiturasEmFundo &) = delete;

    // Queues a read after those asked before. Owner's thread.
    void pede(Leitura leitura, Falha falha);
    // Reads asked and not delivered yet. Owner's thread.
    int pendentes() const;

    struct Estado; // shared with the worker, which outlives its owner for a moment

private:
    std::shared_ptr<Estado> m_estado;
};
