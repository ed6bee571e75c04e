#include "falhas.h"

#include <algorithm>
#include <cstdint>

namespace {

// After its peer is back a fault still explains what the station answers for a moment: a box sent just
// before the return, a reconnection on the station's own schedule.
constexpr qint64 kRastroUs = 2000000;

} // namespace

int Falhas::inicia(const QString &nome, TipoFalha tipo, int estacao, qint64 agoraUs)
{
    m_falhas.push_back({nome, tipo, estacao, agoraUs, -1});
    return int(m_falhas.size()) - 1;
}

void Falhas::volta(int indice, qint64 agoraUs)
{
    if (indice >= 0 && size_t(indice) < m_falhas.size())
        m_falhas[size_t(indice)].voltaUs = agoraUs;
}

bool Falhas::cruza(int estacao, qint64 deUs, qint64 ateUs, std::initializer_list<TipoFalha> tipos) const
{
    for (const Falha &f : m_falhas) {
        if (f.estacao != 0 && f.estacao != estacao)
            continue;
        if (tipos.size() && std::find(tipos.begin(), tipos.end(), f.tipo) == tipos.end())
            continue;
        const qint64 fim = f.voltaUs < 0 ? INT64_MAX : f.voltaUs + kRastroUs;
        const qint64 ate = ateUs < 0 ? INT64_MAX : ateUs;
        if (deUs <= fim && ate >= f.inicioUs)
            return true;
    }
    return false;
}
