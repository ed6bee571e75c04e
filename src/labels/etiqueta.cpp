#include "labels/etiqueta.h"

#include <chrono>

// Created with the library and kept until the process ends: a label thread still running at unload
// must never find it gone.
TFixCriticalSection SecaoCriticaEtiqueta;

void TFixCriticalSection::Acquire()
{
    std::unique_lock<std::mutex> l(m_mutex);
    if (m_ocupado) {
        ++m_aguardando;
        m_cond.notify_all();
        m_cond.wait(l, [this] { return !m_ocupado; });
        --m_aguardando;
    }
    m_ocupado = true;
}

void TFixCriticalSection::Release()
{
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_ocupado = false;
    }
    m_cond.notify_all();
}

int TFixCriticalSection::aguardando() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_aguardando;
}

bool TFixCriticalSection::esperaAguardando(int n, int timeoutMs) const
{
    std::unique_lock<std::mutex> l(m_mutex);
    return m_cond.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return m_aguardando >= n; });
}
