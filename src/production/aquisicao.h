#pragma once
// How a line's boxes reach the cycle: one implementation per kind of line, each owning its link from
// end to end (opening it, watching it, restoring it, closing it) and the rules that differ between
// kinds, so neither the cycle nor the window asks which kind it runs.
//
//   'Torfresma'      aquisicao_torfresma.h      the controller connects to the station's TCP server
//   'Aplipack'       aquisicao_aplipack.h       the station connects to the controller and only listens
//   'Asuan'          aquisicao_asuan.h          OPC items with a ready/data-ready handshake
//   any other line   aquisicao_leitor_balanca.h a serial code reader and a serial or network scale
//
// A link that is lost is restored by its acquisition while the station runs; the losses and returns
// reach the cycle as EventoLink through the thread's DeviceTexts, and the cycle shows and records them
// (TThreadLeitura::trataEventosLink).

#include "platform/device_texts.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class TThreadLeitura;
namespace pa {
class RecepcaoControlador;
}

// What one acquisition delivers.
struct Leitura {
    // The box in the reading layout (product 1-9, pre-label 10-19, temperature 20, line type 21,
    // pieces 23-24, "%" 25, grams followed by "g" from 26); empty when there is no box to process.
    QString texto;
    // The text as it came from the controller or the reader, kept for the station record when no
    // reading could be built from it (an acquisition error).
    QString recebido;
    // The box's code when the acquisition already rejected it; empty while the box is good.
    QString erro;
    // The pre-label the acquisition read, when it read one (its record names it even when the box
    // failed before the cycle's own checks).
    QString preEtiqueta;
    // When the box's text arrived; unset: when the acquisition delivered it.
    std::chrono::steady_clock::time_point chegada{};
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
    // waits for a peer: a peer that is not there yet is a lost link, restored like any other. May
    // raise, and then the station does not start.
    virtual void prepara() = 0;
    // On the reading thread: the next box. Waits for it on a condition; a stop request, or a link
    // event for the cycle to handle, ends the wait with an empty reading. Database errors raise.
    virtual Leitura proxima() = 0;

    // The station is ready for the next box (Aguardando) / a reading is being processed (Sincronizar):
    // the status text, and for 'Asuan' the handshake items.
    virtual void aguardando();
    virtual void sincronizar();
    // The cycle's answer for the current box; only 'Torfresma' hears it.
    virtual void responde(const QString &) {}
    // The TCP port the station listens on for its controller; 0 when it listens on none.
    virtual quint16 portaLocal() const { return 0; }

    // Stop, on the user-interface thread before the thread is told to end: the link is let go (the
    // controller's connections dropped, the 'Asuan' controller told the station is not ready and the
    // items removed, the devices closed).
    virtual void encerra() { fecha(); }
    // The thread's final clean-up: ports and sockets are closed.
    virtual void fecha() = 0;

    // The box being taken, as far as it was read (its text as it came, and its pre-label when the
    // text names it), kept as soon as it is taken: a box cut off by a lost connection while the
    // acquisition still looks it up is recorded with it. Cleared when the cycle asks for the next box.
    const Leitura &emCurso() const { return m_emCurso; }
    void esqueceEmCurso() { m_emCurso = Leitura(); }

    // ---- what differs between kinds of line ----
    // Minutes after which the window replaces the running thread with a new one; 0: never.
    virtual int renovacaoMinutos() const { return 0; }
    // A box whose pieces read "00" is a box without pieces.
    virtual bool recusaPecasZeradas() const { return false; }
    // The order item's produced quantity is checked when a box is recorded.
    virtual bool verificaQuantidadeProduzida() const { return true; }
    // The code of the station record that tells an outage of one of the line's links.
    virtual QString codigoFalha(Link link) const;

protected:
    TThreadLeitura &t;
    Leitura m_emCurso;
};

// What the status box and the logs say of a link.
QString textoLinkCaiu(Link link);         // "Conexão com a esteira perdida"
QString textoLinkPerdido(Link link);      // "Conexão com a esteira perdida - reconectando..."
QString textoLinkRestabelecido(Link link); // "Conexão com a esteira restabelecida"

// The next text of a controller link, on the reading thread: the pieces that arrived are cut into
// texts as they arrived (pa::RecepcaoControlador). Empty on a stop request, or when a link event
// waits for the cycle.
std::optional<TextoRecebido> aguardaTextoControlador(TThreadLeitura &t, pa::RecepcaoControlador &recepcao);
