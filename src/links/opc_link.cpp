/*
 * Loads the OPC client library at run time, resolves its entry points into a shared EntradasOPC
 * table, and wraps each entry point in a ClienteOPC method. Each method takes m_trava, fetches its
 * entry point through entrada, which throws ErroBibliotecaOPC when the table or the symbol is
 * missing, and passes names as Latin-1 of at most 100 characters. The table must be installed with
 * usa before any call. ConnectOPC applies the security settings first and records why a connection
 * failed, which ultimaFalha returns. encerra makes later reads and writes return without calling
 * the library.
 */
#include "links/opc_link.h"

#include "wtclient/wtclient.h"

#include "data/config.h"
#include "platform/datetime.h"
#include "platform/format.h"
#include "platform/pastas.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

#include <cstring>

namespace pa {

// Filled by carregaBibliotecaOPC. A null member means dlsym did not find that symbol, and arquivo
// names the file in the resulting error messages.
struct EntradasOPC {
    QString arquivo;
    WTConnectOPCFn ConnectOPC = nullptr;
    WTAddOPCGroupFn AddOPCGroup = nullptr;
    WTNumberOfOPCItemsFn NumberOfOPCItems = nullptr;
    WTGetOPCItemNameFn GetOPCItemName = nullptr;
    WTAddOPCItemFn AddOPCItem = nullptr;
    WTReadOPCItemFn ReadOPCItem = nullptr;
    WTConvertFileTimeToVBDateFn ConvertFileTimeToVBDate = nullptr;
    WTWriteOPCItemFn WriteOPCItem = nullptr;
    WTRemoveOPCItemFn RemoveOPCItem = nullptr;
    WTRemoveOPCGroupFn RemoveOPCGroup = nullptr;
    WTDisconnectOPCFn DisconnectOPC = nullptr;
    // Optional: libraries before the secured channel lack them.
    WTSetSecurityFn WTSetSecurity = nullptr;
    WTGetLastErrorFn WTGetLastError = nullptr;
};

namespace {

// The entry point, or the failure of a call through one the library lacks.
template <class F>
F entrada(const std::shared_ptr<const EntradasOPC> &e, F EntradasOPC::*campo, const char *nome)
{
    // No table has been installed with usa.
    if (!e)
        throw ErroBibliotecaOPC(QStringLiteral("Biblioteca OPC não carregada (%1)").arg(QLatin1String(nome)));
    // The pointer to member lets this single template serve every entry point and report its name.
    F f = (*e).*campo;
    if (!f)
        throw ErroBibliotecaOPC(
            QStringLiteral("Ponto de entrada %1 não encontrado em %2").arg(QLatin1String(nome), e->arquivo));
    return f;
}

QString textoDoValor(const WTVariant &v)
{
    switch (v.vt) {
    case WT_VT_EMPTY:
        return QString();
    case WT_VT_I1:
    case WT_VT_I2:
    case WT_VT_I4:
    case WT_VT_I8:
    case WT_VT_UI1:
    case WT_VT_UI2:
    case WT_VT_UI4:
        // All signed widths, and the unsigned ones up to 32 bits, are read through intVal. Only
        // UI8 goes through uintVal, so its full unsigned range prints.
        return QString::number(qint64(v.v.intVal));
    case WT_VT_UI8:
        return QString::number(quint64(v.v.uintVal));
    case WT_VT_R4:
    case WT_VT_R8:
        return formatNumberPlain(v.v.dblVal);
    case WT_VT_DATE:
        // The date is a day number, printed as day/month/year with seconds.
        return fromDayNumber(v.v.dblVal).toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    case WT_VT_BOOL:
        // Symmetric with writes, where the library turns the text "1" into true.
        return v.v.boolVal ? QStringLiteral("1") : QStringLiteral("0");
    case WT_VT_BSTR:
        // strnlen is bounded by the array size, so a string that fills strVal without a terminator
        // is read no further than the array.
        return QString::fromLatin1(v.strVal, qsizetype(strnlen(v.strVal, sizeof v.strVal)));
    default:
        // Any other variant type reads as empty text, the same as WT_VT_EMPTY.
        return QString();
    }
}

} // namespace

std::function<QString()> &localBibliotecaOPC()
{
    // The lookup runs each time the function is called, not once. Because a reference is returned,
    // callers can replace the lookup itself.
    static std::function<QString()> local = [] {
        // Beside the host program, as plants deploy it; else where the plug-in was installed with it.
        const QString doHost = pastaDoExecutavel() + QStringLiteral("/libwtclient.so");
        const QString doPlugin = pastaDoPlugin() + QStringLiteral("/libwtclient.so");
        // The host copy is chosen when it exists, and also when the plug-in copy is missing too.
        // In that second case the "not found" error names the host path.
        return QFileInfo(doHost).isFile() || !QFileInfo(doPlugin).isFile() ? doHost : doPlugin;
    };
    return local;
}

std::shared_ptr<const EntradasOPC> carregaBibliotecaOPC(const QString &caminho)
{
    if (caminho.isEmpty() || !QFileInfo(caminho).isFile())
        throw ErroBibliotecaOPC(QStringLiteral("Biblioteca OPC não encontrada: ") + caminho);
    // Loading the same file again gives the handle already loaded; none is ever closed.
    void *h = dlopen(QFile::encodeName(caminho).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char *erro = dlerror();
        throw ErroBibliotecaOPC(QStringLiteral("Biblioteca OPC não carregada: ") + QString::fromLocal8Bit(erro ? erro : ""));
    }
    auto e = std::make_shared<EntradasOPC>();
    e->arquivo = caminho;
    // Casts dlsym's result to the member's own function pointer type. A symbol that is absent
    // leaves the member null, and entrada reports it when it is called.
    auto liga = [h](auto &f, const char *nome) { f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(dlsym(h, nome)); };
    liga(e->ConnectOPC, "ConnectOPC");
    liga(e->AddOPCGroup, "AddOPCGroup");
    liga(e->NumberOfOPCItems, "NumberOfOPCItems");
    liga(e->GetOPCItemName, "GetOPCItemName");
    liga(e->AddOPCItem, "AddOPCItem");
    liga(e->ReadOPCItem, "ReadOPCItem");
    liga(e->ConvertFileTimeToVBDate, "ConvertFileTimeToVBDate");
    liga(e->WriteOPCItem, "WriteOPCItem");
    liga(e->RemoveOPCItem, "RemoveOPCItem");
    liga(e->RemoveOPCGroup, "RemoveOPCGroup");
    liga(e->DisconnectOPC, "DisconnectOPC");
    liga(e->WTSetSecurity, "WTSetSecurity");
    liga(e->WTGetLastError, "WTGetLastError");
    return e;
}

// Names are cut to 100 characters, and characters outside Latin-1 do not survive the conversion.
QByteArray nomeOPC(const QString &nome) { return nome.left(100).toLatin1(); }

bool LeituraOPC::conexaoPerdida() const { return resultado == WT_E_CONNECTION; }

void ClienteOPC::usa(std::shared_ptr<const EntradasOPC> entradas)
{
    // The lock makes a swap wait for any call in progress, so that call finishes with the table it
    // started with.
    std::lock_guard<std::mutex> g(m_trava);
    m_entradas = std::move(entradas);
}

// ConnectOPC casts the library's cause code straight to Causa, so the two ends of that range must
// keep the same values on both sides.
static_assert(int(FalhaConexaoOPC::Causa::Inalcancavel) == WT_CAUSE_UNREACHABLE &&
              int(FalhaConexaoOPC::Causa::Protocolo) == WT_CAUSE_PROTOCOL);

QString FalhaConexaoOPC::resumo() const
{
    switch (causa) {
    case Causa::Nenhuma:
        return QString();
    case Causa::Inalcancavel:
        return QStringLiteral("Servidor OPC inalcançável");
    case Causa::ServidorNaoConfiavel:
        return QStringLiteral("Certificado do servidor OPC não confiável (guardado em rejected/certs)");
    case Causa::CertificadoEstacaoRecusado:
        return QStringLiteral("O servidor OPC recusou o certificado da estação");
    case Causa::LoginRecusado:
        return QStringLiteral("Login recusado pelo servidor OPC");
    case Causa::SegurancaNaoOferecida:
        return QStringLiteral("Segurança pedida não oferecida pelo servidor OPC");
    case Causa::Configuracao:
        return QStringLiteral("Configuração de segurança OPC inválida");
    case Causa::Protocolo:
        return QStringLiteral("Servidor OPC fora do protocolo");
    }
    // Reached only for a value outside the enumerators.
    return QString();
}

QString FalhaConexaoOPC::descricao() const
{
    // For example, Inalcancavel with the text "timeout" gives "Servidor OPC inalcançável:
    // timeout".
    return texto.isEmpty() ? resumo() : resumo() + QStringLiteral(": ") + texto;
}

qint32 ClienteOPC::ConnectOPC(const QString &maquina, const QString &servidor, qint32 habilitaBuffer)
{
    std::lock_guard<std::mutex> g(m_trava);
    // entrada runs before the reset, so a missing library throws and leaves the previous failure
    // in place.
    const auto f = entrada(m_entradas, &EntradasOPC::ConnectOPC, "ConnectOPC");
    m_falha = FalhaConexaoOPC();
    const OpcSettings s = opcSettings();
    // A settings problem returns -1 without calling the library, the same value as a failed
    // connection.
    if (!s.problem.isEmpty()) {
        m_falha = {FalhaConexaoOPC::Causa::Configuracao, s.problem};
        return -1;
    }
    // Only when WTSetSecurity is absent is a policy other than None refused before connecting.
    if (m_entradas->WTSetSecurity) {
        // What the library makes of the settings (a refused policy, say) it tells through the
        // connection's failure.
        m_entradas->WTSetSecurity(s.securityPolicy.toUtf8().constData(), s.securityMode.toUtf8().constData(),
                                  s.userName.toUtf8().constData(), s.password.toUtf8().constData(),
                                  QFile::encodeName(s.pkiDir).constData());
    } else if (s.securityPolicy != QLatin1String("None")) {
        m_falha = {FalhaConexaoOPC::Causa::Configuracao,
                   QStringLiteral("%1 não recebe configurações de segurança: só security_policy = None é possível com ela")
                       .arg(m_entradas->arquivo)};
        return -1;
    }
    const qint32 c = f(nomeOPC(maquina).constData(), nomeOPC(servidor).constData(), habilitaBuffer);
    // -1 is a failure. A cause inside the known range maps one to one, and anything else becomes
    // Protocolo. Without WTGetLastError the failure keeps its cause Nenhuma.
    if (c == -1 && m_entradas->WTGetLastError) {
        // Zeroed, so the text is terminated even when the library writes nothing. strnlen also
        // bounds the read.
        char texto[1024] = {};
        const qint32 causa = m_entradas->WTGetLastError(texto, qint32(sizeof texto));
        m_falha.causa = causa >= WT_CAUSE_UNREACHABLE && causa <= WT_CAUSE_PROTOCOL ? FalhaConexaoOPC::Causa(causa)
                                                                                      : FalhaConexaoOPC::Causa::Protocolo;
        m_falha.texto = QString::fromLatin1(texto, qsizetype(strnlen(texto, sizeof texto)));
    }
    return c;
}

FalhaConexaoOPC ClienteOPC::ultimaFalha() const
{
    std::lock_guard<std::mutex> g(m_trava);
    return m_falha;
}

qint32 ClienteOPC::AddOPCGroup(qint32 conexao, const QString &grupo, qint32 *taxa, float *bandaMorta)
{
    std::lock_guard<std::mutex> g(m_trava);
    const auto f = entrada(m_entradas, &EntradasOPC::AddOPCGroup, "AddOPCGroup");
    return f(conexao, nomeOPC(grupo).constData(), taxa, bandaMorta);
}

qint32 ClienteOPC::NumberOfOPCItems(qint32 conexao)
{
    std::lock_guard<std::mutex> g(m_trava);
    return entrada(m_entradas, &EntradasOPC::NumberOfOPCItems, "NumberOfOPCItems")(conexao);
}

qint32 ClienteOPC::GetOPCItemName(qint32 conexao, qint32 indice, QString &nome, qint32 tamanhoBuffer)
{
    char buffer[101];
    std::memset(buffer, 0, sizeof buffer);
    // Clamped to 0..100 so the last byte stays zero. For example, a requested size of 500 becomes
    // 100. The lock is released before the text is converted.
    const qint32 tamanho = qBound(0, tamanhoBuffer, qint32(sizeof buffer - 1));
    qint32 r;
    {
        std::lock_guard<std::mutex> g(m_trava);
        r = entrada(m_entradas, &EntradasOPC::GetOPCItemName, "GetOPCItemName")(conexao, indice, buffer, tamanho);
    }
    nome = QString::fromLatin1(buffer, qsizetype(strnlen(buffer, sizeof buffer)));
    return r;
}

qint32 ClienteOPC::AddOPCItem(qint32 conexao, qint32 grupo, const QString &item)
{
    std::lock_guard<std::mutex> g(m_trava);
    const auto f = entrada(m_entradas, &EntradasOPC::AddOPCItem, "AddOPCItem");
    return f(conexao, grupo, nomeOPC(item).constData());
}

LeituraOPC ClienteOPC::ReadOPCItem(qint32 conexao, qint32 grupo, qint32 item)
{
    LeituraOPC l;
    WTVariant valor;
    std::memset(&valor, 0, sizeof valor);
    // These zero values are what the result keeps if the library leaves them untouched.
    WTFileTime instante{0, 0};
    qint32 qualidade = 0;
    double data = 0;
    {
        std::lock_guard<std::mutex> g(m_trava);
        // After encerra, the read returns with encerrado set and the other fields at their
        // defaults, without calling the library.
        if (m_encerrado.load()) {
            l.encerrado = true;
            return l;
        }
        const auto ler = entrada(m_entradas, &EntradasOPC::ReadOPCItem, "ReadOPCItem");
        l.resultado = ler(conexao, grupo, item, &valor, &instante, &qualidade);
        const auto converte = entrada(m_entradas, &EntradasOPC::ConvertFileTimeToVBDate, "ConvertFileTimeToVBDate");
        // The timestamp is converted even when the read failed, but text is produced only on
        // WT_OK.
        converte(&instante, &data);
    }
    l.texto = l.resultado == WT_OK ? textoDoValor(valor) : QString();
    l.qualidade = qualidade;
    l.instante = data;
    return l;
}

qint32 ClienteOPC::WriteOPCItem(qint32 conexao, qint32 grupo, qint32 item, const QString &valorTexto, qint32 flags)
{
    WTVariant v;
    std::memset(&v, 0, sizeof v);
    WTVariantSetText(&v, valorTexto.toLatin1().constData());
    std::lock_guard<std::mutex> g(m_trava);
    const auto f = entrada(m_entradas, &EntradasOPC::WriteOPCItem, "WriteOPCItem");
    // The entry point is checked before the closed flag, so a missing WriteOPCItem still throws
    // after encerra.
    if (m_encerrado.load())
        return WT_E_HANDLE; // the items are gone (or going)
    return f(conexao, grupo, item, &v, flags);
}

qint32 ClienteOPC::RemoveOPCItem(qint32 conexao, qint32 grupo, qint32 item)
{
    std::lock_guard<std::mutex> g(m_trava);
    return entrada(m_entradas, &EntradasOPC::RemoveOPCItem, "RemoveOPCItem")(conexao, grupo, item);
}

qint32 ClienteOPC::RemoveOPCGroup(qint32 conexao, qint32 grupo)
{
    std::lock_guard<std::mutex> g(m_trava);
    return entrada(m_entradas, &EntradasOPC::RemoveOPCGroup, "RemoveOPCGroup")(conexao, grupo);
}

void ClienteOPC::encerra()
{
    // Sets only the flag. Because reads and writes test it under this same lock, a call already in
    // progress finishes and none starts afterwards. Removals and disconnection still reach the
    // library.
    std::lock_guard<std::mutex> g(m_trava);
    m_encerrado = true;
}

qint32 ClienteOPC::DisconnectOPC(qint32 conexao)
{
    std::lock_guard<std::mutex> g(m_trava);
    return entrada(m_entradas, &EntradasOPC::DisconnectOPC, "DisconnectOPC")(conexao);
}

} // namespace pa
