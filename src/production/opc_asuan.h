#pragma once
// The 'Asuan' conveyor over OPC: the reading thread's connection to the controller's server, its
// items (channels 98 = station ready, 99 = controller data-ready, 0 to 31 = one character of the box
// each), the handshake writes and the reading of a box.

#include "links/opc_link.h"
#include "production/aquisicao.h"
#include "production/leitura.h"

#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

// The OPC state a reading thread keeps (its link to the controller's server).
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
    // The server dropped the connection and no new one has been made yet (reading thread only).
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
// how often a server that dropped the connection is tried again.
struct Intervalos {
    int leituraMs = 200;
    int aposErroMs = 5000;
    int reconexaoMs = 500;
};
Intervalos &intervalos();

// Thread creation for 'Asuan' (library, tag names, connection, items).
void PreparaAsuan(TThreadLeitura &t);
void ConectaServidorOPC(TThreadLeitura &t, const QString &nome);
void AdicionaItemOPC(TThreadLeitura &t, const QString &nome, int canal);
// Errors (an entry point that cannot be reached) propagate to the caller.
void EscreveItemOPC(TThreadLeitura &t, const QString &nome, int canal, const QString &valor);
// After the server dropped the connection (it stopped or restarted): connects again, adds the group
// and every item again and tells the controller the station is ready. False while the server does
// not answer (the caller tries again later); the station shows the reconnection when it succeeds.
bool ReconectaServidorOPC(TThreadLeitura &t);
// The 'Asuan' branch of GetValue: the box's characters without framing (blanks and control
// characters at either end), or empty.
QString GetValueAsuan(TThreadLeitura &t);

// The window's write to the ready item (channel 98) at stop; a write that cannot reach the library
// is logged and the stop goes on.
void escreveTagWrite(TThreadLeitura &t, const QString &valor);

} // namespace opcasuan

// The 'Asuan' line's acquisition: the OPC set-up at creation, the box read through the handshake,
// the handshake writes of the status routines, and the removal of the items at stop. The connection
// itself is closed when the thread's OPC state goes (the final clean-up leaves it).
class AquisicaoAsuan : public AquisicaoCaixa {
public:
    using AquisicaoCaixa::AquisicaoCaixa;
    void prepara() override { opcasuan::PreparaAsuan(t); }
    Leitura proxima() override;
    void aguardando() override;
    void sincronizar() override;
    void desconecta() override;
    void fecha() override {}
};
