#pragma once
// Day-number date-times: whole days since 1899-12-30, the fraction is the time of day.
// Stored data and the host speak this form, so conversions live in one place.

#include <QDateTime>

namespace pa {

double toDayNumber(const QDateTime &dt);
QDateTime fromDayNumber(double days);
inline double toDayNumber(const QDate &d) { return toDayNumber(QDateTime(d, QTime(0, 0))); }

} // namespace pa
