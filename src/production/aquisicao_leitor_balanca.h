#pragma once
// A line without conveyor controller: a code reader on a serial port gives each box's pre-label, a
// scale (serial or network) its weight. The devices (PerifericosEstacao) are set up when the thread
// is created, restore themselves when a port or the scale's connection is lost, and are closed when
// the station stops.

#include "production/aquisicao.h"

#include <QString>

class PerifericosEstacao;
class TThreadLeitura;

// - prepara, on the user-interface thread while the thread is created: creates the thread's
//   PerifericosEstacao (a child of the thread object, so it is released with it, after the thread has
//   ended) and opens the devices. A station that must not start (no scale configured, terminal without
//   serial port) ends the creation with pa::EAbort after the operator was told.
// - proxima: the box reading from the reader and the scale.
// - fecha (and encerra): the reader port, the scale port and the scale socket are closed.
class AquisicaoLeitorBalanca : public AquisicaoCaixa {
public:
    using AquisicaoCaixa::AquisicaoCaixa;
    void prepara() override;
    Leitura proxima() override;
    void fecha() override;
};

// The devices of a reading thread; null when the thread's line has none.
PerifericosEstacao *perifericosDe(const TThreadLeitura &t);

// On the reading thread: waits for the reader's text, checks it and its pre-label and line, weighs
// the box for the line's weighing time and returns the reading (the reader's 25 characters followed
// by the weight in grams and "g"). Empty when stopped, or when a link event waits for the cycle.
// `emCurso` gets the reader's text and its pre-label as soon as they are taken.
Leitura GetValueSerial(TThreadLeitura &t, PerifericosEstacao &p, Leitura &emCurso);
