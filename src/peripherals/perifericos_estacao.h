#pragma once
// The devices of a line without conveyor controller: the code reader on a serial port and the scale,
// serial or network. The reading thread's set-up creates one of these on the user-interface thread;
// its ports live there (the network scale's connection on a thread of its own) and deliver their texts
// into the thread's DeviceTexts, where the reading thread takes them. The weighing routines run on the
// reading thread.
//
// The devices keep themselves up while the station runs. A serial port that fails (a read error, a
// hang-up, a USB adapter pulled out) is closed and opened again by its configured path every second
// until it opens, so an adapter put back behind the same path is taken again; what the port had
// assembled of a message is dropped. The network scale connects again whenever its connection is
// lost. Each loss and each return is told once, as an EventoLink.
//
// Create and destroy it on the user-interface thread (the reading thread object is freed there).

#include "platform/device_texts.h"
#include "peripherals/balanca.h"
#include "peripherals/parametrizacao.h"
#include "peripherals/rotinas.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QSerialPort;
class QTimer;

namespace pa {
class ClienteTcp;
class Query;
}

// What a weighing window gave.
struct ResultadoPesagem {
    QString pesoKg;        // the weight to record, in kilograms as LeituraGenerica writes it; empty: none
    bool instavel = false; // the scale sent weights, but none it called steady
};

// Chooses the weight of a weighing window from its decoded readings. A scale whose messages say
// whether the weight is steady (a stability character, or capture protocol 2) gives its last steady
// weight, and none when nothing was steady: a box still moving on the scale has no weight. Any other
// scale gives its last weight, steady or not, as the station has always taken it.
class JanelaPesagem {
public:
    explicit JanelaPesagem(bool indicaEstabilidade) : m_indicaEstabilidade(indicaEstabilidade) {}
    void registra(const QString &pesoKg, bool estavel);
    ResultadoPesagem resultado() const;

private:
    bool m_indicaEstabilidade;
    QString m_ultimo, m_ultimoEstavel;
};

// Whether the decoder's scale says in its messages that a weight is steady.
bool indicaEstabilidade(const TBalanca &b);

class PerifericosEstacao : public QObject {
    Q_OBJECT
public:
    explicit PerifericosEstacao(DeviceTexts &textos, QObject *parent = nullptr);
    ~PerifericosEstacao() override;

    // Step 6 of VerificarPerifericos for a reader-and-scale line. Q_Balanca and Q_ListaBalanca are the
    // thread's copies of the window's scale queries. False: the station must not start (the operator
    // was told why); the caller aborts the thread's creation silently. Database errors propagate, and
    // so does the list error of a default item whose INDICE has no scale component.
    bool VerificarPerifericos(pa::Query &Q_Balanca, pa::Query &Q_ListaBalanca, double codigoEmpresa,
                              const QString &nomeEstacao);

    void CriaListaBalanca();
    void SetarConfiguracaoLeitor();
    void SetarConfiguracaoBalancaGenerica();
    void SetarConfiguracaoBalanca();

    // ---- reading thread ----
    // The weight decoded from one scale text, in kilograms with the decimal separator in force; empty
    // outside a weighing window, and when parar ends the pause before the decoding.
    QString LeituraGenerica(const QString &texto, const std::atomic<bool> &parar);
    QString LeituraGenerica(const QString &texto);
    // Waits for the reader's next text (trimmed, not taken away) or for parar; empty when stopped,
    // or when a link event waits for the cycle.
    QString AguardaLeitor(const std::atomic<bool> &parar);
    // The weighing window of one box: opens it (pesagemAtiva; what the scale sent before is dropped,
    // then aoAbrir runs, the cycle posts its status there), samples the scale for vLimite ms of
    // elapsed time (at least one look, also for 0) and closes it. Each scale packet is decoded once,
    // when it arrives; a network scale's stream is cut into frames as it arrives and only its newest
    // frame is decoded. The weight is chosen by JanelaPesagem.
    ResultadoPesagem Pesagem(int vLimite, const std::atomic<bool> &parar, const std::function<void()> &aoAbrir = {});
    // Clears the receive and transmit buffers of the open reader and scale ports (callable from any
    // thread: queued to the ports' thread, and waited for until done or `parar`).
    void LimpaBuffers(const std::atomic<bool> &parar);
    // Closes the reader port, the scale port and the scale's connection, and stops restoring them
    // (callable from any thread).
    void Fecha();
    bool balancaRedeConectada() const;

    // ---- handlers (the window's; public so the set-up and tests can feed them) ----
    void DataPacketLeitorPacket(const QString &str);
    void DataPacketBalancaPacket(const QString &str);

    // ---- fields the thread shares with its routines ----
    TParametrizacaoPeriferico parametroPeriferico;
    bool parametrizado = false;
    std::atomic<bool> pesagemAtiva{false};
    double Peso_Gravar = 0;
    TBalanca objBalanca;

    QSerialPort *ComPortLeitor = nullptr;
    TComDataPacket *DataPacketLeitor = nullptr;
    QSerialPort *ComPortBalanca = nullptr;
    TComDataPacket *DataPacketBalanca = nullptr;
    QList<QObject *> FListaDeBalanca; // one component per configured scale port, owned by this
    bool listaCriada = false;

    // First row of Q_Balanca: the default item and the index of its scale component.
    int indiceBalanca = 0;
    double idItemBalanca = 0;

private:
    // A serial port of the station, watched for failures and reopened by its path.
    struct PortaVigiada {
        QSerialPort *porta = nullptr;
        TComDataPacket *framer = nullptr;
        QTimer *reabre = nullptr;
        bool perdida = false;
    };
    void vigia(PortaVigiada &v, Link link);
    void perde(PortaVigiada &v, Link link, const QString &motivo);
    void tentaReabrir(PortaVigiada &v, Link link);
    void abreBalancaRede();
    QObject *ComponenteBalanca(int indice) const;
    PortaVigiada m_leitor, m_balanca;
    std::unique_ptr<pa::ClienteTcp> m_balancaRede;
    std::atomic<bool> m_fechado{false};
    DeviceTexts &m_textos;
    pa::Query *m_listaBalanca = nullptr;
    int m_codigoEmpresa = 0;
    QString m_nomeEstacao;
};

// The weight text of a weighing window in grams ("12,345" gives "12345"), with the decimal separator
// in force. Throws when the text is not a number (the cycle stops on it).
QString pesoEmGramas(const QString &pesoKg);
