// Paths, devices and named pipes: the label written to them directly.

#include "labels/impressora_interna.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>

namespace impressora_interna {

// A path, a device or a named pipe: the text and a line break written, closed.
void enviaArquivoDireto(const QString &destino, const QByteArray &dados)
{
    verificaCancelamento();
    const QString caminho = CaminhoDestino(destino);
    const QByteArray nome = QFile::encodeName(caminho);
    const auto prazo = prazoImpressora();
    // Only a regular file is truncated (devices and pipes ignore it); a device, or a pipe whose
    // printer has not opened it yet, must never block the label thread.
    constexpr int kAbre = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_TRUNC;
    Saida saida(::open(nome.constData(), kAbre));
    // A device is never created: a printer that is not plugged in is a failed label, not a file.
    if (saida.fd() < 0 && errno == ENOENT && !caminho.startsWith(QLatin1String("/dev/")))
        saida.reset(::open(nome.constData(), kAbre | O_CREAT, 0666));
    // A named pipe nobody reads yet: its printer may open it any moment, until the time-out.
    while (saida.fd() < 0 && errno == ENXIO) {
        if (espera(-1, 0, std::min(prazo, Relogio::now() + std::chrono::milliseconds(10))) == Espera::Cancelado ||
            Relogio::now() >= prazo)
            throw ErroEtiqueta(falhaAbrirPorta(destino));
        saida.reset(::open(nome.constData(), kAbre));
    }
    if (saida.fd() < 0)
        throw ErroEtiqueta(falhaAbrirPorta(destino));
    const bool escreveu = escreveTudo(saida.fd(), dados + "\r\n", prazo);
    const bool fechou = saida.fecha();
    if (!escreveu)
        throw ErroEtiqueta(kFalhaEnviar);
    if (!fechou)
        throw ErroEtiqueta(kFalhaFechar);
}

} // namespace impressora_interna

QString CaminhoDestino(const QString &destino)
{
    static const QRegularExpression porta(QStringLiteral("^(COM|LPT)([1-9][0-9]*):?$"),
                                          QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = porta.match(destino.trimmed());
    if (!m.hasMatch())
        return destino;
    const int n = m.captured(2).toInt() - 1;
    return (m.captured(1).compare(QLatin1String("COM"), Qt::CaseInsensitive) == 0 ? QStringLiteral("/dev/ttyS")
                                                                                  : QStringLiteral("/dev/lp")) +
           QString::number(n);
}
