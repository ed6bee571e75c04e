#include "production/opc_asuan.h"

#include "data/producao_automatica.h"
#include "platform/excecoes.h"
#include "platform/format.h"
#include "platform/messages.h"
#include "production/erros.h"

#include <chrono>
#include <exception>

namespace {

const QString kAsuan = QStringLiteral("Asuan");

QString mensagemAtual() { return pa::currentExceptionMessage(); }

void log(TThreadLeitura &t, const QString &msg) { t.ctx.Monitoragem(msg); }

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

// Sleeps until the interval is over or the thread is asked to stop (never a busy wait).
void pausa(TThreadLeitura &t, int ms)
{
    if (ms <= 0 || t.Terminated())
        return;
    t.ctx.textos.waitUntil([](QString *) { return false; }, t.terminatedFlag(),
                           std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
}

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

// The loss of the server, in the status box and the monitor log; the next pass reconnects.
void registraPerda(TThreadLeitura &t)
{
    t.opc->perdida = true;
    log(t, QStringLiteral("ERRO: conexão com o servidor OPC perdida (") + mensagemAtual() + QStringLiteral(")"));
    t.ctx.setProgresso(QStringLiteral("Conexão com o servidor OPC perdida - reconectando..."));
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

// ---- routines --------------------------------------------------------------------------------------

namespace opcasuan {

Intervalos &intervalos()
{
    static Intervalos i;
    return i;
}

void PreparaAsuan(TThreadLeitura &t)
{
    auto estado = std::make_shared<EstadoOPC>(t.opcLock);
    t.opc = estado;
    try {
        estado->cliente.usa(pa::carregaBibliotecaOPC(pa::localBibliotecaOPC()()));
        pa::Query &plc = t.ctx.Q_ParametrosPLC();
        plc.close();
        const pa::Query &empresa = t.ctx.Q_Empresa();
        plc.param(QStringLiteral("codigo_empresa")).setDouble(empresa.field(QStringLiteral("codigo_empresa")).asFloat());
        plc.param(QStringLiteral("estacao")).setText(t.ctx.edtestacao());
        plc.open();
        t.TagServer = plc.field(QStringLiteral("PLC_TAG_SERVER")).asString();
        t.TagIdent = plc.field(QStringLiteral("PLC_TAG_IDENTIFICADOR")).asString();
        t.TagRead = plc.field(QStringLiteral("PLC_TAG_READ_ITEM1")).asString();
        t.TagWrite = plc.field(QStringLiteral("PLC_TAG_WRITE_ITEM1")).asString();
    } catch (...) {
        log(t, QStringLiteral("ERRO: ") + mensagemAtual());
        marcaErroThread(t, erros::ERROR_9994);
        registraErroOPC(t, linhaSelecionada(t));
    }

    ConectaServidorOPC(t, t.TagServer);
    AdicionaItemOPC(t, t.TagWrite, 98);
    AdicionaItemOPC(t, t.TagIdent, 99);
    for (int n = 0; n <= t.QtdeTagLeitura; ++n) {
        try {
            AdicionaItemOPC(t, t.TagRead + u'[' + QString::number(n) + u']', n);
        } catch (...) {
            log(t, QStringLiteral("ERRO: ") + mensagemAtual());
            marcaErroThread(t, erros::ERROR_9993);
            registraErroOPC(t, linhaSelecionada(t));
            break;
        }
    }
}

void ConectaServidorOPC(TThreadLeitura &t, const QString &nome)
{
    if (t.Esteira != kAsuan || !t.opc)
        return;
    EstadoOPC &o = *t.opc;
    try {
        o.enablebuf = true;
        o.buffer = 100;
        o.rate = 0;
        o.deadband = 0;
        o.servidor = nome;
        const qint32 c = o.cliente.ConnectOPC(QString(), nome, o.enablebuf ? -1 : 0);
        o.conexao = c;
        t.myconnectionhandle = c;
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
            throw std::runtime_error(falha.causa == pa::FalhaConexaoOPC::Causa::Nenhuma ? "connection failed"
                                                                                         : falha.descricao().toStdString());
        }
    } catch (...) {
        log(t, QStringLiteral("ERRO: ") + mensagemAtual());
        marcaErroThread(t, erros::ERROR_9995);
    }
}

void AdicionaItemOPC(TThreadLeitura &t, const QString &nome, int canal)
{
    if (t.Esteira != kAsuan || !t.opc)
        return;
    EstadoOPC &o = *t.opc;
    try {
        ++t.mynumselecteditems;
        if (canalValido(canal)) {
            o.itens.emplace_back(canal, nome);
            const qint32 h = o.cliente.AddOPCItem(o.conexao.load(), o.grupo, nome);
            o.itemHandle[size_t(canal)] = h;
            if (h > 0)
                o.adicionados.push_back(h);
        }
    } catch (...) {
        log(t, QStringLiteral("ERRO: ") + mensagemAtual());
        marcaErroThread(t, erros::ERROR_9996);
        registraErroOPC(t, double(t.vLinhaProducao));
    }
}

void EscreveItemOPC(TThreadLeitura &t, const QString &nome, int canal, const QString &valor)
{
    Q_UNUSED(nome); // the channel decides which item is written
    if (t.Esteira != kAsuan || !t.opc)
        return;
    EstadoOPC &o = *t.opc;
    const std::lock_guard<std::mutex> troca(o.trocaHandles);
    const qint32 h = canal >= 0 && canal < int(o.itemHandle.size()) ? o.itemHandle[size_t(canal)] : 0;
    o.cliente.WriteOPCItem(o.conexao.load(), o.grupo, h, valor, 0);
}

namespace {

// The connection, group and items made again; false when the server does not take them all.
bool refazConexao(EstadoOPC &o)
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
    if (c == -1)
        return false;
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

bool ReconectaServidorOPC(TThreadLeitura &t)
{
    EstadoOPC &o = *t.opc;
    try {
        if (!refazConexao(o))
            return false;
    } catch (...) {
        log(t, QStringLiteral("ERRO: ") + mensagemAtual());
        return false;
    }
    log(t, QStringLiteral("Conexão com o servidor OPC restabelecida: ") + o.servidor);
    // The restarted server may have lost the handshake: the station says again it is ready.
    try {
        EscreveItemOPC(t, t.TagWrite, 98, QStringLiteral("1"));
        log(t, QStringLiteral("DSR: ") + t.TagWrite + QStringLiteral(" = 1"));
    } catch (...) {
        log(t, QStringLiteral("ERRO: ") + mensagemAtual());
    }
    t.ctx.setProgresso(QStringLiteral("Conexão com o servidor OPC restabelecida - Aguardando Retorno..."));
    return true;
}

QString GetValueAsuan(TThreadLeitura &t)
{
    if (!t.opc) {
        pausa(t, intervalos().aposErroMs);
        return QString();
    }
    EstadoOPC &o = *t.opc;
    if (o.perdida && !ReconectaServidorOPC(t)) {
        pausa(t, intervalos().reconexaoMs);
        return QString();
    }
    log(t, QStringLiteral("Info: Aguardando DTR = 1 para inciar leitura da tag's \"GetValue myitemdata99\""));
    QString sinal = QStringLiteral("0");
    try {
        QString v;
        if (!leCanal(o, 99, v))
            return QString(); // the station is stopping
        o.itemdata99 = v;
        sinal = v;
        log(t, QStringLiteral("Valor DTR = ") + sinal);
    } catch (const ConexaoPerdida &) {
        // A server that went away is no box error: the station connects again as soon as it answers.
        registraPerda(t);
        if (!ReconectaServidorOPC(t))
            pausa(t, intervalos().reconexaoMs);
        return QString();
    } catch (...) {
        log(t, QStringLiteral("ERRO: ") + mensagemAtual());
        t.vERRO = erros::ERROR_9996;
    }
    if (sinal != QLatin1String("1")) {
        // The controller raises data-ready and leaves it up until the station takes the box: reading
        // it again after a short pause loses nothing and keeps the server's load flat.
        pausa(t, t.vERRO.isEmpty() ? intervalos().leituraMs : intervalos().aposErroMs);
        return QString();
    }

    log(t, QStringLiteral("Try Balança DATA"));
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
            log(t, QStringLiteral("\"GetValue myitemdata%1\" : valor retornado ").arg(n) + v);
        }
        // A controller that frames its text (STX ... ETX, CR LF, blanks) sends the same box.
        leitura = pa::aparaControle(leitura);
        log(t, QStringLiteral("String Lida Atual = ") + leitura);
        log(t, QStringLiteral("FStringAnterior = ") + t.FStringAnterior);
        if (leitura == t.FStringAnterior)
            leitura.clear();
        log(t, QStringLiteral("Valor Retorno Balanca: ") + leitura);
    } catch (const ConexaoPerdida &) {
        // The box stays on the conveyor, signalled: it is read again once the station reconnects.
        registraPerda(t);
        return QString();
    } catch (...) {
        log(t, QStringLiteral("ERRO: ") + mensagemAtual());
        t.vERRO = erros::ERROR_9997;
    }
    if (leitura.isEmpty())
        pausa(t, t.vERRO.isEmpty() ? intervalos().leituraMs : intervalos().aposErroMs);
    return leitura;
}

void escreveTagWrite(TThreadLeitura &t, const QString &valor)
{
    try {
        EscreveItemOPC(t, t.TagWrite, 98, valor);
    } catch (...) {
        log(t, QStringLiteral("ERRO: ") + mensagemAtual());
    }
}

} // namespace opcasuan

// ---- the acquisition ---------------------------------------------------------------------------------

Leitura AquisicaoAsuan::proxima()
{
    const QString leitura = opcasuan::GetValueAsuan(t);
    return {leitura, leitura};
}

// The handshake never stops the thread: a write that cannot reach the library is logged and the
// station goes on.
void AquisicaoAsuan::aguardando()
{
    opcasuan::escreveTagWrite(t, QStringLiteral("1"));
    t.ctx.setProgresso(QStringLiteral("ERP Disponível - Aguardando Retorno..."));
    log(t, QStringLiteral("DSR: ") + t.TagWrite + QStringLiteral(" = 1"));
}

void AquisicaoAsuan::sincronizar()
{
    try {
        opcasuan::EscreveItemOPC(t, t.TagWrite, 98, QStringLiteral("0"));
        opcasuan::EscreveItemOPC(t, t.TagRead, 99, QStringLiteral("0"));
    } catch (...) {
        log(t, QStringLiteral("ERRO: ") + mensagemAtual());
    }
    t.ctx.setProgresso(QStringLiteral("Processando Retorno..."));
    log(t, QStringLiteral("DSR: ") + t.TagWrite + QStringLiteral(" = 0"));
    log(t, QStringLiteral("DTR: ") + t.TagRead + QStringLiteral(" = 0"));
}

void AquisicaoAsuan::desconecta()
{
    if (t.myconnectionhandle == -1)
        return;
    if (t.opc)
        for (const QString &f : t.opc->desconecta())
            log(t, QStringLiteral("ERRO: ") + f);
    t.mynumselecteditems = 0;
    t.myconnectionhandle = -1;
}
