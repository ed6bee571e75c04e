#pragma once
// The labels of the box cycle: the box label of a recorded box and the error label of a rejected one.
// The reading thread is given one implementation by reference when it is made; it never prints
// itself. The station's own is EtiquetasEstacao (labels/rotina_impressao.h); tests and benchmarks
// give their own. Nothing here knows a printer or a layout.

#include "production/caixa.h"

#include <QString>
#include <QVariant>

#include <stop_token>

class StationContext;
namespace pa {
class Query;
}

// What became of one label: printed, or not and why.
class [[nodiscard]] ResultadoEtiqueta {
public:
    static ResultadoEtiqueta impressa() { return ResultadoEtiqueta(true, QString()); }
    // Not printed; `motivo` says why in the operator's words (never empty).
    static ResultadoEtiqueta naoImpressa(const QString &motivo) { return ResultadoEtiqueta(false, motivo); }

    bool foiImpressa() const { return m_impressa; }
    const QString &motivo() const { return m_motivo; }

private:
    ResultadoEtiqueta(bool impressa, const QString &motivo) : m_impressa(impressa), m_motivo(motivo) {}
    bool m_impressa;
    QString m_motivo;
};

// What a label reads of the station besides the box, as the reading thread holds it while the box is
// checked. Made by the thread in one place (TThreadLeitura::estacaoEtiqueta) for each label; it
// refers to the thread's and the station's rows and copies none.
struct EstacaoEtiqueta {
    StationContext &estacao;          // parameter rows, the station's name and line, its monitor log
    const pa::Query &detalhesProduto; // current row: the box's product in its order (Q_DetalhesProduto)
    const pa::Query &linhaProducao;   // the box's line row; empty when its line was not found
    QVariant utilizaRendimento;       // what the start gave the thread
    double idioma = 0;                // the language chosen at the start; 0: the product's
    std::stop_token parada;           // the station's stop: a label that waits ends soon after it
};

class ImpressaoEtiquetas {
public:
    virtual ~ImpressaoEtiquetas() = default;

    // The label of box `c`, recorded and numbered (c.numeroCaixa), on the reading thread; returns once
    // the label was printed or given up. Not printed: the cycle answers the box ERROR_9992. What it
    // raises the cycle treats as a fault of that step (a lost connection is waited out).
    virtual ResultadoEtiqueta etiquetaCaixa(const Caixa &c, const EstacaoEtiqueta &e) = 0;
    // The error label of rejected box `c`, carrying its station record `registro`; on the reading
    // thread, returns once printed or given up. The cycle goes on either way.
    virtual ResultadoEtiqueta etiquetaErro(const Caixa &c, qint64 registro, const EstacaoEtiqueta &e) = 0;
};
