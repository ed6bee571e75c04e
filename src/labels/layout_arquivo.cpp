// File label layouts: the composed query, its lines or text, and where a label file is written. The
// label run prints through them (gera_etiqueta_impressao.cpp).

#include "labels/layout_arquivo.h"

#include "data/korva.h"
#include "labels/etiqueta_zpl.h"
#include "labels/impressora.h"
#include "peripherals/rotinas.h"

#include <QDir>
#include <QRegularExpression>

#include <memory>

namespace {

// Reads one row per field, ordered by record and then by field. AbreComposicaoLayout turns the
// rows into expressions in this order, so the composed select list keeps the records in sequence
// and each record's fields together; ORDEM_REGISTRO becomes each expression's alias.
const QString kSqlCamposLayout = QStringLiteral(
    "SELECT /*PRG #8214*/ r.ordem ordem_registro, r.FIXO, l.ID_LAYOUT_EXP_CAMPO, l.ID_LAYOUT_EXP_REGISTRO, "
    "       l.ORDEM, l.TIPO, l.FORMATO, l.TAMANHO, l.CONTEUDO, l.NOME, l.ELIMINA_ESPACO_VAZIO "
    "  FROM KORVA_VEN.LAYOUT_EXP_CAMPO l, korva_ven.layout_exp_registro r "
    " WHERE l.id_layout_exp_registro = r.id_layout_exp_registro "
    "   AND r.id_layout_exp = :id_layout_exp "
    " ORDER BY r.ordem, l.ordem");

// The PostgreSQL types read as text columns; anything else that is not a number or a date-time
// (booleans, binary, arrays, json...) gives no expression.
bool tipoTexto(unsigned oid)
{
    // TipoColuna calls this only for columns the driver reports as Text; an OID not listed here
    // makes the field yield no expression, and it is dropped.
    switch (oid) {
    case 18:   // char
    case 19:   // name
    case 25:   // text
    case 705:  // unknown (an untyped literal)
    case 1042: // bpchar
    case 1043: // varchar
        return true;
    default:
        return false;
    }
}

// True only for a value that converts to the number 1. A null or invalid value, non-numeric text,
// or any other number gives false, so a flag stored as 1, 1.0 or the text "1" all count.
bool ehUm(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return false;
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok && d == 1;
}

// A number mask for PostgreSQL's TO_CHAR. The plant's masks print D and G as its decimal and group
// separators (',' and '.'), while a '.' or ',' written in the mask prints itself. PostgreSQL's D and G
// follow the server's lc_numeric, so they are written as the fixed '.' and ',' elements and only those
// characters change afterwards (TRANSLATE). SG (plus or minus sign) and text in double quotes are kept.
struct MascaraNumero {
    // The mask passed to TO_CHAR, with D and G already written as '.' and ','.
    QString mascara;
    QString de, para; // TRANSLATE's characters; empty when the mask has neither D nor G
};

// Example: "9G999D99" becomes mask "9,999.99", de ".," and para ",.". TO_CHAR(1234.5, '9,999.99')
// gives " 1,234.50", and the TRANSLATE swaps both characters in one pass, giving " 1.234,50".
MascaraNumero mascaraNumero(const QString &formato)
{
    MascaraNumero m;
    bool decimal = false, grupo = false, aspas = false;
    for (qsizetype i = 0; i < formato.size(); ++i) {
        const QChar ch = formato[i];
        // Inside double quotes every character is copied unchanged; a backslash also copies the
        // next character, so an escaped quote does not end the quoted text.
        if (aspas) {
            m.mascara += ch;
            if (ch == u'\\' && i + 1 < formato.size())
                m.mascara += formato[++i];
            else if (ch == u'"')
                aspas = false;
            continue;
        }
        // Comparing the upper-cased character lets d, g and sg match like D, G and SG.
        const QChar maiuscula = ch.toUpper();
        if (ch == u'"') {
            aspas = true;
            m.mascara += ch;
        } else if (maiuscula == u'S' && i + 1 < formato.size() && formato[i + 1].toUpper() == u'G') {
            m.mascara += ch;
            m.mascara += formato[++i];
        } else if (maiuscula == u'D') {
            m.mascara += u'.';
            decimal = true;
        } else if (maiuscula == u'G') {
            m.mascara += u',';
            grupo = true;
        } else {
            m.mascara += ch;
        }
    }
    // Filling de and para in the same order keeps each character aligned with its replacement.
    if (decimal) {
        m.de += u'.';
        m.para += u',';
    }
    if (grupo) {
        m.de += u',';
        m.para += u'.';
    }
    return m;
}

// The TRANSLATE wrapper is added only when the mask had D or G; a mask such as "999.99" goes to
// TO_CHAR alone and prints '.'.
QString numeroComMascara(const QString &coluna, const QString &formato)
{
    const MascaraNumero m = mascaraNumero(formato);
    const QString texto = QStringLiteral("TO_CHAR(") + coluna + QStringLiteral(", ") + LiteralSql(m.mascara) + u')';
    if (m.de.isEmpty())
        return texto;
    return QStringLiteral("TRANSLATE(") + texto + QStringLiteral(", ") + LiteralSql(m.de) + QStringLiteral(", ") +
           LiteralSql(m.para) + u')';
}

// Accepts one to nine digits after trimming; null, empty, signed or decimal text, or ten or more
// digits raise ErroEtiqueta naming the field and its record. Re-numbering drops leading zeros:
// "007" gives "7".
QString larguraSql(const CampoLayout &c)
{
    static const QRegularExpression inteiro(QStringLiteral("^[0-9]{1,9}$"));
    const QString t = c.tamanho.isNull() ? QString() : c.tamanho.toString().trimmed();
    if (!inteiro.match(t).hasMatch())
        throw ErroEtiqueta(QStringLiteral("Tamanho (") + t + QStringLiteral(") do campo ") + c.conteudo +
                           QStringLiteral(" do registro ") + QString::number(c.ordemRegistro) +
                           QStringLiteral(" inválido: informe um número inteiro."));
    return QString::number(t.toLongLong());
}

// A name without '_' is its own record, so the aliases X<record> group as whole names.
QString registroDaColuna(const QString &nome)
{
    const int p = int(nome.indexOf(u'_'));
    return p < 0 ? nome : nome.left(p);
}

} // namespace

// Integer and Number are both rendered as numbers; Text is rendered only for the OIDs tipoTexto
// accepts.
TipoColunaLayout TipoColuna(const pa::Column &c)
{
    switch (c.kind) {
    case pa::FieldKind::Integer:
    case pa::FieldKind::Number: return TipoColunaLayout::Numero;
    case pa::FieldKind::DateTime: return TipoColunaLayout::DataHora;
    case pa::FieldKind::Text: return tipoTexto(c.oid) ? TipoColunaLayout::Texto : TipoColunaLayout::Nenhum;
    default: return TipoColunaLayout::Nenhum;
    }
}

// The quoted identifier keeps the server's exact spelling, so PostgreSQL does not fold its case
// again.
QString IdentificadorSql(const QString &nome)
{
    QString n = nome;
    n.replace(u'"', QStringLiteral("\"\""));
    return u'"' + n + u'"';
}

// Doubling each single quote keeps the whole text inside one string literal.
QString LiteralSql(const QString &texto)
{
    QString t = texto;
    t.replace(u'\'', QStringLiteral("''"));
    return u'\'' + t + u'\'';
}

// Example: a constant field "ABC", fixed, width 5, record 2 gives " RPAD('ABC', 5) AS X2". In
// every branch, trimming takes precedence over the fixed width.
QString MontaColunaLayout(const CampoLayout &campo, const pa::Query &dados)
{
    const bool fixo = ehUm(campo.fixo);
    const bool apara = ehUm(campo.eliminaEspacoVazio);
    const QString tipo = campo.tipo.trimmed().toUpper();
    const QString alias = QStringLiteral(" AS X") + QString::number(campo.ordemRegistro);

    // Any type other than V or U is constant text, put in as a literal.
    if (tipo != QLatin1String("V") && tipo != QLatin1String("U")) {
        const QString k = LiteralSql(campo.conteudo);
        if (apara)
            return QStringLiteral(" TRIM(") + k + u')' + alias;
        if (fixo)
            return QStringLiteral(" RPAD(") + k + QStringLiteral(", ") + larguraSql(campo) + u')' + alias;
        return k + alias;
    }

    // The field names a column of the data query in any letter case (an unquoted name comes back in
    // lower case); the statement quotes the name the server gave it. A name written exactly wins.
    int indice = -1;
    // The two passes try an exact match first and a case-insensitive one after it; each pass stops
    // at its first hit.
    for (int i = 0; i < dados.fieldCount() && indice < 0; ++i)
        if (dados.column(i).serverName == campo.conteudo)
            indice = i;
    for (int i = 0; i < dados.fieldCount() && indice < 0; ++i)
        if (dados.column(i).serverName.compare(campo.conteudo, Qt::CaseInsensitive) == 0)
            indice = i;
    if (indice < 0)
        throw ErroEtiqueta(QStringLiteral("Campo '") + campo.conteudo + QStringLiteral("' não encontrado"));

    const QString c = IdentificadorSql(dados.column(indice).serverName);
    const QString f = LiteralSql(campo.formato);
    // The suffix follows the alias, giving names such as X3UNICODE, which TextoLayoutUnicode looks
    // for to decode the column.
    const QString s = tipo == QLatin1String("U") ? QStringLiteral("UNICODE") : QString();
    const QString fim = alias + s;
    switch (TipoColuna(dados.column(indice))) {
    case TipoColunaLayout::Numero: {
        // For fixed width, TRIM removes the blank TO_CHAR leaves for the sign before RPAD fills or
        // cuts to the width.
        const QString numero = numeroComMascara(c, campo.formato);
        if (apara)
            return (fixo ? QStringLiteral(" TRIM(") : QStringLiteral(" TRIM( ")) + numero + u')' + fim;
        if (fixo)
            return QStringLiteral(" RPAD(TRIM(") + numero + QStringLiteral("), ") + larguraSql(campo) + u')' + fim;
        // The leading space only separates the expression from the preceding separator.
        return u' ' + numero + fim;
    }
    case TipoColunaLayout::DataHora: {
        // Date-times use the field's format as TO_CHAR's mask unchanged, with none of the D/G
        // rewriting done for numbers.
        const QString data = QStringLiteral("TO_CHAR(") + c + QStringLiteral(" , ") + f + u')';
        if (apara)
            return (fixo ? QStringLiteral(" TRIM(") : QStringLiteral(" TRIM( ")) + data + u')' + fim;
        if (fixo)
            return QStringLiteral(" RPAD(") + data + QStringLiteral(", ") + larguraSql(campo) + u')' + fim;
        return u' ' + data + fim;
    }
    // Text needs no conversion; RPAD both fills and truncates the value to the width.
    case TipoColunaLayout::Texto:
        if (apara)
            return QStringLiteral(" TRIM(") + c + u')' + fim;
        if (fixo)
            return QStringLiteral(" RPAD(") + c + QStringLiteral(", ") + larguraSql(campo) + u')' + fim;
        return u' ' + c + fim;
    case TipoColunaLayout::Nenhum: break;
    }
    // Only Nenhum reaches here; AbreComposicaoLayout discards the empty result.
    return QString();
}

// Example: [" 'A' AS X1", " TRIM(x) AS X2"] gives "SELECT  'A' AS X1, \r TRIM(x) AS X2   FROM
// (sql\n) DADOS_LAYOUT".
QString ComposicaoLayout(const QStringList &expressoes, const QString &sqlDados)
{
    // The line break keeps a closing comment of the data query from swallowing the parenthesis.
    const QString de = QStringLiteral("(") + sqlDados + QStringLiteral("\n) DADOS_LAYOUT");
    if (expressoes.isEmpty())
        return QStringLiteral("SELECT NULL LINHA FROM ") + de;
    QString lista = QStringLiteral("SELECT ") + expressoes.first();
    for (int i = 1; i < expressoes.size(); ++i)
        lista += QStringLiteral(", ") + u'\r' + expressoes[i];
    return lista + QStringLiteral("   FROM ") + de;
}

// Within each row, consecutive columns of the same record are concatenated into one line. For
// columns X1, X1, X2 the row yields two lines: the first two values joined, then the third. A
// query with no columns yields no lines.
QStringList LinhasLayoutTexto(pa::Query &composta)
{
    QStringList linhas;
    const int n = composta.fieldCount();
    for (bool ha = composta.first(); ha && !composta.eof() && n > 0; composta.next()) {
        QString buffer;
        QString atual = registroDaColuna(composta.column(0).name);
        for (int c = 0; c < n; ++c) {
            const QString registro = registroDaColuna(composta.column(c).name);
            const QString valor = composta.field(c).asString();
            if (registro == atual) {
                buffer += valor;
            } else {
                // Trimming both ends also removes the RPAD fill of a record's last fixed-width
                // field.
                linhas << buffer.trimmed();
                buffer = valor;
                atual = registro;
            }
        }
        linhas << buffer.trimmed();
    }
    return linhas;
}

// The match on "UNICODE" is case-sensitive; only matching columns go through HexParaUnicode, and
// every value is appended with no separator.
QString TextoLayoutUnicode(pa::Query &composta)
{
    QString texto;
    for (bool ha = composta.first(); ha && !composta.eof(); composta.next())
        for (int c = 0; c < composta.fieldCount(); ++c) {
            const QString valor = composta.field(c).asString();
            texto += composta.column(c).name.contains(QLatin1String("UNICODE")) ? HexParaUnicode(valor) : valor;
        }
    return texto;
}

QString PastaEtiquetas()
{
    // mkpath also succeeds when the folder already exists, so only a real failure raises.
    const QString pasta = DiretorioTemporario() + QStringLiteral("KORVA/");
    if (!QDir().mkpath(pasta))
        throw ErroEtiqueta(QStringLiteral("Não foi possível criar a pasta ") + pasta);
    return pasta;
}

// Example: box "12/34" gives "etiqueta_12_34".
QString NomeArquivoEtiqueta(const QString &numeroCaixa)
{
    QString nome = QStringLiteral("etiqueta_") + numeroCaixa;
    for (QChar &ch : nome)
        if (ch == u'/' || ch == u'\\' || ch.unicode() < 0x20 || ch.unicode() == 0x7F)
            ch = u'_';
    return nome;
}

// The order matters: the data query is opened first because MontaColunaLayout reads its columns,
// then the field rows are turned into expressions, then the composed query embeds the same SQL.
// The caller owns the returned query, which is already open.
std::unique_ptr<pa::Query> AbreComposicaoLayout(const QString &banco, double idLayoutExp, const QString &sqlDados,
                                                const TParametrosEtiquetaList &lista, bool *unicode)
{
    pa::Query dados(banco);
    dados.setSql(sqlDados);
    // Parameters absent from lista stay unbound; a listed one that fails to bind raises
    // ErroEtiqueta with its value and type.
    for (const QString &nome : dados.paramNames()) {
        const PParametrosEtiqueta r = lista.GetParam(nome);
        if (r && !VinculaParametroEtiqueta(dados.param(nome), *r))
            throw ErroEtiqueta(QStringLiteral("Atenção Problemas no parâmetro ") + nome + QStringLiteral(" com valor ") +
                               r->valor.toString() + QStringLiteral(" e tipo de dados ") +
                               QString::number(int(r->tipoDados)));
    }
    dados.open();

    QStringList expressoes;
    {
        // The field query is scoped so that it is destroyed before the composed query opens.
        pa::Query campos(banco);
        campos.setSql(kSqlCamposLayout);
        campos.param(QStringLiteral("id_layout_exp")).setDouble(idLayoutExp);
        campos.open();
        for (bool ha = campos.first(); ha && !campos.eof(); campos.next()) {
            CampoLayout c;
            c.ordemRegistro = int(campos.field(QStringLiteral("ORDEM_REGISTRO")).asInteger());
            c.fixo = campos.value(QStringLiteral("FIXO"));
            c.tipo = campos.field(QStringLiteral("TIPO")).asString();
            c.formato = campos.field(QStringLiteral("FORMATO")).asString();
            c.tamanho = campos.value(QStringLiteral("TAMANHO"));
            c.conteudo = campos.field(QStringLiteral("CONTEUDO")).asString();
            c.eliminaEspacoVazio = campos.value(QStringLiteral("ELIMINA_ESPACO_VAZIO"));
            // *unicode is only ever set to true, never reset, so the caller must initialise it; a
            // null pointer is ignored.
            if (unicode && c.tipo.trimmed().toUpper() == QLatin1String("U"))
                *unicode = true;
            const QString expressao = MontaColunaLayout(c, dados);
            // Blank expressions are skipped; when every field is skipped, ComposicaoLayout
            // produces the single NULL LINHA column.
            if (!expressao.trimmed().isEmpty())
                expressoes << expressao;
        }
    }

    auto composta = std::make_unique<pa::Query>(banco);
    composta->setSql(ComposicaoLayout(expressoes, sqlDados));
    // The composed query contains the data query's text, so it has the same parameter names and
    // takes the bound values from the data query.
    for (const QString &nome : composta->paramNames())
        if (const pa::Param *p = dados.params().find(nome))
            composta->param(nome) = *p;
    composta->open();
    return composta;
}
