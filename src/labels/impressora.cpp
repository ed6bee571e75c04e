#include "labels/impressora.h"

#include "platform/cp1252.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cups/cups.h>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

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

// The current printer as a text output: the text followed by a line break, as one raw job.
void enviaDispositivoTexto(const QString &destino, const QByteArray &dados)
{
    switch (enviaJob(ImpressoraAtual(), dados + "\r\n")) {
    case EtapaJob::Ok: return;
    case EtapaJob::Abrir:
    case EtapaJob::Criar: throw ErroEtiqueta(falhaAbrirPorta(destino));
    case EtapaJob::Transferir: throw ErroEtiqueta(kFalhaEnviar);
    case EtapaJob::Escalonar: throw ErroEtiqueta(kFalhaFechar);
    }
}

// A path or device: created or truncated, the text and a line break written, closed.
void enviaArquivoDireto(const QString &destino, const QByteArray &dados)
{
    const QByteArray caminho = QFile::encodeName(CaminhoDestino(destino));
    const int fd = ::open(caminho.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        throw ErroEtiqueta(falhaAbrirPorta(destino));
    const QByteArray tudo = dados + "\r\n";
    qsizetype escrito = 0;
    bool falhou = false;
    while (escrito < tudo.size()) {
        const ssize_t n = ::write(fd, tudo.constData() + escrito, size_t(tudo.size() - escrito));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            falhou = true;
            break;
        }
        escrito += n;
    }
    const bool fechou = ::close(fd) == 0;
    if (falhou)
        throw ErroEtiqueta(kFalhaEnviar);
    if (!fechou)
        throw ErroEtiqueta(kFalhaFechar);
}

} // namespace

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
    enviaJob(ImpressoraAtual(), texto.toUtf8());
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
            enviaArquivoDireto(destino, texto.toUtf8());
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
                enviaArquivoDireto(destino, pa::toCp1252(texto));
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
