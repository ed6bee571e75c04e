#pragma once
// The statements of the station window's own queries, tagged with the station's program number so the
// database's monitoring shows where they come from.

#include <QString>

namespace sqlestacao {

extern const QString Q_Empresa;
extern const QString Q_ValidaTodasLinhasAplipack;
extern const QString Q_Parametros;
extern const QString Q_ParametrosProducao;
extern const QString Q_ParametrosPLC;
extern const QString Q_Processo;
extern const QString MainTable;

} // namespace sqlestacao
