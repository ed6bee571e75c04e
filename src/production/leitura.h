#pragma once
// The reading thread: one per running station. It takes one box at a time from the line's
// acquisition (aquisicao.h), runs it through its checks (ciclo_caixa.cpp), records it and answers
// the controller. It never touches a widget: everything it shows goes through StationContext, posted
// to the user-interface thread in order, and every wait wakes on a new text or a termination request.
// Nothing a peer or the database does stops it: a box that cannot be read is a rejected box, a lost
// connection is waited out, and only an internal fault ends the loop.

#include "platform/database.h"
#include "production/aquisicao.h"
#include "production/caixa.h"
#include "production/impressao_etiquetas.h"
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
#include <optional>
#include <stop_token>

struct RegistroProducaoAutomatica;

class TThreadLeitura : public QThread, public ThreadLeituraJanela {
    Q_OBJECT
public:
    // Creation, on the user-interface thread: copies the queries, prepares the line's acquisition.
    // Database errors propagate (no thread is then started). `etiquetas` prints the boxes' labels and
    // must outlive the thread.
    TThreadLeitura(StationContext &ctx, ImpressaoEtiquetas &etiquetas);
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
    // The line `linha` (the pre-label's) must be an active automated line of the user: ERROR_0014
    // otherwise (returned; empty when it is). Takes its error-label choice, and with the weighing
    // time its vLimite.
    QString verificaLinha(int linha, bool comTempoPesagem);

    // Order resolution and the tare (ordem_producao.cpp), on the box being checked.
    Veredito BuscaProduto(Caixa &c, const QString &codigo);
    void BuscaOrdemProducao(Caixa &c, const QString &codigo);
    void BuscaPrioridadeOP(Caixa &c);
    void CarregaDatasProducao(Caixa &c);
    void VerificaQuantidadeProduzida(const Caixa &c);
    void CalculaTara(Caixa &c);
    // The server's date and time of the box (DataHoraServidor), read once per box: every step of one
    // box dates it alike, with one round trip.
    double agoraDaCaixa(Caixa &c);

    // What a label of the box being checked reads of the station and of this thread.
    EstacaoEtiqueta estacaoEtiqueta();

    StationContext &ctx;
    ImpressaoEtiquetas &etiquetas;

    // The thread's own queries.
    std::unique_ptr<pa::Query> Q_Balanca, Q_ListaBalanca, Q_DetalhesProduto, Q_OrdemProducao, Q_Prioridade_OP,
        Q_OrdemProducaoDefault, Q_InsereLoteEntrada, Q_Tara, Q_Aux, Q_Layout_Ordem, Q_Layout, Q_LinhaProducao,
        Q_ValidarEtiqueta, Q_DestinoOP, Q_LoteSeparacao, Q_PreEtiquetaQtdAmostra, Q_InsereLoteSeparacao, Q_PreEtiqueta,
        Q_AlteraPreEtiqueta, Q_BuscaOPAtiva;

    // What the line's links received and what happened to them (platform/device_texts.h).
    DeviceTexts textos;

    // What the start gives the thread (iniciaParametros).
    QVariant utiliza_rendimento;
    double idioma = 0;

    // The line of the box being checked, as its last check found it: its error-label choice and its
    // weighing time.
    int vLinhaProducao = 0, vImprimiEtiquetaErro = 0, vLimite = 0;

    // Run state.
    QString vERRO; // the error the 'Asuan' link sets for its station record; cleared with each pass
    QString Esteira; // the line's conveyor supplier (vEsteira)
    bool vHabilitado_UE = false, parametrizado = false;
    std::atomic<bool> pesagemAtiva{false};

protected:
    void run() override; // Execute

private:
    void Execute();
    void log(const QString &msg) { ctx.Monitoragem(msg); }
    void preparaLinhaSelecionada();

    // The box cycle (ciclo_caixa.cpp): the checks in their order, each on the box being checked.
    Veredito avaliaCaixa(Caixa &c, std::optional<pa::Transaction> &transacao);
    Veredito leCodigos(Caixa &c);
    Veredito verificaPreEtiqueta(Caixa &c);
    Veredito lePeso(Caixa &c);
    Veredito lePecas(Caixa &c);
    bool preparaOrigem(Caixa &c); // true when the storeroom must come from the box's order
    Veredito buscaProdutoEOrdem(Caixa &c);
    Veredito verificaPesoLiquido(Caixa &c);
    // Numbers and records the accepted box in its transaction, prints its label and answers "200";
    // ERROR_9992 when its label was not printed.
    Veredito gravaCaixa(Caixa &c, std::optional<pa::Transaction> &transacao);
    // The movement kind of a movement type (KORVA_MAT.TIPO_MOVIMENTACAO), read once per type while the
    // thread runs: the host's master data does not change under a running line, and a box saves the
    // round trip.
    QString especieMovimento(const QVariant &tipo);
    void passoErro(Caixa &c, const QString &erro, std::optional<pa::Transaction> &transacao);
    RegistroProducaoAutomatica registroDaCaixa(const Caixa &c, const QString &mensagem) const;

    // The losses and returns of the line's links, on the reading thread: the status box, the monitor
    // and process logs, and one station record per outage.
    void trataEventosLink();
    // When a pass raised: a lost database connection is waited out (true: the loop goes on); any
    // other fault takes the exception path (false: the loop ends).
    bool trataFalha(Caixa &c);
    void aguardaBanco(const QString &motivo, Caixa &c);
    // Runs `passo` until it gets past a lost connection, waiting between attempts; false when the
    // thread was stopped before an attempt got through (each attempt is still made once a stop was
    // asked, for `tentativaNaParadaMs`) or `passo` failed otherwise (logged).
    bool repeteAteOBancoVoltar(const std::function<void()> &passo, int tentativaNaParadaMs = 0);
    // Whether the box whose commit met a lost connection was committed, asked of the server once it
    // answers again: the row `sql` looks for (by `parametro` = `chave`) exists. Raises CaixaEmDuvida
    // when the server could not tell before the station stopped.
    bool caixaGravada(const QString &sql, const QString &parametro, double chave);

    std::unique_ptr<AquisicaoCaixa> m_aquisicao;
    QList<Link> m_linksPerdidos; // lost and not back yet, in the order they went
    QHash<QString, QString> m_especies; // movement type -> kind
    std::atomic<bool> m_terminated{false};
    std::stop_source m_parada;
};
