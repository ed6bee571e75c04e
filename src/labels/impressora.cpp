#include "labels/impressora.h"

#include "data/config.h"
#include "platform/cp1252.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cups/cups.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace {

const QString kFalhaEnviar = QStringLiteral("Problemas ao enviar dados para a impressora !");
const QString kFalhaFechar = QStringLiteral("Problemas ao fechar a conexão com a impressora !");

QString falhaAbrirPorta(const QString &destino)
{
    return QStringLiteral("Problemas ao abrir a porta ") + destino + QStringLiteral(" da impressora !");
}

QString falhaConexaoPorta(const QString &destino)
{
    return QStringLiteral("Problemas ao abrir conexão com a porta ") + destino + QStringLiteral(" da impressora !");
}

// The printer chosen by name in this process; empty means the print system's default.
std::mutex impressoraMutex;
QString impressoraEscolhida;

// One connection per job: label threads come and go, and a connection left to the library's
// per-thread default would outlive nothing useful.
class ConexaoCups {
public:
    ConexaoCups()
        : m_http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr))
    {
    }
    ~ConexaoCups()
    {
        if (m_http)
            httpClose(m_http);
    }
    ConexaoCups(const ConexaoCups &) = delete;
    ConexaoCups &operator=(const ConexaoCups &) = delete;
    http_t *http() const { return m_http; }

private:
    http_t *m_http;
};

// The installed printers in the print system's list order (by name).
QStringList impressorasInstaladas(http_t *http, QString *padrao = nullptr)
{
    QStringList nomes;
    cups_dest_t *dests = nullptr;
    const int n = cupsGetDests2(http, &dests);
    for (int i = 0; i < n; ++i) {
        if (dests[i].instance)
            continue;
        nomes << QString::fromUtf8(dests[i].name);
        if (padrao && dests[i].is_default)
            *padrao = QString::fromUtf8(dests[i].name);
    }
    cupsFreeDests(n, dests);
    return nomes;
}

enum class EtapaJob { Ok, Abrir, Criar, Transferir, Escalonar };

bool impressoraExiste(const QString &impressora)
{
    if (impressora.isEmpty())
        return false;
    ConexaoCups con;
    if (!con.http())
        return false;
    cups_dest_t *dest = cupsGetNamedDest(con.http(), impressora.toUtf8().constData(), nullptr);
    if (dest)
        cupsFreeDests(1, dest);
    return dest != nullptr;
}

// One raw job: the bytes reach the printer exactly as given.
EtapaJob enviaJob(const QString &impressora, const QByteArray &dados, int *codigo = nullptr)
{
    auto falha = [&](EtapaJob e) {
        if (codigo) {
            *codigo = int(cupsLastError());
            if (*codigo == 0)
                *codigo = int(IPP_STATUS_ERROR_NOT_FOUND);
        }
        return e;
    };
    if (impressora.isEmpty())
        return falha(EtapaJob::Abrir);
    ConexaoCups con;
    if (!con.http())
        return falha(EtapaJob::Abrir);
    const QByteArray nome = impressora.toUtf8();
    cups_dest_t *dest = cupsGetNamedDest(con.http(), nome.constData(), nullptr);
    if (!dest)
        return falha(EtapaJob::Abrir);
    cupsFreeDests(1, dest);
    const int job = cupsCreateJob(con.http(), nome.constData(), "Spooler Document Name", 0, nullptr);
    if (job <= 0)
        return falha(EtapaJob::Criar);
    if (cupsStartDocument(con.http(), nome.constData(), job, "Spooler Document Name", CUPS_FORMAT_RAW, 1) !=
            HTTP_STATUS_CONTINUE ||
        (!dados.isEmpty() &&
         cupsWriteRequestData(con.http(), dados.constData(), size_t(dados.size())) != HTTP_STATUS_CONTINUE)) {
        const EtapaJob e = falha(EtapaJob::Transferir);
        cupsFinishDocument(con.http(), nome.constData());
        cupsCancelJob2(con.http(), nome.constData(), job, 0);
        return e;
    }
    if (cupsFinishDocument(con.http(), nome.constData()) != IPP_STATUS_OK)
        return falha(EtapaJob::Escalonar);
    return EtapaJob::Ok;
}

// A raw job that did not reach the queue, as the operator is told of it.
void falhaJob(EtapaJob etapa, const QString &destino)
{
    switch (etapa) {
    case EtapaJob::Ok: return;
    case EtapaJob::Abrir:
    case EtapaJob::Criar: throw ErroEtiqueta(falhaAbrirPorta(destino));
    case EtapaJob::Transferir: throw ErroEtiqueta(kFalhaEnviar);
    case EtapaJob::Escalonar: throw ErroEtiqueta(kFalhaFechar);
    }
}

// The current printer as a text output: the text followed by a line break, as one raw job.
void enviaDispositivoTexto(const QString &destino, const QByteArray &dados)
{
    falhaJob(enviaJob(ImpressoraAtual(), dados + "\r\n"), destino);
}

// ---- direct output: paths, devices, named pipes, network printers ---------------------------------

thread_local const CancelamentoEnvio *cancelamentoAtual = nullptr;

using Relogio = std::chrono::steady_clock;

// Why a wait ended.
enum class Espera { Pronto, Tempo, Cancelado };

// Waits until `fd` shows `eventos`, the deadline passes or the run is cancelled (fd < 0: only the
// latter two).
Espera espera(int fd, short eventos, Relogio::time_point prazo)
{
    for (;;) {
        pollfd p[2] = {{fd, eventos, 0}, {cancelamentoAtual ? cancelamentoAtual->descritor() : -1, POLLIN, 0}};
        if (p[1].fd >= 0 && cancelamentoAtual->cancelado())
            return Espera::Cancelado;
        const auto resta = std::chrono::ceil<std::chrono::milliseconds>(prazo - Relogio::now()).count();
        if (resta <= 0)
            return Espera::Tempo;
        const int r = ::poll(p, 2, int(std::min<long long>(resta, 60000)));
        if (r < 0 && errno != EINTR)
            return Espera::Pronto; // let the next call report the descriptor's own error
        if (p[1].revents)
            return Espera::Cancelado;
        if (fd >= 0 && p[0].revents)
            return Espera::Pronto;
    }
}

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

// All of `dados` to a non-blocking descriptor; false when it stalls past the deadline, is cancelled,
// or fails.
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

// A connected socket to the printer, or -1 (refused, unreachable, time-out, cancelled).
int conectaImpressora(const QString &host, quint16 porta, Relogio::time_point prazo)
{
    addrinfo dicas{};
    dicas.ai_family = AF_UNSPEC;
    dicas.ai_socktype = SOCK_STREAM;
    addrinfo *lista = nullptr;
    if (::getaddrinfo(host.toUtf8().constData(), QByteArray::number(porta).constData(), &dicas, &lista) != 0)
        return -1;
    int conectado = -1;
    for (addrinfo *a = lista; a && conectado < 0; a = a->ai_next) {
        Saida s(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (s.fd() < 0)
            continue;
        if (::connect(s.fd(), a->ai_addr, a->ai_addrlen) != 0) {
            if (errno != EINPROGRESS || espera(s.fd(), POLLOUT, prazo) != Espera::Pronto)
                continue;
            int erro = 0;
            socklen_t n = sizeof erro;
            if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &erro, &n) != 0 || erro != 0)
                continue;
        }
        conectado = s.solta();
    }
    ::freeaddrinfo(lista);
    return conectado;
}

// A network label printer: the text and a line break sent raw; the label is taken once the printer,
// having read its end, closes the connection.
void enviaRede(const QString &destino, const QByteArray &dados)
{
    verificaCancelamento();
    QString host;
    quint16 porta = 0;
    if (!EnderecoImpressoraRede(destino, &host, &porta))
        throw ErroEtiqueta(falhaAbrirPorta(destino));
    const auto prazo = prazoImpressora();
    Saida conexao(conectaImpressora(host, porta, prazo));
    if (conexao.fd() < 0)
        throw ErroEtiqueta(falhaAbrirPorta(destino));
    bool entregue = escreveTudo(conexao.fd(), dados + "\r\n", prazo) && ::shutdown(conexao.fd(), SHUT_WR) == 0;
    // What the printer may say back is not ours to read; its end is.
    for (char resposta[512]; entregue;) {
        const ssize_t n = ::recv(conexao.fd(), resposta, sizeof resposta, 0);
        if (n == 0)
            break;
        if (n > 0 || errno == EINTR)
            continue;
        entregue = (errno == EAGAIN || errno == EWOULDBLOCK) && espera(conexao.fd(), POLLIN, prazo) == Espera::Pronto;
    }
    if (!entregue) {
        conexao.aborta();
        throw ErroEtiqueta(kFalhaEnviar);
    }
    if (!conexao.fecha())
        throw ErroEtiqueta(kFalhaFechar);
}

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

EnvioCancelavel::EnvioCancelavel(const CancelamentoEnvio &c) : m_anterior(cancelamentoAtual) { cancelamentoAtual = &c; }
EnvioCancelavel::~EnvioCancelavel() { cancelamentoAtual = m_anterior; }

bool ehImpressoraRede(const QString &destino)
{
    return destino.trimmed().startsWith(QLatin1String("tcp://"), Qt::CaseInsensitive);
}

bool EnderecoImpressoraRede(const QString &destino, QString *host, quint16 *porta)
{
    static const QRegularExpression endereco(
        QStringLiteral("^tcp://(?:\\[([0-9A-Fa-f:.]+)\\]|([^\\[\\]:/\\s]+))(?::([0-9]{1,5}))?/?$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = endereco.match(destino.trimmed());
    if (!m.hasMatch())
        return false;
    const uint p = m.captured(3).isEmpty() ? 9100 : m.captured(3).toUInt();
    if (p == 0 || p > 65535)
        return false;
    if (host)
        *host = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
    if (porta)
        *porta = quint16(p);
    return true;
}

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

QString ImpressoraAtual()
{
    {
        std::lock_guard<std::mutex> g(impressoraMutex);
        if (!impressoraEscolhida.isEmpty())
            return impressoraEscolhida;
    }
    ConexaoCups con;
    if (!con.http())
        return QString();
    cups_dest_t *dests = nullptr;
    const int n = cupsGetDests2(con.http(), &dests);
    cups_dest_t *padrao = cupsGetDest(nullptr, nullptr, n, dests);
    const QString nome = padrao ? QString::fromUtf8(padrao->name) : QString();
    cupsFreeDests(n, dests);
    return nome;
}

void ImprimeSpoolRaw(const QString &nomeImpressora, const QString &texto)
{
    {
        ConexaoCups con;
        if (con.http()) {
            const QString procurado = nomeImpressora.toUpper();
            for (const QString &nome : impressorasInstaladas(con.http())) {
                if (nome.toUpper().contains(procurado)) {
                    std::lock_guard<std::mutex> g(impressoraMutex);
                    impressoraEscolhida = nome;
                    break;
                }
            }
        }
    }
    // A label the queue did not take was not printed: the box must not be taken for labelled.
    falhaJob(enviaJob(ImpressoraAtual(), texto.toUtf8()), nomeImpressora);
}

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
        throw ErroEtiqueta(falhaConexaoPorta(destino));
    }
}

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

int EnviaArquivoSpool(const QString &arquivo, const QString &impressora, const ExibeMensagemFn &exibe)
{
    auto mostra = [&](const QString &msg) {
        if (exibe)
            exibe(msg, 9, true);
    };
    const QString nome = impressora.isEmpty() ? ImpressoraAtual() : impressora;
    int codigo = 0;
    EtapaJob etapa = EtapaJob::Abrir;
    QFile f(arquivo);
    if (!impressoraExiste(nome)) {
        codigo = int(IPP_STATUS_ERROR_NOT_FOUND);
    } else if (!f.open(QIODevice::ReadOnly)) {
        // The queue was reached; the label file itself cannot be copied into a job.
        etapa = EtapaJob::Transferir;
        codigo = ENOENT;
    } else {
        const QByteArray dados = f.readAll();
        etapa = enviaJob(nome, dados, &codigo);
    }
    const QString tecnico = QStringLiteral("\r\rCódigo Técnico do Erro => ") + QString::number(codigo);
    switch (etapa) {
    case EtapaJob::Ok: return 0;
    case EtapaJob::Abrir:
        mostra(QStringLiteral("Impressora Padrão não localizada !\rCaso não exista impressora Padrão Instale uma "
                              "ou use impressão diretamente para porta da Impressora selecionando por exemplo a "
                              "porta \"LPT1\"!"));
        break;
    case EtapaJob::Criar:
        mostra(QStringLiteral("Problemas ao adicionar a impressão na fila de Impressão!") + tecnico);
        break;
    case EtapaJob::Transferir:
        mostra(QStringLiteral("Problemas ao transferir dados da impressão para fila de Impressão!") + tecnico);
        break;
    case EtapaJob::Escalonar:
        mostra(QStringLiteral("Problemas ao escalonar impressão na fila de Impressão!") + tecnico);
        break;
    }
    return codigo != 0 ? codigo : 1;
}
