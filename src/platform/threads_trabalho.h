#pragma once
// The plug-in's worker threads (reading threads, label threads), counted from their creation to the
// end of their work, so that the library's exit can wait for them before it frees what they use: the
// data module and the host's connection.

#include <chrono>

namespace pa {

// One worker thread while it lives: taken where the thread is created, released when its work has
// returned, or when it is dropped without ever having run. Move-only.
class ThreadTrabalho {
public:
    ThreadTrabalho();
    ~ThreadTrabalho() { encerra(); }
    ThreadTrabalho(ThreadTrabalho &&outra) noexcept : m_ativa(outra.m_ativa) { outra.m_ativa = false; }
    ThreadTrabalho(const ThreadTrabalho &) = delete;
    ThreadTrabalho &operator=(const ThreadTrabalho &) = delete;
    ThreadTrabalho &operator=(ThreadTrabalho &&) = delete;
    // Releases it now; later calls do nothing.
    void encerra();

private:
    bool m_ativa = true;
};

int threadsTrabalhoAtivas();
// Waits until no worker thread is left or `limite` has passed; true when none is left. On the
// user-interface thread its event loop keeps running meanwhile, so a thread waiting there for a
// synchronised call or an operator message is served and can end.
bool aguardaThreadsTrabalho(std::chrono::milliseconds limite);

} // namespace pa
