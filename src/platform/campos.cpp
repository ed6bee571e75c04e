/*
 * Reads columns of a query's current row through guards that turn a missing, closed or empty
 * dataset, or an unknown column, into Null or an empty text. It converts those values to numbers,
 * either leniently or strictly, and rounds doubles to fifteen significant digits.
 */
#include "platform/campos.h"

#include "platform/datetime.h"
#include "platform/format.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace pa {

QVariant valor(const Query *q, const QString &nome)
{
    if (!q || !q->active() || q->isEmpty() || !q->hasField(nome))
        return QVariant();
    return q->field(nome).value();
}

double numero(const Query *q, const QString &nome)
{
    const QVariant v = valor(q, nome);
    if (nulo(v))
        return 0;
    switch (v.typeId()) {
    case QMetaType::QString: {
        bool ok = false;
        const double d = textToFloat(v.toString(), &ok);
        return ok ? d : v.toString().trimmed().toDouble();
    }
    case QMetaType::QDateTime: return toDayNumber(v.toDateTime());
    default: return v.toDouble();
    }
}

QString texto(const Query *q, const QString &nome)
{
    if (!q || !q->active() || q->isEmpty() || !q->hasField(nome))
        return QString();
    return q->field(nome).asString();
}

double numeroEstrito(const QString &t)
{
    bool ok = false;
    const double v = textToFloat(t, &ok);
    if (!ok)
        throw std::runtime_error(QStringLiteral("'%1' não é um valor numérico válido").arg(t).toStdString());
    return v;
}

double digitos15(double v)
{
    if (!std::isfinite(v))
        return v;
    // As printf's "%.15g" and back: both conversions are exact, without a string in between.
    char texto[32];
    // 32 characters hold any 15-digit general form: the longest, such as -1.23456789012345e-308,
    // has 22.
    const char *fim = std::to_chars(texto, texto + sizeof texto, v, std::chars_format::general, 15).ptr;
    double r = v;
    std::from_chars(texto, fim, r);
    return r;
}

} // namespace pa
