#pragma once
// The labels of a benchmarked station: no printer, every label counts as printed, so the figures are
// the cycle's and the window's alone.

#include "production/impressao_etiquetas.h"

namespace bancada {

class SemImpressora : public ImpressaoEtiquetas {
public:
    ResultadoEtiqueta etiquetaCaixa(const Caixa &, const EstacaoEtiqueta &) override { return ResultadoEtiqueta::impressa(); }
    ResultadoEtiqueta etiquetaErro(const Caixa &, qint64, const EstacaoEtiqueta &) override
    {
        return ResultadoEtiqueta::impressa();
    }
};

} // namespace bancada
