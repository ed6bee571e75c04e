#include "leitor_balanca.h"

#include <cstdio>

namespace {

// The reader's text: product, pre-label, temperature mark, line type, unused, pieces and '%'.
constexpr int kTamanhoLeitor = 25;
// The station logs the reading within the weighing window (500 ms) of a text it took.
constexpr int kLeituraMs = 5000;
// A link the station does not say is back within this long after its peer returned is reported by the
// day's checks; the line goes on anyway.
constexpr int kVoltaMs = 15000;

QByteArray aguardaLinha(QProcess &p, const QByteArray &inicio)
{
    QByteArray linha;
    while (!linha.startsWith(inicio) && (p.canReadLine() || p.waitForReadyRead(10000)))
        linha = p.readLine().trimmed();
    return linha.startsWith(inicio) ? linha.mid(inicio.size()) : QByteArray();
}

// Complete lines of `novo` after what `resto` kept of the last read.
QList<QByteArray> linhas(QByteArray &resto, const QByteArray &novo)
{
    resto += novo;
    QList<QByteArray> saida;
    qsizetype fim;
    while ((fim = resto.indexOf('\n')) >= 0) {
        saida << resto.left(fim).trimmed();
        resto.remove(0, fim + 1);
    }
    return saida;
}

} // namespace

bool DispositivosLeitor::inicia(const QString &bin, const QString &pasta)
{
    serial = std::make_unique<QProcess>();
    serial->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Only its reader is used: its serial scale stays quiet. The station opens the reader by its link,
    // which follows the reader when it is plugged back under another device.
    serial->start(bin + QStringLiteral("/prodauto-sim-serial"), {QStringLiteral("--silencio"), QStringLiteral("--links"), pasta});
    if (!aguardaLinha(*serial, "leitor ").isEmpty())
        leitor = pasta + QStringLiteral("/leitor");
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

LeitorBalanca::LeitorBalanca(const planta::Estacao &e, const QElapsedTimer &relogio, Falhas &falhas,
                             DispositivosLeitor &d, QProcess &host, const QString &log, Consultas &consultas,
                             QObject *parent)
    : ControladorPorRegistro(e, relogio, falhas, host, log, consultas, parent), m_d(d)
{
    m_lido.setSingleShot(true);
    m_lido.setInterval(kLeituraMs);
    connect(&m_lido, &QTimer::timeout, this, &LeitorBalanca::leitorSemEfeito);
    connect(m_d.escala.get(), &QProcess::readyReadStandardOutput, this, &LeitorBalanca::escalaRespondeu);
    connect(m_d.serial.get(), &QProcess::readyReadStandardOutput, this, &LeitorBalanca::serialRespondeu);
}

void LeitorBalanca::inicia()
{
    // The station's first wait for the reader starts the line.
}

void LeitorBalanca::estacaoAguarda()
{
    m_conectado = true;
    envia();
}

std::pair<QString, QString> LeitorBalanca::chaves(const Caixa &c) const
{
    return {QString(), c.texto.left(kTamanhoLeitor)};
}

void LeitorBalanca::envia()
{
    // A reader text that comes while the station is busy (with a box, a lost link, the server) is cleared
    // before its next wait, as a real reader's would be: the line feeds a box only to a waiting station.
    if (!estacaoEspera() || !pronto())
        return;
    Caixa c;
    QString texto;
    do
        texto = proximoTexto(c);
    while (texto.left(kTamanhoLeitor) == m_ultimoTexto);
    m_ultimoTexto = texto.left(kTamanhoLeitor);
    c.texto = texto;
    c.gramas = texto.mid(kTamanhoLeitor).chopped(1).toInt();
    enviada(c);
    noAr(false);
    m_pesoPosto = false;
    // The box lies on the scale before its pre-label is read.
    m_d.escala->write("peso " + QByteArray::number(c.gramas / 1000.0, 'f', 3) + '\n');
}

void LeitorBalanca::escalaRespondeu()
{
    for (const QByteArray &linha : linhas(m_linhaEscala, m_d.escala->readAllStandardOutput())) {
        if (linha.startsWith("escutando") && m_aoEscutar) {
            auto f = std::move(m_aoEscutar);
            m_aoEscutar = nullptr;
            f();
            continue;
        }
        if (!linha.startsWith("ok peso") || !m_aguardando || m_pesoPosto)
            continue;
        m_pesoPosto = true;
        Caixa &c = m_caixas.back();
        c.enviadaUs = agoraUs();
        m_d.serial->write("leitor " + c.texto.left(kTamanhoLeitor).toLatin1() + '\n');
        noAr(true);
        m_lido.start();
    }
}

void LeitorBalanca::serialRespondeu()
{
    for (const QByteArray &linha : linhas(m_linhaSerial, m_d.serial->readAllStandardOutput())) {
        if (linha.startsWith("ok reconecta leitor") && m_aoReconectar) {
            auto f = std::move(m_aoReconectar);
            m_aoReconectar = nullptr;
            f();
        } else if (linha.startsWith("erro")) {
            std::printf("reader simulator: %s\n", linha.constData());
        }
    }
}

void LeitorBalanca::leitorSemEfeito()
{
    if (!m_aguardando || !m_pesoPosto)
        return;
    const QString texto = m_caixas.back().texto.left(kTamanhoLeitor);
    // A station waiting for its database server is not waiting for a reader text: one scanned then is
    // scanned again, as an operator does once the station says it is ready.
    if (m_falhas.cruza(m_e.numero, m_caixas.back().enviadaUs, agoraUs(), {TipoFalha::Banco})) {
        m_d.serial->write("leitor " + texto.toLatin1() + '\n');
        m_lido.start();
        return;
    }
    ++m_naoLidas;
    // What the station recorded meanwhile, if anything, tells a lost text from one recorded without it.
    registrosDaLinha([this, texto](const QList<QStringList> &registros) {
        QStringList r;
        for (const QStringList &x : registros)
            r << QStringLiteral("#%1 \"%2\" text \"%3\" pre-label %4").arg(x[0], x[1], x[2], x[3].isEmpty() ? QStringLiteral("none") : x[3]);
        std::printf("station %d did not record the reader text %s (its records since: %s); it is read again\n", m_e.numero,
                    qPrintable(texto), r.isEmpty() ? "none" : qPrintable(r.join(QStringLiteral("; "))));
    });
    m_d.serial->write("leitor " + m_caixas.back().texto.left(kTamanhoLeitor).toLatin1() + '\n');
    m_lido.start();
}

void LeitorBalanca::naVez(std::function<void()> falha)
{
    if (m_emFalha) {
        m_falhasPendentes.push_back(std::move(falha));
        return;
    }
    m_emFalha = true;
    pausa(std::move(falha));
}

void LeitorBalanca::volta(int indice, const QByteArray &restabelecida)
{
    m_falhas.volta(indice, agoraUs());
    aguardaLog(restabelecida, kVoltaMs, [this](bool) {
        m_emFalha = false;
        if (m_falhasPendentes.empty()) {
            retoma();
            return;
        }
        auto proxima = std::move(m_falhasPendentes.front());
        m_falhasPendentes.pop_front();
        m_emFalha = true;
        pausa(std::move(proxima));
    });
}

void LeitorBalanca::reiniciaEscala(int ms)
{
    naVez([this, ms] {
        const int f = m_falhas.inicia(QStringLiteral("restart of %1's network scale").arg(m_e.nome), TipoFalha::Balanca,
                                      m_e.numero, agoraUs());
        m_aoEscutar = [this, f] { volta(f, "Conexão com a balança restabelecida"); };
        m_d.escala->write("reinicia " + QByteArray::number(ms) + '\n');
    });
}

void LeitorBalanca::desconectaLeitor(int ms)
{
    naVez([this, ms] {
        const int f = m_falhas.inicia(QStringLiteral("%1's reader unplugged").arg(m_e.nome), TipoFalha::Leitor,
                                      m_e.numero, agoraUs());
        m_d.serial->write("desconecta leitor\n");
        m_aoReconectar = [this, f] { volta(f, "Conexão com o leitor restabelecida"); };
        QTimer::singleShot(ms, this, [this] { m_d.serial->write("reconecta leitor\n"); });
    });
}
