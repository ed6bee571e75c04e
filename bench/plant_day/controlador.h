#pragma once
// One station's 'Torfresma' controller: connects to the station's server and sends a box text as soon
// as the previous one is answered, with a mix close to a real line (mostly good boxes, about one in ten
// rejected for different codes, malformed and framed texts, texts sent again later, export boxes).
// It keeps every text with its answer and the latency from sending to the first byte of the answer.
//
// Answers carry no terminator and name no box. A box whose label failed after it was recorded is
// answered "200: Transação OK" and right after it "400: ERROR_9992 …"; such a "400" that follows a
// "200" with no text of ours in between is taken as the second half of that box's answer, so each text
// counts as answered once when it got "200", "200" + "400: ERROR_9992" or one "400".

#include "planta.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>

#include <vector>

class Controlador : public QObject {
public:
    enum class Tipo { Boa, Enquadrada, Exportacao, SemPreEtiqueta, AbaixoDoPeso, AcimaDoPeso, SemOrdem, SemPecas,
                      Marcador, Malformada, Repetida };

    struct Caixa {
        Tipo tipo = Tipo::Boa;
        qint64 preEtiqueta = 0; // 0 when the text names none of ours
        qint64 enviadaUs = 0;   // since the run's start
        double latenciaUs = -1; // -1 while unanswered
        QString resposta;       // the first answer
        QString segunda;        // a "400" that followed a "200"
        QString texto;
        int gramas = 0;         // the weight its scale showed, on a line whose scale weighs the box
    };

    Controlador(const planta::Estacao &e, const QElapsedTimer &relogio, QObject *parent = nullptr);
    ~Controlador() override = default;

    virtual void inicia();
    // Sends no more texts; the one on its way is still answered.
    void para() { m_parando = true; }
    bool conectado() const { return m_conectado; }
    bool ocioso() const { return m_parando && !m_aguardando; }

    const std::vector<Caixa> &caixas() const { return m_caixas; }
    int respondidas() const { return m_respondidas; }
    // Answers that no text of ours called for (unrelated to the box before).
    const QStringList &sobras() const { return m_sobras; }
    // Texts that waited longer than the limit for their answer.
    int semResposta() const { return m_semResposta; }

    // The answer is the one the text calls for, or the one of a fault we cause on purpose (server lost:
    // ERROR_9999; printer: ERROR_9992).
    static bool respostaEsperada(const Caixa &c);

protected:
    // Sends the next box when the line is ready for one.
    virtual void envia();
    // The next box of the mix; fills its kind and pre-label.
    QString proximoTexto(Caixa &c);
    // The awaited box got its answer `r`.
    void respondida(const QString &r, qint64 agoraUs);

    planta::Estacao m_e;
    const QElapsedTimer &m_relogio;
    QTimer m_limite;
    std::vector<Caixa> m_caixas;
    QString m_ultimoTexto;
    QStringList m_sobras;
    int m_respondidas = 0, m_semResposta = 0;
    bool m_conectado = false, m_parando = false, m_aguardando = false;

private:
    void conecta();
    void recebe();
    void expirou();

    QTcpSocket m_socket;
    QByteArray m_buffer;
    quint64 m_semente;
    qint64 m_proximaPre = 0, m_proximaExportacao = 0, m_semPreEtiqueta = 0;
    std::vector<QString> m_gravadas; // texts of good boxes answered "200", for sending one again later
};
