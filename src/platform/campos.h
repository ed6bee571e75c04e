#pragma once
// Reading a dataset's current row and binding the numbers the station computes. The datasets the
// cycle and its label reads may be closed or empty (the query of a step that found nothing): a
// missing row or column reads as Null, 0 or an empty text and never raises. Only numeroEstrito
// raises, for a text that must be a number.

#include "platform/database.h"

#include <QString>
#include <QVariant>

namespace pa {

inline bool nulo(const QVariant &v) { return !v.isValid() || v.isNull(); }

// The column of the current row; Null when the dataset is missing, closed or empty, or has no such column.
QVariant valor(const Query *q, const QString &nome);
// The same as a number: 0 for Null; a text is read with the process decimal separator (0 when it is
// not a number); a date-time gives its day number.
double numero(const Query *q, const QString &nome);
// The same as text (Field::asString); empty for Null.
QString texto(const Query *q, const QString &nome);

// A key: bound as an integer when it is a whole number, so the server uses the tables' integer key
// indexes (a numeric parameter would make it compare every row); other values stay numbers.
void bindChave(Param &p, double v);
// A key that may be Null (then SQL NULL, still typed as an integer).
void bindChave(Param &p, const QVariant &v);

// A text that must be a number; raises std::runtime_error naming the text when it is not.
double numeroEstrito(const QString &t);

// The value at the fifteen significant digits a double carries, so 12.345 - 0.6 is 11.745 and not
// its binary neighbour (weights are compared and stored this way).
double digitos15(double v);

} // namespace pa
