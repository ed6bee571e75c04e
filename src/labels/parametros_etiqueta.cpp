/*
 * Builds the named values a label layout's data query may bind, from the single table kParametros.
 * MontaParametrosEtiqueta parses the parameter names out of the SQL, walks the table in order, and
 * keeps the rows offered to this layout kind and to this copy (internal or not). For each kept row
 * it adds the value its function computes from a Fonte, which bundles the request, the
 * internal-label count and the layout kind. Only names the query actually uses are evaluated, so
 * the database lookups in maquina and empresaDaLinha run only on demand; ZPL layouts then get the
 * request's additional parameters appended.
 */
#include "labels/parametros_etiqueta.h"

#include "data/korva.h"
#include "labels/etiqueta_zpl.h"
#include "platform/database.h"
#include "platform/datetime.h"

#include <QDateTime>

namespace {

// What a row's value is read from.
struct Fonte {
    // A reference to the caller's request: a Fonte lives only for one MontaParametrosEtiqueta
    // call.
    const TEtiqueta &e;
    qint32 quantidadeInternas;
    TipoLayout tipo;
};

// Which copies of a run a layout kind gets a name for.
enum class Copias : quint8 {
    Nenhuma,
    Todas,
    Externas, // not for an internal label (TEtiqueta::etiquetaInterna)
    Internas, // only for an internal label
};

// zpl and arquivo give the copies offered for each layout kind; valor is a plain function pointer,
// so every lambda in the table must be captureless.
struct Parametro {
    const char *nome;
    TFieldType tipo;
    Copias zpl, arquivo;
    QVariant (*valor)(const Fonte &);
};

// Looks up the scale parameter row through BuscaValor, keyed by the upper-cased station name. A
// miss gives a null QVariant; otherwise the value is turned into text to match the row's ftString
// type.
QVariant maquina(const Fonte &)
{
    QVariant v;
    BuscaValor(QStringLiteral("KORVA_PCP.PARAMETRO_BALANCA"), QStringLiteral("ID_PARAMETRO_BALANCA"),
               QStringLiteral("upper(ESTACAO)"), v, NomeEstacao().toUpper());
    return v.isNull() ? QVariant() : QVariant(v.toString());
}

// The company of the box's line; the request's own without a line. A file layout also falls back
// to the request's when the line names none.
QVariant empresaDaLinha(const Fonte &f)
{
    // A zero line id skips the lookup and uses the request's company directly.
    if (f.e.idLinhaProducao == 0)
        return f.e.codigoEmpresa;
    QVariant v;
    BuscaValor(QStringLiteral("KORVA_PCP.LINHA_PRODUCAO"), QStringLiteral("CODIGO_EMPRESA"),
               QStringLiteral("ID_LINHA_PRODUCAO"), v, double(f.e.idLinhaProducao));
    // Only file layouts fall back on a null or blank result; a ZPL layout gets the lookup's value
    // as it is, null included.
    if (f.tipo == TipoLayout::Arquivo && (v.isNull() || v.toString().trimmed().isEmpty()))
        return f.e.codigoEmpresa;
    return v;
}

// A ZPL layout gets the day number as it is; a file layout the day, at midnight.
QVariant dataValidade(const Fonte &f)
{
    // For a file layout, the day number becomes a QDateTime at 00:00 of pa::fromDayNumber's date,
    // matching the row's ftDateTime type; the ZPL path passes the raw number.
    if (f.tipo == TipoLayout::ZPL)
        return f.e.dataValidade;
    return QDateTime(pa::fromDayNumber(f.e.dataValidade).date(), QTime(0, 0));
}

// One-letter aliases keep each table row on one readable line.
constexpr Copias T = Copias::Todas, N = Copias::Nenhuma, X = Copias::Externas, I = Copias::Internas;

// name, type, ZPL copies, file copies, value
const Parametro kParametros[] = {
    {"ID_LOTE_ENTRADA", ftFloat, T, T, [](const Fonte &f) -> QVariant { return f.e.idLoteEntrada; }},
    {"NUMERO_CAIXA", ftString, T, T, [](const Fonte &f) -> QVariant { return f.e.numeroCaixa; }},
    {"ID_IDIOMA", ftFloat, T, T, [](const Fonte &f) -> QVariant { return f.e.idIdioma; }},
    {"MAQUINA", ftString, T, T, maquina},
    {"DATA_IMPRESSA", ftDateTime, T, T, [](const Fonte &f) -> QVariant { return f.e.dataImpressa; }},
    {"DATA_PRODUCAO", ftDateTime, T, T, [](const Fonte &f) -> QVariant { return f.e.dataProducao; }},
    {"DATA", ftDateTime, T, N, [](const Fonte &f) -> QVariant { return f.e.dataProducao; }},
    {"PESO", ftFloat, T, T, [](const Fonte &f) -> QVariant { return double(f.e.pesoLiquido); }},
    {"NUMERO_LOTE", ftFloat, T, T, [](const Fonte &f) -> QVariant { return f.e.numeroLote; }},
    {"DATA_VALIDADE", ftDateTime, T, T, dataValidade},
    {"QUANTIDADE", ftFloat, T, T, [](const Fonte &f) -> QVariant { return double(f.e.qtdPC); }},
    {"CODIGO_PRODUTO", ftString, T, T, [](const Fonte &f) -> QVariant { return f.e.codigoProduto; }},
    {"TARA_CAIXA", ftFloat, T, T, [](const Fonte &f) -> QVariant { return double(f.e.taraCaixa); }},
    {"TARA_EMBALAGEM", ftFloat, T, T, [](const Fonte &f) -> QVariant { return double(f.e.taraEmbalagem); }},
    {"PESO_BRUTO", ftFloat, T, T, [](const Fonte &f) -> QVariant { return double(f.e.pesoBruto); }},
    {"PESO_LIQUIDO", ftFloat, T, T, [](const Fonte &f) -> QVariant { return double(f.e.pesoLiquido); }},
    {"SEQUENCIAL_PRODUTO", ftFloat, T, T, [](const Fonte &f) -> QVariant { return f.e.sequencialProduto; }},
    {"CODIGO_EMPRESA", ftFloat, T, T, empresaDaLinha},
    {"EMPRESA", ftFloat, X, T, empresaDaLinha},
    {"CLIENTE", ftFloat, T, T, [](const Fonte &f) -> QVariant { return f.e.codigoCliente; }},
    {"CODIGO_FABRICA", ftString, T, T, [](const Fonte &f) -> QVariant { return f.e.codigoFabricaCodBar; }},
    {"PRODUTO_SIMILAR", ftString, T, T, [](const Fonte &f) -> QVariant { return f.e.codigoProdutoSimilar; }},
    {"SEQUENCIAL_PRODUTO_SIMILAR", ftFloat, T, T, [](const Fonte &f) -> QVariant { return f.e.sequencialProdutoSimilar; }},
    {"ID_CARCACA_PESAGEM", ftFloat, T, T, [](const Fonte &f) -> QVariant { return f.e.idCarcacaPesagem; }},
    {"CRACHA", ftString, T, T, [](const Fonte &f) -> QVariant { return f.e.cracha; }},
    {"DATA_ABATE", ftDateTime, T, T, [](const Fonte &f) -> QVariant { return f.e.dataAbate; }},
    {"EMPRESA_CONECTADA", ftFloat, T, T, [](const Fonte &) -> QVariant { return EmpresaConectada(); }},
    {"ID_PALLET", ftFloat, T, T, [](const Fonte &f) -> QVariant { return f.e.idPallet; }},
    {"ID_GANCHEIRA", ftFloat, T, T, [](const Fonte &f) -> QVariant { return f.e.idGancheira; }},
    {"BANDA", ftInteger, T, T, [](const Fonte &f) -> QVariant { return f.e.banda; }},
    {"RASTREABILIDADE", ftString, T, N, [](const Fonte &f) -> QVariant { return f.e.rastreabilidade; }},
    {"ID_TABELA_PCP", ftFloat, T, N, [](const Fonte &f) -> QVariant { return f.e.idTabelaPcp; }},
    {"ID_ITEM_TABELA_PCP", ftFloat, T, N, [](const Fonte &f) -> QVariant { return f.e.idItemTabelaPcp; }},
    {"REPRESENTANTE", ftInteger, I, N, [](const Fonte &f) -> QVariant { return f.quantidadeInternas; }},
    {"QUANTIDADE_ETIQUETAS", ftInteger, I, N, [](const Fonte &f) -> QVariant { return f.quantidadeInternas; }},
    {"EMPRESA", ftString, I, N, [](const Fonte &f) -> QVariant { return f.e.codigoProduto; }},
    {"CODIGO_BARRA", ftString, I, N, [](const Fonte &f) -> QVariant { return f.e.codigoBarrasEtiquetaInterna; }},
};

// interna is TEtiqueta::etiquetaInterna. The return after the switch covers a value outside the
// four enumerators.
bool oferece(Copias c, bool interna)
{
    switch (c) {
    case Copias::Nenhuma: return false;
    case Copias::Todas: return true;
    case Copias::Externas: return !interna;
    case Copias::Internas: return interna;
    }
    return false;
}

} // namespace

// Name matching ignores case, but each added entry carries the table's spelling. Because rows are
// tried in order and the first offered row wins, EMPRESA resolves as follows: a ZPL external label
// gets the line's company (first row, X); a ZPL internal label skips that row and gets
// codigoProduto (second row, I); a file layout always gets the first row (T).
void MontaParametrosEtiqueta(const TEtiqueta &e, qint32 quantidadeInternas, TipoLayout tipo, const QString &sql,
                             TParametrosEtiquetaList &lista)
{
    const QStringList nomes = pa::parameterNames(sql);
    const Fonte fonte{e, quantidadeInternas, tipo};
    for (const Parametro &p : kParametros) {
        // The layout kind picks which Copias column of the row applies.
        if (!oferece(tipo == TipoLayout::ZPL ? p.zpl : p.arquivo, e.etiquetaInterna))
            continue;
        const QLatin1String nome(p.nome);
        if (nomes.contains(nome, Qt::CaseInsensitive))
            lista.Add(nome, p.valor(fonte), p.tipo);
    }
    // File layouts get no additional parameters.
    if (tipo != TipoLayout::ZPL)
        return;
    // Runs only when the query exists and is open. It walks from the first row and leaves the
    // cursor at the end. Every row is added as ftString, without checking its name against the
    // SQL's parameter names, unlike the table rows.
    if (pa::Query *adicionais = e.Q_ParametrosAdicionais; adicionais && adicionais->active()) {
        for (bool ha = adicionais->first(); ha && !adicionais->eof(); adicionais->next())
            lista.Add(adicionais->field(QStringLiteral("parametro")).asString(),
                      adicionais->field(QStringLiteral("valor")).asString(), ftString);
    }
}
