#pragma once
// One station's controller. This class is the 'Torfresma' one: it connects to the station's server and
// sends a box text as soon as the previous one is answered (or, with a pace, at the next tick of its
// interval), with a mix close to a real line (mostly good boxes, about one in ten rejected for different
// codes, malformed and framed texts, texts sent again later, export boxes). It keeps every text with its
// answer and the times it was sent and answered. The other kinds of line derive from it and keep its mix
// and its books.
//
// Answers carry no terminator and name no box. A box whose label failed after it was recorded is
// answered "200: Transação OK" and right after it "400: ERROR_9992 …"; such a "400" that follows a
// "200" with no text of ours in between is taken as the second half of that box's answer, so each text
// counts as answered once when it got "200", "200" + "400: ERROR_9992" or one "400".
//
// Faults it plays: a power loss (the connection is left open and never read again, a new one is made and
// the unanswered text is sent again on it), and export boxes the plant's database refuses once
// (planta::preparaRecusas), each fed again after two other texts.

#include "falhas.h"
#include "planta.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class Controlador : public QObject {
public:
    enum class Tipo { Boa, Enquadrada, Exportacao, SemPreEtiqueta, AbaixoDoPeso, AcimaDoPeso, SemOrdem, SemPecas,
                      Marcador, Malformada, Repetida,
                      Recusada,      // an export box the plant's database refuses the first time
                      Realimentada,  // the same box fed again
    };

    struct Caixa {
        Tipo tipo = Tipo::Boa;
        qint64 preEtiqueta = 0;  // 0 when the text names none of ours
        qint64 enviadaUs = 0;    // since the run's start
        qint64 respondidaUs = -1; // -1 while unanswered
        double latenciaUs = -1;
        QString resposta;        // the first answer
        QString segunda;         // a "400" that followed a "200"
        QString texto;
        int gramas = 0;          // the weight its scale showed, on a line whose scale weighs the box
        qint64 etiquetaUs = -1;  // its label reached the printer
    };

    Controlador(const planta::Estacao &e, const QElapsedTimer &relogio, Falhas &falhas, QObject *parent = nullptr);
    ~Controlador() override;

    const planta::Estacao &estacao() const { return m_e; }
    virtual void inicia();
    // One box per interval at most, the first `faseUs` from now: a box goes at the first tick after the
    // previous one went, or as soon as that one is answered when it took longer.
    void ritmo(qint64 intervaloUs, qint64 faseUs);
    // Some export boxes are ones the plant's database refuses the first time (planta::kGramasRecusa).
    void comRecusas() { m_recusas = true; }
    // Sends no more texts; the one on its way is still answered.
    void para() { m_parando = true; }
    // Sends nothing new until retoma(); `ocioso` runs once no box is on its way.
    void pausa(std::function<void()> ocioso);
    void retoma();
    // The controller loses its power with the answer of its text on the way (now, or right after its
    // next text when none is awaited): the fault is registered when it happens.
    void quedaDeEnergia();

    bool conectado() const { return m_conectado; }
    bool ocioso() const { return m_parando && !m_aguardando; }

    const std::vector<Caixa> &caixas() const { return m_caixas; }
    std::vector<Caixa> &caixas() { return m_caixas; }
    int respondidas() const { return m_respondidas; }
    // Answers that no text of ours called for (unrelated to the box before).
    const QStringList &sobras() const { return m_sobras; }
    // Texts that waited longer than the limit for their answer.
    int semResposta() const { return m_semResposta; }
    int recusadas() const { return m_recusadas; }

    // The answer is the one the text calls for, or the one of a fault caused on purpose: "ERROR_9999"
    // only for a box whose life crossed a database fault (or that the plant refused), "200" followed
    // by "ERROR_9992" only for one that crossed a fault of the database or of its printer.
    bool respostaEsperada(const Caixa &c) const;
    // A box the plant's database refused (not one taken as a sample of its lot before it got there).
    static bool recusada(const Caixa &c);

protected:
    // The fields of a box drawn from the mix, before its line writes them as a text.
    struct Desenho {
        int produto = 0;
        qint64 preEtiqueta = 0;
        int pecas = 0;
        int gramas = 0;
    };

    // Sends the next box when the line is ready for one.
    virtual void envia();
    // Whether a box may go now; when only the pace holds it back, a timer sends it when due.
    bool pronto();
    // The next box of the mix as this line's text; fills its kind and pre-label.
    QString proximoTexto(Caixa &c);
    // The kinds of box this line's controller can send (the mix draws again for the others).
    virtual bool carrega(Tipo) const { return true; }
    // The text of a box of kind `t` with the fields `d` (markers and malformed texts ignore them).
    virtual QString escreve(Tipo t, const Desenho &d);
    // The code a rejected box of kind `t` calls for.
    virtual QString codigoDaRejeicao(Tipo t) const;
    // The box on its way was sent now.
    void enviada(Caixa c);
    // The awaited box got its answer `r` at `agoraUs`.
    void respondida(const QString &r, qint64 agoraUs);
    // The awaited box will not be answered any more.
    void desistiu();
    qint64 agoraUs() const { return m_relogio.nsecsElapsed() / 1000; }

    planta::Estacao m_e;
    const QElapsedTimer &m_relogio;
    Falhas &m_falhas;
    QTimer m_limite;
    std::vector<Caixa> m_caixas;
    QString m_ultimoTexto;
    QStringList m_sobras;
    int m_respondidas = 0, m_semResposta = 0;
    bool m_conectado = false, m_parando = false, m_aguardando = false;

private:
    struct Realimentacao {
        QString texto;
        qint64 preEtiqueta = 0;
        int depoisDe = 0; // other texts still to go first
    };

    void conecta();
    void recebe();
    void expirou();
    void novoSocket();
    void perdeEnergia();

    std::unique_ptr<QTcpSocket> m_socket;
    // Connections a power loss left behind: open, never read or closed, as the controller's old
    // connection stays on the station's side.
    std::vector<std::unique_ptr<QTcpSocket>> m_abandonadas;
    QByteArray m_buffer;
    quint64 m_semente;
    qint64 m_proximaPre = 0, m_proximaExportacao = 0, m_semPreEtiqueta = 0;
    std::vector<QString> m_gravadas; // texts of good boxes answered "200", for sending one again later
    // Pace.
    QTimer m_ritmo;
    qint64 m_intervaloUs = 0, m_faseUs = 0, m_proximoUs = 0;
    // Pause.
    bool m_pausado = false;
    std::function<void()> m_aoOcioso;
    // Power loss: wanted after the next text; the fault waiting for its new connection.
    bool m_quedaPendente = false;
    int m_falhaQueda = -1;
    // Refusals.
    bool m_recusas = false;
    int m_exportacoes = 0, m_recusadas = 0;
    std::deque<Realimentacao> m_realimentar;
};
