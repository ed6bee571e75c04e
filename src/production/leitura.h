#pragma once
// The reading thread: one per running station. It takes one box at a time from the line's
// acquisition (aquisicao.h), runs it through its checks (ciclo_caixa.cpp), records it and answers
// the controller. It never touches a widget: everything it shows goes through StationContext, posted
// to the user-interface thread in order, and every wait wakes on a new text or a termination request.
// Nothing a peer or the database does stops it: a box that cannot be read is a rejected box, a lost
// connection is waited out, and only an internal fault ends the loop.

#include "platform/database.h"
#include "production/aquisicao.h"
#include "production/station_context.h"
#include "production/thread_leitura.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

class TThreadLeitura;
struct RegistroProducaoAutomatica;

// The steps of the cycle that other parts deliver. A station needs both label steps: without them the
// thread refuses to be created.
struct GanchosLeitura {
    // Box label (after the box was recorded): builds the label request, hands it to the label thread
    // and waits for it. False when the label was not printed (the box then gets ERROR_9992).
    std::function<bool(TThreadLeitura &, int qtdEtiquetas, const QString &numeroCaixa)> RotinaImpressao;
    // The error label of a rejected box, when its line asks for one; true when the label thread ran to
    // completion.
    std::function<bool(TThreadLeitura &, int qtdEtiquetas, const QString &numero, double idioma)> ImpressaoErro;
    // Export lot separation and sampling, run while the box has no error; may set vERRO. Unset: the
    // station separates no lots.
    std::function<void(TThreadLeitura &)> LoteExportacao;
};

// The steps every new thread starts from: the labels and the export lots.
GanchosLeitura &ganchosLeituraPadrao();

class TThreadLeitura : public QThread, public ThreadLeituraJanela {
    Q_OBJECT
public:
    // Creation, on the user-interface thread: copies the queries, prepares the line's acquisition.
    // Database errors propagate (no thread is then started); so does a missing label step.
    explicit TThreadLeitura(StationContext &ctx, const GanchosLeitura &ganchos = ganchosLeituraPadrao());
    ~TThreadLeitura() override;

    // ThreadLeituraJanela
    QString vEsteira() const override { return Esteira; }
    void ZeraVariaveisThread() override;
    void iniciaParametros(const QVariant &utilizaRendimento, double idioma) override;
    void Start() override;
    bool Terminated() const override { return m_terminated.load(); }
    // Asks the thread to stop: it finishes its current pass and leaves at the next check. Every wait
    // of the thread wakes at once. Callable from any thread.
    void Terminate() override;
    void encerraLink() override;
    int renovacaoMinutos() const override;

    // Released after the termination handler ran (deleteLater on the creating thread).
    bool FreeOnTerminate = true;
    const std::atomic<bool> &terminatedFlag() const { return m_terminated; }
    // Requested by Terminate: for the work that cannot watch terminatedFlag (a label being printed).
    std::stop_token parada() const { return m_parada.get_token(); }
    AquisicaoCaixa &aquisicao() const { return *m_aquisicao; }
    // How long a thread that lost its database connection waits between two attempts to get it back.
    static int &intervaloReconexaoMs();

    void CriaQuerys();
    void LiberaQuerys();

    // Status routines: posted to the user-interface thread without waiting.
    void Aguardando();
    void Sincronizar();
    void ExecutaBotaoAtualizar();

    // One pass of the loop (one box, or one empty poll). False when an internal fault ended it through
    // the exception path.
    bool Passo();
    Leitura GetValue();
    // The pre-label's line (vLinhaProducao) must be an active automated line of the user: ERROR_0014
    // otherwise (returned; empty when it is). Takes its error-label choice, and with the weighing
    // time its vLimite.
    QString verificaLinha(bool comTempoPesagem);
    void BuscaProduto(const QString &codigo);
    void BuscaOrdemProducao(const QString &codigo);
    void BuscaPrioridadeOP();
    void CarregaDatasProducao();
    void VerificaQuantidadeProduzida();
    void CalculaTara();
    // The server's date and time of the current box (DataHoraServidor), read once per box: every step
    // of one box dates it alike, with one round trip.
    double agoraDaCaixa();

    StationContext &ctx;
    GanchosLeitura ganchos;

    // The thread's own queries.
    std::unique_ptr<pa::Query> Q_Balanca, Q_ListaBalanca, Q_DetalhesProduto, Q_OrdemProducao, Q_Prioridade_OP,
        Q_OrdemProducaoDefault, Q_InsereLoteEntrada, Q_Tara, Q_Aux, Q_Layout_Ordem, Q_Layout, Q_LinhaProducao,
        Q_ValidarEtiqueta, Q_DestinoOP, Q_LoteSeparacao, Q_PreEtiquetaQtdAmostra, Q_InsereLoteSeparacao, Q_PreEtiqueta,
        Q_AlteraPreEtiqueta, Q_BuscaOPAtiva;

    // What the line's links received and what happened to them (platform/device_texts.h).
    DeviceTexts textos;

    // The reading of the current box.
    QString FRetorno, FCodigoProduto, FSequencialProduto, FNumeroCaixa, FTemperatura, FTipoLinha,
        FPecas, FPeso, FPesoUN;

    // Product and order context of the current box, shared with order resolution, the export lots and
    // the label request.
    QVariant utiliza_rendimento, data_producao, data_impressa, data_Validade, data_abate;
    QString Operacao, v_origem, numero_lote, operacao_lote, sexo, numero_caixa, Origem, v_especieMovimento, numero_op;
    double generica = 0, idioma_padrao = 0, idioma = 0, parametro_lote = 0, codigo_almoxarifado = 0,
           peso_embalagem_externa = 0, tara_embalagem = 0, peso_embalagem_agregado = 0, taraAgregada = 0,
           vUtilizaEmbalagemPlastica = 0, vPesoPadraoReal = 0, pesopadraoMinimo = 0, pesopadraoMaximo = 0,
           vIdProcesso = 0, Peso_Gravar = 0, tipo_movimento = 0, peca_minima = 0, peca_maxima = 0, peso_maximo = 0,
           peso_minimo = 0, p_tara = 0, p_pesoCarretilha = 0, p_pesoGancheira = 0, vIdLoteEntrada = 0;
    bool producao = false, reprocessa = false, reimpressao = false, layout_padrao = true,
         validaPesoMinimoMaximo = false, utilizaControlePC = false;
    double p_data = 0;

    // Run state.
    QString vERRO;
    QString Esteira; // the line's conveyor supplier (vEsteira)
    bool vHabilitado_UE = false, parametrizado = false;
    std::atomic<bool> pesagemAtiva{false};
    int vLimite = 0, vImprimiEtiquetaErro = 0, vLinhaProducao = 0;

protected:
    void run() override; // Execute

private:
    void Execute();
    void log(const QString &msg) { ctx.Monitoragem(msg); }
    void preparaLinhaSelecionada();

    // The box cycle (ciclo_caixa.cpp): the checks of steps 4 to 10, each true while the box is good.
    bool avaliaCaixa();
    bool leCodigos();
    bool verificaPreEtiqueta();
    bool lePeso();
    bool lePecas();
    bool preparaOrigem(); // true when the storeroom must come from the box's order
    bool buscaProdutoEOrdem(bool almoxarifadoDaOrdem);
    bool verificaPesoLiquido();
    bool loteExportacao();
    void gravaCaixa();
    // The movement kind of a movement type (KORVA_MAT.TIPO_MOVIMENTACAO), read once per type while the
    // thread runs: the host's master data does not change under a running line, and a box saves the
    // round trip.
    QString especieMovimento(const QVariant &tipo);
    void passoErro(const QString &recebido);
    RegistroProducaoAutomatica registroDaCaixa(const QString &mensagem, const QString &recebido) const;

    // The losses and returns of the line's links, on the reading thread: the status box, the monitor
    // and process logs, and one station record per outage.
    void trataEventosLink();
    // When a pass raised: a lost database connection is waited out (true: the loop goes on); any
    // other fault takes the exception path (false: the loop ends).
    bool trataFalha(const QString &recebido);
    void aguardaBanco(const QString &motivo, const QString &recebido);
    // Runs `passo` until it gets past a lost connection, waiting between attempts; false when the
    // thread was stopped before an attempt got through or `passo` failed otherwise (logged).
    bool repeteAteOBancoVoltar(const std::function<void()> &passo);
    // Whether the box entry whose commit met a lost connection was committed, asked of the server
    // once it answers again.
    bool loteEntradaGravado(double idLoteEntrada);

    std::unique_ptr<AquisicaoCaixa> m_aquisicao;
    QList<Link> m_linksPerdidos; // lost and not back yet, in the order they went
    double m_agoraDaCaixa = 0; // 0: not read yet for this box
    bool m_caixaConfirmada = false; // the controller was answered "200" for this box
    QHash<QString, QString> m_especies; // movement type -> kind
    std::atomic<bool> m_terminated{false};
    std::stop_source m_parada;
};
