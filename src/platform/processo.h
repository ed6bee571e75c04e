#pragma once
// What the station's process settles before anything else runs. Call at the start of main, before
// the application object and before any thread (the environment is not safe to change later).
//
// The local time zone is read once. With TZ unset the C library looks at /etc/localtime again (a
// system call) for every local date converted, and a station converts dozens per box: each date it
// records, shows or formats. Naming the same file in TZ makes it read the zone once. A change of the
// machine's time zone then takes effect at the station's next start; daylight saving changes are in
// the file and keep working.
//
// The event loops are Qt's own rather than GLib's. A GLib context wakes itself through its descriptor
// whenever a socket notifier is switched on or off, which a socket does for each text it writes: a
// few needless wake-ups of a link's thread per box. Nothing in the station needs GLib's loop.

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

namespace pa {

inline void preparaProcesso()
{
    if (!qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", ":/etc/localtime");
        tzset();
    }
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
}

} // namespace pa
