#pragma once
// The device routines of the station: open, test, close and detect the serial ports and the scale's
// client socket, keep the last serial settings in PORT.INI, and the plug-in's temporary folder.
//
// Devices are Qt objects (QSerialPort, QTcpSocket, QTcpServer) that belong to the thread that created
// them, normally the user-interface thread; the routines that show messages or pump events run there
// only. FechaConexaoPeriferico may be called from any thread (see there).

#include "peripherals/packet_framer.h"
#include "peripherals/parametrizacao.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSerialPort>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include <functional>

// A packet framer attached to a serial port: every packet the port's bytes complete goes to OnPacket
// (start and stop texts removed), on the port's thread. With a start text and no stop text, a packet
// is also complete once the line has been quiet for the quiet time (DeviceSettings::packetQuietMs),
// so a device that sends one message and waits is not read one message late.
class TComDataPacket : public QObject {
    Q_OBJECT
public:
    explicit TComDataPacket(QObject *parent = nullptr);
    ~TComDataPacket() override;

    // Attaches to the port (detaching from the previous one); null detaches.
    void setComPort(QSerialPort *porta);
    QSerialPort *comPort() const { return m_porta; }
    void setStartString(const QByteArray &texto) { m_framer.setStartText(texto); m_silencio->stop(); }
    void setStopString(const QByteArray &texto) { m_framer.setStopText(texto); m_silencio->stop(); }
    QByteArray startString() const { return m_framer.startText(); }
    QByteArray stopString() const { return m_framer.stopText(); }
    void clear();

    std::function<void(const QString &)> OnPacket;

private:
    void recebe();
    void entrega(const QByteArray &pacote);
    PacketFramer m_framer;
    QTimer *m_silencio = nullptr;
    QPointer<QSerialPort> m_porta;
    QMetaObject::Connection m_conexao;
};

// The device of a port name: a name beginning with "/" is a path; COMn is the n-th serial port
// (/dev/ttyS(n-1)); another name is a device under /dev, as the serial port class takes it.
QString caminhoPortaSerial(const QString &nome);
// Where COMn names point (default /dev): tests and demos point them at pseudo-terminal links.
void definePastaPortasCOM(const QString &pasta);

bool AbrePortaBalanca(QObject *componente, const TParametrizacaoPeriferico &parametros);
bool AbrePortaLeitor(QObject *porta, TComDataPacket *framer, const TParametrizacaoPeriferico &parametros);
// Closes a serial port (storing its settings in PORT.INI first), a client socket or a server socket;
// errors are swallowed. Called from a thread other than the device's, the close is queued to the
// device's thread and the call returns at once (waiting there could deadlock a window that is
// itself waiting for that thread).
void FechaConexaoPeriferico(QObject *componente);
// An empty or blank folder means the temporary folder; errors are swallowed.
void GravaConfiguracaoPorta(QObject *porta, const QString &pasta, const QString &arquivo);
// The settings stored by GravaConfiguracaoPorta (name and line settings); false when none were read.
bool CarregaConfiguracaoPorta(QSerialPort *porta, const QString &pasta, const QString &arquivo);
// True when the device opens for reading and writing, exclusively: a port held open elsewhere is
// unavailable.
bool PortaSerialExiste(const QString &nome);
// After 2 x 300 ms of serving the window, true when the socket is connected; else the warning box.
bool VerificaConexaoSocket(QTcpSocket *socket);
// Reopens the port under that name and returns the first data it delivers within 31 x 4 ms.
QString TestaLeituraPorta(QSerialPort *porta, const QString &nome);
void DetectaPortaBalanca(const TParametrizacaoPeriferico &parametros, QSerialPort *porta);
void GravaPortaSerialBalanca(const TParametrizacaoPeriferico &parametros, const QString &nome);
// The plug-in's temporary folder, created on every call: TMPDIR (else /tmp) plus a folder of the
// user's own with mode 0700; ends in "/". Throws when that folder exists and is not the user's own.
QString DiretorioTemporario();

// Texts of the ".:: Advertência ::." box.
QString mensagemPortaInexistente(const QString &porta);
QString mensagemFalhaAbertura(const QString &ip, int porta, const QString &erro);
extern const QString kDispositivoDesconhecido;
extern const QString kBalancaNaoLocalizada;
