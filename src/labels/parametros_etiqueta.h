#pragma once
// The values a label layout's data query may use, by parameter name: one table for both kinds of
// layout (parametros_etiqueta.cpp). Each row says which layouts and which copies get the name and
// where its value comes from; a query gets the rows whose names it uses, in the table's order, so a
// name that two rows could give is given by the first.

#include "labels/etiqueta.h"

#include <QString>

class TParametrosEtiquetaList;

// A ZPL layout (NOVO_LAYOUT = 1) or a file layout (records of fields, layout_arquivo.h).
enum class TipoLayout { ZPL, Arquivo };

// Adds to `lista` the values of request `e` for the parameter names found in `sql` (in any letter
// case), as layouts of kind `tipo` are given them; for a ZPL layout, then the request's additional
// parameters (Q_ParametrosAdicionais, every row as text). `quantidadeInternas` is the number of
// internal labels the run was asked for. Names that need the database (MAQUINA, the line's company)
// read it only when the query uses them; database errors propagate.
void MontaParametrosEtiqueta(const TEtiqueta &e, qint32 quantidadeInternas, TipoLayout tipo, const QString &sql,
                             TParametrosEtiquetaList &lista);
