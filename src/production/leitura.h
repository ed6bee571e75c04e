#pragma once
// The reading thread: one per running station. It takes one box at a time from the conveyor
// controller (or the code reader and scale), validates it, records it and answers the controller.
// It never touches a widget: everything it shows goes through StationContext, posted to the
// user-interface thread in order, and every wait wakes on a new text or a termination request.

#include "links/socket_links.h"
#include "platform/database.h"
#include "production/station_context.h"
#include "production/thread_leitura.h"

#include <QString>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

class TThreadLeitura;
struct EstadoOPC;

// The steps other work delivers: each is a call point of the cycle that stays inert while unset.
struct GanchosLeitura {
    // Box label (after the box was recorded): builds the label request, hands it to the label thread
    // and waits for it; sets vERRO (ERROR_9992) on failure. Unset: the label request succeeds.
    std::function<void(TThreadLeitura &, int qtdEtiquetas, const QString &numeroCaixa)> RotinaImpressao;
    // The window's error label for a rejected box; true when the label thread ran to completion.
    // Unset: no error label is printed (as if the line asked for none).
    std::function<bool(TThreadLeitura &, int qtdEtiquetas, const QString &numero, double idioma)> ImpressaoErro;
    // Export lot separation and sampling, run while the box has no error; may set vERRO.
    std::function<void(TThreadLeitura &)> LoteExportacao;
    // 'Asuan' (OPC): set-up at creation (steps 7.1 to 7.6), acquisition, handshake writes (pronto:
    // Aguardando = true, Sincronizar = false), writes asked by the window, and disconnection.
    std::function<void(TThreadLeitura &)> PreparaAsuan;
    std::function<QString(TThreadLeitura &)> GetValueAsuan;
    std::function<void(TThreadLeitura &, bool pronto)> SinalAsuan;
    std::function<void(TThreadLeitura &, const QString &valor)> EscreveTagWrite;
    std::function<void(TThreadLeitura &)> DesconectaAsuan;
    // Code reader and scale: set-up (VerificarPerifericos from step 6 on; may throw to abort the
    // creation), acquisition, and closing the ports.
    std::function<void(TThreadLeitura &)> PreparaPerifericos;
    std::function<QString(TThreadLeitura &)> GetValueSerial;
    std::function<void(TThreadLeitura &)> FechaPerifericos;
};

// The hooks every new thread starts from; the work that delivers a step registers it here once.
GanchosLeitura &ganchosLeituraPadrao();

class TThreadLeitura : public QThread, public ThreadLeituraJanela {
    Q_OBJECT
public:
    // Creation, on the user-interface thread: copies the queries, prepares the conveyor link or the
    // peripherals. Database errors propagate (no thread is then started).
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
    void DesconectarThread() override;
    void escreveTagWrite(const QString &valor) override;
    void encerraLinkControlador() override;

    // Released after the termination handler ran (deleteLater on the creating thread).
    bool FreeOnTerminate = true;
    const std::atomic<bool> &terminatedFlag() const { return m_terminated; }
    // Requested by Terminate: for the work that cannot watch terminatedFlag (a label being printed).
    std::stop_token parada() const { return m_parada.get_token(); }

    void CriaQuerys();
    void LiberaQuerys();
    void VerificarPerifericos();

    // Status routines: posted to the user-interface thread without waiting.
    void Aguardando();
    void Sincronizar();
    void ExecutaBotaoAtualizar();

    // One pass of the loop (one box, or one empty poll). Exceptions leave it.
    void Passo();
    QString GetValue();
    void BuscaProduto(const QString &codigo);
    void BuscaOrdemProducao(const QString &codigo);
    void BuscaPrioridadeOP();
    void CarregaDatasProducao();
    void VerificaQuantidadeProduzida();
    void CalculaTara();

    StationContext &ctx;
    GanchosLeitura ganchos;

    // Links of the conveyor controllers (set up by VerificarPerifericos).
    std::unique_ptr<pa::TorfresmaServer> ssServerAutomatizacao;
    std::unique_ptr<pa::AplipackClient> ssClientAutomatizacao;

    // The thread's own queries.
    std::unique_ptr<pa::Query> Q_Balanca, Q_ListaBalanca, Q_DetalhesProduto, Q_OrdemProducao, Q_Prioridade_OP,
        Q_OrdemProducaoDefault, Q_InsereLoteEntrada, Q_Tara, Q_Aux, Q_InsereProducao_Automatica, Q_Layout_Ordem,
        Q_Layout, Q_LinhaProducao, Q_ValidarEtiqueta, Q_DestinoOP, Q_LoteSeparacao, Q_PreEtiquetaQtdAmostra,
        Q_InsereLoteSeparacao, Q_PreEtiqueta, Q_AlteraPreEtiqueta, Q_BuscaOPAtiva;

    // OPC link state (the 'Asuan' work uses it; calls into the OPC library are made under opcLock).
    std::mutex opcLock;
    std::shared_ptr<EstadoOPC> opc; // the library, handles and last values (opc_asuan.h)
    qint32 myconnectionhandle = -1;
    qint16 mynumselecteditems = 0;
    QString TagServer, TagIdent, TagRead, TagWrite;
    int QtdeTagLeitura = 0;

    // The reading of the current box.
    QString FRetorno, FStringAnterior, FCodigoProduto, FSequencialProduto, FNumeroCaixa, FTemperatura, FTipoLinha,
        FPecas, FPeso, FPesoUN;

    // Product and order context.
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
    void linhaCheck(bool serial);
    QString getValueTorfresma();
    QString getValueAplipack();
    double registraErro(bool passoErro);
    void gravaCaixa();
    void gravaRegistroConfiguracao();
    void fechaLinks();

    std::atomic<bool> m_terminated{false};
    std::stop_source m_parada;
    bool m_almoxarifadoDaOrdem = false;
};
