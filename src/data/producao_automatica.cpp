/*
 * Writes station records to korva_pcp.producao_automatica and, once a record is known to be
 * committed, counts it in the box metrics and hands it to every registered watcher.
 * GravaProducaoAutomatica binds and inserts, either directly or as the committing statement of a
 * given transaction, then enters the shared confirmation step. RegistroConfirmado enters that same
 * step for commits confirmed later. Watchers live in a map keyed by increasing numbers, guarded by
 * one mutex that stays held while they run.
 */
#include "data/producao_automatica.h"

#include "platform/campos.h"
#include "platform/database.h"
#include "platform/metricas.h"

#include <QRegularExpression>

#include <map>
#include <mutex>

const QString kSqlInsereProducaoAutomatica = QStringLiteral(
    "insert into korva_pcp.producao_automatica\n"
    "  (id_producao_automatica, id_linha_producao, id_pre_etiqueta, id_lote_entrada, data_producao,\n"
    "   data_criacao, usuario_criacao, string_plc, mensagem_erro, id_tabela_pcp, origem_automatica)\n"
    "values\n"
    "  (nextval('korva_pcp.sq_producao_automatica'), :id_linha_producao, :id_pre_etiqueta, :id_lote_entrada,\n"
    "   :data_producao, localtimestamp(0), current_user, :string_plc, :mensagem_erro, :id_tabela_pcp,\n"
    "   coalesce(:origem_automatica, 1))\n"
    "returning id_producao_automatica");

namespace {

// NULs are removed before the length check, so a 4010-character text holding 20 NULs is stored
// whole at 3990 characters.
QString gravavel(const QString &t)
{
    QString s = t;
    s.remove(QChar(0));
    if (s.size() > 4000)
        s.truncate(4000);
    return s;
}

// Held while a watcher runs, so that removing one waits for its call to end.
std::mutex observadoresMutex;
std::map<int, ObservadorRegistros> observadores;
int proximaChave = 1;

// The box metrics count what the database holds: a station's own records, once committed.
void confirmado(const RegistroProducaoAutomatica &r)
{
    // A Null origin counts as the station's own (1); records of origin 0 are neither counted nor
    // passed to watchers.
    if (!pa::nulo(r.origemAutomatica) && r.origemAutomatica.toInt() != 1)
        return;
    const QString codigo = CodigoRegistro(r.mensagemErro);
    const qint64 linha = pa::nulo(r.idLinhaProducao) ? 0 : qint64(r.idLinhaProducao.toDouble());
    pa::metricas::caixaContada(linha, codigo.isEmpty(), codigo);
    // The mutex is not recursive, so a watcher must not add or remove watchers from inside its
    // call.
    const std::lock_guard<std::mutex> g(observadoresMutex);
    for (const auto &[chave, o] : observadores)
        o(r);
}

} // namespace

QString CodigoRegistro(const QString &mensagemErro)
{
    if (mensagemErro == kRegistroCaixaBoa)
        return QString();
    static const QRegularExpression codigo(QStringLiteral("^ERROR_[0-9]{4}"));
    const QRegularExpressionMatch m = codigo.match(mensagemErro);
    return m.hasMatch() ? m.captured() : kSemCodigo;
}

int AdicionaObservadorRegistros(ObservadorRegistros o)
{
    const std::lock_guard<std::mutex> g(observadoresMutex);
    // Keys start at 1 and only grow, so a removed key is never handed out again.
    const int chave = proximaChave++;
    observadores.emplace(chave, std::move(o));
    return chave;
}

void RemoveObservadorRegistros(int chave)
{
    const std::lock_guard<std::mutex> g(observadoresMutex);
    observadores.erase(chave);
}

void RegistroConfirmado(const RegistroProducaoAutomatica &r) { confirmado(r); }

double GravaProducaoAutomatica(const RegistroProducaoAutomatica &r, const QString &databaseName,
                               pa::Transaction *confirma)
{
    pa::Query q(databaseName);
    q.setSql(kSqlInsereProducaoAutomatica);
    pa::bindChave(q.param(QStringLiteral("id_linha_producao")), pa::semZero(r.idLinhaProducao));
    pa::bindChave(q.param(QStringLiteral("id_pre_etiqueta")), r.idPreEtiqueta);
    pa::bindChave(q.param(QStringLiteral("id_lote_entrada")), pa::semZero(r.idLoteEntrada));
    pa::bindChave(q.param(QStringLiteral("id_tabela_pcp")), r.idTabelaPcp);
    pa::bindChave(q.param(QStringLiteral("origem_automatica")), r.origemAutomatica);
    pa::bindData(q.param(QStringLiteral("data_producao")), r.dataProducao);
    q.param(QStringLiteral("string_plc")).setText(gravavel(r.stringPlc));
    q.param(QStringLiteral("mensagem_erro")).setText(gravavel(r.mensagemErro));
    if (confirma)
        confirma->commitWith(q);
    else
        q.open();
    const double id = q.field(QStringLiteral("id_producao_automatica")).asFloat();
    // Reached only when the insert or the commit returned, so a failed transaction is never
    // counted.
    confirmado(r);
    return id;
}
