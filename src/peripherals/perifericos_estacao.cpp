#include "peripherals/perifericos_estacao.h"

#include "platform/conexao_tcp.h"
#include "platform/database.h"
#include "platform/datetime.h"
#include "platform/format.h"
#include "platform/messages.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSerialPort>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <stdexcept>

using pa::aparaControle;

namespace {

const QString kSemBalancas = QStringLiteral("ATENÇÃO! Não existem balanças parametrizadas. Por favor verifique.");
const QString kSemPortaSerial = QStringLiteral("ATENÇÃO! Terminal sem porta serial configurada. Por favor verifique.");
// How often a failed serial port is opened again.
constexpr int kReaberturaMs = 1000;

void avisoModal(const QString &texto)
{
    pa::showMessage(pa::OperatorMessage{pa::MessageKind::Warning, QStringLiteral("Aviso"), texto});
}

} // namespace

QString pesoEmGramas(const QString &pesoKg)
{
    bool ok = false;
    const double kg = pa::textToFloat(pesoKg, &ok);
    if (!ok)
        throw std::runtime_error(QStringLiteral("'%1' não é um valor numérico válido").arg(pesoKg).toStdString());
    return pa::formatNumberPlain(kg * 1000);
}

void JanelaPesagem::registra(const QString &pesoKg, bool estavel)
{
    m_ultimo = pesoKg;
    if (estavel)
        m_ultimoEstavel = pesoKg;
}

ResultadoPesagem JanelaPesagem::resultado() const
{
    if (!m_indicaEstabilidade)
        return {m_ultimo, false};
    return {m_ultimoEstavel, !m_ultimo.isEmpty() && m_ultimoEstavel.isEmpty()};
}

bool indicaEstabilidade(const TBalanca &b)
{
    return b.ProtocoloCapturaPeso() == 2 || b.UtilizaEstabilizacaoBalanca() == 1;
}

PerifericosEstacao::PerifericosEstacao(DeviceTexts &textos, QObject *parent) : QObject(parent), m_textos(textos) {}

PerifericosEstacao::~PerifericosEstacao()
{
    pesagemAtiva = false;
    m_fechado = true;
    m_balancaRede.reset();
    // Children (ports, framers, timers) are closed and freed with this object, on this thread.
    for (QObject *c : {static_cast<QObject *>(ComPortLeitor), static_cast<QObject *>(ComPortBalanca)})
        if (c && c->thread() == QThread::currentThread())
            FechaConexaoPeriferico(c);
}

// ---- set-up ----------------------------------------------------------------------------------------

bool PerifericosEstacao::VerificarPerifericos(pa::Query &Q_Balanca, pa::Query &Q_ListaBalanca, double codigoEmpresa,
                                              const QString &nomeEstacao)
{
    m_listaBalanca = &Q_ListaBalanca;
    m_codigoEmpresa = int(codigoEmpresa);
    m_nomeEstacao = nomeEstacao;

    ComPortLeitor = new QSerialPort(this);
    DataPacketLeitor = new TComDataPacket(this);
    DataPacketLeitor->OnPacket = [this](const QString &s) { DataPacketLeitorPacket(s); };

    Q_Balanca.close();
    Q_Balanca.param(QStringLiteral("NOME_ESTACAO")).setText(nomeEstacao);
    Q_Balanca.param(QStringLiteral("CODIGO_EMPRESA")).setDouble(codigoEmpresa);
    Q_Balanca.open();
    if (Q_Balanca.isEmpty()) {
        avisoModal(kSemBalancas);
        return false;
    }
    indiceBalanca = int(Q_Balanca.field(QStringLiteral("INDICE")).asInteger());
    idItemBalanca = Q_Balanca.field(QStringLiteral("ID_PARAMETRO_BALANCA_ITEM")).asFloat();

    ComPortBalanca = new QSerialPort(this);
    DataPacketBalanca = new TComDataPacket(this);
    DataPacketBalanca->OnPacket = [this](const QString &s) { DataPacketBalancaPacket(s); };
    objBalanca = TBalanca();

    parametrizado = true;
    parametroPeriferico = CarregaParametrizacaoPeriferico(m_codigoEmpresa, nomeEstacao, int(idItemBalanca));
    // Checked on the loaded parameters: before loading, the record is at its defaults and the check
    // could never refuse.
    if (parametroPeriferico.TerminalSemPortaSerial != 0) {
        avisoModal(kSemPortaSerial);
        return false;
    }
    CriaListaBalanca();
    SetarConfiguracaoLeitor();
    if (parametroPeriferico.TipoRotinaBalanca == QLatin1String("G"))
        SetarConfiguracaoBalancaGenerica();
    pesagemAtiva = false;
    SetarConfiguracaoBalanca();
    m_leitor.porta = ComPortLeitor;
    m_leitor.framer = DataPacketLeitor;
    vigia(m_leitor, Link::Leitor);
    if (parametroPeriferico.balancaComunicacao == QLatin1String("S")) {
        m_balanca.porta = ComPortBalanca;
        m_balanca.framer = DataPacketBalanca;
        vigia(m_balanca, Link::Balanca);
    }
    return true;
}

// ---- keeping the devices up ------------------------------------------------------------------------

void PerifericosEstacao::vigia(PortaVigiada &v, Link link)
{
    if (!v.porta || v.porta->portName().isEmpty())
        return; // no device configured: nothing to keep up
    v.reabre = new QTimer(this);
    v.reabre->setInterval(kReaberturaMs);
    connect(v.reabre, &QTimer::timeout, this, [this, &v, link] { tentaReabrir(v, link); });
    connect(v.porta, &QSerialPort::errorOccurred, this, [this, &v, link](QSerialPort::SerialPortError erro) {
        // A time-out is no failure of the device; an error while it is closed is an attempt to
        // reopen it that failed, which the timer repeats.
        if (erro == QSerialPort::NoError || erro == QSerialPort::TimeoutError || !v.porta->isOpen())
            return;
        perde(v, link, v.porta->errorString());
    });
    // A device that did not open at set-up (the operator was told) is tried again like a lost one.
    if (!v.porta->isOpen())
        perde(v, link, QStringLiteral("a porta %1 não abriu").arg(v.porta->portName()));
    else
        m_textos.avisa({link, true, v.porta->portName()});
}

void PerifericosEstacao::perde(PortaVigiada &v, Link link, const QString &motivo)
{
    if (v.perdida || m_fechado)
        return;
    v.perdida = true;
    // Closed on the spot: the dead device's descriptor goes now, and whatever half message the
    // framer held with it.
    if (v.porta->isOpen())
        v.porta->close();
    if (v.framer)
        v.framer->clear();
    m_textos.avisa({link, false, QStringLiteral("%1: %2").arg(v.porta->portName(), motivo)});
    v.reabre->start();
}

void PerifericosEstacao::tentaReabrir(PortaVigiada &v, Link link)
{
    if (m_fechado) {
        v.reabre->stop();
        return;
    }
    if (!v.porta->open(QIODevice::ReadWrite))
        return; // not back yet: the timer tries again
    v.porta->clear(QSerialPort::AllDirections);
    if (v.framer)
        v.framer->clear();
    v.reabre->stop();
    v.perdida = false;
    m_textos.avisa({link, true, v.porta->portName()});
}

void PerifericosEstacao::abreBalancaRede()
{
    const TParametrizacaoPeriferico &p = parametroPeriferico;
    if (p.balancaIP.trimmed().isEmpty() || p.balancaIpPorta == 0) {
        pa::warning(mensagemFalhaAbertura(p.balancaIP, quint16(p.balancaIpPorta),
                                          QStringLiteral("Endereço da balança não informado.")));
        return;
    }
    m_balancaRede = std::make_unique<pa::ClienteTcp>("balanca");
    DeviceTexts &textos = m_textos;
    m_balancaRede->abre(
        p.balancaIP, quint16(p.balancaIpPorta),
        // The weighing takes each piece of the stream once and assembles frames from them: a piece
        // arriving before the last one was taken is added to it, never written over it.
        [&textos](const QByteArray &bytes) { textos.append(DeviceTexts::ssClientBalanca, QString::fromLatin1(bytes), 4096); },
        [&textos](bool conectado, const QString &motivo) {
            // Only what the scale sends after it is back counts: nothing of the stream from before.
            if (conectado)
                textos.clear(DeviceTexts::ssClientBalanca);
            textos.avisa({Link::Balanca, conectado, motivo});
        });
    // As the station always did, the operator is told when the scale is not there at start (the
    // window is served meanwhile); the link keeps trying either way.
    QElapsedTimer relogio;
    relogio.start();
    while (!m_balancaRede->conectado() && relogio.elapsed() < 600) {
        QEventLoop espera;
        QTimer::singleShot(50, &espera, &QEventLoop::quit);
        espera.exec();
    }
    if (!m_balancaRede->conectado())
        pa::warning(mensagemPortaInexistente(p.balancaIP + u':' + QString::number(quint16(p.balancaIpPorta))));
}

bool PerifericosEstacao::balancaRedeConectada() const { return m_balancaRede && m_balancaRede->conectado(); }

void PerifericosEstacao::CriaListaBalanca()
{
    if (listaCriada)
        return;
    listaCriada = true;
    if (!m_listaBalanca)
        return;
    pa::Query &q = *m_listaBalanca;
    q.close();
    q.param(QStringLiteral("CODIGO_EMPRESA")).setInt(m_codigoEmpresa);
    q.param(QStringLiteral("NOME_ESTACAO")).setText(m_nomeEstacao);
    q.open();
    for (bool ok = q.first(); ok && !q.eof(); ok = q.next()) {
        // Each listed item is loaded into a record of its own: the station's record keeps the default
        // item's parameters, which the scale set-up and the weighing use.
        const TParametrizacaoPeriferico item = CarregaParametrizacaoPeriferico(
            m_codigoEmpresa, m_nomeEstacao, int(q.field(QStringLiteral("ID_PARAMETRO_BALANCA_ITEM")).asInteger()));
        if (item.balancaComunicacao == QLatin1String("S"))
            FListaDeBalanca.append(new QSerialPort(this));
        else if (item.balancaComunicacao == QLatin1String("I"))
            FListaDeBalanca.append(new QTcpSocket(this));
    }
}

QObject *PerifericosEstacao::ComponenteBalanca(int indice) const
{
    if (indice < 0 || indice >= FListaDeBalanca.size())
        throw std::out_of_range(QStringLiteral("List index out of bounds (%1)").arg(indice).toStdString());
    return FListaDeBalanca.at(indice);
}

void PerifericosEstacao::SetarConfiguracaoLeitor()
{
    AbrePortaLeitor(ComPortLeitor, DataPacketLeitor, parametroPeriferico);
}

void PerifericosEstacao::SetarConfiguracaoBalancaGenerica()
{
    const TParametrizacaoPeriferico &p = parametroPeriferico;
    objBalanca.setPosicaoCaracterEstabilizacao(qint16(p.PosicoesInicioEstab));
    objBalanca.setCaracterPesoEstavel(p.CaracterEstab);
    objBalanca.setPosicaoInicioPeso(qint16(p.PosicoesInicioPeso));
    objBalanca.setTamanhoPeso(qint16(p.TamanhoString));
    objBalanca.setCasasDecimaisPeso(qint16(p.NumeroDecimais));
    objBalanca.setUtilizaEstabilizacaoBalanca(qint16(p.UtilizaEstabilizacaoBalanca));
    objBalanca.setQuantidadeVerificacoesPeso(qint16(p.QuantidadeVerificacaoPeso));
    objBalanca.setUtilizaProtocoloPrt1(p.protocoloBalancaPrix == 1);
    objBalanca.setTamanhoBuffer(qint16(p.TamanhoBuffer));
    objBalanca.setCaracterInicioString(p.CaracterInicio);
    objBalanca.setSeparadorDecimal(pa::formatSettings().decimalSeparator);
}

void PerifericosEstacao::SetarConfiguracaoBalanca()
{
    TParametrizacaoPeriferico &p = parametroPeriferico;
    if (p.balancaComunicacao == QLatin1String("S")) {
        m_balancaRede.reset();
        auto *porta = qobject_cast<QSerialPort *>(ComponenteBalanca(indiceBalanca));
        if (!porta)
            throw std::runtime_error("Invalid class typecast");
        if (ComPortBalanca && ComPortBalanca != porta && !FListaDeBalanca.contains(ComPortBalanca))
            ComPortBalanca->deleteLater();
        ComPortBalanca = porta;
        DataPacketBalanca->setComPort(porta);
        DataPacketBalanca->setStartString(p.CaracterInicio ? QByteArray(1, char(p.CaracterInicio)) : QByteArray());
        DataPacketBalanca->setStopString(p.CaracterFim ? QByteArray(1, char(p.CaracterFim)) : QByteArray());
        if (porta->isOpen())
            porta->close();
        AbrePortaBalanca(porta, p);
        p.id_parametro_balanca_item = QVariant(idItemBalanca);
        DetectaPortaBalanca(p, porta);
    } else if (p.balancaComunicacao == QLatin1String("I") && !balancaRedeConectada()) {
        FechaConexaoPeriferico(ComPortBalanca);
        abreBalancaRede();
    }
}

// ---- handlers --------------------------------------------------------------------------------------

void PerifericosEstacao::DataPacketLeitorPacket(const QString &str)
{
    m_textos.set(DeviceTexts::ComPortLeitor, pa::aparaControle(str));
}

void PerifericosEstacao::DataPacketBalancaPacket(const QString &str)
{
    m_textos.set(DeviceTexts::ComPortBalanca, pa::aparaControle(str));
}

// ---- reading thread --------------------------------------------------------------------------------

QString PerifericosEstacao::LeituraGenerica(const QString &texto, const std::atomic<bool> &parar)
{
    if (!pesagemAtiva)
        return QString();
    try {
        Peso_Gravar = 0;
        // The pause paces the decoding; a stop ends it at once and nothing more is read.
        if (parametroPeriferico.TempoEspera > 0)
            m_textos.pausa(parar, std::chrono::milliseconds(parametroPeriferico.TempoEspera));
        if (parar.load())
            return QString();
        objBalanca.processarString(QVariant(texto));
        const double w = double(objBalanca.Peso());
        Peso_Gravar = w;
        return pa::formatNumberPlain(w);
    } catch (const std::exception &e) {
        pa::showMessage(pa::OperatorMessage{pa::MessageKind::Error, QStringLiteral("Erro"),
                                            QStringLiteral("Erro na Rotina de Pesagem Genérica. Erro:") +
                                                QString::fromUtf8(e.what())});
        return QString();
    }
}

QString PerifericosEstacao::LeituraGenerica(const QString &texto)
{
    static const std::atomic<bool> nunca{false};
    return LeituraGenerica(texto, nunca);
}

QString PerifericosEstacao::AguardaLeitor(const std::atomic<bool> &parar)
{
    QString t;
    m_textos.waitUntil(
        [&](DeviceTexts::Estado &e) {
            t = pa::aparaControle(e.textos[DeviceTexts::ComPortLeitor]);
            return !t.isEmpty() || !e.eventos.empty();
        },
        parar);
    return parar.load() ? QString() : t;
}

ResultadoPesagem PerifericosEstacao::Pesagem(int vLimite, const std::atomic<bool> &parar,
                                             const std::function<void()> &aoAbrir)
{
    using clock = std::chrono::steady_clock;
    pesagemAtiva = true;
    const bool rede = parametroPeriferico.balancaComunicacao == QLatin1String("I");
    const DeviceTexts::Slot slot = rede ? DeviceTexts::ssClientBalanca : DeviceTexts::ComPortBalanca;
    // A scale streams all the time: what it sent before this box's weighing may be the previous box,
    // or this one still settling.
    m_textos.clear(slot);
    objBalanca.limpaStringSerial();
    if (aoAbrir)
        aoAbrir();
    // Elapsed time on the monotonic clock: a window that spans midnight (or a clock change) still
    // lasts vLimite ms.
    const auto fim = clock::now() + std::chrono::milliseconds(qMax(0, vLimite));
    JanelaPesagem janela(indicaEstabilidade(objBalanca));
    quint64 reconexoes = m_textos.reconexoesBalanca();
    do {
        QString pacote;
        bool reconectou = false;
        // Each packet (or piece of the stream) is taken away when read, so it is decoded, or fed to
        // the frame assembler, exactly once.
        m_textos.waitUntil(
            [&](DeviceTexts::Estado &e) {
                if (e.reconexoesBalanca != reconexoes) {
                    reconexoes = e.reconexoesBalanca;
                    reconectou = true;
                }
                if (e.textos[slot].isEmpty())
                    return false;
                pacote = e.textos[slot];
                e.textos[slot].clear();
                return true;
            },
            parar, fim);
        // The scale came back during the weighing: what was assembled of its stream before is not
        // part of any frame it sends now.
        if (reconectou)
            objBalanca.limpaStringSerial();
        QString mensagem;
        if (rede && !pacote.isEmpty()) {
            objBalanca.setUltimaLeituraBalanca(pa::toDayNumber(QDateTime::currentDateTime()));
            // Without a new frame the weight of the previous pass stands; it is not decoded again.
            mensagem = objBalanca.geraUltimaStringLeitura(pacote).value_or(QString());
        } else {
            mensagem = pa::aparaControle(pacote);
        }
        if (mensagem.isEmpty())
            continue;
        const QString w = LeituraGenerica(mensagem, parar);
        if (!w.isEmpty())
            janela.registra(w, objBalanca.StringProcessada() && objBalanca.PesoEstavel());
    } while (clock::now() < fim && !parar.load());
    pesagemAtiva = false;
    const ResultadoPesagem r = janela.resultado();
    bool ok = false;
    const double kg = pa::textToFloat(r.pesoKg, &ok);
    Peso_Gravar = ok ? kg : 0;
    return r;
}

void PerifericosEstacao::LimpaBuffers(const std::atomic<bool> &parar)
{
    auto limpa = [this] {
        for (QSerialPort *porta : {ComPortLeitor, ComPortBalanca})
            if (porta && porta->isOpen())
                porta->clear(QSerialPort::AllDirections);
    };
    if (QThread::currentThread() == thread()) {
        limpa();
        return;
    }
    // The reading thread waits for the flush: run later, it would also drop the next box's reader
    // text, sent once the station was waiting for it again.
    auto feito = std::make_shared<std::atomic<bool>>(false);
    DeviceTexts &textos = m_textos;
    QMetaObject::invokeMethod(
        this, [limpa, feito, &textos] {
            limpa();
            feito->store(true);
            textos.wakeAll();
        },
        Qt::QueuedConnection);
    m_textos.waitUntil([&](DeviceTexts::Estado &) { return feito->load(); }, parar);
}

void PerifericosEstacao::Fecha()
{
    pesagemAtiva = false;
    m_fechado = true;
    if (m_balancaRede)
        m_balancaRede->fecha();
    FechaConexaoPeriferico(ComPortLeitor);
    FechaConexaoPeriferico(ComPortBalanca);
}
