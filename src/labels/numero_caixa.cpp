#include "labels/numero_caixa.h"

#include "platform/database.h"
#include "platform/format.h"

namespace {

// The line's plant code, the company's numbering row and the next number of the box sequence, in one
// round trip: the line and the numbering row are read with left joins, so a line or a company
// without them still numbers its box (with the default pattern, no plant code).
const QString kNumeracao = QStringLiteral(
    " select /*PRG #8214*/ x.codigo_fabrica, x.formato_numero_caixa, x.imprime_empresa,"
    "        nextval('korva_pcp.sq_numero_caixa') sequencial"
    "   from (select lp.codigo_fabrica, p.formato_numero_caixa, p.imprime_empresa"
    "           from (select cast(:id_linha_producao as bigint) id) l"
    "           left join korva_pcp.linha_producao lp on lp.id_linha_producao = l.id"
    "           left join (korva_pcp.parametro_numero_etiqueta p"
    "                      join korva_fis.empresa e on e.codigo_empresa = p.codigo_empresa)"
    "                  on p.codigo_empresa = coalesce(lp.codigo_empresa, 0)"
    "          limit 1) x");

} // namespace

QString GeraNumeroCaixa(double idLinhaProducao, const QString &databaseName, QString *codigoFabrica)
{
    if (codigoFabrica)
        codigoFabrica->clear();
    const QString falha = QStringLiteral("Número da caixa não gerado: ");
    pa::Query q(databaseName);
    q.setSql(kNumeracao);
    q.param(QStringLiteral("id_linha_producao")).setDouble(idLinhaProducao);
    try {
        q.open();
    } catch (const pa::DbConnectionLost &) {
        throw;
    } catch (const pa::DbError &e) {
        throw ErroNumeracaoCaixa(falha + e.message());
    }
    const QString fabrica = q.field(QStringLiteral("codigo_fabrica")).asString();
    if (codigoFabrica)
        *codigoFabrica = fabrica;
    const QString formato = q.field(QStringLiteral("formato_numero_caixa")).asString();
    const double n = q.field(QStringLiteral("sequencial")).asFloat();
    QString numero = pa::formatFloat(formato.isEmpty() ? QStringLiteral("00000000") : formato, n);
    if (q.field(QStringLiteral("imprime_empresa")).asInteger() == 1) {
        bool ok = false;
        const double codigo = pa::textToFloat(fabrica, &ok);
        if (!ok)
            throw ErroNumeracaoCaixa(falha + QStringLiteral("a empresa imprime o código de fábrica, e o da linha %1 "
                                                            "(\"%2\") não é um número")
                                                 .arg(pa::formatNumberPlain(idLinhaProducao), fabrica));
        numero += pa::formatFloat(QStringLiteral("000"), codigo);
    }
    if (numero.trimmed().isEmpty())
        throw ErroNumeracaoCaixa(falha + QStringLiteral("o formato \"%1\" não dá número algum").arg(formato));
    return numero;
}
