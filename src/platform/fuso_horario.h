#pragma once
// The process's local time zone, read once.
//
// With TZ unset the C library looks at /etc/localtime again (a system call) for every local date
// converted, and a station converts dozens per box: each date it records, shows or formats. Naming
// the same file in TZ makes it read the zone once. A change of the machine's time zone then takes
// effect at the station's next start; daylight saving changes are in the file and keep working.
// Call at the start of main, before any thread runs (the environment is not safe to change later).

#include <QtGlobal>

#include <ctime>

namespace pa {

inline void fixaFusoHorarioDoProcesso()
{
    if (qEnvironmentVariableIsSet("TZ"))
        return;
    qputenv("TZ", ":/etc/localtime");
    tzset();
}

} // namespace pa
