#pragma once

#include <QString>

// The next box number of a production line: the box sequence formatted with the company's pattern
// (at least eight digits by default), followed by the line's plant code in three digits when the
// company prints it. Empty on any failure. Both the reading thread and the label thread number boxes
// this way; the label thread also wants the plant code (`codigoFabrica`).
QString GeraNumeroCaixa(double idLinhaProducao, const QString &databaseName = QStringLiteral("Data_Base"),
                        QString *codigoFabrica = nullptr);
