#pragma once
// The labels of a station whose labels are not what a test or a benchmark looks at: no printer, and
// every label counts as printed. Printing through the station is tested in test_ciclo_etiquetas and
// test_layout_arquivo.

#include "production/impressao_etiquetas.h"

class EtiquetasSemImpressora : public ImpressaoEtiquetas {
public:
    ResultadoEtiqueta etiquetaCaixa(const Caixa &, const EstacaoEtiqueta &) override { return ResultadoEtiqueta::impressa(); }
    ResultadoEtiqueta etiquetaErro(const Caixa &, qint64, const EstacaoEtiqueta &) override
    {
        return ResultadoEtiqueta::impressa();
    }
};
