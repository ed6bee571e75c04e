#pragma once
// The statements of the station window's own queries, tagged with the station's program number so the
// database's monitoring shows where they come from.

#include "production/sql_producao.h"

#include <QString>

namespace sqlestacao {

// The selection and parameter rows are shared with the reading thread and the headless station.
using sqlproducao::Q_Empresa;
using sqlproducao::Q_ValidaTodasLinhasAplipack;
using sqlproducao::Q_Parametros;
extern const QString Q_ParametrosProducao;
using sqlproducao::Q_ParametrosPLC;
using sqlproducao::Q_Processo;
extern const QString MainTable;

} // namespace sqlestacao
