/*
 * Renders a label into a temporary PNG with a white border, runs an external barcode reader on it
 * and keeps one text per line it prints; tintaEm separately finds where the dark pixels lie in a
 * region. A missing reader is reported through `motivo`, not as a failure, so a test can skip.
 */
#include "leitor_codigos.h"

#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

LeituraCodigos leCodigos(const QImage &imagem, const QString &leitor)
{
    LeituraCodigos r;
    const QString programa = QStandardPaths::findExecutable(leitor);
    if (programa.isEmpty()) {
        r.motivo = leitor + QStringLiteral(" is not installed (Debian package ") +
                   (leitor == QLatin1String("dmtxread") ? QStringLiteral("dmtx-utils") : QStringLiteral("zbar-tools")) +
                   u')';
        return r;
    }
    r.disponivel = true;
    QTemporaryDir dir;
    const QString arquivo = dir.filePath(QStringLiteral("etiqueta.png"));
    // A 40-pixel border on every side: a 200x100 label becomes 280x180, with the label drawn at
    // (40,40).
    QImage comMargem(imagem.width() + 80, imagem.height() + 80, QImage::Format_RGB32);
    comMargem.fill(Qt::white);
    QPainter(&comMargem).drawImage(40, 40, imagem);
    comMargem.save(arquivo);
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    // dmtxread stops at the first symbol: searching a whole label for more takes a minute.
    const QStringList args = leitor == QLatin1String("dmtxread") ? QStringList{QStringLiteral("-n"),
                                                                               QStringLiteral("-N1"), arquivo}
                                                                  : QStringList{QStringLiteral("-q"),
                                                                                QStringLiteral("--raw"), arquivo};
    p.start(programa, args);
    // Two minutes at most; a reader still running is killed, and whatever it printed before that
    // is still parsed.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
    }
    const QString saida = QString::fromUtf8(p.readAllStandardOutput());
    for (const QString &l : saida.split(u'\n', Qt::SkipEmptyParts))
        r.textos << l;
    return r;
}

QRect tintaEm(const QImage &imagem, const QRect &area)
{
    // Grayscale gives one byte per pixel, and a value below 128 counts as ink.
    const QImage img = imagem.convertToFormat(QImage::Format_Grayscale8);
    // Clipping keeps the scan lines in bounds; an area wholly outside the image gives an empty
    // loop and a null rect.
    const QRect a = area.intersected(img.rect());
    int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1;
    for (int y = a.top(); y <= a.bottom(); ++y) {
        const uchar *linha = img.constScanLine(y);
        for (int x = a.left(); x <= a.right(); ++x)
            if (linha[x] < 128) {
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
    }
    // x1 stays -1 when nothing dark was seen; the corners are inclusive, so one dark pixel at
    // (5,7) gives a 1x1 rect.
    return x1 < 0 ? QRect() : QRect(QPoint(x0, y0), QPoint(x1, y1));
}
