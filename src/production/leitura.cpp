// The reading thread's life: creation with its queries and acquisition, the loop, the answers to a
// fault, and the clean-up. The box itself goes through ciclo_caixa.cpp.

#include "production/leitura.h"

#include "data/korva.h"
#include "data/producao_automatica.h"
#include "platform/campos.h"
#include "platform/excecoes.h"
#include "platform/format.h"
#include "production/erros.h"
#include "platform/log.h"
#include "platform/metricas.h"
#include "production/sql_producao.h"

#include <QScopeGuard>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

namespace {

const QString kAsuan = QStringLiteral("Asuan");
const QString kAplipack = QStringLiteral("Aplipack");
const QString kReconectando = QStringLiteral("Conexão com o banco de dados perdida - reconectando...");
// How long a stopping station keeps asking the server whether a box whose commit it lost was recorded.
constexpr int kDuvidaNaParadaMs = 5000;

// A box whose commit met a lost connection, and the station stopped before the server could say
// whether it was recorded: it is answered nothing rather than something that may be false.
struct CaixaEmDuvida : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Whether the exception being handled is a lost database connection; call only inside a catch block.
bool conexaoPerdida()
{
    try {
        throw;
    } catch (const pa::DbConnectionLost &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

int &TThreadLeitura::intervaloReconexaoMs()
{
    static int ms = 1000;
    return ms;
}

// ---- lifecycle --------------------------------------------------------------------------------------

TThreadLeitura::TThreadLeitura(StationContext &c, ImpressaoEtiquetas &e) : ctx(c), etiquetas(e)
{
    setObjectName(QStringLiteral("ThreadLeitura"));
    // The termination handler runs on the thread that created the object (the user-interface thread).
    connect(this, &QThread::finished, this, [this] {
        if (OnTerminate)
            OnTerminate(this);
        if (FreeOnTerminate)
            deleteLater();
    });

    const pa::Query &empresa = ctx.Q_Empresa();
    Esteira = pa::texto(&empresa, QStringLiteral("FORNECEDOR_ESTEIRA_AUTOMAT"));
    vImprimiEtiquetaErro = int(pa::numero(&empresa, QStringLiteral("imprime_etiqueta_erro")));
    ctx.LimpaMonitoragem();
    CriaQuerys();
    if (Esteira != kAsuan)
        preparaLinhaSelecionada();
    m_aquisicao = AquisicaoCaixa::para(*this);
    m_aquisicao->prepara();
}

TThreadLeitura::~TThreadLeitura()
{
    // A thread that already ended may outlive its window (non-modal windows free themselves first):
    // only a running thread is told to stop, since that touches the window's texts.
    if (isRunning()) {
        Terminate();
        wait();
    }
    m_aquisicao.reset();
}

// The selected line's row, and the pseudo-line "TODAS" run as the first active 'Aplipack' line.
void TThreadLeitura::preparaLinhaSelecionada()
{
    const pa::Query &empresa = ctx.Q_Empresa();
    Q_LinhaProducao->close();
    Q_LinhaProducao->param(QStringLiteral("id_linha_producao")).setDouble(pa::numero(&empresa, QStringLiteral("id_linha_producao")));
    Q_LinhaProducao->open();
    vHabilitado_UE = pa::numero(&ctx.Q_Parametros(), QStringLiteral("Habilitado_UE")) == 1;
    const bool todas = pa::texto(&empresa, QStringLiteral("descricao")) == QLatin1String("TODAS");
    const pa::Query *aplipack = ctx.Q_ValidaTodasLinhasAplipack();
    if (todas && aplipack && aplipack->active() && !aplipack->isEmpty())
        Esteira = kAplipack;
}

void TThreadLeitura::iniciaParametros(const QVariant &utilizaRendimento, double idiomaInicial)
{
    utiliza_rendimento = utilizaRendimento;
    idioma = idiomaInicial;
}

void TThreadLeitura::Start()
{
    if (!isRunning() && !isFinished())
        start();
}

void TThreadLeitura::encerraLink() { m_aquisicao->encerra(); }

int TThreadLeitura::renovacaoMinutos() const { return m_aquisicao->renovacaoMinutos(); }

void TThreadLeitura::Terminate()
{
    m_terminated.store(true);
    m_parada.request_stop();
    textos.wakeAll();
}

void TThreadLeitura::CriaQuerys()
{
    std::unique_ptr<pa::Query> *campos[] = {
        &Q_Balanca,       &Q_ListaBalanca,         &Q_DetalhesProduto,   &Q_OrdemProducao,         &Q_Prioridade_OP,
        &Q_OrdemProducaoDefault, &Q_InsereLoteEntrada, &Q_Tara,          &Q_Aux,                   &Q_Layout_Ordem,
        &Q_Layout,        &Q_LinhaProducao,        &Q_ValidarEtiqueta,   &Q_DestinoOP,             &Q_LoteSeparacao,
        &Q_PreEtiquetaQtdAmostra, &Q_InsereLoteSeparacao, &Q_PreEtiqueta, &Q_AlteraPreEtiqueta,    &Q_BuscaOPAtiva,
    };
    const QStringList &nomes = sqlproducao::nomesQuerysThread();
    for (int i = 0; i < nomes.size(); ++i) {
        auto q = std::make_unique<pa::Query>(QStringLiteral("Data_Base"));
        const pa::Query *modelo = nullptr;
        try {
            modelo = &ctx.designQuery(nomes[i]);
        } catch (const pa::DbError &) {
            throw;
        } catch (const std::exception &) {
            // A query of work not delivered yet (labels, export lots, scales): it stays empty.
        }
        if (modelo)
            q->copyFrom(*modelo);
        *campos[i] = std::move(q);
    }
}

void TThreadLeitura::LiberaQuerys()
{
    for (auto *q : {&Q_Balanca, &Q_ListaBalanca, &Q_DetalhesProduto, &Q_OrdemProducao, &Q_Prioridade_OP,
                    &Q_OrdemProducaoDefault, &Q_InsereLoteEntrada, &Q_Tara, &Q_Aux, &Q_Layout_Ordem, &Q_Layout,
                    &Q_LinhaProducao, &Q_ValidarEtiqueta, &Q_DestinoOP, &Q_LoteSeparacao, &Q_PreEtiquetaQtdAmostra,
                    &Q_InsereLoteSeparacao, &Q_PreEtiqueta, &Q_AlteraPreEtiqueta, &Q_BuscaOPAtiva})
        q->reset();
}

EstacaoEtiqueta TThreadLeitura::estacaoEtiqueta()
{
    return EstacaoEtiqueta{ctx, *Q_DetalhesProduto, *Q_LinhaProducao, utiliza_rendimento, idioma, parada()};
}

double TThreadLeitura::agoraDaCaixa(Caixa &c)
{
    if (c.agora == 0)
        c.agora = DataHoraServidor();
    return c.agora;
}

void TThreadLeitura::ZeraVariaveisThread()
{
    textos.clear(DeviceTexts::ComPortLeitor);
    textos.clear(DeviceTexts::ComPortBalanca);
    vERRO.clear();
}

// ---- status routines -------------------------------------------------------------------------------

void TThreadLeitura::Aguardando()
{
    m_aquisicao->aguardando();
    // While a link is down the status box keeps saying so: the line is not simply waiting.
    if (!m_linksPerdidos.isEmpty())
        ctx.setProgresso(textoLinkPerdido(m_linksPerdidos.last()));
}

void TThreadLeitura::Sincronizar() { m_aquisicao->sincronizar(); }

void TThreadLeitura::ExecutaBotaoAtualizar() { ctx.ExecutaBotaoAtualizar(); }

// ---- the loop --------------------------------------------------------------------------------------

void TThreadLeitura::run()
{
    // A stop ends the thread's waits on the database within a moment, however long their limits.
    const pa::DbWaitStop esperasAteAParada(m_parada.get_token());
    Execute();
}

void TThreadLeitura::Execute()
{
    try {
        log(QStringLiteral("Inicio Processo - Execute"));
        Aguardando();
        log(QStringLiteral("Inicia While Inicial"));
        while (!Terminated() && Passo()) {
        }
    } catch (...) {
        // Nothing may leave the thread: the host's process would end with it.
        log(QStringLiteral("ERRO: \"except on E : Exception do\"") + pa::currentExceptionMessage());
        ctx.vErroThread = true;
    }
    try {
        pesagemAtiva = false;
        m_aquisicao->fecha();
        log(QStringLiteral("Finally do execute \"LiberaQuerys\""));
        LiberaQuerys();
        log(QStringLiteral("Finally do execute \"Terminate\""));
    } catch (...) {
        log(QStringLiteral("ERRO: ") + pa::currentExceptionMessage());
    }
    m_terminated.store(true);
}

bool TThreadLeitura::trataFalha(Caixa &c)
{
    const QString motivo = pa::currentExceptionMessage();
    try {
        throw;
    } catch (const CaixaEmDuvida &) {
        // Nothing is known of the box: no answer and no record, rather than a false one. The log
        // names it for whoever looks at the line's stock.
        log(QStringLiteral("ERRO: ") + motivo);
        pa::log::error(QStringLiteral("Estação %1: %2").arg(ctx.edtestacao(), motivo));
        return true;
    } catch (...) {
    }
    if (conexaoPerdida()) {
        aguardaBanco(motivo, c);
        return true;
    }
    // An internal fault: the station stops, and the box, its controller and the log say why.
    log(QStringLiteral("ERRO: \"except on E : Exception do\"") + motivo);
    ctx.vErroThread = true;
    ctx.vReiniciaThread = ctx.cbReiniciaThread();
    const QString erro = c.erro.isEmpty() ? erros::ERROR_9999 : c.erro;
    m_aquisicao->responde(QStringLiteral("400: ") + erro);
    try {
        GravaProducaoAutomatica(registroDaCaixa(c, erro));
    } catch (...) {
        // The station stops anyway; the log keeps what could not be recorded.
        log(QStringLiteral("ERRO: \"except on E : Exception do\"") + pa::currentExceptionMessage());
    }
    ExecutaBotaoAtualizar();
    return false;
}

namespace {

pa::metricas::Link linkDaMetrica(Link l)
{
    switch (l) {
    case Link::Esteira: return pa::metricas::Link::Controlador;
    case Link::Balanca: return pa::metricas::Link::Balanca;
    case Link::Leitor: return pa::metricas::Link::Leitor;
    case Link::ServidorOPC: return pa::metricas::Link::Opc;
    }
    return pa::metricas::Link::Controlador;
}

} // namespace

void TThreadLeitura::trataEventosLink()
{
    for (const EventoLink &e : textos.tomaEventos()) {
        // Told to plant IT once the grid has it, so the outage's record is counted when it shows.
        const auto metrica = qScopeGuard([&e] { pa::metricas::link(linkDaMetrica(e.link), e.ativo); });
        const bool perdido = m_linksPerdidos.contains(e.link);
        if (!e.ativo) {
            if (perdido)
                continue; // one outage, however often it is told
            m_linksPerdidos << e.link;
            const QString texto = textoLinkPerdido(e.link);
            log(QStringLiteral("ERRO: ") + texto + QStringLiteral(" (") + e.motivo + QStringLiteral(")"));
            pa::log::warning(QStringLiteral("Estação %1: %2 (%3)").arg(ctx.edtestacao(), texto, e.motivo));
            ctx.setProgresso(texto);
            RegistroProducaoAutomatica r;
            r.idLinhaProducao = pa::numero(&ctx.Q_Empresa(), QStringLiteral("id_linha_producao"));
            // The grid shows the code and what was lost; the record's text keeps the reason.
            const QString perdida = textoLinkCaiu(e.link);
            r.mensagemErro = (e.codigo.isEmpty() ? m_aquisicao->codigoFalha(e.link) : e.codigo) + QStringLiteral(": ") + perdida;
            r.stringPlc = perdida + QStringLiteral(": ") + e.motivo;
            try {
                GravaProducaoAutomatica(r);
            } catch (const pa::DbConnectionLost &) {
                // The server is away too: the outage stays in the logs, and the next box waits for it.
                log(QStringLiteral("ERRO: registro da queda não gravado: ") + pa::currentExceptionMessage());
            }
            ExecutaBotaoAtualizar();
        } else if (perdido) {
            m_linksPerdidos.removeAll(e.link);
            const QString texto = textoLinkRestabelecido(e.link);
            log(texto + (e.motivo.isEmpty() ? QString() : QStringLiteral(": ") + e.motivo));
            pa::log::info(QStringLiteral("Estação %1: %2").arg(ctx.edtestacao(), texto));
            ctx.setProgresso(m_linksPerdidos.isEmpty() ? texto : textoLinkPerdido(m_linksPerdidos.last()));
        }
    }
}

// The database went away in the middle of a box: the box is answered as failed, the station shows it
// and waits for the server, the box's record is written once the connection is back (each attempt
// resets it), and the loop takes the next box.
void TThreadLeitura::aguardaBanco(const QString &motivo, Caixa &c)
{
    log(QStringLiteral("ERRO: conexão com o banco de dados perdida: ") + motivo);
    ctx.setProgresso(kReconectando);
    // A box recorded before the connection went (its label is printed from the database) is a box
    // whose label failed: "200", unless it had it already, then the one "400: ERROR_9992" the rules
    // give such a box, and its record says what failed. A box already rejected keeps its own code; a
    // box cut off before its commit is a general error (nothing of it was committed).
    QString erro;
    if (c.idLoteEntrada != 0) {
        if (!c.respondida)
            m_aquisicao->responde(QStringLiteral("200: Transação OK"));
        erro = erros::ERROR_9992;
    } else {
        erro = c.erro.isEmpty() ? erros::ERROR_9999 : c.erro;
    }
    m_aquisicao->responde(QStringLiteral("400: ") + erro);
    const RegistroProducaoAutomatica registro = registroDaCaixa(c, erro);
    repeteAteOBancoVoltar([&] { GravaProducaoAutomatica(registro); });
    Aguardando();
    ExecutaBotaoAtualizar();
}

bool TThreadLeitura::repeteAteOBancoVoltar(const std::function<void()> &passo, int tentativaNaParadaMs)
{
    // Tried even when a stop is asked: a controller told "400" may stop the line at once, and the
    // box's record must not be lost to that while the server is there to take it.
    std::optional<std::chrono::steady_clock::time_point> parouEm;
    for (;;) {
        try {
            passo();
            log(QStringLiteral("Conexão com o banco de dados restabelecida"));
            return true;
        } catch (...) {
            if (!conexaoPerdida()) {
                log(QStringLiteral("ERRO: ") + pa::currentExceptionMessage());
                return false;
            }
        }
        if (Terminated()) {
            const auto agora = std::chrono::steady_clock::now();
            if (!parouEm)
                parouEm = agora;
            if (agora - *parouEm >= std::chrono::milliseconds(tentativaNaParadaMs))
                return false;
            // The stop woke every wait: the attempts are paced by the clock alone now.
            std::this_thread::sleep_for(std::chrono::milliseconds(qMin(intervaloReconexaoMs(), tentativaNaParadaMs)));
            continue;
        }
        textos.pausa(m_terminated, std::chrono::milliseconds(intervaloReconexaoMs()));
    }
}

// A box is recorded or not, never both: answering "400" for a box whose entry the server committed
// would leave stock behind a box the line takes for rejected. So the box waits for the server's word,
// also when the station is stopping (for a while).
bool TThreadLeitura::caixaGravada(const QString &sql, const QString &parametro, double chave)
{
    log(QStringLiteral("ERRO: conexão com o banco de dados perdida durante o commit da caixa"));
    ctx.setProgresso(kReconectando);
    bool gravado = false;
    const auto pergunta = [&] {
        Q_Aux->close();
        Q_Aux->setSql(sql);
        pa::bindChave(Q_Aux->param(parametro), chave);
        Q_Aux->open();
        gravado = !Q_Aux->isEmpty();
    };
    if (!repeteAteOBancoVoltar(pergunta, kDuvidaNaParadaMs))
        throw CaixaEmDuvida(QStringLiteral("a estação parou sem saber se a caixa (%1 %2) foi gravada: o servidor não respondeu")
                                .arg(parametro)
                                .arg(pa::formatNumberPlain(chave))
                                .toStdString());
    log(gravado ? QStringLiteral("Caixa gravada antes da queda da conexão") : QStringLiteral("Caixa não gravada"));
    return gravado;
}
