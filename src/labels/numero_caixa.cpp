#include "labels/numero_caixa.h"

#include "data/korva.h"
#include "platform/database.h"
#include "platform/format.h"

QString GeraNumeroCaixa(double idLinhaProducao, const QString &databaseName, QString *codigoFabrica)
{
    QString fabrica;
    try {
        pa::Query q(databaseName);
        q.setSql(QStringLiteral(" select /*PRG #8214*/         lp.codigo_fabrica    from korva_pcp.linha_producao lp "
                                "  where lp.id_linha_producao = :id_linha_producao "));
        q.param(QStringLiteral("id_linha_producao")).setDouble(idLinhaProducao);
        q.open();
        if (!q.isEmpty())
            fabrica = q.field(QStringLiteral("codigo_fabrica")).asString();
    } catch (...) {
        // the plant code simply stays empty
    }
    if (codigoFabrica)
        *codigoFabrica = fabrica;
    try {
        QVariant empresa;
        BuscaValor(QStringLiteral("KORVA_PCP.LINHA_PRODUCAO"), QStringLiteral("CODIGO_EMPRESA"),
                   QStringLiteral("ID_LINHA_PRODUCAO"), empresa, idLinhaProducao);
        pa::Query p(databaseName);
        p.setSql(QStringLiteral(" select /*PRG #8214*/ p.*,         e.sif,         p.imprime_empresa "
                                "   from korva_pcp.parametro_numero_etiqueta p,         korva_fis.empresa e "
                                "  where p.codigo_empresa = e.codigo_empresa      and e.codigo_empresa = :codigo_empresa "));
        p.param(QStringLiteral("codigo_empresa")).setDouble(empresa.isNull() ? 0 : empresa.toDouble());
        p.open();
        QString formato;
        qint64 imprimeEmpresa = 0;
        if (!p.isEmpty()) {
            formato = p.field(QStringLiteral("formato_numero_caixa")).asString();
            imprimeEmpresa = p.field(QStringLiteral("imprime_empresa")).asInteger();
        }
        const double n = ProximoSequencial(QStringLiteral("KORVA_PCP.SQ_NUMERO_CAIXA"));
        QString numero = pa::formatFloat(formato.isEmpty() ? QStringLiteral("00000000") : formato, n);
        if (imprimeEmpresa == 1) {
            bool ok = false;
            const double codigo = pa::textToFloat(fabrica, &ok);
            if (!ok)
                return QString();
            numero += pa::formatFloat(QStringLiteral("000"), codigo);
        }
        return numero;
    } catch (...) {
        return QString();
    }
}
