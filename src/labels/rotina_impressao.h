#pragma once
// The station's two label requests: the box label of an accepted box and the error label of a
// rejected one. The reading thread fills the values below from its own fields and queries; nothing
// here knows the thread or the window.

#include "labels/etiqueta.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <stop_token>

class ProcessoEtiqueta;
namespace pa {
class Query;
}

// Starts a label run; TGeraEtiquetaTesteira::CriarEtq unless a caller wants otherwise.
using CriadorEtiqueta = std::function<std::shared_ptr<ProcessoEtiqueta>(const TEtiqueta &, bool etqInterna)>;

// What the box label is made of: the reading thread's per-box fields and the datasets it reads.
struct DadosCaixaEtiqueta {
    QString FCodigoProduto;
    QVariant data_producao; // date
    QVariant utiliza_rendimento;
    double p_data = 0;      // day number
    double generica = 0;
    double idioma = 0;
    double idioma_padrao = 0;
    QString v_origem;
    QString Operacao;
    QString Origem;
    QString numero_lote;
    QString operacao_lote;
    QString v_especieMovimento;
    QString v_especieReprocessamento; // "REP" when empty
    QString v_especieReclassificacao; // "RCL" when empty
    double Peso_Gravar = 0;
    double vPesoPadraoReal = 0;
    double taraAgregada = 0;
    double peso_minimo = 0;
    double peso_maximo = 0;
    double parametro_lote = 0;
    double tipo_movimento = 0;
    double tara_embalagem = 0;
    double peso_embalagem_externa = 0;
    double peso_embalagem_agregado = 0;
    double p_tara = 0;
    double p_pesoCarretilha = 0;
    double p_pesoGancheira = 0;
    double vLinhaProducao = 0;
    bool utilizaControlePC = false;

    // The thread's product details and line row; the window's company parameters (Q_Parametros),
    // station parameters (Q_ParametrosProducao) and current process (Q_Processo). Any may be null.
    const pa::Query *Q_DetalhesProduto = nullptr;
    const pa::Query *Q_LinhaProducao = nullptr;
    const pa::Query *Q_Parametros = nullptr;
    const pa::Query *Q_ParametrosProducao = nullptr;
    const pa::Query *Q_Processo = nullptr;
    QString edtestacao;

    // The station's monitor log (may be empty).
    std::function<void(const QString &)> Monitoragem;
    // The station's stop: the label run is told to stop, so the wait for it ends at once.
    std::stop_token parada;
};

// The label layout of the box: the order item's (reprocess layout when the company asks for it),
// whether active or not; else the product material's when active; 0 when none.
double BuscaLayout(const DadosCaixaEtiqueta &d);

// The request of the box label, filled as the station fills it (layout chosen by BuscaLayout).
TEtiqueta MontaEtiquetaCaixa(const DadosCaixaEtiqueta &d, int qtdEtiquetas, const QString &numeroCaixa);

// Prints the box label and waits for the label thread. True when the label was printed; false on any
// failure (no layout, a layout query that gives nothing, a printer that fails, a label thread that
// cannot start), which the cycle records as ERROR_9992. An empty product code asks for nothing (true).
bool RotinaImpressao(const DadosCaixaEtiqueta &d, int qtdEtiquetas, const QString &numeroCaixa,
                     const CriadorEtiqueta &criar = {});

// The error label of a rejected box.
struct DadosImpressaoErro {
    QString portaImpressora1;     // PORTA_IMPRESSORA_1 of the station parameters
    double idLayoutErro = 0;      // the line's ID_LAYOUT_PRE_ETQ_ERRO
    QString edtestacao;
    std::stop_token parada;       // the station's stop, as for the box label
};

TEtiqueta MontaEtiquetaErro(const DadosImpressaoErro &d, int qtdEtiquetas, const QString &numero, double idioma);

// True when the label thread ran to completion; every failure gives false.
bool ImpressaoErro(const DadosImpressaoErro &d, int qtdEtiquetas, const QString &numero, double idioma,
                   const CriadorEtiqueta &criar = {});
