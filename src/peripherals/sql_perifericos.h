#pragma once
// The statements of the window's scale queries that the reading thread copies (Q_Balanca,
// Q_ListaBalanca). Parameters: CODIGO_EMPRESA (the selected line's company), NOME_ESTACAO.

#include <QString>

namespace sqlperifericos {

// The station's default scale items, each with INDICE: the position of its connection (port, or
// address and TCP port) among the station's distinct connections. The first row is the station's scale.
extern const QString Q_Balanca;
// One row per distinct PORTA of the station's items, numbered from 0 as INDICE.
extern const QString Q_ListaBalanca;

} // namespace sqlperifericos
