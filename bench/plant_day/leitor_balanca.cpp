#include "leitor_balanca.h"

#include <cstdio>

namespace {

// The reader's text: product, pre-label, temperature mark, line type, unused, pieces and '%'.
constexpr int kTamanhoLeitor = 25;
// A box's record is committed before the station waits for the next box; only the server being away
// delays finding it.
constexpr int kTentativas = 150;
constexpr int kIntervaloBuscaMs = 200;
// The station logs the reading within the weighing window (500 ms) of a text it took.
constexpr int kLeituraMs = 5000;

QByteArray aguardaLinha(QProcess &p, const QByteArray &inicio)
{
    QByteArray linha;
    while (!linha.startsWith(inicio) && (p.canReadLine() || p.waitForReadyRead(10000)))
        linha = p.readLine().trimmed();
    return linha.startsWith(inicio) ? linha.mid(inicio.size()) : QByteArray();
}

} // namespace

bool DispositivosLeitor::inicia(const QString &bin)
{
    serial = std::make_unique<QProcess>();
    serial->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Only its reader is used: its serial scale stays quiet.
    serial->start(bin + QStringLiteral("/prodauto-sim-serial"), {QStringLiteral("--silencio")});
    leitor = QString::fromLocal8Bit(aguardaLinha(*serial, "leitor "));
    escala = std::make_unique<QProcess>();
    escala->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    escala->start(bin + QStringLiteral("/prodauto-sim-netscale"),
                  {QStringLiteral("--porta"), QStringLiteral("0"), QStringLiteral("--intervalo"), QStringLiteral("50"),
                   QStringLiteral("--peso"), QStringLiteral("20")});
    portaEscala = quint16(aguardaLinha(*escala, "escutando ").toUInt());
    if (leitor.isEmpty() || portaEscala == 0) {
        std::fprintf(stderr, "the reader-and-scale line's simulators did not start\n");
        return false;
    }
    return true;
}

void DispositivosLeitor::encerra()
{
    for (QProcess *p : {serial.get(), escala.get()}) {
        if (!p || p->state() == QProcess::NotRunning)
            continue;
        p->write("sair\n");
        if (!p->waitForFinished(5000))
            p->kill();
    }
}

LeitorBalanca::LeitorBalanca(const planta::Estacao &e, const QElapsedTimer &relogio, DispositivosLeitor &d,
                             QProcess &host, const QString &log, const QString &conninfo, QObject *parent)
    : Controlador(e, relogio, parent), m_d(d), m_host(host), m_log(log), m_conninfo(conninfo)
{
    m_log.open(QIODevice::WriteOnly | QIODevice::Append);
    m_novaBusca.setSingleShot(true);
    m_novaBusca.setInterval(kIntervaloBuscaMs);
    connect(&m_novaBusca, &QTimer::timeout, this, &LeitorBalanca::buscaRegistro);
    m_lido.setSingleShot(true);
    m_lido.setInterval(kLeituraMs);
    connect(&m_lido, &QTimer::timeout, this, &LeitorBalanca::leitorSemEfeito);
    connect(&m_host, &QProcess::readyReadStandardError, this, &LeitorBalanca::leLog);
    connect(m_d.escala.get(), &QProcess::readyReadStandardOutput, this, &LeitorBalanca::escalaRespondeu);
    // What the reader reports is not needed; it is read so that its pipe never fills.
    connect(m_d.serial.get(), &QProcess::readyReadStandardOutput, this, [this] { m_d.serial->readAllStandardOutput(); });
}

LeitorBalanca::~LeitorBalanca()
{
    if (m_conn)
        PQfinish(m_conn);
}

void LeitorBalanca::inicia()
{
    // The station's first wait for the reader starts the line.
}

void LeitorBalanca::leLog()
{
    const QByteArray lido = m_host.readAllStandardError();
    m_log.write(lido);
    m_linhaLog += lido;
    qsizetype fim;
    while ((fim = m_linhaLog.indexOf('\n')) >= 0) {
        const bool aguarda = m_linhaLog.left(fim).contains("Inicio GetValue");
        m_linhaLog.remove(0, fim + 1);
        m_lido.stop(); // the station is working
        if (!aguarda)
            continue;
        if (m_aguardando && m_pesoPosto) {
            buscaRegistro();
        } else {
            m_conectado = true;
            envia();
        }
    }
}

void LeitorBalanca::envia()
{
    if (m_parando || m_aguardando || !m_conectado)
        return;
    Caixa c;
    QString texto;
    do
        texto = proximoTexto(c);
    while (c.tipo == Tipo::Marcador || c.tipo == Tipo::Malformada || c.tipo == Tipo::Enquadrada ||
           texto.left(kTamanhoLeitor) == m_ultimoTexto);
    m_ultimoTexto = texto.left(kTamanhoLeitor);
    c.texto = texto;
    c.gramas = texto.mid(kTamanhoLeitor).chopped(1).toInt();
    m_caixas.push_back(c);
    m_aguardando = true;
    m_pesoPosto = false;
    m_tentativas = 0;
    // The box lies on the scale before its pre-label is read.
    m_d.escala->write("peso " + QByteArray::number(c.gramas / 1000.0, 'f', 3) + '\n');
    m_limite.start();
}

void LeitorBalanca::escalaRespondeu()
{
    m_linhaEscala += m_d.escala->readAllStandardOutput();
    qsizetype fim;
    while ((fim = m_linhaEscala.indexOf('\n')) >= 0) {
        const bool pesoPosto = m_linhaEscala.left(fim).startsWith("ok peso");
        m_linhaEscala.remove(0, fim + 1);
        if (!pesoPosto || !m_aguardando || m_pesoPosto)
            continue;
        m_pesoPosto = true;
        Caixa &c = m_caixas.back();
        c.enviadaUs = m_relogio.nsecsElapsed() / 1000;
        m_d.serial->write("leitor " + c.texto.left(kTamanhoLeitor).toLatin1() + '\n');
        m_lido.start();
    }
}

void LeitorBalanca::leitorSemEfeito()
{
    if (!m_aguardando || !m_pesoPosto)
        return;
    ++m_naoLidas;
    std::printf("station %d did not take the reader text %s; it is read again\n", m_e.numero,
                qPrintable(m_caixas.back().texto.left(kTamanhoLeitor)));
    m_d.serial->write("leitor " + m_caixas.back().texto.left(kTamanhoLeitor).toLatin1() + '\n');
    m_lido.start();
}

void LeitorBalanca::buscaRegistro()
{
    if (!m_aguardando)
        return;
    if (!m_conn)
        m_conn = PQconnectdb(m_conninfo.toUtf8().constData());
    else if (PQstatus(m_conn) != CONNECTION_OK)
        PQreset(m_conn);
    const QByteArray desde = QByteArray::number(m_ultimoRegistro);
    const QByteArray leitura = m_caixas.back().texto.left(kTamanhoLeitor).toLatin1();
    const char *valores[] = {desde.constData(), leitura.constData()};
    PGresult *r = PQexecParams(m_conn,
                               "select id_producao_automatica, mensagem_erro from korva_pcp.producao_automatica"
                               " where id_producao_automatica > $1::bigint and left(string_plc, 25) = $2"
                               " order by 1",
                               2, nullptr, valores, nullptr, nullptr, 0);
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
    const int linhas = ok ? PQntuples(r) : 0;
    if (linhas == 0) {
        PQclear(r);
        // The server is away, or the record is not there: the box is unanswered once the wait is over.
        if (++m_tentativas < kTentativas) {
            m_novaBusca.start();
            return;
        }
        ++m_semResposta;
        m_aguardando = false;
        m_limite.stop();
        envia();
        return;
    }
    const qint64 agora = m_relogio.nsecsElapsed() / 1000;
    auto resposta = [&](int i) {
        const QString m = QString::fromUtf8(PQgetvalue(r, i, 1));
        return m == QLatin1String("Gerado Lote Entrada") ? QStringLiteral("200: Transação OK") : QStringLiteral("400: ") + m;
    };
    ++m_respondidas;
    respondida(resposta(0), agora);
    for (int i = 1; i < linhas; ++i) {
        const QString mais = resposta(i);
        Caixa &c = m_caixas.back();
        if (i == 1 && c.resposta.startsWith(QLatin1String("200")) && mais.startsWith(QLatin1String("400: ERROR_9992")))
            c.segunda = mais;
        else
            m_sobras << mais;
    }
    m_ultimoRegistro = QByteArray(PQgetvalue(r, linhas - 1, 0)).toLongLong();
    PQclear(r);
    envia();
}
