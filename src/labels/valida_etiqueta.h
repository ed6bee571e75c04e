#pragma once
// The checks a label copy passes before it is recorded and printed, and the balance of a traced
// receipt item that one of them uses.

#include <QString>

class TGeraEtiquetaTesteira;

// The balance of a traced receipt item.
struct TRastreioOrigem {
    double idOrdemRecebimento = 0;
    double dataRecebimento = 0; // day number
    double idRastreioOrigem = 0;
    double pesoRecepcionado = 0;
    double pesoProduzido = 0;
    double saldoProduzir = 0;
    QString unidadeMedida;
};

// Reads the balance of the traced receipt item on "Data_Base"; all zero (and no unit) when the item
// has no box entries or does not exist. Errors propagate.
TRastreioOrigem BuscaRastreioOrigem(double idRastreioOrigem);

// The checks of one copy, in order: clears validouEtq and shows the failure (normally only the first;
// the raw-material return balance is checked even after one).
void ValidaCopia(TGeraEtiquetaTesteira &t);
