#pragma once
// What the controllers' texts mean, independent of the sockets that carry them.

#include <QString>

namespace pa {

// The 'Torfresma' error marker found in the text, "ERRO10", "ERRO11", "ERRO1" or "ERRO2" (case does not
// matter; the longer codes are looked for first, so ERRO10 is not read as ERRO1). Empty when none.
QString marcadorTorfresma(const QString &texto);

// The text left-padded with "0" to n characters (unchanged when already that long).
QString ZerosEsquerda(const QString &texto, int n);

// The fields of an 'Aplipack' message (positions counted from 1 in the trimmed text).
struct MensagemAplipack {
    bool naoLido = false;    // "NO LEIDO": the controller could not read the pre-label
    QString idAlfa;          // 3 to 9
    QString produto;         // 11 to 16
    QString campoPecas;      // 17 to 19 (the pieces are 18 and 19)
    QString peso;            // 21 to 25, kilograms with '.'
};
MensagemAplipack lerMensagemAplipack(const QString &texto);

} // namespace pa
