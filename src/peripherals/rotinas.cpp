/*
 * Helpers behind the station's devices: a framer that cuts a serial port's byte stream into
 * packets, the mapping of port names to device paths, a private temporary folder holding PORT.INI,
 * saving and restoring a port's settings there, opening the reader and the scale (serial or TCP),
 * closing any component on its own thread, and probing ports to find a scale. The openers close
 * the component first. They apply the database parameters when Parametrizado is set, and otherwise
 * the settings last written to PORT.INI, which closing a serial port writes back. Open failures
 * become a warning to the operator and a false return. The folder used for COMn names is shared
 * state, read and written under a mutex.
 */
#include "peripherals/rotinas.h"

#include "data/config.h"
#include "platform/database.h"
#include "platform/messages.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSettings>
#include <QSignalBlocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <mutex>
#include <stdexcept>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

const QString kDispositivoDesconhecido =
    QStringLiteral("Dispositivo desconhecido.\rEntre em contato com o suporte técnico!");
const QString kBalancaNaoLocalizada = QStringLiteral(
    "Atenção! Balança não localizada! Verifique se a Balança está ligada e conectada na Estação de Trabalho!!");

namespace {

// File name, inside the private temporary folder, where a serial port's settings are written on
// close and read back when the item is not parametrized.
const QString kPortIni = QStringLiteral("PORT.INI");

std::mutex pastaComMutex;
QString &pastaCom()
{
    // Default folder, so COM1 maps to /dev/ttyS0 until definePastaPortasCOM changes it.
    static QString p = QStringLiteral("/dev");
    return p;
}

// The serial port component's errors surface as this, so the openers can swallow exactly them.
struct ErroPorta : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Applies each setting only when it is valid, and otherwise leaves the port's current value.
void aplicaConfiguracao(QSerialPort *p, const QList<int> &taxasAceitas, int taxa, int dados, double parada,
                        TParidadePeriferico paridade, TControleFluxo fluxo)
{
    // With an empty list, as CarregaConfiguracaoPorta passes, the rate is never touched here.
    if (taxasAceitas.contains(taxa))
        p->setBaudRate(taxa);
    if (dados >= 5 && dados <= 8)
        p->setDataBits(QSerialPort::DataBits(dados));
    // Exact double comparison holds, since 1 and 1.5 are exact in binary; any other value, 0
    // included, gives two stop bits.
    if (parada == 1)
        p->setStopBits(QSerialPort::OneStop);
    else if (parada == 1.5)
        p->setStopBits(QSerialPort::OneAndHalfStop);
    else
        p->setStopBits(QSerialPort::TwoStop);
    switch (paridade) {
    case ppNenhum: p->setParity(QSerialPort::NoParity); break;
    case ppPar: p->setParity(QSerialPort::EvenParity); break;
    case ppImpar: p->setParity(QSerialPort::OddParity); break;
    case ppMarca: p->setParity(QSerialPort::MarkParity); break;
    case ppEspaco: p->setParity(QSerialPort::SpaceParity); break;
    }
    switch (fluxo) {
    case cfNenhum: p->setFlowControl(QSerialPort::NoFlowControl); break;
    case cfHardware: p->setFlowControl(QSerialPort::HardwareControl); break;
    case cfSoftware: p->setFlowControl(QSerialPort::SoftwareControl); break;
    }
}

// Rates accepted for the scale; a configured rate outside the list keeps the port's previous rate.
const QList<int> kTaxasBalanca = {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600,
                                  115200, 128000, 256000};
// Rates accepted for the reader: a reader configured at 115200 keeps whatever rate the port had.
const QList<int> kTaxasLeitor = {2400, 4800, 9600, 14400, 19200, 38400};

// Throws ErroPorta so the openers' std::exception handlers catch it; clear drops bytes buffered
// before the open.
void abre(QSerialPort *p)
{
    if (!p->open(QIODevice::ReadWrite))
        throw ErroPorta(p->errorString().toStdString());
    p->clear(QSerialPort::AllDirections);
}

// Must run on the component's thread, which FechaConexaoPeriferico arranges. A closed serial port
// or idle server is left alone.
void fechaNaThread(QObject *componente)
{
    if (auto *porta = qobject_cast<QSerialPort *>(componente)) {
        if (!porta->isOpen())
            return;
        // Saving before close keeps the port's last settings, so an unparametrized open later
        // resumes them.
        GravaConfiguracaoPorta(porta, QString(), kPortIni);
        porta->clear(QSerialPort::AllDirections);
        porta->close();
    } else if (auto *cliente = qobject_cast<QTcpSocket *>(componente)) {
        if (cliente->state() != QAbstractSocket::UnconnectedState)
            cliente->abort();
    } else if (auto *servidor = qobject_cast<QTcpServer *>(componente)) {
        if (!servidor->isListening())
            return;
        // Accepted connections that are the server's children are cut before it stops listening.
        for (QTcpSocket *c : servidor->findChildren<QTcpSocket *>())
            c->abort();
        servidor->close();
    }
}

// Inverse of the parity names CarregaConfiguracaoPorta reads; NoParity and any other value give
// "None".
QString paridadeIni(QSerialPort::Parity p)
{
    switch (p) {
    case QSerialPort::EvenParity: return QStringLiteral("Even");
    case QSerialPort::OddParity: return QStringLiteral("Odd");
    case QSerialPort::MarkParity: return QStringLiteral("Mark");
    case QSerialPort::SpaceParity: return QStringLiteral("Space");
    default: return QStringLiteral("None");
    }
}

// A blank folder means the private temporary folder, which may throw; any other folder gets a
// trailing slash, so "cfg" becomes "cfg/".
QString pastaOuTemporaria(const QString &pasta)
{
    if (pasta.trimmed().isEmpty())
        return DiretorioTemporario();
    return pasta.endsWith(u'/') ? pasta : pasta + u'/';
}

} // namespace

// ---- the packet framer on a port -------------------------------------------------------------------

TComDataPacket::TComDataPacket(QObject *parent) : QObject(parent), m_silencio(new QTimer(this))
{
    m_silencio->setSingleShot(true);
    m_silencio->setInterval(deviceSettings().packetQuietMs);
    // When no byte arrives for packetQuietMs while a packet is pending, whatever the framer holds
    // is delivered as the packet.
    connect(m_silencio, &QTimer::timeout, this, [this] { entrega(m_framer.flush()); });
}

// Detaches from the port, so a port outliving the framer no longer calls into it.
TComDataPacket::~TComDataPacket() { setComPort(nullptr); }

void TComDataPacket::setComPort(QSerialPort *porta)
{
    // Dropping the old connection keeps two ports from feeding one framer; a null port only
    // detaches.
    if (m_conexao)
        QObject::disconnect(m_conexao);
    m_porta = porta;
    // A half packet from the previous port never joins the new port's data.
    clear();
    if (porta)
        m_conexao = connect(porta, &QIODevice::readyRead, this, &TComDataPacket::recebe);
}

void TComDataPacket::clear()
{
    m_framer.clear();
    m_silencio->stop();
}

void TComDataPacket::recebe()
{
    if (!m_porta)
        return;
    // Takes every byte available; the framer calls entrega once for each complete packet it finds
    // in them.
    const QByteArray dados = m_porta->readAll();
    m_framer.feed(dados, [this](const QByteArray &pacote) { entrega(pacote); });
    // Every byte restarts the quiet time of a packet still waiting for the next start.
    if (m_framer.hasPending())
        m_silencio->start();
    else
        m_silencio->stop();
}

void TComDataPacket::entrega(const QByteArray &pacote)
{
    // Empty packets, as from a flush with nothing pending, are not delivered; Latin-1 maps each
    // byte to one character.
    if (!pacote.isEmpty() && OnPacket)
        OnPacket(QString::fromLatin1(pacote));
}

// ---- names and folders -----------------------------------------------------------------------------

void definePastaPortasCOM(const QString &pasta)
{
    std::lock_guard<std::mutex> g(pastaComMutex);
    pastaCom() = pasta;
}

QString caminhoPortaSerial(const QString &nome)
{
    // Absolute paths pass unchanged. COMn, case-insensitive with n at least 1, becomes the COM
    // folder plus ttyS(n-1): COM3 gives /dev/ttyS2. Other names, COM0 included, go under /dev:
    // ttyUSB0 gives /dev/ttyUSB0.
    if (nome.startsWith(u'/'))
        return nome;
    static const QRegularExpression com(QStringLiteral("^COM([0-9]+)$"), QRegularExpression::CaseInsensitiveOption);
    const auto m = com.match(nome);
    if (m.hasMatch()) {
        const int n = m.captured(1).toInt();
        if (n >= 1) {
            std::lock_guard<std::mutex> g(pastaComMutex);
            return pastaCom() + QStringLiteral("/ttyS") + QString::number(n - 1);
        }
    }
    return QStringLiteral("/dev/") + nome;
}

QString DiretorioTemporario()
{
    QString base = QString::fromLocal8Bit(qgetenv("TMPDIR"));
    if (base.isEmpty())
        base = QStringLiteral("/tmp");
    QDir().mkpath(base);
    // One folder per effective user under $TMPDIR, or /tmp when that is unset.
    const QString pasta = QDir(base).absoluteFilePath(QStringLiteral("QUORVANT-%1").arg(::geteuid()));
    const QByteArray caminho = QFile::encodeName(pasta);
    // An existing folder is accepted here and then checked with lstat, which does not follow a
    // link.
    if (::mkdir(caminho.constData(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error(QStringLiteral("Não foi possível criar a pasta temporária %1: %2")
                                     .arg(pasta, QString::fromLocal8Bit(std::strerror(errno)))
                                     .toStdString());
    // The folder sits in a directory every user writes to: only a real folder of our own is used, so
    // nobody can plant a link or read the station's files through it.
    struct stat st {};
    if (::lstat(caminho.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        throw std::runtime_error(
            QStringLiteral("A pasta temporária %1 não pertence ao usuário da estação.").arg(pasta).toStdString());
    // A folder of ours with looser permissions is narrowed to owner-only.
    if ((st.st_mode & 0777) != 0700)
        ::chmod(caminho.constData(), 0700);
    return pasta + u'/';
}

QString mensagemPortaInexistente(const QString &porta)
{
    return QStringLiteral("Porta de Comunicação parametrizada \"") + porta +
           QStringLiteral("\" não existe ou está indisponível.");
}

QString mensagemFalhaAbertura(const QString &ip, int porta, const QString &erro)
{
    // Host and port, a carriage return, then the error text.
    return QStringLiteral("Não foi possível abrir a porta de comunicação \"") + ip + u':' + QString::number(porta) +
           u'\r' + erro;
}

// ---- settings file ---------------------------------------------------------------------------------

void GravaConfiguracaoPorta(QObject *componente, const QString &pasta, const QString &arquivo)
{
    try {
        // Only serial ports have settings to keep; other components are ignored.
        auto *porta = qobject_cast<QSerialPort *>(componente);
        if (!porta)
            return;
        QSettings ini(pastaOuTemporaria(pasta) + arquivo, QSettings::IniFormat);
        ini.beginGroup(QStringLiteral("ComPort"));
        ini.setValue(QStringLiteral("Port"), porta->portName());
        ini.setValue(QStringLiteral("BaudRate"), porta->baudRate());
        ini.setValue(QStringLiteral("DataBits"), int(porta->dataBits()));
        // Written as "1", "1.5" or "2", the texts CarregaConfiguracaoPorta reads back.
        ini.setValue(QStringLiteral("StopBits"), porta->stopBits() == QSerialPort::OneStop          ? QStringLiteral("1")
                                                 : porta->stopBits() == QSerialPort::OneAndHalfStop ? QStringLiteral("1.5")
                                                                                                    : QStringLiteral("2"));
        ini.setValue(QStringLiteral("Parity"), paridadeIni(porta->parity()));
        ini.setValue(QStringLiteral("FlowControl"), porta->flowControl() == QSerialPort::HardwareControl ? QStringLiteral("Hardware")
                                                    : porta->flowControl() == QSerialPort::SoftwareControl ? QStringLiteral("Software")
                                                                                                           : QStringLiteral("None"));
        ini.endGroup();
        ini.sync();
    } catch (...) {
        // Storing the settings is a convenience: a port must close whether or not they were kept.
    }
}

bool CarregaConfiguracaoPorta(QSerialPort *porta, const QString &pasta, const QString &arquivo)
{
    // False for a null port, an unavailable folder, a missing file or a file without a Port key;
    // the port is then left as it was.
    if (!porta)
        return false;
    QString caminho;
    try {
        caminho = pastaOuTemporaria(pasta) + arquivo;
    } catch (const std::exception &) {
        return false;
    }
    if (!QFile::exists(caminho))
        return false;
    QSettings ini(caminho, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("ComPort"));
    if (!ini.contains(QStringLiteral("Port")))
        return false;
    porta->setPortName(ini.value(QStringLiteral("Port")).toString());
    const int taxa = ini.value(QStringLiteral("BaudRate")).toInt();
    // A missing or zero rate keeps the current one.
    if (taxa > 0)
        porta->setBaudRate(taxa);
    const int dados = ini.value(QStringLiteral("DataBits")).toInt();
    const QString paridade = ini.value(QStringLiteral("Parity")).toString();
    const QString fluxo = ini.value(QStringLiteral("FlowControl")).toString();
    const QString parada = ini.value(QStringLiteral("StopBits")).toString();
    // The rate was set above; unknown stop-bit, parity or flow texts fall back to 2, None and
    // None.
    aplicaConfiguracao(porta, {}, 0, dados, parada == QLatin1String("1") ? 1 : parada == QLatin1String("1.5") ? 1.5 : 2,
                       paridade == QLatin1String("Even")    ? ppPar
                       : paridade == QLatin1String("Odd")   ? ppImpar
                       : paridade == QLatin1String("Mark")  ? ppMarca
                       : paridade == QLatin1String("Space") ? ppEspaco
                                                            : ppNenhum,
                       fluxo == QLatin1String("Hardware")   ? cfHardware
                       : fluxo == QLatin1String("Software") ? cfSoftware
                                                            : cfNenhum);
    return true;
}

// ---- opening and closing ---------------------------------------------------------------------------

bool PortaSerialExiste(const QString &nome)
{
    if (nome.trimmed().isEmpty())
        return false;
    // The serial port class opens read-write, takes the device's lock file and sets exclusive mode:
    // a port another program (or another component of ours) holds fails here.
    QSerialPort teste;
    // The name is resolved as the openers resolve it, so COM names are tested at their ttyS paths.
    teste.setPortName(caminhoPortaSerial(nome));
    if (!teste.open(QIODevice::ReadWrite))
        return false;
    teste.close();
    return true;
}

bool AbrePortaBalanca(QObject *componente, const TParametrizacaoPeriferico &p)
{
    try {
        // Makes sure the folder exists before the close below writes PORT.INI into it.
        DiretorioTemporario();
    } catch (const std::exception &) {
        // Only PORT.INI lives there; the port can be opened without it.
    }
    // Closing first keeps the component's own earlier open from failing the existence test.
    FechaConexaoPeriferico(componente);

    if (auto *porta = qobject_cast<QSerialPort *>(componente)) {
        try {
            if (p.Parametrizado) {
                porta->setPortName(caminhoPortaSerial(p.PortaComunicacao));
                aplicaConfiguracao(porta, kTaxasBalanca, p.BitsSegundos, p.BitsDados, p.BitsParada, p.Paridade,
                                   p.ControleFluxo);
            } else {
                CarregaConfiguracaoPorta(porta, QString(), kPortIni);
            }
            // With no configured port name the scale stays closed and no warning is shown.
            if (!p.PortaComunicacao.isEmpty()) {
                if (PortaSerialExiste(p.PortaComunicacao)) {
                    abre(porta);
                    return true;
                }
                pa::warning(mensagemPortaInexistente(p.PortaComunicacao));
            }
        } catch (const std::exception &) {
            // An open that fails leaves the station running without this device.
        }
        return false;
    }
    // A socket always returns false: the connection completes later, and VerificaConexaoSocket
    // checks it.
    if (auto *socket = qobject_cast<QTcpSocket *>(componente)) {
        try {
            socket->abort();
            // Blocks the calling thread for 250 ms after the abort.
            QThread::msleep(250);
            // The throw reaches the handler below and becomes a warning naming the address.
            if (p.balancaIP.trimmed().isEmpty() || p.balancaIpPorta == 0)
                throw std::runtime_error(QStringLiteral("Endereço da balança não informado.").toStdString());
            // Kept on the socket so the connection check can name the peer even after a refusal.
            socket->setProperty("prodautoHost", p.balancaIP);
            socket->setProperty("prodautoPorta", int(quint16(p.balancaIpPorta)));
            socket->connectToHost(p.balancaIP, quint16(p.balancaIpPorta));
        } catch (const std::exception &e) {
            pa::warning(mensagemFalhaAbertura(p.balancaIP, quint16(p.balancaIpPorta), QString::fromUtf8(e.what())));
        }
        return false;
    }
    pa::warning(kDispositivoDesconhecido);
    return false;
}

bool AbrePortaLeitor(QObject *componente, TComDataPacket *framer, const TParametrizacaoPeriferico &parametros)
{
    try {
        DiretorioTemporario();
    } catch (const std::exception &) {
    }
    FechaConexaoPeriferico(componente);
    auto *porta = qobject_cast<QSerialPort *>(componente);
    if (!porta) {
        pa::warning(kDispositivoDesconhecido);
        return false;
    }
    // A copy, so the port name read from PORT.INI does not change the caller's record.
    TParametrizacaoPeriferico p = parametros;
    if (!p.Parametrizado) {
        CarregaConfiguracaoPorta(porta, QString(), kPortIni);
        p.PortaComunicacaoLeitor = porta->portName();
    }
    // Unlike the scale, a reader without a working port is always warned about, before any setting
    // is applied.
    if (!PortaSerialExiste(p.PortaComunicacaoLeitor)) {
        pa::warning(mensagemPortaInexistente(p.PortaComunicacaoLeitor));
        return false;
    }
    try {
        if (p.Parametrizado) {
            porta->setPortName(caminhoPortaSerial(p.PortaComunicacaoLeitor));
            aplicaConfiguracao(porta, kTaxasLeitor, p.BitsSegundosLeitor, p.BitsDadosLeitor, p.BitsParadaLeitor,
                               p.ParidadeLeitor, p.ControleFluxoLeitor);
        }
        if (framer) {
            // Attached before the open, so bytes arriving right after it reach the framer.
            framer->setComPort(porta);
            framer->setStartString(p.StringInicioLeitor.toLatin1());
            framer->setStopString(p.StringFimLeitor.toLatin1());
        }
        abre(porta);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

void FechaConexaoPeriferico(QObject *componente)
{
    if (!componente)
        return;
    // From another thread the close is queued to the component's thread and not waited for; the
    // QPointer turns it into nothing if the component is deleted first.
    if (QThread::currentThread() != componente->thread()) {
        QPointer<QObject> alvo(componente);
        QMetaObject::invokeMethod(
            componente, [alvo] {
                if (alvo)
                    fechaNaThread(alvo);
            },
            Qt::QueuedConnection);
        return;
    }
    try {
        // On its own thread the close is synchronous, and a failure never reaches the caller.
        fechaNaThread(componente);
    } catch (...) {
    }
}

// ---- sockets ---------------------------------------------------------------------------------------

bool VerificaConexaoSocket(QTcpSocket *socket)
{
    // The window keeps being served while the connection completes.
    for (int i = 0; i < 2; ++i) {
        // Two 300 ms local event loops, about 600 ms in all, serve events while the connection
        // completes.
        QEventLoop espera;
        QTimer::singleShot(300, &espera, &QEventLoop::quit);
        espera.exec();
    }
    if (socket && socket->state() == QAbstractSocket::ConnectedState)
        return true;
    QString host;
    int porta = 0;
    if (socket) {
        // The address stored by AbrePortaBalanca is preferred; otherwise the peer's name and port,
        // which may be empty and 0 when unconnected.
        host = socket->property("prodautoHost").isValid() ? socket->property("prodautoHost").toString() : socket->peerName();
        porta = socket->property("prodautoPorta").isValid() ? socket->property("prodautoPorta").toInt() : socket->peerPort();
    }
    pa::warning(mensagemPortaInexistente(host + u':' + QString::number(porta)));
    return false;
}

// ---- detection -------------------------------------------------------------------------------------

QString TestaLeituraPorta(QSerialPort *porta, const QString &nome)
{
    if (!porta)
        return QString();
    // The probe reads the port itself: the scale's packet handler must not take the sample first.
    const QSignalBlocker semPacotes(porta);
    // The given component is reopened under the probed name and left there afterwards.
    if (porta->isOpen())
        porta->close();
    porta->setPortName(caminhoPortaSerial(nome));
    if (!porta->open(QIODevice::ReadWrite))
        return QString();
    QByteArray lido;
    // Up to 31 waits of 4 ms, about 124 ms, for the first non-empty read of at most 1024 bytes;
    // silence gives an empty text.
    for (int i = 0; i < 31 && lido.isEmpty(); ++i) {
        porta->waitForReadyRead(4);
        lido = porta->read(1024);
        // A time-out only means nothing arrived yet; any other error ends the probe with nothing.
        if (porta->error() != QSerialPort::NoError && porta->error() != QSerialPort::TimeoutError)
            return QString();
        // Cleared so one wait's time-out does not end the next pass.
        porta->clearError();
    }
    return QString::fromLatin1(lido);
}

void DetectaPortaBalanca(const TParametrizacaoPeriferico &p, QSerialPort *porta)
{
    // Runs only when detection is switched on; a port already yielding data keeps its name.
    if (p.detectar_porta_serial != 1 || !porta)
        return;
    if (!TestaLeituraPorta(porta, porta->portName()).isEmpty())
        return;
    QString achada;
    // Tries COM1 to COM20 in order and stops at the first that sends something; the component is
    // left on the last name probed.
    for (int n = 1; n <= 20; ++n) {
        const QString nome = QStringLiteral("COM") + QString::number(n);
        if (!TestaLeituraPorta(porta, nome).isEmpty()) {
            achada = nome;
            break;
        }
    }
    if (achada.isEmpty()) {
        pa::showMessage(pa::OperatorMessage{pa::MessageKind::Warning, QStringLiteral("Aviso"), kBalancaNaoLocalizada});
        return;
    }
    // The database is written only when the port found differs from the configured one.
    if (achada != p.PortaComunicacao)
        GravaPortaSerialBalanca(p, achada);
}

void GravaPortaSerialBalanca(const TParametrizacaoPeriferico &p, const QString &nome)
{
    // A blank name never reaches the database.
    if (nome.trimmed().isEmpty())
        return;
    pa::Query q;
    q.setSql(QStringLiteral("select pkg_parametro_balanca_item.setar_porta_serial_balanca("
                            "p_id_parametro_balanca_item => :p_id_parametro_balanca_item, p_porta => :p_porta)"));
    q.param(QStringLiteral("p_id_parametro_balanca_item")).setDouble(p.id_parametro_balanca_item.toDouble());
    q.param(QStringLiteral("p_porta")).setText(nome);
    q.execSql();
}
