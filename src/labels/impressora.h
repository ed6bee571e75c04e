#pragma once
// Delivering label text to a printer. A destination is a path or device (written directly), or one of
// the words "GENERIC", "TSPRN", "PRN", which go through CUPS as raw jobs, as does the print queue.

#include <QByteArray>
#include <QString>

#include <functional>
#include <stdexcept>

// A label failure whose text is meant for the operator.
class ErroEtiqueta : public std::runtime_error {
public:
    explicit ErroEtiqueta(const QString &mensagem) : std::runtime_error(mensagem.toStdString()), m_mensagem(mensagem) {}
    QString mensagem() const { return m_mensagem; }

private:
    QString m_mensagem;
};

// Shows an operator message (text, font size, error sound) and returns when it was closed.
using ExibeMensagemFn = std::function<void(const QString &texto, int tamanhoFonte, bool somErro)>;

// ZPL text to the destination, in UTF-8. Blank text sends nothing. Raises ErroEtiqueta with the
// operator's message on failure. `unicode` is accepted for the callers' sake and changes nothing.
void EnviaImpressora(const QString &texto, const QString &destino, bool unicode = false);

// One raw job with the text in UTF-8 to the first printer whose name contains `nomeImpressora`
// (ignoring case), which becomes the process's current printer; to the current printer when none
// matches. Never reports a failure: a missing printer or a refused job loses the text.
void ImprimeSpoolRaw(const QString &nomeImpressora, const QString &texto);

// A label file to the destination: its lines joined, followed by a line break. 0 on success, 1 on
// failure; failures are shown through `exibe` (font 20, error sound). `disparaSomErro` reports the
// failure the way the label thread keeps it.
int EnviaArquivoImpressora(const QString &arquivo, const QString &destino, const ExibeMensagemFn &exibe,
                           bool *disparaSomErro = nullptr);

// A label file through the print queue of `impressora` (the current printer when empty). 0 when the
// job was scheduled, else the print system's error code; failures are shown through `exibe`
// (font 9, error sound).
int EnviaArquivoSpool(const QString &arquivo, const QString &impressora, const ExibeMensagemFn &exibe);

// The process's current printer: the one chosen by ImprimeSpoolRaw, else the print system's default;
// empty when there is none.
QString ImpressoraAtual();

// The device path a destination names: "COMn" -> /dev/ttyS(n-1), "LPTn" -> /dev/lp(n-1), else itself.
QString CaminhoDestino(const QString &destino);
