// The window's status throttle, step by step on a clock of the test's own: what is shown, what is
// held back, what is flushed together, and when the window is woken.

#include "station/limitador_status.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// One step at `ms` on the test's clock and what must follow from it.
struct Passo {
    enum Acao { Texto, Atualizacao, Descarta, Agenda, Serve } acao;
    qint64 ms;
    const char *texto = nullptr;  // Texto: the text asked; Serve: the text shown (null: none)
    bool sim = false;             // Texto, Atualizacao: the window is woken; Serve: the grid refreshes
    std::optional<qint64> espera; // Agenda: the timer armed for this many ms, or left off
};

Passo texto(qint64 ms, const char *t, bool acorda) { return {Passo::Texto, ms, t, acorda, {}}; }
Passo atualizacao(qint64 ms, bool acorda) { return {Passo::Atualizacao, ms, nullptr, acorda, {}}; }
Passo descarta(qint64 ms) { return {Passo::Descarta, ms, nullptr, false, {}}; }
Passo agenda(qint64 ms, std::optional<qint64> espera) { return {Passo::Agenda, ms, nullptr, false, espera}; }
Passo serve(qint64 ms, const char *mostra, bool atualiza) { return {Passo::Serve, ms, mostra, atualiza, {}}; }

struct Cenario {
    const char *nome;
    std::vector<Passo> passos;
};

} // namespace

TEST(LimitadorStatus, ShowsHoldsBackAndFlushes)
{
    const std::optional<qint64> desligado;
    const std::vector<Cenario> cenarios = {
        {"a box's texts: only the last, once the first has stood 40 ms",
         {texto(0, "Lendo Peso...", true), texto(5, "Gravando...", false), agenda(5, 35),
          serve(20, nullptr, false), agenda(20, 20), serve(40, "Gravando...", false),
          agenda(40, desligado), texto(50, "Aguardando...", true), serve(95, "Aguardando...", false)}},
        {"refreshes at most every 250 ms; the one held back flushed when due",
         {atualizacao(0, true), agenda(0, 0), serve(0, nullptr, true), agenda(0, 250),
          atualizacao(100, false), serve(120, nullptr, false), agenda(120, 130), serve(249, nullptr, false),
          serve(250, nullptr, true), agenda(250, 250), serve(500, nullptr, false), agenda(500, desligado),
          atualizacao(600, true), serve(600, nullptr, true)}},
        {"a box under way holds back its refresh too; both flushed together",
         {atualizacao(0, true), serve(0, nullptr, true), agenda(0, 250), serve(250, nullptr, false),
          agenda(250, desligado), texto(300, "Lendo Peso...", true), atualizacao(310, false), agenda(310, 30),
          serve(320, nullptr, false), serve(340, "Lendo Peso...", true)}},
        {"the window's own text drops what the reading thread asked",
         {texto(0, "Lendo Peso...", true), descarta(10), agenda(10, desligado), serve(50, nullptr, false),
          texto(60, "Gravando...", true), serve(100, "Gravando...", false)}},
    };
    for (const Cenario &c : cenarios) {
        SCOPED_TRACE(c.nome);
        std::chrono::milliseconds agora{0};
        LimitadorStatus limitador([&agora] { return std::chrono::nanoseconds(agora); });
        for (const Passo &p : c.passos) {
            SCOPED_TRACE(testing::Message() << "at " << p.ms << " ms");
            agora = std::chrono::milliseconds(p.ms);
            switch (p.acao) {
            case Passo::Texto:
                EXPECT_EQ(limitador.pedeTexto(QString::fromUtf8(p.texto)), p.sim);
                break;
            case Passo::Atualizacao:
                EXPECT_EQ(limitador.pedeAtualizacao(), p.sim);
                break;
            case Passo::Descarta:
                limitador.descartaTexto();
                break;
            case Passo::Agenda:
                EXPECT_EQ(limitador.agenda(), p.espera);
                break;
            case Passo::Serve: {
                const LimitadorStatus::Vez vez = limitador.serve();
                EXPECT_EQ(vez.temTexto, p.texto != nullptr);
                if (p.texto) {
                    EXPECT_EQ(vez.texto.toStdString(), p.texto);
                }
                EXPECT_EQ(vez.atualiza, p.sim);
                if (vez.atualiza)
                    limitador.atualizou(); // as the window does before it refreshes
                break;
            }
            }
        }
    }
}
