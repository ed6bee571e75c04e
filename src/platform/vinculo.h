#pragma once
// Binding values to a statement's parameters: a value or NULL. Each binder gives the parameter its
// type whatever the value, since the server plans the statement for that type and a NULL keeps it, and
// leaves it SQL NULL when the value is null (an invalid or null QVariant).

#include "platform/database.h"
#include "platform/datetime.h" // the day numbers dataHora reads

#include <QDateTime>
#include <QVariant>

namespace pa {

// Whether a value stands for SQL NULL.
inline bool nulo(const QVariant &v) { return !v.isValid() || v.isNull(); }

// NULL when zero: a value that counts only when it is neither 0 nor null (a key of 0 names nothing).
QVariant semZero(const QVariant &v);

// A value or NULL: `p` takes `tipo`; a null `v` leaves it SQL NULL, any other is bound by `liga(p, v)`.
// Every binder below is this with its own conversion.
template <typename Liga>
void bindOuNulo(Param &p, ParamType tipo, const QVariant &v, Liga &&liga)
{
    p.type = tipo;
    if (nulo(v))
        p.clear();
    else
        liga(p, v);
}

// A number; a text is read with the process decimal separator, and one that is no number is NULL.
void bindNumero(Param &p, const QVariant &v);
// A date-time (see dataHora); NULL when it is no valid date-time.
void bindData(Param &p, const QVariant &v);
// A text; an empty one is NULL too (Param::setText).
void bindTexto(Param &p, const QVariant &v);

// A key: bound as an integer when it is a whole number, so the server uses the tables' integer key
// indexes (a numeric parameter would make it compare every row); other values stay numbers.
void bindChave(Param &p, double v);
// A key that may be Null (then SQL NULL, still typed as an integer).
void bindChave(Param &p, const QVariant &v);

// A date-time value held as a QDateTime, a QDate (its midnight) or a day number; invalid for null.
QDateTime dataHora(const QVariant &v);

} // namespace pa
