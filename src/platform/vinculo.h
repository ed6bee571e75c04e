#pragma once
// Binding the request's variants: a null stays SQL NULL whatever the declared type.

#include "platform/database.h"
#include "platform/datetime.h"
#include "platform/format.h"

#include <QVariant>

namespace etq {

inline bool nulo(const QVariant &v) { return !v.isValid() || v.isNull(); }

inline void numero(pa::Param &p, const QVariant &v)
{
    p.type = pa::ParamType::Number;
    if (nulo(v)) {
        p.clear();
        return;
    }
    if (v.typeId() == QMetaType::QString) {
        bool ok = false;
        const double d = pa::textToFloat(v.toString(), &ok);
        if (ok)
            p.setDouble(d);
        else
            p.clear();
        return;
    }
    p.setDouble(v.toDouble());
}

// Date-time variants hold a QDateTime, a QDate or a day number.
inline QDateTime dataHora(const QVariant &v)
{
    if (nulo(v))
        return QDateTime();
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime();
    if (v.typeId() == QMetaType::QDate)
        return QDateTime(v.toDate(), QTime(0, 0));
    return pa::fromDayNumber(v.toDouble());
}

inline void data(pa::Param &p, const QVariant &v)
{
    p.type = pa::ParamType::DateTime;
    const QDateTime dt = dataHora(v);
    if (dt.isValid())
        p.setDateTime(dt);
    else
        p.clear();
}

inline void data(pa::Param &p, double diaNumero) { p.setDateTime(pa::fromDayNumber(diaNumero)); }

inline void texto(pa::Param &p, const QString &s) { p.setText(s); }

// A value that counts only when it is neither 0 nor null.
inline QVariant semZero(const QVariant &v)
{
    if (nulo(v))
        return QVariant();
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok && d == 0 ? QVariant() : v;
}

} // namespace etq
