/*
 * Applies the rule described in limitador_status.h, with all shared state under m_mutex. The
 * requests record what is waiting and whether the window is awake. agenda turns that state into
 * the timer's delay, serve hands over what is due, and atualizou stamps the start of a refresh.
 */
#include "station/limitador_status.h"

#include <QMutexLocker>

#include <algorithm>
#include <utility>

std::chrono::nanoseconds LimitadorStatus::relogioMonotonico()
{
    return std::chrono::steady_clock::now().time_since_epoch();
}

LimitadorStatus::LimitadorStatus(Relogio relogio) : m_relogio(std::move(relogio)) {}

// duration_cast truncates, so 39.9 ms counts as 39.
qint64 LimitadorStatus::desde(std::chrono::nanoseconds desde) const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_relogio() - desde).count();
}

qint64 LimitadorStatus::desdeAtualizacao() const
{
    // With no refresh yet, the interval counts as already passed, so the first refresh is not held
    // back.
    return m_atualizacao ? desde(*m_atualizacao) : kIntervaloAtualizacaoMs;
}

bool LimitadorStatus::pedeTexto(const QString &texto)
{
    const QMutexLocker trava(&m_mutex);
    // Only the first text of a run stamps the time. Later texts replace it but keep that stamp, so
    // the latest text is served 40 ms after the first one.
    if (!m_temTexto)
        m_textoDesde = m_relogio();
    m_texto = texto;
    m_temTexto = true;
    // Returns true only for the first request since the window went idle.
    return !std::exchange(m_acordada, true);
}

bool LimitadorStatus::pedeAtualizacao()
{
    const QMutexLocker trava(&m_mutex);
    m_atualizacaoPedida = true;
    return !std::exchange(m_acordada, true);
}

void LimitadorStatus::descartaTexto()
{
    const QMutexLocker trava(&m_mutex);
    m_temTexto = false;
    m_texto.clear();
}

std::optional<qint64> LimitadorStatus::agenda()
{
    const QMutexLocker trava(&m_mutex);
    const qint64 atualizacao = desdeAtualizacao();
    qint64 espera = 0;
    if (m_temTexto || m_atualizacaoPedida) {
        // Takes the later of the two due times. Example: a text waiting 10 ms and a refresh 100 ms
        // ago give max(30, 150) = 150 ms. A refresh asked 300 ms after the last one gives max(0,
        // -50), returned as 0.
        espera = std::max<qint64>(m_temTexto ? kAtrasoTextoMs - desde(m_textoDesde) : 0,
                                  kIntervaloAtualizacaoMs - atualizacao);
    } else if (atualizacao < kIntervaloAtualizacaoMs) {
        espera = kIntervaloAtualizacaoMs - atualizacao; // armed for the line's next box
    } else {
        m_acordada = false; // nothing waits: the next request wakes the window again
        return std::nullopt;
    }
    m_acordada = true;
    return std::max<qint64>(espera, 0);
}

LimitadorStatus::Vez LimitadorStatus::serve()
{
    const QMutexLocker trava(&m_mutex);
    Vez vez;
    // A text younger than kAtrasoTextoMs holds back everything, including a refresh that is
    // already due.
    if (m_temTexto && desde(m_textoDesde) < kAtrasoTextoMs)
        return vez;
    vez.temTexto = std::exchange(m_temTexto, false);
    vez.texto = std::move(m_texto);
    m_texto.clear();
    vez.atualiza = m_atualizacaoPedida && desdeAtualizacao() >= kIntervaloAtualizacaoMs;
    if (vez.atualiza)
        m_atualizacaoPedida = false;
    return vez;
}

void LimitadorStatus::atualizou()
{
    const QMutexLocker trava(&m_mutex);
    m_atualizacao = m_relogio();
}
