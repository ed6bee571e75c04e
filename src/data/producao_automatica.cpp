#include "data/producao_automatica.h"

#include "platform/campos.h"
#include "platform/database.h"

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

// Keys of 0 name nothing: they are written as Null.
QVariant semZero(const QVariant &v) { return pa::nulo(v) || v.toDouble() == 0 ? QVariant() : v; }

QString gravavel(const QString &t)
{
    QString s = t;
    s.remove(QChar(0));
    if (s.size() > 4000)
        s.truncate(4000);
    return s;
}

} // namespace

double GravaProducaoAutomatica(const RegistroProducaoAutomatica &r, const QString &databaseName,
                               pa::Transaction *confirma)
{
    pa::Query q(databaseName);
    q.setSql(kSqlInsereProducaoAutomatica);
    pa::bindChave(q.param(QStringLiteral("id_linha_producao")), semZero(r.idLinhaProducao));
    pa::bindChave(q.param(QStringLiteral("id_pre_etiqueta")), r.idPreEtiqueta);
    pa::bindChave(q.param(QStringLiteral("id_lote_entrada")), semZero(r.idLoteEntrada));
    pa::bindChave(q.param(QStringLiteral("id_tabela_pcp")), r.idTabelaPcp);
    pa::bindChave(q.param(QStringLiteral("origem_automatica")), r.origemAutomatica);
    pa::Param &data = q.param(QStringLiteral("data_producao"));
    data.setDateTime(QDateTime());
    if (!pa::nulo(r.dataProducao))
        data.setDateTime(r.dataProducao.toDateTime());
    q.param(QStringLiteral("string_plc")).setText(gravavel(r.stringPlc));
    q.param(QStringLiteral("mensagem_erro")).setText(gravavel(r.mensagemErro));
    if (confirma)
        confirma->commitWith(q);
    else
        q.open();
    return q.field(QStringLiteral("id_producao_automatica")).asFloat();
}
