#include "por_registro.h"

#include <cstdio>

namespace {

// A box's record is committed before the station waits for the next box; a record not there yet means
// the wait seen was an earlier one, or the server is away for a while.
constexpr int kTentativas = 150;
constexpr int kIntervaloBuscaMs = 200;

// The box's record names its text; one of the line with no text at all is taken for the box too (a box
// cut off by a lost server may be recorded so), and counted apart.
const QByteArray kRegistros =
    "select id_producao_automatica, mensagem_erro, coalesce(string_plc, '') from korva_pcp.producao_automatica"
    " where id_producao_automatica > $1::bigint"
    "   and (($2 <> '' and string_plc = $2) or ($3 <> '' and left(string_plc, length($3)) = $3)"
    "        or (coalesce(string_plc, '') = '' and id_linha_producao = $4::bigint))"
    " order by 1";

} // namespace

ControladorPorRegistro::ControladorPorRegistro(const planta::Estacao &e, const QElapsedTimer &relogio, Falhas &falhas,
                                               QProcess &host, const QString &log, Consultas &consultas, QObject *parent)
    : Controlador(e, relogio, falhas, parent), m_host(host), m_log(log), m_consultas(consultas)
{
    m_log.open(QIODevice::WriteOnly | QIODevice::Append);
    m_novaBusca.setSingleShot(true);
    m_novaBusca.setInterval(kIntervaloBuscaMs);
    connect(&m_novaBusca, &QTimer::timeout, this, &ControladorPorRegistro::buscaRegistro);
    connect(&m_host, &QProcess::readyReadStandardError, this, &ControladorPorRegistro::leLog);
}

void ControladorPorRegistro::aguardaLog(const QByteArray &texto, int limiteMs, std::function<void(bool)> feito)
{
    auto *limite = new QTimer(this);
    limite->setSingleShot(true);
    const int id = ++m_ultimaEspera;
    connect(limite, &QTimer::timeout, this, [this, id] { terminaEspera(id, false); });
    limite->start(limiteMs);
    m_esperas.push_back({id, texto, std::move(feito), limite});
}

void ControladorPorRegistro::terminaEspera(int id, bool visto)
{
    for (auto it = m_esperas.begin(); it != m_esperas.end(); ++it) {
        if (it->id != id)
            continue;
        it->limite->deleteLater();
        QTimer::singleShot(0, this, [f = std::move(it->feito), visto] { f(visto); });
        m_esperas.erase(it);
        return;
    }
}

void ControladorPorRegistro::leLog()
{
    const QByteArray lido = m_host.readAllStandardError();
    m_log.write(lido);
    m_linhaLog += lido;
    qsizetype fim;
    while ((fim = m_linhaLog.indexOf('\n')) >= 0) {
        const QByteArray linha = m_linhaLog.left(fim);
        m_linhaLog.remove(0, fim + 1);
        estacaoFalou();
        std::vector<int> vistas;
        for (const Espera &e : m_esperas)
            if (linha.contains(e.texto))
                vistas.push_back(e.id);
        for (int id : vistas)
            terminaEspera(id, true);
        m_espera = linha.contains("Inicio GetValue");
        if (!m_espera)
            continue;
        m_aguardouUs = agoraUs();
        if (m_aguardando && m_noAr) {
            m_novaBusca.stop();
            buscaRegistro();
        } else {
            estacaoAguarda();
        }
    }
}

void ControladorPorRegistro::registrosDaLinha(std::function<void(const QList<QStringList> &)> feito)
{
    m_consultas.executa("select id_producao_automatica, mensagem_erro, string_plc, id_pre_etiqueta"
                        "  from korva_pcp.producao_automatica"
                        " where id_producao_automatica > $1::bigint and id_linha_producao = $2::bigint"
                        "   and coalesce(string_plc, '') not like 'Conexão com %' order by 1",
                        {QString::number(m_ultimoRegistro), QString::number(m_e.linha)}, this,
                        [feito = std::move(feito)](bool, const QList<QStringList> &linhas) { feito(linhas); });
}

void ControladorPorRegistro::buscaRegistro()
{
    if (!m_aguardando || m_buscando)
        return;
    m_buscando = true;
    const auto [exato, inicio] = chaves(m_caixas.back());
    m_consultas.executa(kRegistros, {QString::number(m_ultimoRegistro), exato, inicio, QString::number(m_e.linha)}, this,
                        [this](bool ok, const QList<QStringList> &linhas) { registros(ok, linhas); });
}

void ControladorPorRegistro::registros(bool, const QList<QStringList> &linhas)
{
    m_buscando = false;
    if (!m_aguardando)
        return;
    if (linhas.isEmpty()) {
        // The server is away, or the record is not there yet: the box is unanswered once the wait is over.
        if (++m_tentativas < kTentativas) {
            m_novaBusca.start();
            return;
        }
        ++m_semResposta;
        m_tentativas = 0;
        m_noAr = false;
        desistiu();
        envia();
        return;
    }
    m_tentativas = 0;
    m_noAr = false;
    // Answered when the station said it waited again after the box, else now (the record turned up later).
    const qint64 quando = m_aguardouUs >= m_caixas.back().enviadaUs ? m_aguardouUs : agoraUs();
    auto resposta = [&](int i) {
        const QString &m = linhas[i][1];
        return m == QLatin1String("Gerado Lote Entrada") ? QStringLiteral("200: Transação OK") : QStringLiteral("400: ") + m;
    };
    if (linhas[0][2].isEmpty()) {
        ++m_semTexto;
        std::printf("station %d recorded #%s \"%s\" without the text of its box %s\n", m_e.numero, qPrintable(linhas[0][0]),
                    qPrintable(linhas[0][1]), qPrintable(m_caixas.back().texto));
    }
    ++m_respondidas;
    respondida(resposta(0), quando);
    for (int i = 1; i < linhas.size(); ++i) {
        const QString mais = resposta(i);
        Caixa &c = m_caixas.back();
        if (i == 1 && c.resposta.startsWith(QLatin1String("200")) && mais.startsWith(QLatin1String("400: ERROR_9992")))
            c.segunda = mais;
        else
            m_sobras << mais;
    }
    m_ultimoRegistro = linhas.last()[0].toLongLong();
    envia();
}
