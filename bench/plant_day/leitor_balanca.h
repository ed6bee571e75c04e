#pragma once
// The reader-and-scale line of the day: a USB code reader (prodauto-sim-serial, on a pseudo-terminal the
// station opens by a stable link path) and a network scale streaming its weight every 50 ms
// (prodauto-sim-netscale), fed the same mix of boxes as the 'Torfresma' lines, each box with a weight of
// its own on the scale before its pre-label is read. Texts the reader cannot hold (markers, malformed,
// framed) are left to the other lines.
//
// The station clears its serial ports after each box through its user-interface thread, so the clearing
// may come after it already waits for the next box; a reader text arriving in between is lost, as a real
// reader's would be. Such a text (the station's log stays silent after it) is counted and read again.
//
// Its faults: the network scale restarts, the reader is unplugged and plugged back. The line sends no
// box while its scale or reader is away: it stops when the box on its way is done, plays the fault and
// goes on once the station's log says the link is back (or 15 s after the peer came back, when it
// does not).

#include "por_registro.h"

#include <QProcess>

#include <deque>
#include <memory>

// The two simulators of the line, started before the plant is prepared (it needs their addresses).
struct DispositivosLeitor {
    std::unique_ptr<QProcess> serial, escala;
    QString leitor;        // the reader's stable path: a link to its current pseudo-terminal
    quint16 portaEscala = 0;

    // Starts both from `bin`, the reader's links in `pasta`; false (and a reason on standard error) when
    // one does not.
    bool inicia(const QString &bin, const QString &pasta);
    void encerra();
};

class LeitorBalanca : public ControladorPorRegistro {
public:
    LeitorBalanca(const planta::Estacao &e, const QElapsedTimer &relogio, Falhas &falhas, DispositivosLeitor &d,
                  QProcess &host, const QString &log, Consultas &consultas, QObject *parent = nullptr);

    void inicia() override;
    // Reader texts whose record did not come (nothing in the station's log within a few seconds of the
    // text, or a record that does not name it), each sent again once.
    int naoLidas() const { return m_naoLidas; }
    // The network scale stops listening for `ms` (its clients closed); the reader is unplugged for `ms`.
    // Each waits for the other and for the box on its way.
    void reiniciaEscala(int ms);
    void desconectaLeitor(int ms);

protected:
    void envia() override;
    bool carrega(Tipo t) const override
    {
        return t != Tipo::Marcador && t != Tipo::Malformada && t != Tipo::Enquadrada;
    }
    void estacaoAguarda() override;
    // A station that logs anything after the reader text took it: a box held up by the server is not a
    // lost reader text.
    void estacaoFalou() override { m_lido.stop(); }
    std::pair<QString, QString> chaves(const Caixa &c) const override;

private:
    void escalaRespondeu();
    void serialRespondeu();
    void leitorSemEfeito();
    // Plays `falha` once no other fault of the line is on and no box is on its way.
    void naVez(std::function<void()> falha);
    // The fault `indice` is over once the log says `restabelecida`; then the line goes on.
    void volta(int indice, const QByteArray &restabelecida);

    DispositivosLeitor &m_d;
    QByteArray m_linhaEscala, m_linhaSerial;
    QTimer m_lido;
    int m_naoLidas = 0;
    bool m_pesoPosto = false; // the scale confirmed the awaited box's weight
    bool m_emFalha = false;
    std::deque<std::function<void()>> m_falhasPendentes;
    std::function<void()> m_aoEscutar, m_aoReconectar; // the scale listens again; the reader is back
};
