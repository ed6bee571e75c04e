#include "production/aquisicao.h"

#include "links/controladores.h"
#include "production/aquisicao_aplipack.h"
#include "production/aquisicao_asuan.h"
#include "production/aquisicao_leitor_balanca.h"
#include "production/aquisicao_torfresma.h"
#include "production/erros.h"
#include "production/leitura.h"

std::unique_ptr<AquisicaoCaixa> AquisicaoCaixa::para(TThreadLeitura &t)
{
    if (t.Esteira == QLatin1String("Torfresma"))
        return std::make_unique<AquisicaoTorfresma>(t);
    if (t.Esteira == QLatin1String("Aplipack"))
        return std::make_unique<AquisicaoAplipack>(t);
    if (t.Esteira == QLatin1String("Asuan"))
        return std::make_unique<AquisicaoAsuan>(t);
    return std::make_unique<AquisicaoLeitorBalanca>(t);
}

void AquisicaoCaixa::aguardando() { t.ctx.setProgresso(QStringLiteral("ERP Disponível - Aguardando...")); }

void AquisicaoCaixa::sincronizar() { t.ctx.setProgresso(QStringLiteral("Lendo Peso...")); }

// The nearest codes of the catalogue: a scale that cannot be read is a box without weight, a reader
// that cannot be read one without pre-label, an OPC server that cannot be read a failed read of the
// data-ready item. A controller link has no code of its own: the general error, with the record's
// text saying what was lost.
QString AquisicaoCaixa::codigoFalha(Link link) const
{
    switch (link) {
    case Link::Balanca: return erros::ERROR_0002;
    case Link::Leitor: return erros::ERROR_0001;
    case Link::ServidorOPC: return erros::ERROR_9996;
    case Link::Esteira: break;
    }
    return erros::ERROR_9999;
}

std::optional<TextoRecebido> aguardaTextoControlador(TThreadLeitura &t, pa::RecepcaoControlador &recepcao)
{
    using Relogio = std::chrono::steady_clock;
    for (;;) {
        std::optional<TextoRecebido> texto;
        bool evento = false;
        // A text pending completion by silence sets the wait's deadline; whatever changes that
        // deadline ends this wait so the next one takes the new one.
        const std::optional<Relogio::time_point> prazo = recepcao.prazo();
        t.textos.waitUntil(
            [&](DeviceTexts::Estado &e) {
                while (!e.controlador.empty()) {
                    recepcao.recebe(e.controlador.front());
                    e.controlador.pop_front();
                }
                texto = recepcao.proximo(Relogio::now());
                evento = !e.eventos.empty();
                return texto || evento || recepcao.prazo() != prazo;
            },
            t.terminatedFlag(), prazo.value_or(Relogio::time_point::max()));
        if (texto)
            return texto;
        if (evento || t.Terminated())
            return std::nullopt;
    }
}

namespace {

QString nomeLink(Link link)
{
    switch (link) {
    case Link::Esteira: return QStringLiteral("a esteira");
    case Link::Balanca: return QStringLiteral("a balança");
    case Link::Leitor: return QStringLiteral("o leitor");
    case Link::ServidorOPC: return QStringLiteral("o servidor OPC");
    }
    return QString();
}

} // namespace

QString textoLinkCaiu(Link link)
{
    return QStringLiteral("Conexão com %1 perdida").arg(nomeLink(link));
}

QString textoLinkPerdido(Link link)
{
    return textoLinkCaiu(link) + QStringLiteral(" - reconectando...");
}

QString textoLinkRestabelecido(Link link)
{
    return QStringLiteral("Conexão com %1 restabelecida").arg(nomeLink(link));
}
