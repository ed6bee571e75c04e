// The print system's destinations: "GENERIC", "TSPRN", "PRN" and the print queue, each label one raw
// job.

#include "labels/impressora_interna.h"

#include <QFile>

#include <cups/cups.h>

#include <cerrno>
#include <mutex>

using namespace impressora_interna;

namespace {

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

} // namespace

namespace impressora_interna {

// The current printer as a text output: the text followed by a line break, as one raw job.
void enviaDispositivoTexto(const QString &destino, const QByteArray &dados)
{
    falhaJob(enviaJob(ImpressoraAtual(), dados + "\r\n"), destino);
}

} // namespace impressora_interna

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
