#pragma once
// Delivering label text to a printer. A destination is
//   - "tcp://HOST[:PORT]": a network label printer, the label sent raw (port 9100 when omitted);
//   - a path or device ("COMn" and "LPTn" name /dev/ttyS(n-1) and /dev/lp(n-1)), written directly: a
//     device or named pipe must exist (a missing /dev path is never created as a file), any other
//     path is a file, created in its folder when missing;
//   - one of the words "GENERIC", "TSPRN", "PRN", which go through CUPS as raw jobs, as does the print
//     queue.
// Writes to a network printer, a device or a named pipe never wait longer than the printer time-out
// (DeviceSettings::printerTimeoutMs): a printer that does not take the label in time fails it. A
// network printer has taken a label once it closes the connection after the label's end, as raw
// printers do when a job is complete.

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

// Lets another thread abandon the printer writes of a label run (the station's stop): the write in
// progress and every later one fail at once. Thread-safe.
class CancelamentoEnvio {
public:
    CancelamentoEnvio();
    ~CancelamentoEnvio();
    CancelamentoEnvio(const CancelamentoEnvio &) = delete;
    CancelamentoEnvio &operator=(const CancelamentoEnvio &) = delete;

    void cancela();
    bool cancelado() const;
    // Readable once cancelled (for poll).
    int descritor() const { return m_fd; }

private:
    int m_fd = -1;
};

// While it lives, the printer writes made on this thread are abandoned when `c` is cancelled.
class EnvioCancelavel {
public:
    explicit EnvioCancelavel(const CancelamentoEnvio &c);
    ~EnvioCancelavel();
    EnvioCancelavel(const EnvioCancelavel &) = delete;
    EnvioCancelavel &operator=(const EnvioCancelavel &) = delete;

private:
    const CancelamentoEnvio *m_anterior;
};

// Shows an operator message (text, font size, error sound) and returns when it was closed.
using ExibeMensagemFn = std::function<void(const QString &texto, int tamanhoFonte, bool somErro)>;

// ZPL text to the destination, in UTF-8. Blank text sends nothing. Raises ErroEtiqueta with the
// operator's message on failure. `unicode` is accepted for the callers' sake and changes nothing.
void EnviaImpressora(const QString &texto, const QString &destino, bool unicode = false);

// One raw job with the text in UTF-8 to the first printer whose name contains `nomeImpressora`
// (ignoring case), which becomes the process's current printer; to the current printer when none
// matches. Raises ErroEtiqueta when the job did not reach a queue (no printer, a refused job).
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

// Whether the destination names a network printer ("tcp://" in any letter case).
bool ehImpressoraRede(const QString &destino);
// Host and port of "tcp://HOST[:PORT]" ("tcp://[::1]:9100" for IPv6; port 9100 when omitted); false
// when the rest is no such address.
bool EnderecoImpressoraRede(const QString &destino, QString *host, quint16 *porta);
