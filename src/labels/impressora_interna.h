#pragma once
// What the destination kinds share behind impressora.h: the operator's failure texts, the printer
// time-out, the cancellation of a label run, and the writes that wait for neither longer. Each kind
// sends a label its own way: the print system (impressora_cups.cpp), a path, device or named pipe
// (impressora_arquivo.cpp), a network printer (impressora_rede.cpp).

#include "labels/impressora.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <utility>

#include <sys/socket.h>
#include <unistd.h>

namespace impressora_interna {

inline const QString kFalhaEnviar = QStringLiteral("Problemas ao enviar dados para a impressora !");
inline const QString kFalhaFechar = QStringLiteral("Problemas ao fechar a conexão com a impressora !");

inline QString falhaAbrirPorta(const QString &destino)
{
    return QStringLiteral("Problemas ao abrir a porta ") + destino + QStringLiteral(" da impressora !");
}

using Relogio = std::chrono::steady_clock;

// Why a wait ended.
enum class Espera { Pronto, Tempo, Cancelado };

// Waits until `fd` shows `eventos`, the deadline passes or the run is cancelled (fd < 0: only the
// latter two).
Espera espera(int fd, short eventos, Relogio::time_point prazo);

// The descriptor of one label's output, closed on every path.
class Saida {
public:
    explicit Saida(int fd = -1) : m_fd(fd) {}
    ~Saida()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Saida(const Saida &) = delete;
    Saida &operator=(const Saida &) = delete;
    int fd() const { return m_fd; }
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    // Hands the descriptor over to the caller.
    int solta() { return std::exchange(m_fd, -1); }
    // Closes now; false when the close itself failed.
    bool fecha()
    {
        const int fd = std::exchange(m_fd, -1);
        return fd < 0 || ::close(fd) == 0;
    }
    // A connection given up on is reset, so the printer drops what it has not read rather than
    // printing it late.
    void aborta()
    {
        if (m_fd < 0)
            return;
        const linger l{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        reset(-1);
    }

private:
    int m_fd;
};

// All of `dados` to a non-blocking descriptor; false when it stalls past the deadline, is cancelled,
// or fails.
bool escreveTudo(int fd, const QByteArray &dados, Relogio::time_point prazo);

// The moment the printer time-out (DeviceSettings::printerTimeoutMs) ends for a label begun now.
Relogio::time_point prazoImpressora();

// Raises the run's failure once the label run was cancelled.
void verificaCancelamento();

// The text and a line break to the current printer of the print system, as one raw job.
void enviaDispositivoTexto(const QString &destino, const QByteArray &dados);

// A path, a device or a named pipe: the text and a line break written, closed.
void enviaArquivoDireto(const QString &destino, const QByteArray &dados);

// A network label printer: the text and a line break sent raw; the label is taken once the printer,
// having read its end, closes the connection.
void enviaRede(const QString &destino, const QByteArray &dados);

} // namespace impressora_interna
