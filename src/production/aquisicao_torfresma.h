#pragma once
// A 'Torfresma' line: the controller connects to the station's TCP server, sends one box text at a
// time and waits for its answer ("200: Transação OK", or "400: " and the box's code). Everything
// about this link is here and in links/socket_links.h: the server, the cutting of the stream into
// texts, which connection hears which answer, and the rule that the same text twice is one box.

#include "links/controladores.h"
#include "production/aquisicao.h"

#include <QStringList>

#include <memory>

namespace pa {
class TorfresmaServer;
}

class AquisicaoTorfresma : public AquisicaoCaixa {
public:
    explicit AquisicaoTorfresma(TThreadLeitura &t);
    ~AquisicaoTorfresma() override;

    // Listens on the line's port; a port that cannot be taken is told to the operator and the station
    // runs without boxes.
    void prepara() override;
    // The next text that is not the last box again; an error marker (ERRO1, ERRO2, ERRO10, ERRO11)
    // rejects with its code and is answered every time it comes. The last box's text again is no new
    // box; when it comes on another connection, the controller lost the answer with its old
    // connection (a power loss), so the answer is given again there.
    Leitura proxima() override;
    // To the connection the current box came from.
    void responde(const QString &texto) override;
    quint16 portaLocal() const override;
    // Stop: no new controller is taken, but the box in progress is still answered on its connection;
    // the connections close with the thread (fecha).
    void encerra() override;
    void fecha() override;

private:
    std::unique_ptr<pa::TorfresmaServer> m_servidor;
    pa::RecepcaoControlador m_recepcao;
    quint64 m_origem = 0;         // the connection of the text being processed
    QString m_ultimaCaixa;        // the last box text taken (FStringAnterior)
    quint64 m_origemUltima = 0;   // its connection
    QStringList m_respostas;      // what it was answered, in order
};
