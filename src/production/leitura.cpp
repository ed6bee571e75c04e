#include "production/leitura.h"

#include "data/korva.h"
#include "labels/numero_caixa.h"
#include "links/controladores.h"
#include "platform/cp1252.h"
#include "platform/datetime.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "production/erros.h"
#include "production/lote_separacao.h"
#include "production/opc_asuan.h"
#include "production/perifericos_leitura.h"
#include "production/sql_producao.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cmath>
#include <stdexcept>

namespace {

const QString kAsuan = QStringLiteral("Asuan");
const QString kTorfresma = QStringLiteral("Torfresma");
const QString kAplipack = QStringLiteral("Aplipack");

// A field of a query that may be closed or empty: Null then.
QVariant valor(const pa::Query *q, const QString &nome)
{
    if (!q || !q->active() || q->isEmpty() || !q->hasField(nome))
        return QVariant();
    return q->field(nome).value();
}
double numero(const pa::Query *q, const QString &nome)
{
    const QVariant v = valor(q, nome);
    return (v.isValid() && !v.isNull()) ? v.toDouble() : 0;
}
QString texto(const pa::Query *q, const QString &nome)
{
    if (!q || !q->active() || q->isEmpty() || !q->hasField(nome))
        return QString();
    return q->field(nome).asString();
}
bool nulo(const QVariant &v) { return !v.isValid() || v.isNull(); }

} // namespace

// Keys are bound as integers when they are whole numbers, so the server can use the tables' integer
// key indexes (a numeric parameter would make it compare every row); other values stay numbers and
// simply match no key.
void bindChave(pa::Param &p, double v)
{
    if (std::floor(v) == v && std::fabs(v) < 9e15)
        p.setInt(qint64(v));
    else
        p.setDouble(v);
}

// The conversion of a text that must be a number: a failure ends the pass through the exception path.
double numeroEstrito(const QString &t)
{
    bool ok = false;
    const double v = pa::textToFloat(t, &ok);
    if (!ok)
        throw std::runtime_error(QStringLiteral("'%1' não é um valor numérico válido").arg(t).toStdString());
    return v;
}

// Numbers are stored with the fifteen significant digits a double carries, so 12.345 - 0.6 is
// recorded as 11.745 and not as its binary neighbour.
double digitos15(double v) { return QString::number(v, 'g', 15).toDouble(); }

// The database cannot hold NUL characters and the station record's texts are at most 4000
// characters: a controller's garbage must not keep its box from being recorded.
QString textoGravavel(const QString &t)
{
    QString s = t;
    s.remove(QChar(0));
    if (s.size() > 4000)
        s.truncate(4000);
    return s;
}

GanchosLeitura &ganchosLeituraPadrao()
{
    static GanchosLeitura g = [] {
        GanchosLeitura x;
        registraLoteSeparacao(x);
        registraOpcAsuan(x);
        registraPerifericosLeitura(x);
        return x;
    }();
    return g;
}

// ---- lifecycle --------------------------------------------------------------------------------------

TThreadLeitura::TThreadLeitura(StationContext &c, const GanchosLeitura &g) : ctx(c), ganchos(g)
{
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
    Esteira = texto(&empresa, QStringLiteral("FORNECEDOR_ESTEIRA_AUTOMAT"));
    vImprimiEtiquetaErro = int(numero(&empresa, QStringLiteral("imprime_etiqueta_erro")));
    ctx.LimpaMonitoragem();
    CriaQuerys();

    if (Esteira != kAsuan) {
        VerificarPerifericos();
        return;
    }
    QtdeTagLeitura = 31;
    if (ganchos.PreparaAsuan) {
        ganchos.PreparaAsuan(*this);
    } else {
        // Without the OPC link the conveyor library counts as missing.
        vERRO = erros::ERROR_9994;
        ctx.vErroThread = true;
        ctx.vReiniciaThread = false;
        gravaRegistroConfiguracao();
    }
}

TThreadLeitura::~TThreadLeitura()
{
    // A thread that already ended may outlive its window (non-modal windows free themselves first):
    // only a running thread is told to stop, since that touches the window's texts.
    if (isRunning()) {
        Terminate();
        wait();
    }
    ssServerAutomatizacao.reset();
    ssClientAutomatizacao.reset();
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

void TThreadLeitura::escreveTagWrite(const QString &valor)
{
    if (ganchos.EscreveTagWrite)
        ganchos.EscreveTagWrite(*this, valor);
}

void TThreadLeitura::encerraLinkControlador()
{
    if (Esteira == kAplipack && ssClientAutomatizacao)
        ssClientAutomatizacao->close();
    else if (Esteira == kTorfresma && ssServerAutomatizacao)
        ssServerAutomatizacao->close();
}

void TThreadLeitura::Terminate()
{
    m_terminated.store(true);
    ctx.textos.wakeAll();
}

void TThreadLeitura::CriaQuerys()
{
    std::unique_ptr<pa::Query> *campos[] = {
        &Q_Balanca,           &Q_ListaBalanca,          &Q_DetalhesProduto,     &Q_OrdemProducao,
        &Q_Prioridade_OP,     &Q_OrdemProducaoDefault,  &Q_InsereLoteEntrada,   &Q_Tara,
        &Q_Aux,               &Q_InsereProducao_Automatica, &Q_Layout_Ordem,    &Q_Layout,
        &Q_LinhaProducao,     &Q_ValidarEtiqueta,       &Q_DestinoOP,           &Q_LoteSeparacao,
        &Q_PreEtiquetaQtdAmostra, &Q_InsereLoteSeparacao, &Q_PreEtiqueta,      &Q_AlteraPreEtiqueta,
        &Q_BuscaOPAtiva,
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
                    &Q_OrdemProducaoDefault, &Q_InsereLoteEntrada, &Q_Tara, &Q_Aux, &Q_InsereProducao_Automatica,
                    &Q_Layout_Ordem, &Q_Layout, &Q_LinhaProducao, &Q_ValidarEtiqueta, &Q_DestinoOP, &Q_LoteSeparacao,
                    &Q_PreEtiquetaQtdAmostra, &Q_InsereLoteSeparacao, &Q_PreEtiqueta, &Q_AlteraPreEtiqueta,
                    &Q_BuscaOPAtiva})
        q->reset();
}

void TThreadLeitura::ZeraVariaveisThread()
{
    ctx.textos.clear(DeviceTexts::ComPortLeitor);
    ctx.textos.clear(DeviceTexts::ComPortBalanca);
    vERRO.clear();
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

void TThreadLeitura::fechaLinks()
{
    if (ssServerAutomatizacao)
        ssServerAutomatizacao->close();
    if (ssClientAutomatizacao)
        ssClientAutomatizacao->close();
}

void TThreadLeitura::DesconectarThread()
{
    if (Esteira == kAplipack) {
        if (ssClientAutomatizacao)
            ssClientAutomatizacao->close();
    } else if (Esteira == kTorfresma) {
        if (ssServerAutomatizacao)
            ssServerAutomatizacao->close();
    } else if (Esteira != kAsuan) {
        pesagemAtiva = false;
        if (ganchos.FechaPerifericos)
            ganchos.FechaPerifericos(*this);
    } else if (myconnectionhandle != -1) {
        if (ganchos.DesconectaAsuan)
            ganchos.DesconectaAsuan(*this);
        mynumselecteditems = 0;
        myconnectionhandle = -1;
    }
}

void TThreadLeitura::VerificarPerifericos()
{
    const pa::Query &empresa = ctx.Q_Empresa();
    Q_LinhaProducao->close();
    Q_LinhaProducao->param(QStringLiteral("id_linha_producao")).setDouble(numero(&empresa, QStringLiteral("id_linha_producao")));
    Q_LinhaProducao->open();
    vHabilitado_UE = numero(&ctx.Q_Parametros(), QStringLiteral("Habilitado_UE")) == 1;

    const bool todas = texto(&empresa, QStringLiteral("descricao")) == QLatin1String("TODAS");
    const pa::Query *aplipack = ctx.Q_ValidaTodasLinhasAplipack();
    if (todas && aplipack && aplipack->active() && !aplipack->isEmpty())
        Esteira = kAplipack;

    if (Esteira == kAplipack) {
        ssClientAutomatizacao = std::make_unique<pa::AplipackClient>(ctx.textos);
        const pa::Query *origem = todas ? aplipack : Q_LinhaProducao.get();
        const QString host = texto(origem, QStringLiteral("host_automatizacao"));
        const quint16 porta = quint16(numero(origem, QStringLiteral("port_automatizacao")));
        try {
            ssClientAutomatizacao->close();
            QThread::msleep(250);
            ssClientAutomatizacao->connectTo(host, porta);
        } catch (const std::exception &e) {
            pa::warning(QStringLiteral("Não foi possível abrir a porta de comunicação \"") + QString::fromUtf8(e.what()));
        }
        // VerificaConexaoSocket: give the connection 2 x 300 ms, serving the window meanwhile.
        for (int i = 0; i < 2 && !ssClientAutomatizacao->isConnected(); ++i) {
            QThread::msleep(300);
            if (QThread::currentThread() == QCoreApplication::instance()->thread())
                QCoreApplication::processEvents();
        }
        if (!ssClientAutomatizacao->isConnected())
            pa::warning(QStringLiteral("Porta de Comunicação parametrizada \"%1:%2\" não existe ou está indisponível.")
                            .arg(host)
                            .arg(porta));
        return;
    }
    if (Esteira == kTorfresma) {
        ssServerAutomatizacao = std::make_unique<pa::TorfresmaServer>(ctx.textos);
        QThread::msleep(250);
        QString erro;
        if (!ssServerAutomatizacao->listen(quint16(numero(Q_LinhaProducao.get(), QStringLiteral("port_automatizacao"))), &erro))
            pa::warning(QStringLiteral("Não foi possível abrir a porta de comunicação \"") + erro);
        return;
    }
    if (ganchos.PreparaPerifericos)
        ganchos.PreparaPerifericos(*this);
}

// ---- status routines -------------------------------------------------------------------------------

void TThreadLeitura::Aguardando()
{
    if (Esteira == kAplipack) {
        ctx.setProgresso(QStringLiteral("ERP Disponível - Aguardando Retorno Server Aplipack..."));
    } else if (Esteira == kAsuan) {
        if (ganchos.SinalAsuan)
            ganchos.SinalAsuan(*this, true);
        ctx.setProgresso(QStringLiteral("ERP Disponível - Aguardando Retorno..."));
        log(QStringLiteral("DSR: ") + TagWrite + QStringLiteral(" = 1"));
    } else {
        ctx.setProgresso(QStringLiteral("ERP Disponível - Aguardando..."));
    }
}

void TThreadLeitura::Sincronizar()
{
    if (Esteira == kAplipack) {
        ctx.setProgresso(QStringLiteral("Executando Processo..."));
    } else if (Esteira == kAsuan) {
        if (ganchos.SinalAsuan)
            ganchos.SinalAsuan(*this, false);
        ctx.setProgresso(QStringLiteral("Processando Retorno..."));
        log(QStringLiteral("DSR: ") + TagWrite + QStringLiteral(" = 0"));
        log(QStringLiteral("DTR: ") + TagRead + QStringLiteral(" = 0"));
    } else {
        ctx.setProgresso(QStringLiteral("Lendo Peso..."));
    }
}

void TThreadLeitura::ExecutaBotaoAtualizar() { ctx.ExecutaBotaoAtualizar(); }

// ---- acquisition -----------------------------------------------------------------------------------

void TThreadLeitura::linhaCheck(bool serial)
{
    Q_LinhaProducao->close();
    Q_LinhaProducao->param(QStringLiteral("id_linha_producao")).setInt(vLinhaProducao);
    Q_LinhaProducao->open();
    if (Q_LinhaProducao->isEmpty()) {
        vERRO = erros::ERROR_0014;
        return;
    }
    vImprimiEtiquetaErro = int(Q_LinhaProducao->field(QStringLiteral("imprime_etiqueta_erro")).asInteger());
    if (serial)
        vLimite = int(Q_LinhaProducao->field(QStringLiteral("timeout_pesagem")).asInteger());
}

QString TThreadLeitura::GetValue()
{
    vERRO.clear();
    log(QStringLiteral("Inicio GetValue"));
    if (Esteira == kTorfresma)
        return getValueTorfresma();
    if (Esteira == kAplipack)
        return getValueAplipack();
    const auto &fonte = Esteira == kAsuan ? ganchos.GetValueAsuan : ganchos.GetValueSerial;
    if (fonte)
        return fonte(*this);
    // Nothing can deliver a reading on this line: sleep until the station stops.
    ctx.textos.waitUntil([](QString *) { return false; }, m_terminated);
    return QString();
}

QString TThreadLeitura::getValueTorfresma()
{
    QString t;
    const bool chegou = ctx.textos.waitUntil(
        [&](QString *textos) {
            t = textos[DeviceTexts::ssServerAutomatizacao].trimmed();
            const QString marcador = pa::marcadorTorfresma(t);
            if (!marcador.isEmpty()) {
                vERRO = marcador == QLatin1String("ERRO10")   ? erros::ERROR_0026
                        : marcador == QLatin1String("ERRO11") ? erros::ERROR_0027
                        : marcador == QLatin1String("ERRO1")  ? erros::ERROR_0024
                                                              : erros::ERROR_0025;
                textos[DeviceTexts::ControleValor].clear();
                textos[DeviceTexts::ssServerAutomatizacao].clear();
            }
            return !t.isEmpty() && t != textos[DeviceTexts::ControleValor];
        },
        m_terminated);
    if (!chegou)
        return QString(); // asked to stop while waiting: no box
    const QString leitura = t == FStringAnterior ? QString() : t;
    ctx.textos.set(DeviceTexts::ControleValor, t);
    log(QStringLiteral("String Lida Atual = ") + leitura);
    log(QStringLiteral("FStringAnterior   = ") + FStringAnterior);
    return leitura;
}

QString TThreadLeitura::getValueAplipack()
{
    QString t;
    const bool chegou = ctx.textos.waitUntil(
        [&](QString *textos) {
            t = textos[DeviceTexts::ssClientAutomatizacao].trimmed();
            return !t.isEmpty() && t != textos[DeviceTexts::ControleValor];
        },
        m_terminated);
    if (!chegou)
        return QString();
    log(QStringLiteral("Retorno PLC: ") + t);
    ctx.textos.set(DeviceTexts::ControleValor, t);
    if (Terminated())
        return QString();
    const pa::MensagemAplipack m = pa::lerMensagemAplipack(t);
    if (m.naoLido) {
        vERRO = erros::ERROR_0023;
        return QString();
    }
    QString peso = m.peso;
    const int ponto = peso.indexOf(u'.');
    if (ponto >= 0)
        peso[ponto] = u',';
    const QString gramas = pa::formatNumberPlain(numeroEstrito(peso) * 1000);
    if (m.idAlfa.isEmpty())
        vERRO = erros::ERROR_0001;
    QString idPreEtiqueta;
    if (vERRO.isEmpty()) {
        Q_Aux->close();
        Q_Aux->setSql(sqlproducao::PreEtiquetaPorAlfa);
        Q_Aux->param(QStringLiteral("vIdAlfanumerico")).setText(m.idAlfa);
        Q_Aux->open();
        if (Q_Aux->isEmpty()) {
            vERRO = erros::ERROR_0004;
        } else {
            idPreEtiqueta = Q_Aux->field(QStringLiteral("id_pre_etiqueta")).asString();
            vLinhaProducao = int(Q_Aux->field(QStringLiteral("id_linha_producao")).asInteger());
            linhaCheck(false);
        }
    }
    if (!vERRO.isEmpty())
        return QString();
    return pa::ZerosEsquerda(pa::formatNumberPlain(numeroEstrito(m.produto)), 9) + pa::ZerosEsquerda(idPreEtiqueta, 10) +
           QStringLiteral("R1") + m.campoPecas + u'%' + gramas + u'g';
}

// ---- the loop --------------------------------------------------------------------------------------

void TThreadLeitura::run() { Execute(); }

void TThreadLeitura::Execute()
{
    log(QStringLiteral("Inicio Processo - Execute"));
    Aguardando();
    FStringAnterior.clear();
    log(QStringLiteral("Inicia While Inicial"));
    try {
        while (!Terminated())
            Passo();
    } catch (const std::exception &e) {
        const QString msg = dynamic_cast<const pa::DbError *>(&e) ? static_cast<const pa::DbError &>(e).message()
                                                                   : QString::fromUtf8(e.what());
        log(QStringLiteral("ERRO: \"except on E : Exception do\"") + msg);
        ctx.vErroThread = true;
        ctx.vReiniciaThread = ctx.cbReiniciaThread();
        try {
            registraErro(false);
        } catch (const std::exception &e2) {
            // The station stops anyway; the log keeps what could not be recorded.
            log(QStringLiteral("ERRO: \"except on E : Exception do\"") + QString::fromUtf8(e2.what()));
        }
        ExecutaBotaoAtualizar();
    }
    pesagemAtiva = false;
    fechaLinks();
    if (ganchos.FechaPerifericos && Esteira != kAsuan && Esteira != kTorfresma && Esteira != kAplipack)
        ganchos.FechaPerifericos(*this);
    log(QStringLiteral("Finally do execute \"LiberaQuerys\""));
    LiberaQuerys();
    log(QStringLiteral("Finally do execute \"Terminate\""));
    m_terminated.store(true);
}

// The station record of a rejected box (error pass) or of the exception path.
double TThreadLeitura::registraErro(bool passoErro)
{
    Q_Aux->close();
    Q_Aux->setSql(sqlproducao::ProximaProducaoAutomatica);
    Q_Aux->open();
    const double id = Q_Aux->field(QStringLiteral("id_producao_automatica")).asFloat();
    if (passoErro)
        log(QStringLiteral("Gerando Producao Automatica"));
    pa::Query &q = *Q_InsereProducao_Automatica;
    q.param(QStringLiteral("id_producao_automatica")).setDouble(id);
    pa::Param &linha = q.param(QStringLiteral("id_linha_producao"));
    if (passoErro && vLinhaProducao == 0)
        linha.setDouble(0), linha.clear();
    else
        linha.setDouble(vLinhaProducao);
    q.param(QStringLiteral("string_plc")).setText(textoGravavel(FRetorno));
    pa::Param &op = q.param(QStringLiteral("id_tabela_pcp"));
    op.setDouble(0);
    if (numero_op.isEmpty())
        op.clear();
    else
        op.setDouble(pa::TextoParaReal(numero_op, 0));
    q.param(QStringLiteral("mensagem_erro")).setText(textoGravavel(vERRO));
    pa::Param &pre = q.param(QStringLiteral("id_pre_etiqueta"));
    pre.setDouble(0);
    const double idPre = pa::TextoParaReal(FNumeroCaixa, std::nan(""));
    if (FNumeroCaixa.isEmpty() || std::isnan(idPre) || (passoErro && vERRO == erros::ERROR_0004))
        pre.clear();
    else
        pre.setDouble(idPre);
    pa::Param &lote = q.param(QStringLiteral("id_lote_entrada"));
    lote.setDouble(vIdLoteEntrada);
    if (!(vIdLoteEntrada > 0))
        lote.clear();
    pa::Param &data = q.param(QStringLiteral("data_producao"));
    if (nulo(data_producao))
        data.setDateTime(QDateTime()), data.clear();
    else
        data.setDateTime(data_producao.toDateTime());
    q.execSql();
    if (passoErro)
        log(QStringLiteral("Producao Automatica Gerado"));
    return id;
}

// The station record of a set-up error, before the loop runs.
void TThreadLeitura::gravaRegistroConfiguracao()
{
    Q_Aux->close();
    Q_Aux->setSql(sqlproducao::ProximaProducaoAutomatica);
    Q_Aux->open();
    pa::Query &q = *Q_InsereProducao_Automatica;
    q.param(QStringLiteral("id_producao_automatica")).setDouble(Q_Aux->field(QStringLiteral("id_producao_automatica")).asFloat());
    q.param(QStringLiteral("id_linha_producao")).setDouble(numero(&ctx.Q_Empresa(), QStringLiteral("id_linha_producao")));
    q.param(QStringLiteral("mensagem_erro")).setText(vERRO);
    for (const char *n : {"id_pre_etiqueta", "id_lote_entrada", "id_tabela_pcp"})
        q.param(QString::fromLatin1(n)).setDouble(0), q.param(QString::fromLatin1(n)).clear();
    q.param(QStringLiteral("data_producao")).setDateTime(QDateTime());
    q.param(QStringLiteral("data_producao")).clear();
    q.param(QStringLiteral("string_plc")).setText(QString());
    q.execSql();
}

void TThreadLeitura::Passo()
{
    log(QStringLiteral("ZeraVariaveisThread"));
    ZeraVariaveisThread();
    FRetorno = GetValue();
    if (!FRetorno.isEmpty()) {
        log(QStringLiteral("Valor Retorno GetValue(PLC) valido: ") + FRetorno);
        Sincronizar();
        if (Esteira == kAsuan || Esteira == kTorfresma)
            FStringAnterior = FRetorno;
        log(QStringLiteral("Alimento String Anterior: ") + FStringAnterior);
        const bool ok = vERRO.isEmpty();

        // 4. product code and pre-label
        bool preEtiquetaLida = false;
        QString amostra;
        QVariant dataColeta;
        if (ok) {
            const QString codigo = FRetorno.mid(0, 9).trimmed();
            FCodigoProduto = codigo.isEmpty() ? QString() : pa::formatNumberPlain(numeroEstrito(codigo));
            if (FCodigoProduto.isEmpty() || FCodigoProduto == QLatin1String("0"))
                vERRO = erros::ERROR_0001;
        }
        if (vERRO.isEmpty()) {
            FNumeroCaixa = FRetorno.mid(9, 10);
            if (FNumeroCaixa.isEmpty() || FNumeroCaixa == QLatin1String("0000000000"))
                vERRO = erros::ERROR_0001;
        }
        if (vERRO.isEmpty()) {
            Q_Aux->close();
            Q_Aux->setSql(sqlproducao::PreEtiquetaUtilizada);
            bindChave(Q_Aux->param(QStringLiteral("id_pre_etiqueta")), pa::TextoParaReal(FNumeroCaixa, 0));
            Q_Aux->open();
            if (!Q_Aux->isEmpty())
                vERRO = erros::ERROR_0005;
        }
        if (vERRO.isEmpty()) {
            log(QStringLiteral("Valida se existe a pré etiqueta e adiquire a linha de produção"));
            log(QStringLiteral("FNumeroCaixa: ") + FNumeroCaixa);
            Q_Aux->close();
            Q_Aux->setSql(sqlproducao::PreEtiquetaLinha);
            bindChave(Q_Aux->param(QStringLiteral("id_pre_etiqueta")),
                      FNumeroCaixa.isEmpty() ? 0 : pa::TextoParaReal(FNumeroCaixa, 0));
            Q_Aux->open();
            double empresa = 0;
            if (!Q_Aux->isEmpty()) {
                preEtiquetaLida = true;
                vLinhaProducao = int(Q_Aux->field(QStringLiteral("id_linha_producao")).asInteger());
                empresa = Q_Aux->field(QStringLiteral("codigo_empresa")).asFloat();
                amostra = Q_Aux->field(QStringLiteral("amostra")).asString();
                dataColeta = Q_Aux->field(QStringLiteral("data_coleta_amostra")).value();
            } else {
                vERRO = erros::ERROR_0004;
            }
            log(QStringLiteral("vLinhaProducao: ") + QString::number(vLinhaProducao));
            log(QStringLiteral("vEmpresa: ") + pa::formatNumberPlain(empresa));
        }
        if (vERRO.isEmpty())
            linhaCheck(false);
        if (preEtiquetaLida && (vERRO.isEmpty() || vERRO == erros::ERROR_0014) && amostra == QLatin1String("S") &&
            nulo(dataColeta))
            vERRO = erros::ERROR_0018;

        // 5. weight
        if (vERRO.isEmpty()) {
            FTemperatura = FRetorno.mid(19, 1);
            FTipoLinha = FRetorno.mid(20, 1);
            FPeso = FRetorno.mid(25);
            const int g = FPeso.indexOf(u'g');
            if (g >= 0)
                FPeso.remove(g, 1);
            Peso_Gravar = numeroEstrito(FPeso) / 1000;
            if (Peso_Gravar <= 0)
                vERRO = erros::ERROR_0002;
        }
        // 6. pieces
        if (vERRO.isEmpty()) {
            FPecas = FRetorno.mid(22, 2);
            if (Esteira == kAsuan && (FPecas.isEmpty() || FPecas == QLatin1String("00")))
                vERRO = erros::ERROR_0010;
        }
        // 7. process type, origin, storeroom
        if (vERRO.isEmpty()) {
            Operacao = texto(Q_LinhaProducao.get(), QStringLiteral("Tipo_Processo"));
            v_origem = Operacao;
            if (v_origem == QLatin1String("D"))
                Origem = QStringLiteral("P");
            else if (v_origem == QLatin1String("E") || v_origem == QLatin1String("M") || v_origem == QLatin1String("I") ||
                     v_origem == QLatin1String("T"))
                Origem = v_origem;
            // The order's storeroom is the last resort; it is taken from this box's order once it is
            // known (the order found for an earlier box may belong to another product).
            m_almoxarifadoDaOrdem = false;
            const double processo = numero(&ctx.Q_Processo(), QStringLiteral("CODIGO_ALMOXARIFADO"));
            const QVariant daLinha = valor(Q_LinhaProducao.get(), QStringLiteral("codigo_almoxarifado_producao"));
            if (processo > 0)
                codigo_almoxarifado = processo;
            else if (!nulo(daLinha))
                codigo_almoxarifado = daLinha.toDouble();
            else
                m_almoxarifadoDaOrdem = true;
            producao = reprocessa = reimpressao = false;
            if (nulo(utiliza_rendimento) || utiliza_rendimento.toString().isEmpty()) {
                QVariant v;
                ParametroConfiguracao(QStringLiteral("utiliza_rendimento"), v);
                utiliza_rendimento = nulo(v) ? QVariant(0) : v;
            }
        }
        // 8. product and order
        if (vERRO.isEmpty()) {
            log(QStringLiteral("Inicio procedure BuscaProduto - CodigoProduto: ") + FCodigoProduto);
            BuscaProduto(FCodigoProduto);
            log(QStringLiteral("Fim procedure BuscaProduto - CodigoProduto: ") + FCodigoProduto);
            if (m_almoxarifadoDaOrdem)
                codigo_almoxarifado = numero(Q_OrdemProducao.get(), QStringLiteral("codigo_almoxarifado"));
        }
        if (vERRO.isEmpty() && !(numeroEstrito(FPecas) >= peca_minima))
            vERRO = erros::ERROR_0011;
        if (vERRO.isEmpty() && numeroEstrito(FPecas) > peca_maxima)
            vERRO = erros::ERROR_0012;

        // 9. net weight and limits
        if (vERRO.isEmpty()) {
            // Compared at the precision a weight carries, so a box exactly on an inclusive bound is
            // not rejected by the binary remainder of the subtraction.
            Peso_Gravar = digitos15(Peso_Gravar - p_tara);
            const pa::Query *det = Q_DetalhesProduto.get();
            if (numero(det, QStringLiteral("permite_peso_padrao")) != 1 ||
                texto(det, QStringLiteral("tipo_peso_padrao")) != QLatin1String("V")) {
                if (Peso_Gravar < peso_minimo)
                    vERRO = erros::ERROR_0008;
                else if (Peso_Gravar > peso_maximo)
                    vERRO = erros::ERROR_0009;
            } else {
                vPesoPadraoReal = Peso_Gravar;
                const double liquido = numero(det, QStringLiteral("peso_liquido"));
                pesopadraoMinimo = digitos15(liquido - numero(det, QStringLiteral("variacao_peso_padrao_minimo")));
                pesopadraoMaximo = digitos15(liquido + numero(det, QStringLiteral("variacao_peso_padrao_maximo")));
                if (pesopadraoMinimo <= Peso_Gravar && Peso_Gravar <= pesopadraoMaximo)
                    Peso_Gravar = liquido;
                else
                    vERRO = erros::ERROR_0015;
            }
            if (vERRO.isEmpty() && !FCodigoProduto.trimmed().isEmpty() && utilizaControlePC) {
                Q_ValidarEtiqueta->close();
                Q_ValidarEtiqueta->param(QStringLiteral("CODIGO_PRODUTO")).setText(FCodigoProduto.trimmed());
                pa::Param &item = Q_ValidarEtiqueta->param(QStringLiteral("ID_ITEM_TABELA_PCP"));
                item.setDouble(numero(det, QStringLiteral("id_item_tabela_pcp")));
                Q_ValidarEtiqueta->open();
                if (!(numeroEstrito(FPecas) <= numero(Q_ValidarEtiqueta.get(), QStringLiteral("QUANTIDADE_PC_RESTANTE"))))
                    vERRO = erros::ERROR_0017;
            }
            // 10. export lot separation
            log(QStringLiteral("Inicio Processo se utiliza exportação EUA"));
            if (vERRO.isEmpty() && ganchos.LoteExportacao)
                ganchos.LoteExportacao(*this);
            log(QStringLiteral("Fim Processo se utiliza exportação EUA"));

            // 11. recording and label
            if (vERRO.isEmpty())
                gravaCaixa();
        }
    }
    if (!vERRO.isEmpty()) {
        log(QStringLiteral("Processo de ERRO"));
        pa::log::warning(QStringLiteral("Caixa %1 rejeitada: %2").arg(FNumeroCaixa, vERRO));
        const double registro = registraErro(true);
        if (vImprimiEtiquetaErro == 1 && ganchos.ImpressaoErro) {
            log(QStringLiteral("Inicio Impressao Erro"));
            ganchos.ImpressaoErro(*this, 1, QString::number(qint64(registro)), idioma_padrao);
            log(QStringLiteral("Fim Impressao Erro"));
        }
        if (Esteira == kTorfresma && ssServerAutomatizacao)
            ssServerAutomatizacao->send(pa::toCp1252(QStringLiteral("400: ") + vERRO));
        Aguardando();
        ExecutaBotaoAtualizar();
        log(QStringLiteral("Atualiza Tela"));
    }
}

// Step 11: the accepted box is recorded, its order item closed when complete, its label produced
// and the controller answered.
void TThreadLeitura::gravaCaixa()
{
    Q_Aux->close();
    Q_Aux->setSql(sqlproducao::ProximoLoteEntrada);
    Q_Aux->open();
    vIdLoteEntrada = Q_Aux->field(QStringLiteral("id_lote_entrada")).asFloat();

    const pa::Query &parametros = ctx.Q_Parametros();
    QVariant especie;
    BuscaValor(QStringLiteral("KORVA_MAT.TIPO_MOVIMENTACAO"), QStringLiteral("CODIGO_ESPECIE"),
               QStringLiteral("CODIGO_TIPO_MOVIMENTACAO"), especie, valor(&parametros, QStringLiteral("producao")));
    v_especieMovimento = nulo(especie) ? QString() : especie.toString();

    log(QStringLiteral("Gerando Numero Caixa"));
    numero_caixa = GeraNumeroCaixa(vLinhaProducao);
    log(QStringLiteral("Gerado Numero Caixa:") + numero_caixa);

    log(QStringLiteral("Gerando Lote Entrada"));
    pa::Query &q = *Q_InsereLoteEntrada;
    auto num = [&q](const char *nome, const QVariant &v) {
        pa::Param &p = q.param(QString::fromLatin1(nome));
        p.setDouble(0);
        if (nulo(v))
            p.clear();
        else
            p.setDouble(digitos15(v.toDouble()));
    };
    auto data = [&q](const char *nome, const QVariant &v) {
        pa::Param &p = q.param(QString::fromLatin1(nome));
        p.setDateTime(QDateTime());
        if (nulo(v))
            p.clear();
        else
            p.setDateTime(v.toDateTime());
    };
    auto semZero = [](double v) { return v == 0 ? QVariant() : QVariant(v); };
    const pa::Query *det = Q_DetalhesProduto.get();
    num("id_lote_entrada", vIdLoteEntrada);
    q.param(QStringLiteral("numero_caixa")).setText(numero_caixa);
    data("data_producao", data_producao);
    num("sequencial_produto", FSequencialProduto.isEmpty() ? QVariant() : QVariant(numeroEstrito(FSequencialProduto)));
    num("peso", Peso_Gravar);
    num("tipo_movimento", valor(&parametros, QStringLiteral("producao")));
    q.param(QStringLiteral("especie_movimento")).setText(v_especieMovimento);
    data("data_validade", data_Validade);
    num("quantidade", numeroEstrito(FPecas));
    num("tara_total", p_tara);
    q.param(QStringLiteral("reprocessamento")).setInt(reprocessa ? 1 : 0);
    q.param(QStringLiteral("reimpressao")).setInt(reimpressao ? 1 : 0);
    num("codigo_almoxarifado", semZero(codigo_almoxarifado));
    num("tara_embalagem", tara_embalagem);
    num("tara_caixa", peso_embalagem_externa);
    data("data_etiqueta", pa::fromDayNumber(DataHoraServidor()));
    num("id_idioma", idioma != 0 ? idioma : idioma_padrao);
    data("data_impressa", data_impressa);
    q.param(QStringLiteral("sexo")).setText(sexo);
    q.param(QStringLiteral("origem")).setText(Origem);
    q.param(QStringLiteral("nome_terminal")).setText(ctx.edtestacao());
    num("id_tabela_pcp", det && det->hasParam(QStringLiteral("ORDEM_PRODUCAO"))
                             ? const_cast<pa::Query *>(det)->param(QStringLiteral("ORDEM_PRODUCAO")).value
                             : QVariant());
    num("id_item_tabela_pcp", det && det->hasParam(QStringLiteral("ID_ITEM_TABELA_PCP"))
                                  ? const_cast<pa::Query *>(det)->param(QStringLiteral("ID_ITEM_TABELA_PCP")).value
                                  : QVariant());
    num("id_parametro_lote", parametro_lote);
    num("id_linha_producao", vLinhaProducao);
    q.param(QStringLiteral("codigo_sif")).setText(texto(&parametros, QStringLiteral("sif")));
    num("id_ordem_venda", valor(det, QStringLiteral("id_ordem_venda")));
    data("data_abate", data_abate);
    num("peso_padrao_real", semZero(vPesoPadraoReal));
    num("id_processo", semZero(vIdProcesso));
    q.execSql();
    log(QStringLiteral("Lote Entrada Gerado"));

    if (Esteira != kAsuan)
        VerificaQuantidadeProduzida();

    Q_Aux->close();
    Q_Aux->setSql(sqlproducao::ProximaProducaoAutomatica);
    Q_Aux->open();
    const double registro = Q_Aux->field(QStringLiteral("id_producao_automatica")).asFloat();
    log(QStringLiteral("Gerando Producao Automatizada"));
    pa::Query &r = *Q_InsereProducao_Automatica;
    r.param(QStringLiteral("id_producao_automatica")).setDouble(registro);
    r.param(QStringLiteral("id_pre_etiqueta")).setDouble(numeroEstrito(FNumeroCaixa));
    r.param(QStringLiteral("id_lote_entrada")).setDouble(vIdLoteEntrada);
    pa::Param &dp = r.param(QStringLiteral("data_producao"));
    dp.setDateTime(QDateTime());
    if (nulo(data_producao))
        dp.clear();
    else
        dp.setDateTime(data_producao.toDateTime());
    r.param(QStringLiteral("id_linha_producao")).setDouble(vLinhaProducao);
    r.param(QStringLiteral("string_plc")).setText(textoGravavel(FRetorno));
    r.param(QStringLiteral("mensagem_erro")).setText(QStringLiteral("Gerado Lote Entrada"));
    pa::Param &op = r.param(QStringLiteral("id_tabela_pcp"));
    op.setDouble(0);
    if (numero_op.isEmpty())
        op.clear();
    else
        op.setDouble(numeroEstrito(numero_op));
    r.execSql();
    log(QStringLiteral("Producao Automatizada Gerado"));

    log(QStringLiteral("Entrando na Rotina Impressão"));
    if (ganchos.RotinaImpressao)
        ganchos.RotinaImpressao(*this, 1, numero_caixa);
    log(QStringLiteral("Saiu da Rotina Impressão"));

    if (Esteira == kTorfresma && ssServerAutomatizacao)
        ssServerAutomatizacao->send(pa::toCp1252(QStringLiteral("200: Transação OK")));
    Aguardando();
    ExecutaBotaoAtualizar();
    log(QStringLiteral("Atualiza Tela"));
}
