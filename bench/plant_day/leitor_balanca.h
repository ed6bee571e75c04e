#pragma once
// The reader-and-scale line of the day: a code reader on a pseudo-terminal (prodauto-sim-serial) and a
// network scale streaming its weight every 50 ms (prodauto-sim-netscale), fed the same mix of boxes as
// the 'Torfresma' lines, each box with a weight of its own on the scale before its pre-label is read.
//
// Such a line answers nobody. The station tells when it waits for the reader ("Inicio GetValue" in its
// debug log, read from its standard error); a box is done when the station waits again, and its answer
// is its station record: "Gerado Lote Entrada" counts as "200", any other as "400: " and the record's text.
// Texts the reader cannot hold (markers, malformed, framed) are left to the other lines.
//
// The station clears its serial ports after each box through its user-interface thread, so the clearing
// may come after it already waits for the next box; a reader text arriving in between is lost, as a real
// reader's would be. Such a text (the station's log stays silent after it) is counted and read again.

#include "controlador.h"

#include <QFile>
#include <QProcess>

#include <libpq-fe.h>

#include <memory>

// The two simulators of the line, started before the plant is prepared (it needs their addresses).
struct DispositivosLeitor {
    std::unique_ptr<QProcess> serial, escala;
    QString leitor;        // the reader's pseudo-terminal
    quint16 portaEscala = 0;

    // Starts both from `bin`; false (and a reason on standard error) when one does not.
    bool inicia(const QString &bin);
    void encerra();
};

class LeitorBalanca : public Controlador {
public:
    // `host` is the station's process, started with its standard error on a pipe and at log level debug;
    // its lines go on to `log`.
    LeitorBalanca(const planta::Estacao &e, const QElapsedTimer &relogio, DispositivosLeitor &d, QProcess &host,
                  const QString &log, const QString &conninfo, QObject *parent = nullptr);
    ~LeitorBalanca() override;

    void inicia() override;
    // Reader texts the station did not take (nothing in its log within a few seconds of the text), each
    // sent again once.
    int naoLidas() const { return m_naoLidas; }

protected:
    void envia() override;

private:
    void leLog();
    void escalaRespondeu();
    void buscaRegistro();
    void leitorSemEfeito();

    DispositivosLeitor &m_d;
    QProcess &m_host;
    QFile m_log;
    QByteArray m_linhaLog, m_linhaEscala;
    QString m_conninfo;
    PGconn *m_conn = nullptr;
    QTimer m_novaBusca, m_lido;
    qint64 m_ultimoRegistro = 0; // the station record of this line's previous box
    int m_tentativas = 0, m_naoLidas = 0;
    bool m_pesoPosto = false;    // the scale confirmed the awaited box's weight
};
