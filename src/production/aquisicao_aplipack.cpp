/*
 * Connects the station, as a TCP client, to an 'Aplipack' controller and turns its texts into
 * readings. `prepara` takes host and port from the all-lines query when the company is "TODAS",
 * otherwise from the line's own query. It opens a `ClienteTcp` whose data callback queues each
 * decoded chunk into the thread's `DeviceTexts` and whose state callback posts link events there.
 * `proxima`, on the reading thread, pulls complete texts through `aguardaTextoControlador` and
 * skips a repeat of the last one taken. It then parses the text, looks up the pre-label by its
 * alphanumeric key, checks its line and builds the reading layout.
 */
#include "production/aquisicao_aplipack.h"

#include "data/config.h"
#include "platform/campos.h"
#include "platform/conexao_tcp.h"
#include "platform/cp1252.h"
#include "platform/format.h"
#include "platform/messages.h"
#include "production/erros.h"
#include "production/leitura.h"
#include "production/sql_producao.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>

namespace {

// Tells the operator without holding up the caller: the warning box opens on the user-interface thread.
void avisaSemEsperar(const QString &texto)
{
    // With no application object there is no loop to post to, so the warning is shown on the
    // calling thread.
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        pa::warning(texto);
        return;
    }
    QMetaObject::invokeMethod(app, [texto] { pa::warning(texto); }, Qt::QueuedConnection);
}

} // namespace

AquisicaoAplipack::AquisicaoAplipack(TThreadLeitura &t)
    : AquisicaoCaixa(t), m_recepcao({}, std::chrono::milliseconds(deviceSettings().controllerQuietMs))
{
}

AquisicaoAplipack::~AquisicaoAplipack() = default;

void AquisicaoAplipack::prepara()
{
    const pa::Query *aplipack = t.ctx.Q_ValidaTodasLinhasAplipack();
    const bool todas = pa::texto(&t.ctx.Q_Empresa(), QStringLiteral("descricao")) == QLatin1String("TODAS");
    const pa::Query *origem = todas ? aplipack : t.Q_LinhaProducao.get();
    const QString host = pa::texto(origem, QStringLiteral("host_automatizacao"));
    const quint16 porta = quint16(pa::numero(origem, QStringLiteral("port_automatizacao")));
    const QString semConexao =
        QStringLiteral("Porta de Comunicação parametrizada \"%1:%2\" não existe ou está indisponível.").arg(host).arg(porta);
    m_cliente = std::make_unique<pa::ClienteTcp>("aplipack");
    DeviceTexts &textos = t.textos;
    // Both run on the client's thread; `jaConectou` lives there too.
    auto jaConectou = std::make_shared<bool>(false);
    m_cliente->abre(
        host, porta,
        [&textos](const QByteArray &bytes) {
            // Each chunk is decoded from CP1252 and stamped with its arrival time before it waits
            // in the queue.
            textos.enfileiraControlador({pa::fromCp1252(bytes), 0, std::chrono::steady_clock::now()});
        },
        [&textos, jaConectou, semConexao](bool conectado, const QString &motivo) {
            if (!conectado && !*jaConectou)
                avisaSemEsperar(semConexao);
            *jaConectou = *jaConectou || conectado;
            textos.avisa({Link::Esteira, conectado, motivo, QString()});
        });
}

Leitura AquisicaoAplipack::proxima()
{
    std::optional<TextoRecebido> recebido;
    // A text equal to the last one taken is skipped, so a repeated message gives no second box.
    // m_ultimo is set before any check, so a rejected text is not taken again either.
    while (!recebido || recebido->texto == m_ultimo) {
        recebido = aguardaTextoControlador(t, m_recepcao);
        if (!recebido)
            return {}; // stopped, or a link event for the cycle
    }
    const QString texto = recebido->texto;
    m_emCurso.recebido = texto;
    t.ctx.Monitoragem(QStringLiteral("Retorno PLC: ") + texto);
    m_ultimo = texto;
    if (t.Terminated())
        return {};
    auto rejeitada = [&texto](const QString &erro) { return Leitura{QString(), texto, erro, QString()}; };
    const pa::MensagemAplipack m = pa::lerMensagemAplipack(texto);
    if (m.naoLido)
        return rejeitada(erros::ERROR_0023);
    // Fields that cannot be read reject the box with the code of what is missing.
    bool produtoOk = false, pesoOk = false;
    const double produto = pa::textToFloat(m.produto, &produtoOk);
    QString peso = m.peso;
    // Only the first dot becomes a comma before textToFloat reads the weight.
    const int ponto = int(peso.indexOf(u'.'));
    if (ponto >= 0)
        peso[ponto] = u',';
    const double quilos = pa::textToFloat(peso, &pesoOk);
    // A missing key or an unreadable product rejects with ERROR_0001, and an unreadable weight
    // with ERROR_0002; a key with no pre-label row gives ERROR_0004 below.
    if (m.idAlfa.isEmpty() || !produtoOk)
        return rejeitada(erros::ERROR_0001);
    if (!pesoOk)
        return rejeitada(erros::ERROR_0002);

    pa::Query &q = *t.Q_Aux;
    q.close();
    q.setSql(sqlproducao::PreEtiquetaPorAlfa);
    q.param(QStringLiteral("vIdAlfanumerico")).setText(m.idAlfa);
    q.open();
    if (q.isEmpty())
        return rejeitada(erros::ERROR_0004);
    const QString idPreEtiqueta = q.field(QStringLiteral("id_pre_etiqueta")).asString();
    // A pre-label of another line is rejected with the code verificaLinha returns, and the reading
    // carries that pre-label padded to 10 digits so its record names it.
    const QString erroLinha = t.verificaLinha(int(q.field(QStringLiteral("id_linha_producao")).asInteger()), false);
    if (!erroLinha.isEmpty())
        return {QString(), texto, erroLinha, pa::ZerosEsquerda(idPreEtiqueta, 10)};
    // Product and pre-label are left-padded with zeros to 9 and 10 digits, then "R1", the pieces
    // field as received, "%" and the weight in grams with "g": 2.5 kg gives 2500 before the "g".
    // Only a good reading carries the arrival time.
    return {pa::ZerosEsquerda(pa::formatNumberPlain(produto), 9) + pa::ZerosEsquerda(idPreEtiqueta, 10) +
                QStringLiteral("R1") + m.campoPecas + u'%' + pa::formatNumberPlain(quilos * 1000) + u'g',
            texto, QString(), QString(), recebido->chegada};
}

void AquisicaoAplipack::aguardando()
{
    t.ctx.setProgresso(QStringLiteral("ERP Disponível - Aguardando Retorno Server Aplipack..."));
}

void AquisicaoAplipack::sincronizar() { t.ctx.setProgresso(QStringLiteral("Executando Processo...")); }

// There is a client to close only once prepara has created it.
void AquisicaoAplipack::fecha()
{
    if (m_cliente)
        m_cliente->fecha();
}
