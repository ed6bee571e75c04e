#pragma once
// An 'Aplipack' line: the station connects to the controller and only listens; its texts name the
// pre-label by its alphanumeric key and are answered only through the status texts. The station keeps
// the connection up by itself: when the controller closes, resets or vanishes, it connects again,
// every second at first and then every few seconds, and the first box on the new connection is taken.

#include "links/controladores.h"
#include "production/aquisicao.h"

#include <memory>

namespace pa {
class ClienteTcp;
}

class AquisicaoAplipack : public AquisicaoCaixa {
public:
    explicit AquisicaoAplipack(TThreadLeitura &t);
    ~AquisicaoAplipack() override;

    // Starts connecting to the controller (the first active 'Aplipack' line's for "TODAS") and
    // returns; a controller that cannot be reached at first is also told to the operator.
    void prepara() override;
    // The next text different from the last one taken, turned into the reading layout after its
    // pre-label key and line were checked.
    Leitura proxima() override;
    void aguardando() override;
    void sincronizar() override;
    void fecha() override;

private:
    std::unique_ptr<pa::ClienteTcp> m_cliente;
    pa::RecepcaoControlador m_recepcao;
    QString m_ultimo; // the last text taken (vControleValor)
};
