#include "production/aquisicao_asuan.h"

#include "data/producao_automatica.h"
#include "platform/excecoes.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "production/erros.h"
#include "production/leitura.h"

#include <chrono>
#include <exception>

namespace {

QString mensagemAtual() { return pa::currentExceptionMessage(); }

// The station record of an OPC set-up error: no pre-label, box, date, reading or order.
void registraErroOPC(TThreadLeitura &t, double idLinhaProducao)
{
    RegistroProducaoAutomatica r;
    r.idLinhaProducao = idLinhaProducao;
    r.mensagemErro = t.vERRO;
    GravaProducaoAutomatica(r);
}

double linhaSelecionada(TThreadLeitura &t)
{
    const pa::Query &e = t.ctx.Q_Empresa();
    if (!e.active() || e.isEmpty())
        return 0;
    return e.field(QStringLiteral("id_linha_producao")).asFloat();
}

void marcaErroThread(TThreadLeitura &t, const QString &erro)
{
    t.vERRO = erro;
    t.ctx.vErroThread = true;
    t.ctx.vReiniciaThread = false;
}

bool canalValido(int canal) { return (canal >= 0 && canal <= 31) || canal == 98 || canal == 99; }

// A failed read: the library's result, as the monitor log shows it.
struct FalhaLeitura : std::runtime_error {
    explicit FalhaLeitura(const QString &m) : std::runtime_error(m.toStdString()) {}
};

// The server dropped the connection: no item can be read until the station connects again.
struct ConexaoPerdida : FalhaLeitura {
    using FalhaLeitura::FalhaLeitura;
};

// Reads one channel. Returns false when the station has taken the connection down meanwhile.
bool leCanal(EstadoOPC &o, int canal, QString &texto)
{
    const pa::LeituraOPC l = o.cliente.ReadOPCItem(o.conexao.load(), o.grupo, o.itemHandle[size_t(canal)]);
    if (l.encerrado)
        return false;
    o.timestamp = l.instante;
    o.quality = l.qualidade;
    const QString falha = QStringLiteral("leitura do canal %1 falhou (%2)").arg(canal).arg(l.resultado);
    if (l.conexaoPerdida())
        throw ConexaoPerdida(falha);
    if (l.resultado != 0)
        throw FalhaLeitura(falha);
    texto = l.texto;
    return true;
}

// The connection, group and items made again; false when the server does not take them all, with
// the library's reason in `falha` when the connection itself was refused.
bool refazConexao(EstadoOPC &o, pa::FalhaConexaoOPC &falha)
{
    // The dead connection is released first; until the new one is in place the writes meet no
    // connection, and fail as they would against the dead one.
    qint32 antiga;
    {
        const std::lock_guard<std::mutex> troca(o.trocaHandles);
        if (o.cliente.encerrado())
            return false;
        antiga = o.conexao.exchange(-1);
    }
    if (antiga != -1)
        o.cliente.DisconnectOPC(antiga); // the server is gone: its answer does not matter
    const qint32 c = o.cliente.ConnectOPC(QString(), o.servidor, o.enablebuf ? -1 : 0);
    if (c == -1) {
        falha = o.cliente.ultimaFalha();
        return false;
    }
    const qint32 grupo = o.cliente.AddOPCGroup(c, QString(), &o.rate, &o.deadband);
    std::array<qint32, 100> handles{};
    std::vector<qint32> adicionados;
    bool completo = grupo > 0;
    for (const auto &[canal, nome] : o.itens) {
        if (!completo)
            break;
        const qint32 h = o.cliente.AddOPCItem(c, grupo, nome);
        handles[size_t(canal)] = h;
        completo = h > 0;
        if (completo)
            adicionados.push_back(h);
    }
    {
        const std::lock_guard<std::mutex> troca(o.trocaHandles);
        // A stop that came meanwhile takes nothing down any more: the new connection is not kept.
        if (completo && !o.cliente.encerrado()) {
            o.conexao = c;
            o.grupo = grupo;
            o.itemHandle = handles;
            o.adicionados = std::move(adicionados);
            o.perdida = false;
        }
    }
    if (o.perdida)
        o.cliente.DisconnectOPC(c); // the server is not ready yet (or the station stops): next pass
    return !o.perdida;
}

} // namespace

// ---- state -----------------------------------------------------------------------------------------

EstadoOPC::~EstadoOPC()
{
    if (conexao.load() != -1 && !cliente.encerrado())
        desconecta();
}

QStringList EstadoOPC::desconecta()
{
    QStringList falhas;
    const std::lock_guard<std::mutex> troca(trocaHandles);
    cliente.encerra();
    const qint32 c = conexao.load();
    if (c == -1)
        return falhas; // lost, and not connected again: nothing left to take down
    auto chama = [&](const char *nome, auto f) {
        try {
            f();
        } catch (...) {
            falhas << QLatin1String(nome) + QStringLiteral(": ") + mensagemAtual();
        }
    };
    for (qint32 h : adicionados)
        chama("RemoveOPCItem", [&] { cliente.RemoveOPCItem(c, grupo, h); });
    chama("RemoveOPCGroup", [&] { cliente.RemoveOPCGroup(c, grupo); });
    chama("DisconnectOPC", [&] { cliente.DisconnectOPC(c); });
    adicionados.clear();
    conexao = -1;
    return falhas;
}

namespace opcasuan {

Intervalos &intervalos()
{
    static Intervalos i;
    return i;
}

} // namespace opcasuan

// ---- set-up ----------------------------------------------------------------------------------------

AquisicaoAsuan::AquisicaoAsuan(TThreadLeitura &t) : AquisicaoCaixa(t) {}

// The OPC state goes before the lock its client calls under.
AquisicaoAsuan::~AquisicaoAsuan() { opc.reset(); }

void AquisicaoAsuan::log(const QString &msg) { t.ctx.Monitoragem(msg); }

void AquisicaoAsuan::registraPerda()
{
    opc->perdida = true;
    log(QStringLiteral("ERRO: conexão com o servidor OPC perdida (") + mensagemAtual() + QStringLiteral(")"));
    t.textos.avisa({Link::ServidorOPC, false, mensagemAtual(), QString()});
}

void AquisicaoAsuan::prepara()
{
    auto estado = std::make_shared<EstadoOPC>(opcLock);
    opc = estado;
    try {
        estado->cliente.usa(pa::carregaBibliotecaOPC(pa::localBibliotecaOPC()()));
        pa::Query &plc = t.ctx.Q_ParametrosPLC();
        plc.close();
        const pa::Query &empresa = t.ctx.Q_Empresa();
        plc.param(QStringLiteral("codigo_empresa")).setDouble(empresa.field(QStringLiteral("codigo_empresa")).asFloat());
        plc.param(QStringLiteral("estacao")).setText(t.ctx.edtestacao());
        plc.open();
        TagServer = plc.field(QStringLiteral("PLC_TAG_SERVER")).asString();
        TagIdent = plc.field(QStringLiteral("PLC_TAG_IDENTIFICADOR")).asString();
        TagRead = plc.field(QStringLiteral("PLC_TAG_READ_ITEM1")).asString();
        TagWrite = plc.field(QStringLiteral("PLC_TAG_WRITE_ITEM1")).asString();
    } catch (...) {
        log(QStringLiteral("ERRO: ") + mensagemAtual());
        marcaErroThread(t, erros::ERROR_9994);
        registraErroOPC(t, linhaSelecionada(t));
    }

    ConectaServidorOPC(TagServer);
    AdicionaItemOPC(TagWrite, 98);
    AdicionaItemOPC(TagIdent, 99);
    for (int n = 0; n <= QtdeTagLeitura; ++n) {
        try {
            AdicionaItemOPC(TagRead + u'[' + QString::number(n) + u']', n);
        } catch (...) {
            log(QStringLiteral("ERRO: ") + mensagemAtual());
            marcaErroThread(t, erros::ERROR_9993);
            registraErroOPC(t, linhaSelecionada(t));
            break;
        }
    }
    // A server that did not take the connection is no reason to stay down: the thread connects again
    // as soon as it answers, and adds the items then.
    if (opc->conexao.load() != -1) {
        t.textos.avisa({Link::ServidorOPC, true, TagServer, QString()});
    } else {
        opc->perdida = true;
        t.textos.avisa({Link::ServidorOPC, false,
                        m_motivo.isEmpty() ? QStringLiteral("o servidor %1 não aceitou a conexão").arg(TagServer) : m_motivo,
                        erros::ERROR_9995});
    }
}

void AquisicaoAsuan::ConectaServidorOPC(const QString &nome)
{
    EstadoOPC &o = *opc;
    try {
        o.enablebuf = true;
        o.buffer = 100;
        o.rate = 0;
        o.deadband = 0;
        o.servidor = nome;
        const qint32 c = o.cliente.ConnectOPC(QString(), nome, o.enablebuf ? -1 : 0);
        o.conexao = c;
        myconnectionhandle = c;
        o.grupo = o.cliente.AddOPCGroup(c, QString(), &o.rate, &o.deadband);
        const qint32 n = qMin(o.cliente.NumberOfOPCItems(c), qint32(100));
        o.itemlist.clear();
        for (qint32 i = 1; i <= n; ++i) {
            QString item;
            o.cliente.GetOPCItemName(c, i - 1, item, o.buffer);
            o.itemlist << item;
        }
        if (c == -1) {
            const pa::FalhaConexaoOPC falha = o.cliente.ultimaFalha();
            t.ctx.setProgresso(falha.resumo());
            pa::warning(erros::ERROR_9995);
            // The window's switch to stopped is not made here: the start that created this thread
            // switches it to running right after, as it always did.
            m_motivo = falha.causa == pa::FalhaConexaoOPC::Causa::Nenhuma ? QString() : falha.descricao();
            throw std::runtime_error(m_motivo.isEmpty() ? "connection failed" : m_motivo.toStdString());
        }
    } catch (...) {
        log(QStringLiteral("ERRO: ") + mensagemAtual());
        marcaErroThread(t, erros::ERROR_9995);
    }
}

void AquisicaoAsuan::AdicionaItemOPC(const QString &nome, int canal)
{
    EstadoOPC &o = *opc;
    try {
        ++mynumselecteditems;
        if (canalValido(canal)) {
            o.itens.emplace_back(canal, nome);
            const qint32 h = o.cliente.AddOPCItem(o.conexao.load(), o.grupo, nome);
            o.itemHandle[size_t(canal)] = h;
            if (h > 0)
                o.adicionados.push_back(h);
        }
    } catch (...) {
        log(QStringLiteral("ERRO: ") + mensagemAtual());
        marcaErroThread(t, erros::ERROR_9996);
        registraErroOPC(t, double(t.vLinhaProducao));
    }
}

void AquisicaoAsuan::EscreveItemOPC(int canal, const QString &valor)
{
    if (!opc)
        return;
    EstadoOPC &o = *opc;
    const std::lock_guard<std::mutex> troca(o.trocaHandles);
    const qint32 h = canal >= 0 && canal < int(o.itemHandle.size()) ? o.itemHandle[size_t(canal)] : 0;
    o.cliente.WriteOPCItem(o.conexao.load(), o.grupo, h, valor, 0);
}

void AquisicaoAsuan::escreveTagWrite(const QString &valor)
{
    try {
        EscreveItemOPC(98, valor);
    } catch (...) {
        log(QStringLiteral("ERRO: ") + mensagemAtual());
    }
}

// ---- keeping the connection up ---------------------------------------------------------------------

bool AquisicaoAsuan::reconecta()
{
    EstadoOPC &o = *opc;
    ++m_tentativas;
    QString motivo, resumo;
    bool conectou = false;
    try {
        pa::FalhaConexaoOPC falha;
        conectou = refazConexao(o, falha);
        if (falha.causa != pa::FalhaConexaoOPC::Causa::Nenhuma) {
            motivo = falha.descricao();
            resumo = falha.resumo();
        } else if (!conectou) {
            motivo = QStringLiteral("o servidor %1 não aceitou a conexão").arg(o.servidor);
        }
    } catch (...) {
        motivo = mensagemAtual();
    }
    if (!conectou) {
        // Told once per cause (server away, certificate not trusted, login or security mode refused),
        // not once per attempt.
        if (motivo != m_motivo) {
            m_motivo = motivo;
            log(QStringLiteral("ERRO: ") + motivo);
            pa::log::warning(QStringLiteral("Servidor OPC %1 indisponível: %2").arg(o.servidor, motivo));
            t.ctx.setProgresso(textoLinkPerdido(Link::ServidorOPC) +
                               (resumo.isEmpty() ? QString() : QStringLiteral(" (") + resumo + u')'));
        }
        return false;
    }
    m_motivo.clear();
    m_tentativas = 0;
    myconnectionhandle = o.conexao.load();
    t.textos.avisa({Link::ServidorOPC, true, o.servidor, QString()});
    // The restarted server may have lost the handshake: the station says again it is ready.
    try {
        EscreveItemOPC(98, QStringLiteral("1"));
        log(QStringLiteral("DSR: ") + TagWrite + QStringLiteral(" = 1"));
    } catch (...) {
        log(QStringLiteral("ERRO: ") + mensagemAtual());
    }
    return true;
}

void AquisicaoAsuan::pausa(int ms)
{
    if (ms > 0 && !t.Terminated())
        t.textos.pausa(t.terminatedFlag(), std::chrono::milliseconds(ms));
}

// ---- the box ---------------------------------------------------------------------------------------

Leitura AquisicaoAsuan::proxima()
{
    QString erro;
    const QString leitura = leBox(erro);
    return {leitura, leitura, erro, QString()};
}

QString AquisicaoAsuan::leBox(QString &erro)
{
    const opcasuan::Intervalos &iv = opcasuan::intervalos();
    if (!opc) {
        pausa(iv.aposErroMs);
        return QString();
    }
    EstadoOPC &o = *opc;
    if (o.perdida) {
        // Back or not, the pass ends here: the cycle shows the return before the box is taken.
        if (!reconecta())
            pausa(iv.reconexao.apos(m_tentativas));
        return QString();
    }
    log(QStringLiteral("Info: Aguardando DTR = 1 para inciar leitura da tag's \"GetValue myitemdata99\""));
    QString sinal = QStringLiteral("0");
    try {
        QString v;
        if (!leCanal(o, 99, v))
            return QString(); // the station is stopping
        o.itemdata99 = v;
        sinal = v;
        log(QStringLiteral("Valor DTR = ") + sinal);
        if (m_falhaLeitura) {
            m_falhaLeitura = false;
            t.textos.avisa({Link::ServidorOPC, true, o.servidor, QString()});
        }
    } catch (const ConexaoPerdida &) {
        // A server that went away is no box error: the station connects again as soon as it answers.
        registraPerda();
        m_falhaLeitura = false;
        return QString();
    } catch (...) {
        // A server that answers no reads (frozen, or the item is not there) is one outage, recorded
        // once, not once per pass.
        log(QStringLiteral("ERRO: ") + mensagemAtual());
        if (!m_falhaLeitura) {
            m_falhaLeitura = true;
            t.textos.avisa({Link::ServidorOPC, false, mensagemAtual(), erros::ERROR_9996});
        }
        pausa(iv.aposErroMs);
        return QString();
    }
    if (sinal != QLatin1String("1")) {
        // The controller raises data-ready and leaves it up until the station takes the box: reading
        // it again after a short pause loses nothing and keeps the server's load flat.
        pausa(iv.leituraMs);
        return QString();
    }

    log(QStringLiteral("Try Balança DATA"));
    QString leitura;
    bool fim = false;
    try {
        for (int n = 0; n < int(o.itemdata.size()); ++n) {
            QString v;
            if (!leCanal(o, n, v))
                return QString();
            o.itemdata[size_t(n)] = v;
            if (!v.isEmpty()) {
                bool ok = false;
                const int codigo = v.trimmed().toInt(&ok);
                if (!ok || codigo < 0 || codigo > 0xFFFF)
                    throw FalhaLeitura(QStringLiteral("valor do canal %1 não é um código de caractere: %2").arg(n).arg(v));
                // A controller that fills its unused characters with 0 ends the text there, as the
                // text always ended at its first NUL for the conversions that read it.
                if (codigo == 0)
                    fim = true;
                else if (!fim)
                    leitura += QChar(char16_t(codigo));
            }
            log(QStringLiteral("\"GetValue myitemdata%1\" : valor retornado ").arg(n) + v);
        }
        // A controller that frames its text (STX ... ETX, CR LF, blanks) sends the same box.
        leitura = pa::aparaControle(leitura);
        log(QStringLiteral("String Lida Atual = ") + leitura);
        log(QStringLiteral("FStringAnterior = ") + m_anterior);
        if (leitura == m_anterior)
            leitura.clear();
        else
            m_anterior = leitura;
        log(QStringLiteral("Valor Retorno Balanca: ") + leitura);
    } catch (const ConexaoPerdida &) {
        // The box stays on the conveyor, signalled: it is read again once the station reconnects.
        registraPerda();
        return QString();
    } catch (...) {
        log(QStringLiteral("ERRO: ") + mensagemAtual());
        erro = erros::ERROR_9997;
    }
    if (leitura.isEmpty())
        pausa(erro.isEmpty() ? iv.leituraMs : iv.aposErroMs);
    return leitura;
}

// ---- handshake and stop ----------------------------------------------------------------------------

// The handshake never stops the thread: a write that cannot reach the library is logged and the
// station goes on.
void AquisicaoAsuan::aguardando()
{
    escreveTagWrite(QStringLiteral("1"));
    t.ctx.setProgresso(QStringLiteral("ERP Disponível - Aguardando Retorno..."));
    log(QStringLiteral("DSR: ") + TagWrite + QStringLiteral(" = 1"));
}

void AquisicaoAsuan::sincronizar()
{
    try {
        EscreveItemOPC(98, QStringLiteral("0"));
        EscreveItemOPC(99, QStringLiteral("0"));
    } catch (...) {
        log(QStringLiteral("ERRO: ") + mensagemAtual());
    }
    t.ctx.setProgresso(QStringLiteral("Processando Retorno..."));
    log(QStringLiteral("DSR: ") + TagWrite + QStringLiteral(" = 0"));
    log(QStringLiteral("DTR: ") + TagRead + QStringLiteral(" = 0"));
}

void AquisicaoAsuan::encerra()
{
    escreveTagWrite(QStringLiteral("0"));
    if (myconnectionhandle == -1 && (!opc || opc->conexao.load() == -1)) {
        if (opc)
            opc->cliente.encerra(); // a reconnection under way keeps nothing it makes
        return;
    }
    if (opc)
        for (const QString &f : opc->desconecta())
            log(QStringLiteral("ERRO: ") + f);
    mynumselecteditems = 0;
    myconnectionhandle = -1;
}
