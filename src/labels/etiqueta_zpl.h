#pragma once
// ZPL label layouts: a layout row holds a data query and ZPL templates for three printer
// resolutions; every row of the query becomes one label, its columns filling the template's
// <<COLUMN>> placeholders.

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

namespace pa {
class Param;
class Query;
}

// The host's field-type numbers, as layouts and messages speak of them.
enum TFieldType : quint8 {
    ftUnknown = 0,
    ftString = 1,
    ftSmallint = 2,
    ftInteger = 3,
    ftWord = 4,
    ftBoolean = 5,
    ftFloat = 6,
    ftCurrency = 7,
    ftBCD = 8,
    ftDate = 9,
    ftTime = 10,
    ftDateTime = 11,
};

// One value offered to a layout's query. Date-times are QDateTime or day numbers.
struct TParametrosEtiqueta {
    QString nome;
    QVariant valor;
    TFieldType tipoDados = ftUnknown;
};
using PParametrosEtiqueta = TParametrosEtiqueta *;

// Owns its records.
class TParametrosEtiquetaList {
public:
    // Takes ownership; returns the index.
    int Add(PParametrosEtiqueta Value);
    int Add(const QString &nome, const QVariant &valor, TFieldType tipo)
    {
        return Add(new TParametrosEtiqueta{nome, valor, tipo});
    }
    PParametrosEtiqueta Get(int Index) const { return m_itens.at(size_t(Index)).get(); }
    // The first record with that name, ignoring letter case; null when none.
    PParametrosEtiqueta GetParam(const QString &ParamName) const;
    int Count() const { return int(m_itens.size()); }

private:
    std::vector<std::unique_ptr<TParametrosEtiqueta>> m_itens;
};

// Binds one declared value with its declared type; false when the value does not fit the type.
bool VinculaParametroEtiqueta(pa::Param &p, const TParametrosEtiqueta &r);

// Prints every row of the layout's data query (or of `sqlFixa` when not empty) with the template of
// the workstation's resolution ("1" 203 dpi, "2" 300, "3" 600; empty: read it for this workstation)
// to `porta`. True once every row was sent; raises ErroEtiqueta with the operator's message on any
// fault. Each label sent records the layout's use and is told to the printed-label observers as a
// label of box `numeroCaixa`; `enviadas`, when given, counts them (a query that gives no row sends none).
bool GeraEtiquetaZPL(const TParametrosEtiquetaList &parametros, const QString &porta, const QString &sqlFixa,
                     const QString &resolucao, double idLayout, const QString &numeroCaixa = QString(),
                     int *enviadas = nullptr);

// Records that a layout printed a label (MarcaUtilizacaoLayout). Bookkeeping: a failure is logged and
// never fails the label.
void MarcaUsoLayout(const QString &databaseName, double idLayout);

// The steps of GeraEtiquetaZPL, for whoever wants the labels without a printer (prodauto-label).

// The resolution of this workstation's label printer ("1" when it has no parameters).
QString ResolucaoEstacao();

struct LayoutZPL {
    QString sql;       // the layout's data query
    QString modelo;    // the template of the resolution; empty for an unknown resolution
    QString resolucao; // the resolution used
};
// Reads a ZPL layout for `resolucao` (empty: this workstation's). Raises ErroEtiqueta when it is
// missing or its query or template is blank.
LayoutZPL LeLayoutZPL(double idLayout, const QString &resolucao);

// Binds every parameter of `dados` (its text already set) from the declared values and opens it.
// Raises ErroEtiqueta for a parameter not declared or a value that does not fit its type.
void AbreDadosEtiquetaZPL(pa::Query &dados, const TParametrosEtiquetaList &parametros, double idLayout);

// Fills the template once per row of the open `dados`; `unicode` tells whether a Unicode placeholder
// was replaced so far.
void PercorreEtiquetaZPL(pa::Query &dados, const QString &modelo,
                         const std::function<void(const QString &texto, bool unicode)> &porEtiqueta);

// The template text with the row's values in place: `<<N>>` present in exactly that case has every
// spelling of it replaced by the value; `<<UNICODE N>>` likewise by the value decoded from hex UTF-16.
// `nomes` are the columns' display names in column order. Sets *unicode when a Unicode placeholder
// was replaced.
QString PreencheTemplateZPL(const QString &modelo, const QStringList &nomes, const QStringList &valores,
                            bool *unicode = nullptr);
