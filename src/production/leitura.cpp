// The reading thread's life: creation with its queries and acquisition, the loop, the answers to a
// fault, and the clean-up. The box itself goes through ciclo_caixa.cpp.

#include "production/leitura.h"

#include "data/korva.h"
#include "data/producao_automatica.h"
#include "platform/campos.h"
#include "platform/excecoes.h"
#include "production/erros.h"
#include "production/impressao_etiquetas.h"
#include "production/lote_separacao.h"
#include "production/opc_asuan.h"
#include "production/sql_producao.h"

#include <chrono>
#include <stdexcept>

namespace {

const QString kAsuan = QStringLiteral("Asuan");
const QString kAplipack = QStringLiteral("Aplipack");
const QString kReconectando = QStringLiteral("Conexão com o banco de dados perdida - reconectando...");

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

GanchosLeitura &ganchosLeituraPadrao()
{
    static GanchosLeitura g = [] {
        GanchosLeitura x;
        registraImpressaoEtiquetas(x);
        registraLoteSeparacao(x);
        return x;
    }();
    return g;
}

int &TThreadLeitura::intervaloReconexaoMs()
{
    static int ms = 1000;
    return ms;
}

// ---- lifecycle --------------------------------------------------------------------------------------

TThreadLeitura::TThreadLeitura(StationContext &c, const GanchosLeitura &g) : ctx(c), ganchos(g)
{
    // A station that cannot print its box labels would answer every box as done: it does not start.
    if (!ganchos.RotinaImpressao || !ganchos.ImpressaoErro)
        throw std::runtime_error(QStringLiteral("A impressão de etiquetas não está disponível nesta estação; "
                                                "o processo automático não pode ser iniciado.")
                                     .toStdString());
    setObjectName(QStringLiteral("ThreadLeitura"));
    // The termination handler runs on the thread that created the object (the user-interface thread).
    connect(this, &QThread::finished, this, [this] {
        if (OnTerminate)
            OnTerminate(this);
        if (FreeOnTerminate)
            deleteLater();
    });

    FRetorno.clear();
    const pa::Query &empresa = ctx.Q_Empresa();
    Esteira = pa::texto(&empresa, QStringLiteral("FORNECEDOR_ESTEIRA_AUTOMAT"));
    vImprimiEtiquetaErro = int(pa::numero(&empresa, QStringLiteral("imprime_etiqueta_erro")));
    ctx.LimpaMonitoragem();
    CriaQuerys();
    if (Esteira == kAsuan)
        QtdeTagLeitura = 31;
    else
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

void TThreadLeitura::escreveTagWrite(const QString &valor) { opcasuan::escreveTagWrite(*this, valor); }

void TThreadLeitura::encerraLinkControlador() { m_aquisicao->encerraLink(); }

void TThreadLeitura::DesconectarThread() { m_aquisicao->desconecta(); }

void TThreadLeitura::Terminate()
{
    m_terminated.store(true);
    m_parada.request_stop();
    ctx.textos.wakeAll();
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

double TThreadLeitura::agoraDaCaixa()
{
    if (m_agoraDaCaixa == 0)
        m_agoraDaCaixa = DataHoraServidor();
    return m_agoraDaCaixa;
}

void TThreadLeitura::ZeraVariaveisThread()
{
    ctx.textos.clear(DeviceTexts::ComPortLeitor);
    ctx.textos.clear(DeviceTexts::ComPortBalanca);
    vERRO.clear();
    m_agoraDaCaixa = 0;
    m_caixaConfirmada = false;
    FCodigoProduto.clear();
    FNumeroCaixa.clear();
    FTemperatura.clear();
    FTipoLinha.clear();
    FPecas.clear();
    FPeso.clear();
    FPesoUN.clear();
    FSequencialProduto.clear();
    FRetorno.clear();
    numero_op.clear();
    layout_padrao = true;
    data_producao = QVariant();
    data_Validade = QVariant();
    data_abate = QVariant();
    vIdLoteEntrada = 0;
    vPesoPadraoReal = 0;
    vIdProcesso = 0;
}

// ---- status routines -------------------------------------------------------------------------------

void TThreadLeitura::Aguardando() { m_aquisicao->aguardando(); }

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
        FStringAnterior.clear();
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

bool TThreadLeitura::trataFalha(const QString &recebido)
{
    const QString motivo = pa::currentExceptionMessage();
    if (conexaoPerdida()) {
        aguardaBanco(motivo, recebido);
        return true;
    }
    // An internal fault: the station stops, and the box, its controller and the log say why.
    log(QStringLiteral("ERRO: \"except on E : Exception do\"") + motivo);
    ctx.vErroThread = true;
    ctx.vReiniciaThread = ctx.cbReiniciaThread();
    if (vERRO.isEmpty())
        vERRO = erros::ERROR_9999;
    m_aquisicao->responde(QStringLiteral("400: ") + vERRO);
    try {
        GravaProducaoAutomatica(registroDaCaixa(vERRO, recebido));
    } catch (...) {
        // The station stops anyway; the log keeps what could not be recorded.
        log(QStringLiteral("ERRO: \"except on E : Exception do\"") + pa::currentExceptionMessage());
    }
    ExecutaBotaoAtualizar();
    return false;
}

// The database went away in the middle of a box: the box is answered as failed, the station shows it
// and waits for the server, the box's record is written once the connection is back (each attempt
// resets it), and the loop takes the next box.
void TThreadLeitura::aguardaBanco(const QString &motivo, const QString &recebido)
{
    log(QStringLiteral("ERRO: conexão com o banco de dados perdida: ") + motivo);
    ctx.setProgresso(kReconectando);
    // A box recorded before the connection went (its label is printed from the database) is a box
    // whose label failed: "200", unless it had it already, then the one "400: ERROR_9992" the rules
    // give such a box, and its record says what failed. A box cut off before its commit is a general
    // error.
    if (vIdLoteEntrada != 0) {
        if (!m_caixaConfirmada)
            m_aquisicao->responde(QStringLiteral("200: Transação OK"));
        vERRO = erros::ERROR_9992;
    } else {
        vERRO = erros::ERROR_9999;
    }
    m_aquisicao->responde(QStringLiteral("400: ") + vERRO);
    // (vIdLoteEntrada names a box entry only once its transaction committed: a box cut off before that
    // was rolled back with the connection, and its record names none.)
    const RegistroProducaoAutomatica registro = registroDaCaixa(vERRO, recebido);
    repeteAteOBancoVoltar([&] { GravaProducaoAutomatica(registro); });
    Aguardando();
    ExecutaBotaoAtualizar();
}

bool TThreadLeitura::repeteAteOBancoVoltar(const std::function<void()> &passo)
{
    // Tried once even when a stop is asked: a controller told "400" may stop the line at once, and
    // the box's record must not be lost to that while the server is there to take it.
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
        if (Terminated())
            return false;
        ctx.textos.waitUntil([](QString *) { return false; }, m_terminated,
                             std::chrono::steady_clock::now() + std::chrono::milliseconds(intervaloReconexaoMs()));
    }
}

// A box is recorded or not, never both: answering "400" for a box whose entry the server committed
// would leave stock behind a box the line takes for rejected. So the box waits for the server's word.
bool TThreadLeitura::loteEntradaGravado(double idLoteEntrada)
{
    log(QStringLiteral("ERRO: conexão com o banco de dados perdida durante o commit da caixa"));
    ctx.setProgresso(kReconectando);
    bool gravado = false;
    const auto pergunta = [&] {
        Q_Aux->close();
        Q_Aux->setSql(sqlproducao::LoteEntradaExiste);
        pa::bindChave(Q_Aux->param(QStringLiteral("id_lote_entrada")), idLoteEntrada);
        Q_Aux->open();
        gravado = !Q_Aux->isEmpty();
    };
    if (!repeteAteOBancoVoltar(pergunta))
        return false; // stopped before the server could tell
    log(gravado ? QStringLiteral("Lote Entrada gravado antes da queda da conexão")
                : QStringLiteral("Lote Entrada não gravado"));
    return gravado;
}
