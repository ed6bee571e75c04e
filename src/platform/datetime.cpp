#include "platform/datetime.h"

#include <cmath>

namespace pa {

namespace {
const QDate epoch(1899, 12, 30);
constexpr double msPerDay = 86400000.0;
}

double toDayNumber(const QDateTime &dt)
{
    if (!dt.isValid())
        return 0;
    const double days = double(epoch.daysTo(dt.date()));
    const double frac = dt.time().msecsSinceStartOfDay() / msPerDay;
    // Before the epoch the whole part counts down while the time still counts up, as the host stores it.
    return days >= 0 ? days + frac : days - frac;
}

QDateTime fromDayNumber(double days)
{
    const double whole = std::trunc(days);
    double frac = std::fabs(days - whole);
    qint64 ms = qint64(std::llround(frac * msPerDay));
    QDate d = epoch.addDays(qint64(whole));
    if (ms >= qint64(msPerDay)) { // rounding reached midnight
        ms = 0;
        d = d.addDays(days >= 0 ? 1 : -1);
    }
    return QDateTime(d, QTime::fromMSecsSinceStartOfDay(int(ms)));
}

} // namespace pa
