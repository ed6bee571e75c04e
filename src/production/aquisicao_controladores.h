#pragma once
// The two conveyor controllers reached over TCP. 'Torfresma' connects to the station's server, sends
// one box text at a time and waits for the answer; the station connects to 'Aplipack', whose texts
// name the pre-label by its alphanumeric key and are answered only through the status texts.

#include "links/socket_links.h"
#include "production/aquisicao.h"

#include <memory>

class AquisicaoTorfresma : public AquisicaoCaixa {
public:
    using AquisicaoCaixa::AquisicaoCaixa;
    // Listens on the line's port; a port that cannot be taken is told to the operator and the station
    // runs without boxes.
    void prepara() override;
    // The next text different from the last one taken; an error marker (ERRO1, ERRO2, ERRO10, ERRO11)
    // sets its code. The same text again gives no box.
    Leitura proxima() override;
    void responde(const QString &texto) override;
    quint16 portaLocal() const override;
    void encerraLink() override { fecha(); }
    void fecha() override;

private:
    std::unique_ptr<pa::TorfresmaServer> m_servidor;
};

class AquisicaoAplipack : public AquisicaoCaixa {
public:
    using AquisicaoCaixa::AquisicaoCaixa;
    // Starts connecting to the controller (the first active 'Aplipack' line's for "TODAS") and returns;
    // a controller still unreachable a moment later is told to the operator.
    void prepara() override;
    // The next text different from the last one taken, turned into the reading layout after its
    // pre-label key and line were checked.
    Leitura proxima() override;
    void aguardando() override;
    void sincronizar() override;
    void encerraLink() override { fecha(); }
    void fecha() override;

private:
    std::unique_ptr<pa::AplipackClient> m_cliente;
};
