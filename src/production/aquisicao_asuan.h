#pragma once
// An 'Asuan' line: the conveyor is read through items of its OPC server (channels 98 = station ready,
// 99 = controller data-ready, 0 to 31 = one character of the box each) with a ready/data-ready
// handshake. Everything about the link is here: the client library, the connection and its items,
// the handshake writes, the reading of a box, and keeping the connection up. A server that cannot be
// reached, at start or later, is connected to again while the station runs; once it accepts the
// session the items are added again and the box waiting on the conveyor is taken, once.

#include "links/opc_link.h"
#include "platform/conexao_tcp.h"
#include "production/aquisicao.h"

#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// The OPC state of an 'Asuan' line (its link to the controller's server).
struct EstadoOPC {
    explicit EstadoOPC(std::mutex &trava) : cliente(trava) {}
    // A connection the station never took down (the thread ended without a stop) is closed here.
    ~EstadoOPC();

    // Removes the items and the group and disconnects; the reading thread reads nothing from the
    // moment this starts. Returns what failed, for the monitor log.
    QStringList desconecta();

    pa::ClienteOPC cliente;
    // The connection and its handles. Set while the thread is created; replaced by the reading thread
    // when it reconnects, under `trocaHandles`, which the other threads' writes and the disconnection
    // also take.
    std::mutex trocaHandles;
    std::atomic<qint32> conexao{-1}; // myconnectionhandle
    qint32 grupo = 0;                // mygrouphandle
    // Item handle of each channel (0 to 31, 98, 99).
    std::array<qint32, 100> itemHandle{};
    std::vector<qint32> adicionados; // handles of the items added, in order
    // What a reconnection adds again: the server's name and each channel's item name.
    QString servidor;
    std::vector<std::pair<int, QString>> itens;
    // No connection is in place (never made, or dropped by the server): the reading thread connects
    // again before it reads (reading thread only).
    bool perdida = false;
    // Last values read (as text) and the read's time stamp and quality.
    std::array<QString, 32> itemdata;
    QString itemdata99;
    double timestamp = 0;
    qint32 quality = 0;
    QStringList itemlist; // item names the server offers (kept, not used)
    // Group settings.
    bool enablebuf = true;
    qint16 buffer = 100;
    qint32 rate = 0;
    float deadband = 0;
};

namespace opcasuan {

// How often the data-ready item is read while no box is signalled, how long the thread pauses
// after a pass whose reads failed (so an unreadable item does not fill the station records), and
// how often a server that cannot be reached is tried again (as every lost link of the station).
struct Intervalos {
    int leituraMs = 200;
    int aposErroMs = 5000;
    pa::EsperaReconexao reconexao;
};
Intervalos &intervalos();

} // namespace opcasuan

class AquisicaoAsuan : public AquisicaoCaixa {
public:
    explicit AquisicaoAsuan(TThreadLeitura &t);
    ~AquisicaoAsuan() override;

    // Thread creation: the library, the tag names, the connection and the items. A server that does
    // not answer is told to the operator (ERROR_9995) and tried again once the thread runs.
    void prepara() override;
    // The box through the handshake: the box's characters without framing (blanks and control
    // characters at either end), or an empty reading. The same box again (its data unchanged) is no
    // new box.
    Leitura proxima() override;
    void aguardando() override;
    void sincronizar() override;
    // Stop: the controller is told the station is no longer ready, the items and the connection go.
    void encerra() override;
    void fecha() override {}
    int renovacaoMinutos() const override { return 25; }
    bool recusaPecasZeradas() const override { return true; }
    bool verificaQuantidadeProduzida() const override { return false; }

    void ConectaServidorOPC(const QString &nome);
    void AdicionaItemOPC(const QString &nome, int canal);
    // Errors (an entry point that cannot be reached) propagate to the caller.
    void EscreveItemOPC(int canal, const QString &valor);
    // The write to the ready item (channel 98); a write that cannot reach the library is logged and
    // the caller goes on.
    void escreveTagWrite(const QString &valor);

    // Calls into the OPC library are made under this lock.
    std::mutex opcLock;
    std::shared_ptr<EstadoOPC> opc; // the library, handles and last values
    qint32 myconnectionhandle = -1;
    qint16 mynumselecteditems = 0;
    QString TagServer, TagIdent, TagRead, TagWrite;
    int QtdeTagLeitura = 31;

private:
    // Connects again, adds the group and every item again and tells the controller the station is
    // ready. False while the server does not take them all (the caller tries again later).
    bool reconecta();
    // The box's text; `erro` gets ERROR_9997 when its data items could not be read.
    QString leBox(QString &erro);
    void pausa(int ms);
    void log(const QString &msg);
    // In a handler of a lost connection: the server is marked lost, and the loss logged and told.
    void registraPerda();
    QString m_anterior;      // the last box taken (FStringAnterior)
    bool m_falhaLeitura = false; // reads of the data-ready item fail: one outage, told once
    int m_tentativas = 0;    // connection attempts since the server was last there
    QString m_motivo;        // why the last attempt failed, as told
};
