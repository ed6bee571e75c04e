#pragma once
// An 'Aplipack' line's controller: it listens, the station connects to it, and it sends its box texts
// ("01" + the pre-label's seven-character key + " " + product (6) + pieces (3) + " " + kilograms as
// "dd.dd", ended by CR LF) and gets no answer: its boxes count by their station records. It sends while
// a station is connected, one box at a time like the other lines.
//
// Its fault: it restarts (the connection closed normally, nothing listening for a while, then listening
// on the same port again), and the station connects again by itself.

#include "por_registro.h"

#include <QTcpServer>

class ControladorAplipack : public ControladorPorRegistro {
public:
    ControladorAplipack(const planta::Estacao &e, const QElapsedTimer &relogio, Falhas &falhas, QProcess &host,
                        const QString &log, Consultas &consultas, QObject *parent = nullptr);

    // Listens on the line's port; false (and a reason on standard error) when it cannot.
    bool escuta();
    void inicia() override {}
    // Closes its connection and stops listening for `ms`.
    void reinicia(int ms);

protected:
    void envia() override;
    bool carrega(Tipo t) const override { return t != Tipo::Enquadrada; }
    QString escreve(Tipo t, const Desenho &d) override;
    QString codigoDaRejeicao(Tipo t) const override;
    void estacaoAguarda() override { envia(); }
    std::pair<QString, QString> chaves(const Caixa &c) const override;

private:
    void conectou();

    QTcpServer m_servidor;
    QTcpSocket *m_conexao = nullptr;
    qint64 m_semPreEtiqueta = 0;
};
