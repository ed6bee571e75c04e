#pragma once
// Reading a dataset's current row, and the numbers the station computes. The datasets the cycle and
// its label reads may be closed or empty (the query of a step that found nothing): a missing row or
// column reads as Null, 0 or an empty text and never raises. Only numeroEstrito raises, for a text
// that must be a number. What is read here is bound back with vinculo.h (whose `nulo` tells a Null).

#include "platform/database.h"
#include "platform/vinculo.h"

#include <QString>
#include <QVariant>

namespace pa {

// The column of the current row; Null when the dataset is missing, closed or empty, or has no such column.
QVariant valor(const Query *q, const QString &nome);
// The same as a number: 0 for Null; a text is read with the process decimal separator (0 when it is
// not a number); a date-time gives its day number.
double numero(const Query *q, const QString &nome);
// The same as text (Field::asString); empty for Null.
QString texto(const Query *q, const QString &nome);

// A text that must be a number; raises std::runtime_error naming the text when it is not.
double numeroEstrito(const QString &t);

// The value at the fifteen significant digits a double carries, so 12.345 - 0.6 is 11.745 and not
// its binary neighbour (weights are compared and stored this way).
double digitos15(double v);

} // namespace pa
