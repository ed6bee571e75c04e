#pragma once
// The label request: one record describing every label the station prints, filled by a requester
// (the box label of the production cycle, the error label of the window) and copied whole into the
// label thread, which from then on works only on its own copy.

#include <QList>
#include <QString>
#include <QVariant>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

class QObject;
namespace pa {
class Query;
}

// What the label thread touches of the requesting window. The window implements these with its real
// controls; the thread calls them on the user-interface thread, and a request without a control
// simply leaves the pointer empty.
class EtqBarraProgressao {
public:
    virtual ~EtqBarraProgressao() = default;
    virtual void setMaximo(int maximo) = 0;
    virtual void setPosicao(int posicao) = 0;
    virtual int posicao() const = 0;
};

class EtqBarraStatus {
public:
    virtual ~EtqBarraStatus() = default;
    // Drops the panels and switches to one simple text.
    virtual void limpaPaineis() = 0;
    virtual void setTextoSimples(const QString &texto) = 0;
};

class EtqPainelConfirmacao {
public:
    virtual ~EtqPainelConfirmacao() = default;
    virtual void mostra() = 0; // visible and repainted at once
    virtual void oculta() = 0;
};

// One slaughter lot contributing pieces to a box.
class TLoteAbate {
public:
    QVariant idLoteAbate;
    QVariant quantidadePeca;
};

// The lots of a box; handed to the label thread with the request, which releases it after use.
using TListaLoteAbate = QList<TLoteAbate>;

// Every number 0, flag false, text empty, variant null, reference none unless the requester fills it.
struct TEtiqueta {
    EtqBarraProgressao *BarraProgressao = nullptr;
    EtqBarraStatus *BarraStatus = nullptr;
    pa::Query *Q_Rastreabilidade = nullptr;
    pa::Query *Q_Resumo = nullptr;
    pa::Query *Q_BuscaPallet = nullptr;
    pa::Query *Q_SaldoProducao = nullptr;
    qint32 iteracaoEtiquetas = 0;
    bool geraLoteEntrada = false;
    bool geraProducaoAutomatica = false;
    bool validaTesteira = false;
    bool seta2ViaImpressa = false;
    QVariant idMotivoSegundaVia;
    bool validaPcPrdRastreabilidade = false;
    bool atualizaPrateleira = false;
    bool usaSpoolImpressora = false;
    bool imprimeTesteira = false;
    bool utilizaRendimento = false;
    bool OrdemProducaoGenerica = false;
    bool retornoValidacaoTesteira = false;
    qint32 qtdEtiquetas = 0;
    bool validaQtdMinima = false;
    qint32 qtdPcMinima = 0;
    bool validaQtdMaxima = false;
    qint32 qtdPcMaxima = 0;
    bool validaPesoMinimoMaximo = false;
    long double pesoMinimo = 0;
    long double pesoMaximo = 0;
    bool ImprimePallet = false;
    double PreEtiquetaID = 0;
    double PreEtiquetaQtdePecas = 0;
    QString PreEtiquetasLeitura;
    QVariant idLoteEntradaGerado;
    QString origemProcessoLinha;
    QString operacaoProcessoTela;
    double sequencialProduto = 0;
    QString codigoProduto;
    QString unidadeMedidaProduto;
    QString tipoPrateleira;
    QString portaImpressora;
    qint32 qtdPC = 0;
    bool validaTara = false;
    long double tara = 0;
    long double taraEmbalagem = 0;
    long double taraCaixa = 0;
    bool validaPeso = false;
    long double pesoLiquido = 0;
    long double pesoBruto = 0;
    double dataProducao = 0;
    double dataImpressa = 0;
    bool validarDataValidade = false;
    double dataValidade = 0;
    QVariant dataAbate;
    QVariant dataCongelamento;
    QVariant sexo;
    qint32 producao = 0;
    qint32 reimpressao = 0;
    qint32 reprocessamento = 0;
    qint32 reclassificacao = 0;
    double tipoMovimento = 0;
    QString especieMovimento;
    QString numeroCaixa;
    QString codigoSif;
    double numeroLote = 0;
    double idParametroLote = 0;
    QVariant idLocalProducao;
    QVariant tipoEmbalagem;
    QVariant idOrdemVenda;
    QVariant idTabelaPcp;
    QVariant idItemTabelaPcp;
    QVariant idLoteAnteriorRep;
    QString cracha;
    QVariant idCarcacaPesagem;
    QVariant idLoteEntrada;
    qint32 banda = 0;
    long double idLinhaProducao = 0;
    QVariant codigoEmpresa;
    bool validaIdiomaProduto = false;
    QVariant idIdioma;
    double idLayoutImpressao = 0;
    double idLayoutImpressaoSecundaria = 0;
    bool imprimeCodigoFabricaCodBar = false;
    QString codigoFabricaCodBar;
    QString sqlFixaImpressao;
    QVariant codigoCliente;
    QVariant codigoProdutoSimilar;
    QVariant sequencialProdutoSimilar;
    QVariant idPallet;
    QVariant idGancheira;
    qint16 atualizaLoteAbate = 0;
    QString nomeTerminal;
    std::shared_ptr<TListaLoteAbate> listaLoteAbate;
    double pesoPadraoReal = 0;
    bool utilizaProcessoProducao = false;
    double idProcesso = 0;
    QString agruparProcesso;
    EtqPainelConfirmacao *pnlConfirmaPesagem = nullptr;
    QObject *TimerConfirmaPesagem = nullptr;
    double qtdeVara = 0;
    double idRecipienteIndustrial = 0;
    double taraTotalVara = 0;
    double pesoRecipiente = 0;
    pa::Query *Q_EtiquetaInterna = nullptr;
    QString rastreabilidade;
    pa::Query *Q_ParametrosAdicionais = nullptr;
    bool etiquetaInterna = false;
    bool atualizarQuantidadeEtiquetasInternasImpressas = false;
    QString dataBaseName;
    bool setaImpressaoClassificacaoFinalRastreabilidade = false;
    QString codigoBarrasEtiquetaInterna;
    QVariant idRecepcaoOrigem;
    QVariant idRastreioOrigem;
    bool etiquetaRetornoMateriaPrima = false;
    double pesoRetornoMateriaPrima = 0;
    double qtdeEtiquetaRetorno = 0;
};

// The print lock. Waiters are counted so that whoever needs to know that a run is queued behind
// another (diagnostics, tests) can wait for it instead of guessing with a delay.
class TFixCriticalSection {
public:
    void Acquire();
    void Release();
    // Threads currently blocked in Acquire.
    int aguardando() const;
    // Blocks until at least `n` threads wait in Acquire or the time runs out; true when they do.
    bool esperaAguardando(int n, int timeoutMs) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cond;
    bool m_ocupado = false;
    int m_aguardando = 0;
    std::uint8_t FDummy[96] = {};
};

// Serialises the label runs of this process that print without the print queue.
extern TFixCriticalSection SecaoCriticaEtiqueta;
