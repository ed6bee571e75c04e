/*
 * Runs one label request, copy by copy, on a detached thread (CriarEtq) or on the caller's thread
 * (ExecutaAte). Execute takes each copy through numbering, checks, the box-entry record, printing
 * and the window refreshes, and ends every path with ProcessoEtiqueta::conclui. That object holds
 * the shared outcome that requesters wait on, and its stop request is what Terminated() reads
 * between copies. Each window update is marshalled to the user-interface thread through sincroniza
 * and blocks the run until it is done, so a requester on that thread must keep its event loop
 * turning while it waits.
 */
#include "labels/gera_etiqueta.h"

#include "labels/numero_caixa.h"
#include "labels/valida_etiqueta.h"
#include "platform/vinculo.h"
#include "platform/database.h"
#include "platform/messages.h"
#include "platform/threads_trabalho.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <chrono>
#include <thread>

namespace {

// Only the integer from marcaSegundaVia (1 or 0) is spliced into the text through arg; the box
// number stays a bound parameter.
const QString kSqlSegundaVia = QStringLiteral(" update /*PRG #8214*/ korva_pcp.lote_entrada "
                                              "    set segunda_via = %1 "
                                              "  where numero_caixa = :numero_caixa ");

const QString kSqlLogSegundaVia = QStringLiteral(" INSERT INTO KORVA_PCP.SEGUNDA_VIA ( "
                                                 "        ID_LOTE_ENTRADA, "
                                                 "        ID_MOTIVO_SEGUNDA_VIA, "
                                                 "        ESTACAO) "
                                                 " VALUES (:ID_LOTE_ENTRADA, "
                                                 "         :ID_MOTIVO_SEGUNDA_VIA, "
                                                 "         :ESTACAO) ");

std::mutex validadorMutex;
// Shared by every run and guarded by validadorMutex; the function-local static is built on first
// use.
TGeraEtiquetaTesteira::Validador &validador()
{
    static TGeraEtiquetaTesteira::Validador v;
    return v;
}

// Runs on the user-interface thread and waits for it; inline when there is no such thread to ask,
// or when already on it.
template <class F>
void sincroniza(F f)
{
    QCoreApplication *app = QCoreApplication::instance();
    // A blocking queued call made from the user-interface thread to itself would never return, so
    // that case and the no-application case run f directly.
    if (!app || QThread::currentThread() == app->thread())
        f();
    else
        QMetaObject::invokeMethod(app, f, Qt::BlockingQueuedConnection);
}

} // namespace

// ---------------------------------------------------------------- completion

bool ProcessoEtiqueta::terminado() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_terminado;
}

bool ProcessoEtiqueta::retornoValidacao() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_retorno;
}

void ProcessoEtiqueta::conclui(bool retorno)
{
    {
        std::lock_guard<std::mutex> g(m_mutex);
        // Both are set under one lock, so a waiter that sees m_terminado also reads the matching
        // m_retorno.
        m_terminado = true;
        m_retorno = retorno;
    }
    // The notification is sent after the lock is released, so a woken waiter does not block again
    // at once on m_mutex.
    m_cond.notify_all();
    // A waiter on the user-interface thread sleeps in its event loop: give it something to wake for.
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [] {}, Qt::QueuedConnection);
}

void ProcessoEtiqueta::aguarda()
{
    QCoreApplication *app = QCoreApplication::instance();
    // The run's sincroniza calls wait for this thread. Blocking it on the condition variable would
    // stall them for good, so it waits by serving events until conclui posts its wake-up.
    if (app && QThread::currentThread() == app->thread()) {
        while (!terminado())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return;
    }
    std::unique_lock<std::mutex> l(m_mutex);
    m_cond.wait(l, [this] { return m_terminado; });
}

bool ProcessoEtiqueta::aguarda(int timeoutMs)
{
    // The deadline is fixed once. The user-interface branch rechecks it between event passes, each
    // capped at 50 ms.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        while (!terminado() && std::chrono::steady_clock::now() < limite)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return terminado();
    }
    std::unique_lock<std::mutex> l(m_mutex);
    // wait_until returns the predicate, so the result is true only when the run has ended, even if
    // the deadline passed at the same moment.
    return m_cond.wait_until(l, limite, [this] { return m_terminado; });
}

void ProcessoEtiqueta::solicitaTermino()
{
    // The flag comes first, so Terminated() is already true for the loop and for mostra while the
    // send and database waits are being cut short.
    m_termino = true;
    m_envio.cancela();
    m_paradaBanco.request_stop();
}

// ---------------------------------------------------------------- creation

TGeraEtiquetaTesteira::TGeraEtiquetaTesteira(const TEtiqueta &etq, bool etqInterna) : etiqueta(etq)
{
    // An internal label keeps the requested count for the parameter step and runs a single copy.
    // For example, qtdEtiquetas 5 gives one copy with quantidadeEtiquetasInternas 5.
    if (etqInterna) {
        etiqueta.etiquetaInterna = true;
        quantidadeEtiquetasInternas = etq.qtdEtiquetas;
        etiqueta.qtdEtiquetas = 1;
    } else {
        etiqueta.Q_ParametrosAdicionais = nullptr;
        etiqueta.atualizarQuantidadeEtiquetasInternasImpressas = false;
        etiqueta.etiquetaInterna = false;
    }
    const QString nome = etq.dataBaseName.trimmed();
    // A blank or all-space name falls back to "data_base".
    dataBaseNameThread = nome.isEmpty() ? QStringLiteral("data_base") : nome;
}

std::shared_ptr<ProcessoEtiqueta> TGeraEtiquetaTesteira::CriarEtq(const TEtiqueta &etq, bool etqInterna)
{
    auto *t = new TGeraEtiquetaTesteira(etq, etqInterna);
    // The shared completion is taken before the thread starts, because the thread deletes t when
    // the run ends.
    std::shared_ptr<ProcessoEtiqueta> processo = t->processo;
    try {
        // Counted while it runs, so the library's exit waits for it before freeing the connection.
        std::thread([t, viva = pa::ThreadTrabalho()] {
            // An empty stop token never requests a stop, so only processo->solicitaTermino stops
            // this run.
            t->ExecutaAte({});
            delete t;
        }).detach();
    } catch (...) {
        // If the thread cannot be created, the object is freed here and the error reaches the
        // caller.
        delete t;
        throw;
    }
    return processo;
}

bool TGeraEtiquetaTesteira::ExecutaAte(std::stop_token parada)
{
    // If the token is already stopped, the callback runs at once. The callback is removed when
    // ExecutaAte returns.
    const std::stop_callback pede(parada, [this] { processo->solicitaTermino(); });
    {
        // The run's own waits on the database, as on a thread of its own: they end with its stop.
        const pa::DbWaitStop esperas(processo->paradaBanco());
        Execute();
    }
    // Execute has already called conclui, so this value is final.
    return processo->retornoValidacao();
}

void TGeraEtiquetaTesteira::setValidador(Validador v)
{
    std::lock_guard<std::mutex> g(validadorMutex);
    validador() = std::move(v);
}

// ---------------------------------------------------------------- the run

void TGeraEtiquetaTesteira::Execute()
{
    const bool semSpool = !etiqueta.usaSpoolImpressora;
    bool travado = false;
    // It ties the run's printer writes to cancelamentoEnvio for the duration of Execute.
    const EnvioCancelavel envio(processo->cancelamentoEnvio());
    try {
        if (semSpool) {
            SecaoCriticaEtiqueta.Acquire();
            // travado records whether the section was taken, so it is released only when held,
            // including when InicializaProcesso raises.
            travado = true;
        }
        InicializaProcesso();
        // Read after InicializaProcesso, which turns a zero or negative count into 1.
        const int total = etiqueta.qtdEtiquetas;
        for (int copia = 0; copia < total; ++copia) {
            // A stop is seen only between copies; the copy under way finishes its steps.
            if (Terminated())
                break;
            ++etiqueta.iteracaoEtiquetas;
            // "ISENTO", in any case, keeps its number. Otherwise an empty number, or any copy
            // after the first, gets a generated one: box "123" with 3 copies prints 123, then two
            // new numbers.
            if (etiqueta.numeroCaixa.toUpper() != QLatin1String("ISENTO") &&
                (etiqueta.numeroCaixa.isEmpty() || etiqueta.iteracaoEtiquetas > 1))
                etiqueta.numeroCaixa = GeraNumeroCaixa();
            // Reset for each copy; the checks clear validouEtq when this copy fails.
            validouEtq = true;
            etiqueta.retornoValidacaoTesteira = true;
            if (etiqueta.validaTesteira) {
                ValidaEtiqueta();
                if (etiqueta.etiquetaRetornoMateriaPrima) {
                    // The remaining return weight and count drop for every checked copy, including
                    // the one that fails.
                    etiqueta.pesoRetornoMateriaPrima -= double(etiqueta.pesoLiquido);
                    etiqueta.qtdeEtiquetaRetorno -= 1;
                    if (!validouEtq) {
                        // The run ends here: its outcome is this failed copy, not the "true" it began with.
                        etiqueta.retornoValidacaoTesteira = false;
                        break;
                    }
                }
            }
            if (validouEtq && etiqueta.geraLoteEntrada) {
                etiqueta.producao = 1;
                GravaLoteEntrada();
            }
            if (etiqueta.atualizaLoteAbate == 1)
                GravaLoteEntradaLoteAbate();
            if (validouEtq && etiqueta.atualizaPrateleira)
                AlocaPrateleira();
            if (validouEtq && etiqueta.imprimeTesteira) {
                if (etiqueta.seta2ViaImpressa) {
                    // The box is marked and the reprint logged before printing. A failed print
                    // sets the mark back to 0; the log row remains.
                    marcaSegundaVia(1);
                    pa::Query log(dataBaseNameThread);
                    log.setSql(kSqlLogSegundaVia);
                    pa::bindNumero(log.param(QStringLiteral("ID_LOTE_ENTRADA")), etiqueta.idLoteEntrada);
                    pa::bindNumero(log.param(QStringLiteral("ID_MOTIVO_SEGUNDA_VIA")), etiqueta.idMotivoSegundaVia);
                    log.param(QStringLiteral("ESTACAO")).setText(etiqueta.nomeTerminal);
                    log.execSql();
                }
                bool ok = ImprimeEtiqueta(false);
                // The secondary layout prints only after the primary succeeds.
                // ImprimeEtiqueta(true) returns true when there is no secondary layout.
                if (ok)
                    ok = ImprimeEtiqueta(true);
                if (!ok && etiqueta.seta2ViaImpressa)
                    marcaSegundaVia(0);
            }
            // Each copy overwrites the outcome, so the run reports the last copy's result.
            etiqueta.retornoValidacaoTesteira = validouEtq;
            AvancaBarraProgressao();
            AtualizaStatusImpressas();
            AtualizaRastreabilidade();
            AtualizaResumo();
            AtualizaPallet();
            AtualizaSaldoProducao();
            if (validouEtq) {
                // etiquetaImpressa is the latest print attempt's result; when printing was not
                // asked for, a checked copy counts as done.
                if (etiquetaImpressa || !etiqueta.imprimeTesteira) {
                    // The panel is the operator's sign that the box is done; without one there is
                    // nothing to hold the line for.
                    if (etiqueta.pnlConfirmaPesagem) {
                        MostraConfirmaPesagem();
                        std::this_thread::sleep_for(std::chrono::milliseconds(800));
                        OcultaConfirmaPesagem();
                    }
                } else {
                    etiqueta.retornoValidacaoTesteira = etiquetaImpressa;
                }
            } else {
                etiqueta.retornoValidacaoTesteira = etiquetaImpressa;
            }
        }
    } catch (...) {
        // Each step has shown its own message before raising; the run just ends, and it did not
        // produce its label (the requester must not take it as printed).
        etiqueta.retornoValidacaoTesteira = false;
    }
    // The section is released before conclui, so a requester woken by completion finds it free.
    FprocessoTerminado = true;
    if (travado)
        SecaoCriticaEtiqueta.Release();
    // Comes last, so a requester that sees the run ended knows every step has returned. A CriarEtq
    // thread deletes the object right after.
    processo->conclui(etiqueta.retornoValidacaoTesteira);
}

void TGeraEtiquetaTesteira::marcaSegundaVia(int valor)
{
    pa::Query q(dataBaseNameThread);
    // The value is the 1 or 0 passed by Execute.
    q.setSql(kSqlSegundaVia.arg(valor));
    q.param(QStringLiteral("numero_caixa")).setText(etiqueta.numeroCaixa);
    q.execSql();
}

void TGeraEtiquetaTesteira::InicializaProcesso()
{
    FprocessoTerminado = false;
    etiqueta.iteracaoEtiquetas = 0;
    IniciaStatusImpressao();
    // A zero or negative count is treated as one copy; the status bar and progress bar below use
    // the corrected count.
    if (etiqueta.qtdEtiquetas <= 0)
        etiqueta.qtdEtiquetas = 1;
    IniciaBarraProgressao();
}

QString TGeraEtiquetaTesteira::GeraNumeroCaixa()
{
    // A copy without a number can be neither recorded nor printed: the run ends here, and says why.
    QString fabrica, numero;
    try {
        // Only these two errors are turned into a message and EAbortEtiqueta; any other error goes
        // straight to Execute's catch-all.
        numero = ::GeraNumeroCaixa(double(etiqueta.idLinhaProducao), dataBaseNameThread, &fabrica);
    } catch (const ErroNumeracaoCaixa &e) {
        mostra(e.mensagem(), 12, true);
        throw EAbortEtiqueta();
    } catch (const pa::DbError &e) {
        mostra(QStringLiteral("Número da caixa não gerado: ") + e.message(), 12, true);
        throw EAbortEtiqueta();
    }
    etiqueta.codigoFabricaCodBar = fabrica;
    return numero;
}

void TGeraEtiquetaTesteira::ValidaEtiqueta()
{
    Validador v;
    {
        std::lock_guard<std::mutex> g(validadorMutex);
        // A copy is taken under the lock and called outside it, so a check that takes long or
        // calls setValidador does not hold validadorMutex.
        v = validador();
    }
    if (v)
        v(*this);
    else
        ValidaCopia(*this);
}

// ---------------------------------------------------------------- window updates

void TGeraEtiquetaTesteira::IniciaStatusImpressao()
{
    EtqBarraStatus *b = etiqueta.BarraStatus;
    if (!b)
        return;
    const QString texto = QStringLiteral("Etiquetas : 1 de ") + QString::number(etiqueta.qtdEtiquetas);
    // The closure captures values, not this, and runs on the user-interface thread while the run
    // waits.
    sincroniza([b, texto] {
        b->limpaPaineis();
        b->setTextoSimples(texto);
    });
}

void TGeraEtiquetaTesteira::IniciaBarraProgressao()
{
    EtqBarraProgressao *g = etiqueta.BarraProgressao;
    if (!g)
        return;
    const int maximo = etiqueta.qtdEtiquetas;
    sincroniza([g, maximo] {
        g->setMaximo(maximo);
        g->setPosicao(0);
    });
}

void TGeraEtiquetaTesteira::AvancaBarraProgressao()
{
    EtqBarraProgressao *g = etiqueta.BarraProgressao;
    if (!g)
        return;
    // Advanced once per copy, so it reaches the maximum set by IniciaBarraProgressao after the
    // last copy.
    sincroniza([g] { g->setPosicao(g->posicao() + 1); });
}

void TGeraEtiquetaTesteira::AtualizaStatusImpressas()
{
    EtqBarraStatus *b = etiqueta.BarraStatus;
    if (!b)
        return;
    // iteracaoEtiquetas counts copies begun: copy 2 of 3 reads "2 de 3".
    const QString texto = QStringLiteral("Etiquetas Impressas: ") + QString::number(etiqueta.iteracaoEtiquetas) +
                          QStringLiteral(" de ") + QString::number(etiqueta.qtdEtiquetas);
    sincroniza([b, texto] { b->setTextoSimples(texto); });
}

namespace {
void reabre(pa::Query *q)
{
    if (!q)
        return;
    // Closing and reopening reruns the query. Its faults are swallowed, so a refresh never ends
    // the run.
    sincroniza([q] {
        try {
            q->close();
            q->open();
        } catch (...) {
        }
    });
}
} // namespace

void TGeraEtiquetaTesteira::AtualizaRastreabilidade() { reabre(etiqueta.Q_Rastreabilidade); }

void TGeraEtiquetaTesteira::AtualizaResumo() { reabre(etiqueta.Q_Resumo); }

void TGeraEtiquetaTesteira::AtualizaPallet()
{
    pa::Query *q = etiqueta.Q_BuscaPallet;
    if (!q)
        return;
    // Captures this because the failure message is built in the run's members. A pallet refresh
    // that fails is shown, and the run continues.
    sincroniza([this, q] {
        try {
            q->close();
            try {
                q->open();
            } catch (...) {
                mensagemSincronizada = QStringLiteral("Problemas com a impressão da Etiqueta Pallet!");
                tamanhoFonteMsg = 20;
                disparaSomErro = true;
                ExibeMensagem();
            }
        } catch (...) {
        }
    });
}

void TGeraEtiquetaTesteira::AtualizaSaldoProducao()
{
    pa::Query *q = etiqueta.Q_SaldoProducao;
    if (!q)
        return;
    sincroniza([q] {
        try {
            QString codigo;
            // The current product is remembered so that the reopened query can be put back on the
            // same row; a reopened query with no rows is closed.
            if (q->active() && !q->isEmpty() && q->hasField(QStringLiteral("CODIGO_PRODUTO")))
                codigo = q->field(QStringLiteral("CODIGO_PRODUTO")).asString();
            q->close();
            q->open();
            if (!codigo.isEmpty())
                q->locate(QStringLiteral("CODIGO_PRODUTO"), codigo);
            if (q->isEmpty())
                q->close();
        } catch (...) {
        }
    });
}

void TGeraEtiquetaTesteira::MostraConfirmaPesagem()
{
    EtqPainelConfirmacao *p = etiqueta.pnlConfirmaPesagem;
    if (!p)
        return;
    sincroniza([p] {
        try {
            p->mostra();
        } catch (...) {
        }
    });
}

void TGeraEtiquetaTesteira::OcultaConfirmaPesagem()
{
    EtqPainelConfirmacao *p = etiqueta.pnlConfirmaPesagem;
    if (!p)
        return;
    sincroniza([p] {
        try {
            p->oculta();
        } catch (...) {
        }
    });
}

void TGeraEtiquetaTesteira::ExibeMensagem()
{
    // Reads the three members set just before by mostra or AtualizaPallet, so they must be
    // assigned first.
    pa::OperatorMessage m;
    m.kind = pa::MessageKind::Standard;
    m.caption = QStringLiteral("Mensagem");
    m.text = mensagemSincronizada.trimmed();
    m.fontSize = tamanhoFonteMsg;
    m.errorSound = disparaSomErro;
    pa::showMessage(m);
}

void TGeraEtiquetaTesteira::mostra(const QString &texto, int fonte, bool som)
{
    // A run asked to stop ends quietly: its failures are the stop's, and nobody waits at a message.
    if (Terminated())
        return;
    // These members carry the message to ExibeMensagem, which takes no arguments.
    mensagemSincronizada = texto;
    tamanhoFonteMsg = fonte;
    disparaSomErro = som;
    ExibeMensagem();
}
