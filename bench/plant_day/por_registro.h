#pragma once
// A line whose controller gets no answers (an 'Aplipack' line, a reader-and-scale line). The station
// tells when it waits for the next box ("Inicio GetValue" in its debug log, read from its standard
// error); a box is done when the station waits again, and its answer is its station record, looked up
// then off the event loop: "Gerado Lote Entrada" counts as "200", any other as "400: " and the record's
// text. A box's answer time is when the station said it waited again.

#include "consultas.h"
#include "controlador.h"

#include <QFile>
#include <QProcess>

#include <utility>

class ControladorPorRegistro : public Controlador {
public:
    // `host` is the station's process, started with its standard error on a pipe and at log level
    // debug; its lines go on to the file `log`.
    ControladorPorRegistro(const planta::Estacao &e, const QElapsedTimer &relogio, Falhas &falhas, QProcess &host,
                           const QString &log, Consultas &consultas, QObject *parent = nullptr);

    // Boxes whose record did not hold their text (taken for theirs as the line's only record since).
    int semTexto() const { return m_semTexto; }

    // Runs `feito(true)` once the station's log shows a line that contains `texto`, or `feito(false)`
    // after `limiteMs` without one.
    void aguardaLog(const QByteArray &texto, int limiteMs, std::function<void(bool)> feito);

protected:
    // The station waits for a box and none of ours is on its way to it.
    virtual void estacaoAguarda() = 0;
    // The station wrote a line to its log (it is alive and working).
    virtual void estacaoFalou() {}
    // What the awaited box's record holds in `string_plc`: the whole text (`exato`) or its start
    // (`inicio`); an empty one is not looked for.
    virtual std::pair<QString, QString> chaves(const Caixa &c) const = 0;
    // Whether the awaited box's text reached the station: then the next wait of the station means it is
    // done. Set by the line when it sends, cleared here once the box is answered.
    void noAr(bool sim) { m_noAr = sim; }
    // The line's station records since its last box's that are not a link's outage, for `feito`: id,
    // message, text and pre-label of each.
    void registrosDaLinha(std::function<void(const QList<QStringList> &)> feito);
    // Whether the station's last word was that it waits for a box (it has not started anything since).
    bool estacaoEspera() const { return m_espera; }

private:
    struct Espera {
        int id = 0;
        QByteArray texto;
        std::function<void(bool)> feito;
        QTimer *limite = nullptr;
    };

    void terminaEspera(int id, bool visto);
    void leLog();
    void buscaRegistro();
    void registros(bool ok, const QList<QStringList> &linhas);

    QProcess &m_host;
    QFile m_log;
    QByteArray m_linhaLog;
    Consultas &m_consultas;
    QTimer m_novaBusca;
    std::vector<Espera> m_esperas;
    qint64 m_ultimoRegistro = 0; // the station record of this line's previous box
    qint64 m_aguardouUs = -1;    // the station last said it waited
    int m_tentativas = 0, m_ultimaEspera = 0, m_semTexto = 0;
    bool m_buscando = false, m_noAr = false, m_espera = false;
};
