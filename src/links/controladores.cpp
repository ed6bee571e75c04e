#include "links/controladores.h"

namespace pa {

QString marcadorTorfresma(const QString &texto)
{
    const QString t = texto.toUpper();
    for (const char *m : {"ERRO10", "ERRO11", "ERRO1", "ERRO2"})
        if (t.contains(QLatin1String(m)))
            return QString::fromLatin1(m);
    return QString();
}

QString ZerosEsquerda(const QString &texto, int n)
{
    return texto.size() >= n ? texto : QString(n - texto.size(), u'0') + texto;
}

MensagemAplipack lerMensagemAplipack(const QString &texto)
{
    MensagemAplipack m;
    const QString t = texto.trimmed();
    m.naoLido = t.contains(QLatin1String("NO LEIDO"));
    m.idAlfa = t.mid(2, 7);
    m.produto = t.mid(10, 6);
    m.campoPecas = t.mid(16, 3);
    m.peso = t.mid(20, 5);
    return m;
}

} // namespace pa
