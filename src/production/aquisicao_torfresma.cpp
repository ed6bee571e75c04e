/*
 * Adapts a 'Torfresma' controller link to the box cycle. prepara starts the TCP server, proxima
 * turns each received text into a reading or drops a repeat of the last box, and responde sends
 * the cycle's answers to the connection the current box came from. Answers are kept per box, so a
 * repeated text on a new connection can be answered again. encerra stops listening and fecha
 * closes the server; these two and responde do nothing before prepara has created it.
 */
#include "production/aquisicao_torfresma.h"

#include "data/config.h"
#include "links/socket_links.h"
#include "platform/campos.h"
#include "platform/cp1252.h"
#include "platform/messages.h"
#include "platform/metricas.h"
#include "production/erros.h"
#include "production/leitura.h"

#include <chrono>

AquisicaoTorfresma::AquisicaoTorfresma(TThreadLeitura &t)
    : AquisicaoCaixa(t),
      m_recepcao(pa::caixaTorfresmaCompleta, std::chrono::milliseconds(deviceSettings().controllerQuietMs))
{
}

AquisicaoTorfresma::~AquisicaoTorfresma() = default;

void AquisicaoTorfresma::prepara()
{
    m_servidor = std::make_unique<pa::TorfresmaServer>(t.textos);
    QString erro;
    // The port is the line's port_automatizacao field; on failure only a warning is shown and the
    // server object stays, so responde and fecha still reach it.
    if (!m_servidor->listen(quint16(pa::numero(t.Q_LinhaProducao.get(), QStringLiteral("port_automatizacao"))), &erro))
        pa::warning(QStringLiteral("Não foi possível abrir a porta de comunicação \"") + erro);
}

Leitura AquisicaoTorfresma::proxima()
{
    const std::optional<TextoRecebido> texto = aguardaTextoControlador(t, m_recepcao);
    if (!texto)
        return {}; // stopped, or a link event for the cycle
    m_origem = texto->origem;
    m_chegada = texto->chegada;
    const QString &recebido = texto->texto;
    m_emCurso.recebido = recebido;
    const QString marcador = pa::marcadorTorfresma(recebido);
    // Markers are checked before the repeat rule, so a marker is rejected and answered each time
    // it arrives; clearing the answers keeps a later repeat from resending an earlier box's
    // answers.
    if (!marcador.isEmpty()) {
        const QString erro = marcador == QLatin1String("ERRO10")   ? erros::ERROR_0026
                             : marcador == QLatin1String("ERRO11") ? erros::ERROR_0027
                             : marcador == QLatin1String("ERRO1")  ? erros::ERROR_0024
                                                                   : erros::ERROR_0025;
        t.ctx.Monitoragem(QStringLiteral("String Lida Atual = ") + recebido);
        m_ultimaCaixa = recebido;
        m_origemUltima = m_origem;
        m_respostas.clear();
        return {recebido, recebido, erro, QString(), m_chegada};
    }
    t.ctx.Monitoragem(QStringLiteral("String Lida Atual = ") + (recebido == m_ultimaCaixa ? QString() : recebido));
    t.ctx.Monitoragem(QStringLiteral("FStringAnterior   = ") + m_ultimaCaixa);
    if (recebido == m_ultimaCaixa) {
        // The same text on the same connection is dropped silently; on another connection every
        // stored answer is resent, in order.
        if (m_origem != m_origemUltima && !m_respostas.isEmpty()) {
            t.ctx.Monitoragem(QStringLiteral("Texto repetido em nova conexão do controlador: resposta enviada de novo"));
            for (const QString &r : std::as_const(m_respostas))
                m_servidor->send(m_origem, pa::toCp1252(r));
            m_origemUltima = m_origem;
        }
        return {};
    }
    m_ultimaCaixa = recebido;
    m_origemUltima = m_origem;
    m_respostas.clear();
    return {recebido, recebido, QString(), QString(), m_chegada};
}

void AquisicaoTorfresma::responde(const QString &texto)
{
    if (!m_servidor)
        return;
    // The reply's latency is the box's first answer's (a label failure's second one comes later).
    if (m_respostas.isEmpty())
        pa::metricas::respostaObservada(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_chegada).count());
    m_respostas << texto;
    // The answer is stored before sending, so a later repeat can still replay it even if this send
    // fails.
    if (!m_servidor->send(m_origem, pa::toCp1252(texto)))
        t.ctx.Monitoragem(QStringLiteral("Resposta não enviada: a conexão do controlador fechou (") + texto +
                          QStringLiteral(")"));
}

quint16 AquisicaoTorfresma::portaLocal() const { return m_servidor ? m_servidor->port() : 0; }

void AquisicaoTorfresma::encerra()
{
    if (m_servidor)
        m_servidor->paraDeEscutar();
}

void AquisicaoTorfresma::fecha()
{
    if (m_servidor)
        m_servidor->close();
}
