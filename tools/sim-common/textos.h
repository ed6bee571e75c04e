#pragma once

#include <QString>
#include <QStringList>

// Appends the texts of a file (or standard input for "-"), one per line, skipping empty lines and
// lines starting with '#'. False when the file cannot be read.
bool leTextosDeArquivo(const QString &nome, QStringList &textos);
