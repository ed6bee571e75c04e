#pragma once
// The faults the day causes on purpose, each with the station it hits (or every station), when it began
// and when its peer was back; and what they excuse: an answer or a latency of a box whose life crosses
// a fault is the fault's, not the station's.

#include <QString>

#include <initializer_list>
#include <vector>

enum class TipoFalha {
    Banco,       // the database server restarted or hung: every station
    Impressora,  // a station's label printer stalled
    Esteira,     // a controller lost power or restarted
    Balanca,     // the network scale restarted
    Leitor,      // the USB reader was unplugged
};

struct Falha {
    QString nome;
    TipoFalha tipo = TipoFalha::Banco;
    int estacao = 0;      // 0: every station
    qint64 inicioUs = 0;  // since the run's start
    qint64 voltaUs = -1;  // the peer was back; -1 while it is not
};

class Falhas {
public:
    // A fault begins now; returns its index for volta().
    int inicia(const QString &nome, TipoFalha tipo, int estacao, qint64 agoraUs);
    void volta(int indice, qint64 agoraUs);

    const std::vector<Falha> &todas() const { return m_falhas; }
    // Whether the life of a box of `estacao` (sent at `deUs`, answered at `ateUs`, -1 when never) crosses a
    // fault of one of the kinds in `tipos` (all kinds when empty) that hits it. A fault lasts from its
    // start to a short while after its peer is back.
    bool cruza(int estacao, qint64 deUs, qint64 ateUs, std::initializer_list<TipoFalha> tipos = {}) const;

private:
    std::vector<Falha> m_falhas;
};
