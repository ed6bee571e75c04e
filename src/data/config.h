#pragma once
// Deployment settings of the library, kept out of the code: the connection used when the plug-in
// opens a database session of its own. The file holds a password, so it must be readable by the
// station's user only (mode 0600); the password is never logged or shown.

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

// What plant IT may scrape, in the [metrics] section: nothing unless `listen` names an address.
struct MetricsSettings {
    // listen: "HOST:PORT" of the station's /metrics and /healthz (127.0.0.1:9464 keeps them on the
    // computer); empty, the default, serves nothing.
    QString listen;

    static MetricsSettings loadFile(const QString &path);
};

// The settings in force: read from the deployment file on first use. Callable from any thread.
DeviceSettings deviceSettings();
// Replaces them for the rest of the process (tests, hosts that configure the station themselves).
void setDeviceSettings(const DeviceSettings &settings);
