#pragma once
// How a line's boxes reach the cycle: one implementation per kind of line. 'Torfresma' sends its box
// texts to the station's TCP server and gets the replies; the station connects to 'Aplipack' and only
// listens; 'Asuan' is read through OPC items with a handshake; any other line has a code reader and a
// scale. The cycle sees only this interface.

#include <QString>

#include <memory>

class TThreadLeitura;

// What one acquisition delivers.
struct Leitura {
    // The box in the reading layout (product 1-9, pre-label 10-19, temperature 20, line type 21,
    // pieces 23-24, "%" 25, grams followed by "g" from 26); empty when there is no box to process.
    QString texto;
    // The text as it came from the controller or the reader, kept for the station record when no
    // reading could be built from it (an acquisition error).
    QString recebido;
};

class AquisicaoCaixa {
public:
    explicit AquisicaoCaixa(TThreadLeitura &t) : t(t) {}
    virtual ~AquisicaoCaixa() = default;
    AquisicaoCaixa(const AquisicaoCaixa &) = delete;
    AquisicaoCaixa &operator=(const AquisicaoCaixa &) = delete;

    // The acquisition for the thread's line kind (its vEsteira).
    static std::unique_ptr<AquisicaoCaixa> para(TThreadLeitura &t);

    // While the thread is created, on the user-interface thread: opens the link or the devices. Never
    // waits for a peer. May raise, and then the station does not start.
    virtual void prepara() = 0;
    // On the reading thread: the next box. Waits for it on a condition (a stop request ends the wait
    // with an empty reading). Acquisition errors go to the thread's vERRO; database errors raise.
    virtual Leitura proxima() = 0;

    // The station is ready for the next box (Aguardando) / a reading is being processed (Sincronizar):
    // the status text, and for 'Asuan' the handshake items.
    virtual void aguardando();
    virtual void sincronizar();
    // The cycle's answer for the box; only 'Torfresma' hears it.
    virtual void responde(const QString &) {}
    // The TCP port the station listens on for its controller; 0 when it listens on none.
    virtual quint16 portaLocal() const { return 0; }

    // Stop, before the thread is told to end: the controller links are dropped.
    virtual void encerraLink() {}
    // Stop (DesconectarThread): the link, ports or OPC items are released.
    virtual void desconecta() { fecha(); }
    // The thread's final clean-up: ports and sockets are closed.
    virtual void fecha() = 0;

protected:
    TThreadLeitura &t;
};
