/*
 * Turns a ZPL label layout into printer text. GeraEtiquetaZPL reads the layout and the template
 * for the printer resolution (LeLayoutZPL, asking ResolucaoEstacao when none is given). It binds
 * the declared values into the layout's data query or a fixed query and opens it
 * (AbreDadosEtiquetaZPL, VinculaParametroEtiqueta). PercorreEtiquetaZPL then fills the template
 * once per row with PreencheTemplateZPL. Each filled text goes to the printer, marks the layout's
 * use and is told to the printed-label observers. Layout and parameter problems raise ErroEtiqueta
 * with a message for the operator.
 */
#include "labels/etiqueta_zpl.h"

#include "data/korva.h"
#include "labels/etiquetas_impressas.h"
#include "labels/impressora.h"
#include "labels/renderiza_zpl.h"
#include "platform/database.h"
#include "platform/datetime.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/vinculo.h"

#include <QDateTime>

namespace {

const QString kSqlResolucao = QStringLiteral(
    " select B.RESOLUCAO_IMPRESSORA_ZEBRA "
    "   from korva_pcp.parametro_balanca b "
    "  where b.codigo_empresa = :codigo_empresa "
    "    and b.estacao = :estacao ");

// Only rows with NOVO_LAYOUT = 1 are found; any other layout id reads as not found.
const QString kSqlLayoutZPL = QStringLiteral(
    "SELECT L.SQL, L.LAYOUT_ETIQUETA, L.LAYOUT_ETIQUETA_300dpi, L.LAYOUT_ETIQUETA_600dpi "
    "  FROM KORVA_VEN.LAYOUT_EXP L "
    " WHERE L.ID_LAYOUT_EXP = :ID_LAYOUT_EXP "
    "   AND L.NOVO_LAYOUT = 1 ");

// Text of a value for templates and error messages: invalid or null gives empty text, doubles use
// the plain number format, and dates and date-times use the short forms.
QString textoValor(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return QString();
    switch (v.typeId()) {
    case QMetaType::Double: case QMetaType::Float: return pa::formatNumberPlain(v.toDouble());
    case QMetaType::QDateTime: return pa::formatDateTimeShort(v.toDateTime());
    case QMetaType::QDate: return pa::formatDateShort(v.toDate());
    default: return v.toString();
    }
}

} // namespace

bool VinculaParametroEtiqueta(pa::Param &p, const TParametrosEtiqueta &r)
{
    const QVariant &v = r.valor;
    bool ok = true; // false: the value is no number or date-time, and is not bound
    // Numbers come as numbers or as texts in the process decimal separator.
    const auto numero = [&ok](const QVariant &v) {
        // Text is parsed with the process decimal separator and anything else is converted
        // directly; either way the result sets ok.
        return v.typeId() == QMetaType::QString ? pa::textToFloat(v.toString(), &ok) : v.toDouble(&ok);
    };
    switch (r.tipoDados) {
    case ftString:
        // The setter formats through textoValor, so a double becomes its plain number text.
        pa::bindOuNulo(p, pa::ParamType::Text, v, [](pa::Param &p, const QVariant &v) { p.setText(textoValor(v)); });
        return true;
    case ftSmallint: case ftInteger: case ftWord:
        pa::bindOuNulo(p, pa::ParamType::Integer, v, [&](pa::Param &p, const QVariant &v) {
            const double d = numero(v);
            if (ok)
                p.setInt(qRound64(d));
        });
        // ok is whatever the setter left; if the setter did not run, ok is still true.
        return ok;
    case ftFloat: case ftCurrency: case ftBCD:
        pa::bindOuNulo(p, pa::ParamType::Number, v, [&](pa::Param &p, const QVariant &v) {
            const double d = numero(v);
            if (ok)
                p.setDouble(d);
        });
        return ok;
    case ftDate: case ftTime: case ftDateTime:
        pa::bindOuNulo(p, pa::ParamType::DateTime, v, [&](pa::Param &p, const QVariant &v) {
            // A date or date-time variant is bound as it is, and an invalid one is still bound but
            // reports false. Any other value is read as a day number.
            if (v.typeId() == QMetaType::QDateTime || v.typeId() == QMetaType::QDate) {
                p.setDateTime(v.toDateTime());
                ok = v.toDateTime().isValid();
                return;
            }
            const double d = v.toDouble(&ok);
            if (ok)
                p.setDateTime(pa::fromDayNumber(d));
        });
        return ok;
    case ftBoolean:
        // A NULL keeps the type the parameter had, for the server to infer.
        pa::bindOuNulo(p, p.type, v, [](pa::Param &p, const QVariant &v) { p.setBool(v.toBool()); });
        return true;
    default:
        // ftUnknown and any other type bind the variant unchanged and never fail.
        p.setValue(v);
        return true;
    }
}

int TParametrosEtiquetaList::Add(PParametrosEtiqueta Value)
{
    m_itens.emplace_back(Value);
    // The new record is last, so the first Add returns 0.
    return int(m_itens.size()) - 1;
}

PParametrosEtiqueta TParametrosEtiquetaList::GetParam(const QString &ParamName) const
{
    // A linear scan; with duplicate names the earliest added wins.
    for (const auto &r : m_itens)
        if (r->nome.compare(ParamName, Qt::CaseInsensitive) == 0)
            return r.get();
    return nullptr;
}

QString PreencheTemplateZPL(const QString &modelo, const QStringList &nomes, const QStringList &valores,
                            bool *unicode)
{
    QString texto = modelo;
    for (int i = 0; i < nomes.size(); ++i) {
        const QString marca = QStringLiteral("<<") + nomes[i] + QStringLiteral(">>");
        // The presence check is case-sensitive but the replace is not. A template holding only
        // "<<peso>>" for column PESO stays as it is, while one holding "<<PESO>>" also has its
        // "<<peso>>" replaced.
        if (texto.contains(marca))
            texto.replace(marca, valores.value(i), Qt::CaseInsensitive);
        // The plain marker never matches inside "<<UNICODE N>>", because the text just before N
        // there is "UNICODE ", not "<<".
        const QString marcaUnicode = QStringLiteral("<<UNICODE ") + nomes[i] + QStringLiteral(">>");
        if (texto.contains(marcaUnicode)) {
            // The value holds hexadecimal UTF-16; as digits it reads the same in any 8-bit code page.
            texto.replace(marcaUnicode, HexParaUnicode(QString::fromLatin1(valores.value(i).toLatin1())),
                          Qt::CaseInsensitive);
            // Only ever set here, never cleared, so the caller's flag accumulates.
            if (unicode)
                *unicode = true;
        }
    }
    return texto;
}

QString ResolucaoEstacao()
{
    pa::Query q(QStringLiteral("Data_Base"));
    q.setSql(kSqlResolucao);
    const QVariant empresa = EmpresaConectada();
    q.param(QStringLiteral("codigo_empresa")).setInt(empresa.toLongLong());
    q.param(QStringLiteral("estacao")).setText(NomeEstacao());
    q.open();
    // With no parameter row the result is "1" (203 dpi); otherwise it is the first column as text.
    return q.isEmpty() ? QStringLiteral("1") : q.field(0).asString();
}

LayoutZPL LeLayoutZPL(double idLayout, const QString &resolucao)
{
    const QString chave = pa::formatNumberPlain(idLayout);
    LayoutZPL l;
    // An empty resolution costs one extra query for this workstation.
    l.resolucao = resolucao.isEmpty() ? ResolucaoEstacao() : resolucao;

    pa::Query layout(QStringLiteral("Data_Base"));
    layout.setSql(kSqlLayoutZPL);
    layout.param(QStringLiteral("ID_LAYOUT_EXP")).setDouble(idLayout);
    layout.open();
    if (layout.isEmpty())
        throw ErroEtiqueta(QStringLiteral("Layout Etiqueta (") + chave +
                           QStringLiteral(") não localizado. Por favor verifique."));
    l.sql = layout.field(QStringLiteral("SQL")).asString();
    // This is checked even when the caller will run a fixed query instead of the layout's.
    if (l.sql.trimmed().isEmpty())
        throw ErroEtiqueta(QStringLiteral("O campo Comando SQL do Layout Etiqueta (") + chave +
                           QStringLiteral(") está vazio. Por favor verifique."));
    struct Coluna {
        const char *resolucao;
        const char *campo;
        const char *dpi;
    };
    static const Coluna colunas[] = {{"1", "LAYOUT_ETIQUETA", "203 dpi"},
                                     {"2", "LAYOUT_ETIQUETA_300dpi", "300 dpi"},
                                     {"3", "LAYOUT_ETIQUETA_600dpi", "600 dpi"}};
    // Example: "2" reads LAYOUT_ETIQUETA_300dpi and, when it is blank, raises naming "300 dpi".
    for (const Coluna &c : colunas) {
        if (l.resolucao != QLatin1String(c.resolucao))
            continue;
        l.modelo = layout.field(QLatin1String(c.campo)).asString();
        if (l.modelo.trimmed().isEmpty())
            throw ErroEtiqueta(QStringLiteral("O campo Código ZPL ") + QLatin1String(c.dpi) +
                               QStringLiteral(" do Layout Etiqueta (") + chave +
                               QStringLiteral(") está vazio. Por favor verifique."));
    }
    // Any other resolution has no template: the rows are still walked, and nothing is sent.
    return l;
}

void AbreDadosEtiquetaZPL(pa::Query &dados, const TParametrosEtiquetaList &parametros, double idLayout)
{
    const QString chave = pa::formatNumberPlain(idLayout);
    // Every name is checked before anything is bound, so an undeclared parameter raises with none
    // bound.
    for (const QString &nome : dados.paramNames()) {
        const PParametrosEtiqueta r = parametros.GetParam(nome.toUpper());
        if (!r || r->nome.toUpper() != nome.toUpper())
            throw ErroEtiqueta(QStringLiteral("Parâmetro (") + nome +
                               QStringLiteral(") informado no SQL do Layout de Etiqueta (") + chave +
                               QStringLiteral(") não previsto na Rotina de Impressão"));
    }
    for (const QString &nome : dados.paramNames()) {
        // The first pass guarantees a record here, so r is not null.
        const PParametrosEtiqueta r = parametros.GetParam(nome);
        if (!VinculaParametroEtiqueta(dados.param(nome), *r))
            throw ErroEtiqueta(QStringLiteral("Atenção Problemas no parâmetro ") + nome + QStringLiteral(" com valor ") +
                               textoValor(r->valor) + QStringLiteral(" e tipo de dados ") +
                               QString::number(int(r->tipoDados)));
    }
    // The query opens only once every parameter is bound.
    dados.open();
}

void PercorreEtiquetaZPL(pa::Query &dados, const QString &modelo,
                         const std::function<void(const QString &texto, bool unicode)> &porEtiqueta)
{
    QStringList nomes;
    // Column names are read once and reused for every row.
    for (int c = 0; c < dados.fieldCount(); ++c)
        nomes << dados.column(c).name;
    bool unicode = false;
    for (bool ha = dados.first(); ha && !dados.eof(); dados.next()) {
        QStringList valores;
        for (int c = 0; c < dados.fieldCount(); ++c)
            valores << dados.field(c).asString();
        // unicode is shared across rows: once any row replaced a Unicode placeholder, every later
        // row also reports true.
        const QString texto = PreencheTemplateZPL(modelo, nomes, valores, &unicode);
        porEtiqueta(texto, unicode);
    }
}

void MarcaUsoLayout(const QString &databaseName, double idLayout)
{
    // Only database errors are caught; any other exception still fails the label.
    try {
        MarcaUtilizacaoLayout(databaseName, idLayout);
    } catch (const pa::DbError &e) {
        pa::log::warning(QStringLiteral("Utilização do layout %1 não marcada: %2")
                             .arg(pa::formatNumberPlain(idLayout), e.message()));
    }
}

bool GeraEtiquetaZPL(const TParametrosEtiquetaList &parametros, const QString &porta, const QString &sqlFixa,
                     const QString &resolucao, double idLayout, const QString &numeroCaixa, int *enviadas)
{
    // Reset first, so a raise before the first label leaves 0.
    if (enviadas)
        *enviadas = 0;
    // The layout is read before the data query, so layout faults raise before anything prints.
    const LayoutZPL layout = LeLayoutZPL(idLayout, resolucao);
    pa::Query dados(QStringLiteral("Data_Base"));
    // A fixed query replaces only the layout's query; the layout's template is still used.
    dados.setSql(sqlFixa.isEmpty() ? layout.sql : sqlFixa);
    AbreDadosEtiquetaZPL(dados, parametros, idLayout);
    PercorreEtiquetaZPL(dados, layout.modelo, [&](const QString &texto, bool unicode) {
        // Each text is sent and counted, then its use is marked; blank texts are also sent and
        // counted but are not notified.
        EnviaImpressora(texto, porta, unicode);
        if (enviadas)
            ++*enviadas;
        MarcaUsoLayout(QStringLiteral("Data_Base"), idLayout);
        if (!texto.trimmed().isEmpty())
            NotificaEtiquetaImpressa({texto, numeroCaixa, QDateTime::currentDateTime(),
                                      PontosPorMmResolucao(layout.resolucao), idLayout});
    });
    // Reaching here means no step raised; every fault leaves through an exception instead.
    return true;
}
