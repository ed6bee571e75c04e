#pragma once
// A picture of a label as the printer would print it: ZPL text in, black ink on a white label out, at
// the printer's resolution. Pure: no database, no window, no printer; callable from any thread once a
// QGuiApplication exists (text needs its fonts). Barcodes are encoded by libzint, never drawn from a
// table of our own.
//
// Promise: nothing here raises. A command it does not know is skipped and named in `ignorados`; a
// field it cannot draw (a barcode whose data its symbology refuses) is named in `avisos` and drawn as
// a hatched box where it would have been; malformed ZPL renders whatever fields it could read.

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

struct EtiquetaRenderizada {
    QList<QImage> paginas; // one per ^XA ... ^XZ format, in order (at least one for any ZPL)
    QStringList ignorados; // the unknown commands, each once, as written ("^XG", "~DG")
    QStringList avisos;    // fields that could not be drawn, with the reason
    QImage imagem() const { return paginas.value(0); }
};

// Dots per millimetre of a workstation's printer resolution: "1" 8 (203 dpi), "2" 12 (300 dpi),
// "3" 24 (600 dpi); anything else 8.
int PontosPorMmResolucao(const QString &resolucao);

// The ZPL formats of `zpl`, each on a label of ^PW x ^LL dots (4 x 6 inches when not given). With
// `alturaMaxima`, a page taller than that is drawn at that height (its width in proportion): a
// preview, not a page to print.
EtiquetaRenderizada RenderizaZPL(const QString &zpl, int pontosPorMm = 8, int alturaMaxima = 0);

// Any label text: ZPL when it holds a ^XA, otherwise its lines printed in a fixed-width face, as a
// file layout's text reaches a printer that prints what it gets.
EtiquetaRenderizada RenderizaEtiqueta(const QString &texto, int pontosPorMm = 8, int alturaMaxima = 0);
