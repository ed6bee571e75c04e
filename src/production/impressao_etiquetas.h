#pragma once
// The cycle's two label call points: the box label of an accepted box and the error label of a
// rejected one, built from the reading thread's fields and handed to the label thread.

struct GanchosLeitura;

// Fills the label call points of `g` (normally ganchosLeituraPadrao(), once, before a station starts).
void registraImpressaoEtiquetas(GanchosLeitura &g);
