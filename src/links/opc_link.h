#pragma once
// The conveyor's OPC client library (libwtclient.so) as the station calls it: loaded from the folder
// of the host executable, its eleven entry points bound by name, every call made under the lock of
// the reading thread that owns the client. Texts cross the library as single-byte characters, at
// most 100 of them, as the controller's tag names always did.

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace pa {

// A call that cannot reach the library: it is absent, does not load, or lacks the entry point.
class ErroBibliotecaOPC : public std::runtime_error {
public:
    explicit ErroBibliotecaOPC(const QString &msg) : std::runtime_error(msg.toStdString()) {}
};

// Where the library is looked for: "libwtclient.so" in the folder of the running executable, else in
// the plug-in's own folder (an installed package keeps both libraries together). Replaceable (tests
// point it at other builds of the library, or at nothing).
std::function<QString()> &localBibliotecaOPC();

// The bound entry points of one library file; an entry point the file lacks stays unbound and fails
// when called.
struct EntradasOPC;

// Loads the file (each path once; a loaded library is never unloaded) and binds its entry points.
// Throws ErroBibliotecaOPC when the file does not exist or does not load.
std::shared_ptr<const EntradasOPC> carregaBibliotecaOPC(const QString &caminho);

// One item's value as the station sees it: the variant converted to text ("" for an empty value).
struct LeituraOPC {
    qint32 resultado = 0; // the library's result (0 = read)
    QString texto;
    qint32 qualidade = 0;
    double instante = 0; // the server's time stamp as a day number (local time)
    bool encerrado = false; // the client was disconnected by the station: nothing was read

    // The server dropped the connection or can no longer be reached (it stopped, restarted, or the
    // network failed): the connection and its handles are of no more use, only a new connection is.
    bool conexaoPerdida() const;
};

// Why the last ConnectOPC of a client failed, as the library tells it (its optional WTGetLastError).
struct FalhaConexaoOPC {
    // The numbers are the library's WT_CAUSE_*.
    enum class Causa {
        Nenhuma = 0,
        Inalcancavel = 1,               // no answer from the server
        ServidorNaoConfiavel = 2,       // the server's certificate is not in trusted/certs (now in rejected/certs)
        CertificadoEstacaoRecusado = 3, // the server does not trust the station's certificate
        LoginRecusado = 4,              // user or password refused, or anonymous refused
        SegurancaNaoOferecida = 5,      // the policy, mode or login asked for is not offered
        Configuracao = 6,               // the [opc] settings or the PKI folder cannot be used
        Protocolo = 7,                  // the server answered out of the protocol or failed a security check
    };
    Causa causa = Causa::Nenhuma;
    QString texto; // the library's own account (English), never holding the password

    // The cause in a few words, for the status box.
    QString resumo() const;
    // The cause and the library's account, for the log.
    QString descricao() const;
};

class ClienteOPC {
public:
    explicit ClienteOPC(std::mutex &trava) : m_trava(trava) {}
    ClienteOPC(const ClienteOPC &) = delete;
    ClienteOPC &operator=(const ClienteOPC &) = delete;

    void usa(std::shared_ptr<const EntradasOPC> entradas);
    bool carregada() const { return m_entradas != nullptr; }

    // The eleven operations. Each throws ErroBibliotecaOPC when its entry point cannot be reached;
    // otherwise it returns what the library returned.
    // ConnectOPC first hands the library the [opc] security settings (opcSettings()); a library
    // without WTSetSecurity is refused unless the settings ask for security None.
    qint32 ConnectOPC(const QString &maquina, const QString &servidor, qint32 habilitaBuffer);
    qint32 AddOPCGroup(qint32 conexao, const QString &grupo, qint32 *taxa, float *bandaMorta);
    qint32 NumberOfOPCItems(qint32 conexao);
    qint32 GetOPCItemName(qint32 conexao, qint32 indice, QString &nome, qint32 tamanhoBuffer);
    qint32 AddOPCItem(qint32 conexao, qint32 grupo, const QString &item);
    // ReadOPCItem, then ConvertFileTimeToVBDate of its time stamp, under one hold of the lock. A
    // client already disconnected answers `encerrado` without calling the library.
    LeituraOPC ReadOPCItem(qint32 conexao, qint32 grupo, qint32 item);
    // After encerra() nothing is written (the item handles are no longer valid).
    qint32 WriteOPCItem(qint32 conexao, qint32 grupo, qint32 item, const QString &valorTexto, qint32 flags);
    qint32 RemoveOPCItem(qint32 conexao, qint32 grupo, qint32 item);
    qint32 RemoveOPCGroup(qint32 conexao, qint32 grupo);
    qint32 DisconnectOPC(qint32 conexao);

    // The station is taking the connection down: from here on reads answer `encerrado` without
    // calling the library, so a reading thread that is stopping does not see the items vanish.
    void encerra();

    bool encerrado() const { return m_encerrado.load(); }

    // Why the last ConnectOPC returned -1 (Nenhuma after one that connected).
    FalhaConexaoOPC ultimaFalha() const;

private:
    std::mutex &m_trava;
    std::shared_ptr<const EntradasOPC> m_entradas;
    std::atomic<bool> m_encerrado{false};
    FalhaConexaoOPC m_falha; // under m_trava
};

// The text the station passes for a name: at most 100 characters, one byte each (a character
// without a single-byte form becomes '?').
QByteArray nomeOPC(const QString &nome);

} // namespace pa
