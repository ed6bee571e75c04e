#pragma once
// Deployment settings of the library, kept out of the code: the connection used when the plug-in
// opens a database session of its own. The file holds a password, so it must be readable by the
// station's user only (mode 0600); the password is never logged or shown.

#include "platform/database.h"

#include <QString>

struct LibraryConfig {
    QString serverName;   // libpq connection string or host
    QString databaseName;
    QString userName;
    QString password;
    QString role = QStringLiteral("korva_user");
    QString path;         // the file the settings came from, empty when none was found

    // PRODAUTO_CONFIG, else prodauto.conf beside the plug-in, else /etc/prodauto/prodauto.conf.
    static LibraryConfig load();
    static LibraryConfig loadFile(const QString &path);
};

// Device timings, in the [devices] section of the same file; each missing or unusable value keeps
// its default.
struct DeviceSettings {
    // packet_quiet_ms: a serial packet framed by a start text alone is complete once the line has
    // been quiet this long (or when the next start arrives).
    int packetQuietMs = 50;
    // printer_timeout_ms: the longest a label may take to reach a device, a named pipe or a network
    // printer; a printer that takes no more fails that label.
    int printerTimeoutMs = 10000;

    static DeviceSettings loadFile(const QString &path);
};

// How long the station waits on the database, in the [database] section beside the connection; each
// missing or unusable value keeps its default (see pa::DbLimits for what each limit does).
struct DatabaseSettings {
    pa::DbLimits limits; // statement_timeout_ms, lock_timeout_ms, connect_timeout_ms,
                         // idle_in_transaction_timeout_ms, keepalive_idle_s, keepalive_interval_s,
                         // keepalive_count, tcp_user_timeout_ms

    static DatabaseSettings loadFile(const QString &path);
};

// The database limits of the deployment file, read and put in force (pa::setDbLimits) once per
// process, by the data module; callable from any thread.
DatabaseSettings databaseSettings();

// The settings in force: read from the deployment file on first use. Callable from any thread.
DeviceSettings deviceSettings();
// Replaces them for the rest of the process (tests, hosts that configure the station themselves).
void setDeviceSettings(const DeviceSettings &settings);
