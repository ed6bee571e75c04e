/*
 * Gives each parameter its type before choosing between a value and SQL NULL, all through
 * `bindOuNulo`. Text numbers go through `textToFloat`. Date-times accept a `QDateTime`, a `QDate`
 * or a day number. Keys are bound as integers when they are whole.
 */
#include "platform/vinculo.h"

#include "platform/datetime.h"
#include "platform/format.h"

#include <cmath>

namespace pa {

QVariant semZero(const QVariant &v)
{
    if (nulo(v))
        return QVariant();
    bool ok = false;
    const double d = v.toDouble(&ok);
    // A value that does not read as a number, such as a non-numeric text, is kept as it is; only
    // one that reads as 0 becomes null.
    return ok && d == 0 ? QVariant() : v;
}

void bindNumero(Param &p, const QVariant &v)
{
    bindOuNulo(p, ParamType::Number, v, [](Param &p, const QVariant &v) {
        if (v.typeId() != QMetaType::QString) {
            p.setDouble(v.toDouble());
            return;
        }
        bool ok = false;
        const double d = textToFloat(v.toString(), &ok);
        if (ok)
            p.setDouble(d);
        else
            p.clear();
    });
}

QDateTime dataHora(const QVariant &v)
{
    if (nulo(v))
        return QDateTime();
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime();
    if (v.typeId() == QMetaType::QDate)
        return QDateTime(v.toDate(), QTime(0, 0));
    return fromDayNumber(v.toDouble());
}

void bindData(Param &p, const QVariant &v)
{
    // setDateTime leaves an invalid date-time NULL.
    bindOuNulo(p, ParamType::DateTime, v, [](Param &p, const QVariant &v) { p.setDateTime(dataHora(v)); });
}

void bindTexto(Param &p, const QVariant &v)
{
    bindOuNulo(p, ParamType::Text, v, [](Param &p, const QVariant &v) { p.setText(v.toString()); });
}

void bindChave(Param &p, double v)
{
    // 42.0 binds as the integer 42 and 42.5 as a double. The 9e15 bound stays below 2^53, where
    // doubles still hold every integer exactly, so the cast loses nothing.
    if (std::floor(v) == v && std::fabs(v) < 9e15)
        p.setInt(qint64(v));
    else
        p.setDouble(v);
}

void bindChave(Param &p, const QVariant &v)
{
    bindOuNulo(p, ParamType::Integer, v, [](Param &p, const QVariant &v) { bindChave(p, v.toDouble()); });
}

} // namespace pa
