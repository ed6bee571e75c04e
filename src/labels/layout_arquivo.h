#pragma once
// File label layouts: records of fixed-width or free fields described in LAYOUT_EXP_REGISTRO /
// LAYOUT_EXP_CAMPO. The fields become the select list of one query wrapped around the layout's data
// query; each row of it is one label, each record one line of the label file.

#include "platform/database.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class TParametrosEtiquetaList;

// One field description, as read in record and field order.
struct CampoLayout {
    int ordemRegistro = 0;
    QVariant fixo;                // 1: fixed-width record
    QString tipo;                 // "V" column, "U" column holding hex UTF-16, anything else a constant
    QString formato;              // number / date mask
    QVariant tamanho;             // width
    QString conteudo;             // column name, or the constant text
    QVariant eliminaEspacoVazio;  // 1: trim instead of filling to the width
};

// The data query's column as the field needs it.
enum class TipoColunaLayout { Nenhum, Numero, DataHora, Texto };

// How a column of the data query is rendered: numbers and date-times through their mask, text as it
// is; any other kind (booleans, binary, arrays...) gives no expression.
TipoColunaLayout TipoColuna(const pa::Column &c);

// SQL spellings that keep layout data from changing the statement.
QString IdentificadorSql(const QString &nome); // "na""me"
QString LiteralSql(const QString &texto);      // 'it''s'

// One field -> one column expression of the composed query (empty when the column's kind gives
// none). `dados` is the opened data query (its columns tell each field's kind); a field names its
// column in any letter case. Raises ErroEtiqueta when a column field names no column of the data query
// or a width is not a whole number.
QString MontaColunaLayout(const CampoLayout &campo, const pa::Query &dados);

// The composed query: the select list (empty: one NULL column) over the data query.
QString ComposicaoLayout(const QStringList &expressoes, const QString &sqlDados);

// The composed query of layout `idLayoutExp`, open: the data query `sqlDados` with the declared values
// bound, under the select list its field descriptions make. Sets *unicode when a field is of type
// "U". Raises ErroEtiqueta (or the database's error) on any fault.
std::unique_ptr<pa::Query> AbreComposicaoLayout(const QString &banco, double idLayoutExp, const QString &sqlDados,
                                                const TParametrosEtiquetaList &lista, bool *unicode);

// Text mode: the lines of every row, each record of a row (the column name up to its first "_")
// written once, trimmed at both ends.
QStringList LinhasLayoutTexto(pa::Query &composta);

// Unicode mode: every value of every row in one text, hex UTF-16 columns decoded, no line breaks.
QString TextoLayoutUnicode(pa::Query &composta);

// The folder of label files (created when missing): the plug-in's temporary folder + "KORVA/".
QString PastaEtiquetas();

// "etiqueta_" + the box number, made safe as a single file name: separators and control characters
// become "_", so the name never leaves the folder it is joined to.
QString NomeArquivoEtiqueta(const QString &numeroCaixa);
