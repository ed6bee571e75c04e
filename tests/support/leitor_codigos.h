#pragma once
// Reads the barcodes of a rendered label back with the command-line readers a plant would trust
// (zbarimg for linear codes and QR, dmtxread for DataMatrix), so a test sees what a scanner sees.

#include <QImage>
#include <QString>
#include <QStringList>

struct LeituraCodigos {
    bool disponivel = false; // false: the reader is not installed (`motivo` says which package has it)
    QString motivo;
    QStringList textos; // one per symbol read (dmtxread: the first DataMatrix only)
};

// `leitor` is "zbarimg" or "dmtxread". The image gets a white margin first: a scanner needs its quiet zone.
LeituraCodigos leCodigos(const QImage &imagem, const QString &leitor);

// The dark pixels' bounding box inside `area` (null when there is no ink there).
QRect tintaEm(const QImage &imagem, const QRect &area);

// Skips the current test when the reader is missing.
#define REQUIRE_LEITOR(leitura)                                                                     \
    do {                                                                                            \
        if (!(leitura).disponivel)                                                                  \
            GTEST_SKIP() << (leitura).motivo.toStdString();                                        \
    } while (0)
