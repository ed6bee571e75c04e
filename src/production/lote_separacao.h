#pragma once
// Export lot separation and sampling: an order whose destination separates lots puts each box into a
// separation lot of limited weight and takes sample boxes out of every lot. Run by the reading thread
// for a box that has passed every earlier check; it may reject the box (vERRO).

class TThreadLeitura;
struct GanchosLeitura;

// The block for the thread's current box. Sets vERRO to ERROR_0021 or the ERROR_0022 text (nothing
// written), or to ERROR_0018 / ERROR_0020 (the lot and the pre-label are updated all the same).
// Database errors propagate to the cycle's exception path.
void SeparacaoLoteExportacao(TThreadLeitura &t);

// Fills the export lot call point of `g` (ganchosLeituraPadrao() does it for every station).
void registraLoteSeparacao(GanchosLeitura &g);
