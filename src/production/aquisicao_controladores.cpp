/*
 * Implements the two conveyor acquisitions reached over TCP, each built on the station's shared
 * device texts. Both `proxima` methods block in `aguardaTexto` until their slot holds a new
 * unframed text, then write it to `ControleValor` so the next wait skips it. Torfresma listens on
 * the line's port, turns error markers into codes and blanks a text equal to `FStringAnterior`.
 * Aplipack connects to the controller's host and port, parses each message, checks its fields,
 * pre-label and line, and builds the reading layout. `prepara` must run first; without it
 * `responde` and `fecha` do nothing.
 */
#include "production/aquisicao_controladores.h"

#include "links/controladores.h"
#include "platform/cp1252.h"
#include "platform/campos.h"
#include "platform/format.h"
#include "platform/messages.h"
#include "production/erros.h"
#include "production/leitura.h"
#include "production/sql_producao.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace {

// Tells the operator without holding up the caller: the warning box opens on the user-interface thread.
void avisaSemEsperar(const QString &texto)
{
    // With no application object there is no event loop to queue onto, so the warning is shown on
    // the calling thread.
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        pa::warning(texto);
        return;
    }
    // The text is captured by value, so it is still valid when the queued call runs later on the
    // application's thread.
    QMetaObject::invokeMethod(app, [texto] { pa::warning(texto); }, Qt::QueuedConnection);
}

// Waits until the slot holds a text, without its framing, that differs from the last one taken.
// `marca` may look at the text under the lock first (and change the slots). False when asked to stop.
template <class Marca>
bool aguardaTexto(TThreadLeitura &t, DeviceTexts::Slot slot, QString &texto, Marca marca)
{
    // The predicate runs under the texts' lock on each check, so `marca` may clear slots without
    // racing the writers.
    return t.ctx.textos.waitUntil(
        [&](QString *textos) {
            texto = pa::aparaControle(textos[slot]);
            marca(texto, textos);
            // A text equal to the last one taken does not wake the wait: if the slot holds STX
            // "ABC" ETX and `ControleValor` is "ABC", waiting goes on.
            return !texto.isEmpty() && texto != textos[DeviceTexts::ControleValor];
        },
        t.terminatedFlag());
}

} // namespace

// ---- Torfresma ----------------------------------------------------------------------------------------

void AquisicaoTorfresma::prepara()
{
    m_servidor = std::make_unique<pa::TorfresmaServer>(t.ctx.textos);
    QString erro;
    if (!m_servidor->listen(quint16(pa::numero(t.Q_LinhaProducao.get(), QStringLiteral("port_automatizacao"))), &erro))
        pa::warning(QStringLiteral("Não foi possível abrir a porta de comunicação \"") + erro);
}

Leitura AquisicaoTorfresma::proxima()
{
    QString texto;
    const bool chegou = aguardaTexto(t, DeviceTexts::ssServerAutomatizacao, texto, [&](const QString &x, QString *textos) {
        const QString marcador = pa::marcadorTorfresma(x);
        if (marcador.isEmpty())
            return;
        // The markers are compared exactly, so their order does not matter; any other marker, such
        // as ERRO2, gets ERROR_0025.
        t.vERRO = marcador == QLatin1String("ERRO10")   ? erros::ERROR_0026
                  : marcador == QLatin1String("ERRO11") ? erros::ERROR_0027
                  : marcador == QLatin1String("ERRO1")  ? erros::ERROR_0024
                                                        : erros::ERROR_0025;
        // A marker is answered every time the controller sends it.
        textos[DeviceTexts::ControleValor].clear();
        // With `ControleValor` empty, the predicate accepts the marker even when it repeats the
        // last text; with the slot emptied, the marker must arrive again to be taken again.
        textos[DeviceTexts::ssServerAutomatizacao].clear();
    });
    if (!chegou)
        return {}; // asked to stop while waiting: no box
    // A repeated text gives an empty reading, but the raw text is still returned.
    const QString leitura = texto == t.FStringAnterior ? QString() : texto;
    // This is what the next `aguardaTexto` compares against.
    t.ctx.textos.set(DeviceTexts::ControleValor, texto);
    t.ctx.Monitoragem(QStringLiteral("String Lida Atual = ") + leitura);
    t.ctx.Monitoragem(QStringLiteral("FStringAnterior   = ") + t.FStringAnterior);
    return {leitura, texto};
}

void AquisicaoTorfresma::responde(const QString &texto)
{
    // The text goes out as CP1252 bytes.
    if (m_servidor)
        m_servidor->send(pa::toCp1252(texto));
}

// Gives 0 until `prepara` has created the server.
quint16 AquisicaoTorfresma::portaLocal() const { return m_servidor ? m_servidor->port() : 0; }

void AquisicaoTorfresma::fecha()
{
    if (m_servidor)
        m_servidor->close();
}

// ---- Aplipack -----------------------------------------------------------------------------------------

void AquisicaoAplipack::prepara()
{
    m_cliente = std::make_unique<pa::AplipackClient>(t.ctx.textos);
    const pa::Query *aplipack = t.ctx.Q_ValidaTodasLinhasAplipack();
    // For a company described "TODAS", host and port come from the query of all Aplipack lines
    // instead of this line's.
    const bool todas = pa::texto(&t.ctx.Q_Empresa(), QStringLiteral("descricao")) == QLatin1String("TODAS");
    const pa::Query *origem = todas ? aplipack : t.Q_LinhaProducao.get();
    const QString host = pa::texto(origem, QStringLiteral("host_automatizacao"));
    const quint16 porta = quint16(pa::numero(origem, QStringLiteral("port_automatizacao")));
    const QString semConexao =
        QStringLiteral("Porta de Comunicação parametrizada \"%1:%2\" não existe ou está indisponível.").arg(host).arg(porta);
    try {
        // The callback queues its warning, so it never blocks the thread that runs it.
        m_cliente->connectTo(host, porta, [semConexao] { avisaSemEsperar(semConexao); });
    } catch (const std::exception &e) {
        pa::warning(QStringLiteral("Não foi possível abrir a porta de comunicação \"") + QString::fromUtf8(e.what()));
    }
}

Leitura AquisicaoAplipack::proxima()
{
    QString texto;
    if (!aguardaTexto(t, DeviceTexts::ssClientAutomatizacao, texto, [](const QString &, QString *) {}))
        return {};
    t.ctx.Monitoragem(QStringLiteral("Retorno PLC: ") + texto);
    t.ctx.textos.set(DeviceTexts::ControleValor, texto);
    // A stop may arrive between the wake-up and the parse.
    if (t.Terminated())
        return {};
    const Leitura rejeitada{QString(), texto};
    const pa::MensagemAplipack m = pa::lerMensagemAplipack(texto);
    if (m.naoLido) {
        t.vERRO = erros::ERROR_0023;
        return rejeitada;
    }
    // Fields that cannot be read reject the box with the code of what is missing.
    bool produtoOk = false, pesoOk = false;
    const double produto = pa::textToFloat(m.produto, &produtoOk);
    QString peso = m.peso;
    // Only the first point becomes a comma: "1.25" becomes "1,25" before conversion.
    const int ponto = int(peso.indexOf(u'.'));
    if (ponto >= 0)
        peso[ponto] = u',';
    const double quilos = pa::textToFloat(peso, &pesoOk);
    if (m.idAlfa.isEmpty() || !produtoOk)
        t.vERRO = erros::ERROR_0001;
    else if (!pesoOk)
        t.vERRO = erros::ERROR_0002;
    // This tests `vERRO` as a whole, so any code already set also rejects the box.
    if (!t.vERRO.isEmpty())
        return rejeitada;

    pa::Query &q = *t.Q_Aux;
    q.close();
    q.setSql(sqlproducao::PreEtiquetaPorAlfa);
    q.param(QStringLiteral("vIdAlfanumerico")).setText(m.idAlfa);
    q.open();
    if (q.isEmpty()) {
        t.vERRO = erros::ERROR_0004;
        return rejeitada;
    }
    const QString idPreEtiqueta = q.field(QStringLiteral("id_pre_etiqueta")).asString();
    t.vLinhaProducao = int(q.field(QStringLiteral("id_linha_producao")).asInteger());
    // Checks the pre-label's line; a failure leaves its code in `vERRO`.
    t.verificaLinha(false);
    if (!t.vERRO.isEmpty())
        return rejeitada;
    // Product 123, pre-label "45", pieces "2" and 1.25 kg give "000000123" "0000000045"
    // "R12%1250g".
    return {pa::ZerosEsquerda(pa::formatNumberPlain(produto), 9) + pa::ZerosEsquerda(idPreEtiqueta, 10) +
                QStringLiteral("R1") + m.campoPecas + u'%' + pa::formatNumberPlain(quilos * 1000) + u'g',
            texto};
}

void AquisicaoAplipack::aguardando()
{
    t.ctx.setProgresso(QStringLiteral("ERP Disponível - Aguardando Retorno Server Aplipack..."));
}

void AquisicaoAplipack::sincronizar() { t.ctx.setProgresso(QStringLiteral("Executando Processo...")); }

void AquisicaoAplipack::fecha()
{
    if (m_cliente)
        m_cliente->close();
}
