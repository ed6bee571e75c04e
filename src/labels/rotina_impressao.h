#pragma once
// The station's two labels, as the box cycle asks for them (production/impressao_etiquetas.h): the
// box label of an accepted box and the error label of a rejected one. Each request is built from the
// box and the station's rows and run to its end on the reading thread; nothing here knows the thread
// or the window.

#include "labels/etiqueta.h"
#include "production/impressao_etiquetas.h"

#include <QString>

// The label layout of the box: the order item's (reprocess layout when the company asks for it),
// whether active or not; else the product material's when active; 0 when none.
double BuscaLayout(const Caixa &c, const EstacaoEtiqueta &e);

// The request of box `c`'s label (one, numbered c.numeroCaixa), as the station fills it (layout
// chosen by BuscaLayout).
TEtiqueta MontaEtiquetaCaixa(const Caixa &c, const EstacaoEtiqueta &e);

// The request of the error label numbered `numero` (a station record) in language `idioma` (0: 14).
// Its layout is the box's line's, or the station's own line's when the box's line was not found.
TEtiqueta MontaEtiquetaErro(const EstacaoEtiqueta &e, const QString &numero, double idioma);

class EtiquetasEstacao : public ImpressaoEtiquetas {
public:
    // Not printed on any failure (no layout, a layout query that gives nothing, a printer that fails,
    // the station's stop), with the reason the operator was shown. An empty product code asks for
    // nothing: printed.
    ResultadoEtiqueta etiquetaCaixa(const Caixa &c, const EstacaoEtiqueta &e) override;
    ResultadoEtiqueta etiquetaErro(const Caixa &c, qint64 registro, const EstacaoEtiqueta &e) override;
};
