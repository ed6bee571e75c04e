#pragma once
// Export lot separation and sampling: an order whose destination separates lots puts each box into a
// separation lot of limited weight and takes sample boxes out of every lot. The last check of a box
// that has passed every earlier one (ciclo_caixa.cpp).

#include "platform/database.h"
#include "production/caixa.h"

#include <optional>

class TThreadLeitura;

// The lot step of box `c`. When its order separates lots, opens the box's transaction in `transacao`
// and writes the lot's and the pre-label's changes in it, uncommitted: they commit with the box's
// record (a recorded box, or one taken as the lot's sample) or go back with it. Rejects with
// ERROR_0021 or the ERROR_0022 text (nothing written), ERROR_0018 (the lot wants samples it cannot
// pick) or ERROR_0020 (the box is the lot's sample). Database errors propagate.
Veredito SeparacaoLoteExportacao(TThreadLeitura &t, Caixa &c, std::optional<pa::Transaction> &transacao);
