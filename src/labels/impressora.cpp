/*
 * Sends label text to a printer: a GENERIC destination goes to the raw spool, TSPRN or PRN to the
 * text device, and anything else through enviaDireto. espera polls a descriptor together with the
 * eventfd of the CancelamentoEnvio that an EnvioCancelavel scope registers for the current thread,
 * until a deadline such as the one from prazoImpressora.
 */
#include "labels/impressora.h"
#include "labels/impressora_interna.h"

#include "data/config.h"
#include "platform/cp1252.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <system_error>

using namespace impressora_interna;

namespace {

QString falhaConexaoPorta(const QString &destino)
{
    return QStringLiteral("Problemas ao abrir conexão com a porta ") + destino + QStringLiteral(" da impressora !");
}

// Null means no cancellation is registered on this thread.
thread_local const CancelamentoEnvio *cancelamentoAtual = nullptr;

// A pipe whose reader went away answers a write with SIGPIPE, which would end the host's process:
// blocked on this thread while a label is written, and taken back if the write raised it.
class SemSigpipe {
public:
    SemSigpipe()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_anterior);
    }
    // Any SIGPIPE raised while blocked stays pending; it is taken here with a zero timeout before
    // the old mask returns, since unblocking would deliver it.
    ~SemSigpipe()
    {
        const timespec agora{0, 0};
        while (sigtimedwait(&m_pipe, nullptr, &agora) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &m_anterior, nullptr);
    }
    SemSigpipe(const SemSigpipe &) = delete;
    SemSigpipe &operator=(const SemSigpipe &) = delete;

private:
    sigset_t m_pipe, m_anterior;
};

} // namespace

namespace impressora_interna {

Espera espera(int fd, short eventos, Relogio::time_point prazo)
{
    for (;;) {
        pollfd p[2] = {{fd, eventos, 0}, {cancelamentoAtual ? cancelamentoAtual->descritor() : -1, POLLIN, 0}};
        if (p[1].fd >= 0 && cancelamentoAtual->cancelado())
            return Espera::Cancelado;
        // Rounded up, so 0.3 ms left waits 1 ms instead of polling with 0. Each wait is capped at
        // 60 s, and the deadline is checked again on every turn.
        const auto resta = std::chrono::ceil<std::chrono::milliseconds>(prazo - Relogio::now()).count();
        if (resta <= 0)
            return Espera::Tempo;
        const int r = ::poll(p, 2, int(std::min<long long>(resta, 60000)));
        if (r < 0 && errno != EINTR)
            return Espera::Pronto; // let the next call report the descriptor's own error
        if (p[1].revents)
            return Espera::Cancelado;
        // Cancellation wins when both descriptors fire. With fd -1, only cancellation or the
        // deadline ends the wait.
        if (fd >= 0 && p[0].revents)
            return Espera::Pronto;
    }
}

// Resumes after partial writes and interrupts, and waits for POLLOUT when the descriptor is full.
// Returns false on timeout, cancellation, a zero-byte write or any other error, including a closed
// pipe, which SIGPIPE blocking turns into an error.
bool escreveTudo(int fd, const QByteArray &dados, Relogio::time_point prazo)
{
    const SemSigpipe semSinal;
    qsizetype escrito = 0;
    while (escrito < dados.size()) {
        const ssize_t n = ::write(fd, dados.constData() + escrito, size_t(dados.size() - escrito));
        if (n > 0) {
            escrito += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (espera(fd, POLLOUT, prazo) != Espera::Pronto)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

Relogio::time_point prazoImpressora()
{
    return Relogio::now() + std::chrono::milliseconds(deviceSettings().printerTimeoutMs);
}

void verificaCancelamento()
{
    if (cancelamentoAtual && cancelamentoAtual->cancelado())
        throw ErroEtiqueta(kFalhaEnviar);
}

} // namespace impressora_interna

namespace {

// Where a destination that is written directly goes.
void enviaDireto(const QString &destino, const QByteArray &dados)
{
    if (ehImpressoraRede(destino))
        enviaRede(destino, dados);
    else
        enviaArquivoDireto(destino, dados);
}

} // namespace

CancelamentoEnvio::CancelamentoEnvio() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_fd < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

CancelamentoEnvio::~CancelamentoEnvio() { ::close(m_fd); }

// The counter is never read, so once written the descriptor stays readable and cancelado stays
// true for the object's life.
void CancelamentoEnvio::cancela()
{
    const quint64 um = 1;
    (void)!::write(m_fd, &um, sizeof um);
}

bool CancelamentoEnvio::cancelado() const
{
    pollfd p{m_fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// Restores the pointer it replaced, so scopes nest and must end on the same thread, innermost
// first.
EnvioCancelavel::EnvioCancelavel(const CancelamentoEnvio &c) : m_anterior(cancelamentoAtual) { cancelamentoAtual = &c; }
EnvioCancelavel::~EnvioCancelavel() { cancelamentoAtual = m_anterior; }

// unicode is unused: this text goes out as UTF-8, while file contents go out as Windows-1252.
// GENERIC matches in any case and is spooled as 'Generic'; TSPRN and PRN match only in upper case.
void EnviaImpressora(const QString &texto, const QString &destino, bool unicode)
{
    Q_UNUSED(unicode);
    if (texto.trimmed().isEmpty())
        return;
    if (destino.toUpper() == QLatin1String("GENERIC")) {
        ImprimeSpoolRaw(QStringLiteral("Generic"), texto);
        return;
    }
    try {
        if (destino == QLatin1String("TSPRN") || destino == QLatin1String("PRN"))
            enviaDispositivoTexto(destino, texto.toUtf8());
        else
            enviaDireto(destino, texto.toUtf8());
    } catch (const ErroEtiqueta &) {
        throw;
    } catch (...) {
        // Any other exception becomes the port message and loses its own text.
        throw ErroEtiqueta(falhaConexaoPorta(destino));
    }
}

// Returns 1 and sets *disparaSomErro on failure. A missing file fails with no message, and a read
// error is shown while whatever was read is still sent. Line breaks are dropped, so 'A\r\nB' goes
// out as 'AB'.
int EnviaArquivoImpressora(const QString &arquivo, const QString &destino, const ExibeMensagemFn &exibe,
                           bool *disparaSomErro)
{
    bool falhou = false;
    auto mostra = [&](const QString &msg) {
        falhou = true;
        if (exibe)
            exibe(msg, 20, true);
    };
    auto resultado = [&] {
        if (disparaSomErro)
            *disparaSomErro = falhou;
        return falhou ? 1 : 0;
    };
    if (!QFileInfo::exists(arquivo)) {
        falhou = true;
        return resultado();
    }
    // The file is text in the plant's code page (Windows-1252); its lines are joined as they stand.
    QString texto;
    QFile f(arquivo);
    if (!f.open(QIODevice::ReadOnly)) {
        mostra(QStringLiteral("Problemas ao acessar o arquivo de impressão \"") + arquivo + QStringLiteral("\"!"));
    } else {
        const QByteArray bruto = f.readAll();
        if (f.error() != QFileDevice::NoError)
            mostra(QStringLiteral("Problemas ao ler o arquivo de impressão \"") + arquivo + QStringLiteral("\"!"));
        static const QRegularExpression quebra(QStringLiteral("\r\n|\n|\r"));
        texto = pa::fromCp1252(bruto).split(quebra).join(QString());
    }
    if (!texto.isEmpty()) {
        try {
            // Unlike EnviaImpressora, the spool gets the destination name as written.
            if (destino.toUpper() == QLatin1String("GENERIC"))
                ImprimeSpoolRaw(destino, texto);
            else if (destino == QLatin1String("TSPRN") || destino == QLatin1String("PRN"))
                enviaDispositivoTexto(destino, pa::toCp1252(texto));
            else
                enviaDireto(destino, pa::toCp1252(texto));
        } catch (const ErroEtiqueta &e) {
            mostra(e.mensagem());
        } catch (...) {
            mostra(falhaConexaoPorta(destino));
        }
    }
    return resultado();
}
