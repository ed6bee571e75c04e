#pragma once
// The label run: turns one label request into printed labels, copy after copy, recording box entries
// and their links when asked, and refreshing the requesting window as it goes. It runs on a thread of
// its own (CriarEtq) or on the caller's (ExecutaAte).
//
// TGeraEtiquetaTesteira is one class in four files, each a group of its steps:
//   gera_etiqueta.cpp              creation, the run (Execute), its completion and the window updates
//   gera_etiqueta_impressao.cpp    printing one copy: ZPL and file layouts (ImprimeEtiqueta)
//   gera_etiqueta_lote_entrada.cpp the box entry of a copy and its undoing (GravaLoteEntrada, CancelaEtiqueta)
//   valida_etiqueta.cpp            the checks of a copy (ValidaEtiqueta -> ValidaCopia)
// What they use and is no part of the class has a header of its own: the values of a layout's query
// (parametros_etiqueta.h), file layouts (layout_arquivo.h), ZPL (etiqueta_zpl.h), printers (impressora.h).

#include "labels/etiqueta.h"
#include "labels/impressora.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

// The completion of one label run. The requester and the run share it, so it stays readable after
// the thread object has released itself; a requester waits on it, never on the thread object.
class ProcessoEtiqueta {
public:
    // True once the run has ended, by any path.
    bool terminado() const;
    // Blocks until the run has ended. On the user-interface thread the event loop keeps running, so
    // the run's window updates and messages are still served.
    void aguarda();
    // As aguarda, giving up after `timeoutMs`; true when the run has ended.
    bool aguarda(int timeoutMs);
    // Asks the run to stop: a label being sent to a printer is abandoned at once, no more messages
    // are shown, and no further copy is started.
    void solicitaTermino();
    bool terminoSolicitado() const { return m_termino; }
    // Cancelled by solicitaTermino: the run's printer writes observe it.
    const CancelamentoEnvio &cancelamentoEnvio() const { return m_envio; }
    // Requested by solicitaTermino: the run's waits on the database end within a moment.
    std::stop_token paradaBanco() const { return m_paradaBanco.get_token(); }
    // The outcome of the run's last copy (retornoValidacaoTesteira), valid once it has ended.
    bool retornoValidacao() const;

private:
    friend class TGeraEtiquetaTesteira;
    void conclui(bool retorno);

    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_terminado = false;
    bool m_retorno = false;
    std::atomic<bool> m_termino{false};
    CancelamentoEnvio m_envio;
    std::stop_source m_paradaBanco;
};

// Ends the run quietly: the step that raises it has already told the operator.
class EAbortEtiqueta {};

class TGeraEtiquetaTesteira {
public:
    // Copies the request and starts the run on a thread of its own, which releases the object when
    // the run ends. Raises when the thread cannot be created. Does no database work.
    static std::shared_ptr<ProcessoEtiqueta> CriarEtq(const TEtiqueta &etq, bool etqInterna);

    // The run's object without a thread of its own: Execute and the steps run on the caller's thread.
    TGeraEtiquetaTesteira(const TEtiqueta &etq, bool etqInterna);
    TGeraEtiquetaTesteira(const TGeraEtiquetaTesteira &) = delete;
    TGeraEtiquetaTesteira &operator=(const TGeraEtiquetaTesteira &) = delete;

    void Execute();
    // Runs the request to its end on the calling thread, which is what a requester that waits for the
    // run at once needs (no thread of its own). A stop requested meanwhile asks the run to stop
    // (ProcessoEtiqueta::solicitaTermino). True when the run produced its last copy.
    bool ExecutaAte(std::stop_token parada);

    // Steps of one copy.
    void InicializaProcesso();
    QString GeraNumeroCaixa();
    void ValidaEtiqueta();
    void GravaLoteEntrada();
    void GravaLoteEntradaLoteAbate();
    bool AlocaPrateleira();
    bool ImprimeEtiqueta(bool segunda);
    void AtualizaRegistroAbate(const TEtiqueta &etq);
    void CancelaEtiqueta(const QString &motivo);
    int EnviaArquivoImpressora(const QString &arquivo, const QString &destino);
    int EnviaArquivoSpool(const QString &arquivo, const QString &impressora);

    // Window updates, each run on the user-interface thread and inert without its control or query.
    void IniciaStatusImpressao();
    void IniciaBarraProgressao();
    void AvancaBarraProgressao();
    void AtualizaStatusImpressas();
    void AtualizaRastreabilidade();
    void AtualizaResumo();
    void AtualizaPallet();
    void AtualizaSaldoProducao();
    void MostraConfirmaPesagem();
    void OcultaConfirmaPesagem();
    void ExibeMensagem();

    bool Terminated() const { return processo->terminoSolicitado(); }

    // ValidaEtiqueta runs the copy checks (valida_etiqueta.cpp) unless a validator is installed here
    // in their place; an empty one restores them. A validator clears validouEtq (and shows its own
    // message) when a copy fails.
    using Validador = std::function<void(TGeraEtiquetaTesteira &)>;
    static void setValidador(Validador v);

    bool validouEtq = false;
    bool etiquetaImpressa = false;
    bool Impressaodll = false;
    QString mensagemSincronizada;
    qint32 tamanhoFonteMsg = 0;
    bool disparaSomErro = false;
    qint32 quantidadeEtiquetasInternas = 0;
    TEtiqueta etiqueta;
    QString dataBaseNameThread;
    bool FprocessoTerminado = false;
    TLoteAbate *loteAbate = nullptr;
    const std::shared_ptr<ProcessoEtiqueta> processo = std::make_shared<ProcessoEtiqueta>();

private:
    // What the current copy's reprocessing changed on the earlier box, so that its cancellation
    // undoes exactly that and never a change someone else made.
    struct ReprocessamentoFeito {
        bool feito = false;            // the earlier box was marked and its exit posted
        QVariant reprocessamento;      // its marks before this copy
        QVariant cancelado;
        QString saidas;                // the keys of the stock movements this copy posted, "k1,k2"
    };
    ReprocessamentoFeito m_reprocessamento;

    void mostra(const QString &texto, int fonte, bool som);
    void marcaSegundaVia(int valor);
    bool imprimeLayoutZPL(double chave, const QString &sqlLayout);
    bool imprimeLayoutArquivo(double chave, const QString &descricao, const QString &sqlLayout, bool ativo,
                              double idLayoutExp);
};
