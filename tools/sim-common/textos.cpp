/*
 * Reads the file line by line through QTextStream and keeps each line as read, untrimmed.
 */
#include "textos.h"

#include <QFile>
#include <QTextStream>

#include <cstdio>

bool leTextosDeArquivo(const QString &nome, QStringList &textos)
{
    QFile f(nome);
    const bool ok = nome == QLatin1String("-") ? f.open(stdin, QIODevice::ReadOnly) : f.open(QIODevice::ReadOnly);
    if (!ok)
        return false;
    QTextStream in(&f);
    while (!in.atEnd()) {
        const QString linha = in.readLine();
        // The '#' test looks at the raw line, so an indented "  # x" is kept.
        if (!linha.trimmed().isEmpty() && !linha.startsWith(u'#'))
            textos.append(linha);
    }
    return true;
}
