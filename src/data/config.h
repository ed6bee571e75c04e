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
    // controller_quiet_ms: bytes of a controller that arrive within this gap of each other belong to
    // one text (unless its form shows it complete earlier).
    int controllerQuietMs = 30;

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

// OPC UA security of the 'Asuan' lines, in the [opc] section of the same file; each key optional.
// Without the section the station takes the most secure endpoint the server offers, with an
// anonymous login and the package's PKI folder. The password is never logged or shown.
struct OpcSettings {
    QString securityPolicy; // security_policy: Basic256Sha256, Aes128_Sha256_RsaOaep or None
    QString securityMode;   // security_mode: SignAndEncrypt, Sign or None
    QString userName;       // user_name: the login's user; empty for an anonymous login
    QString password;       // password
    QString pkiDir = QStringLiteral("/var/lib/prodauto/pki"); // pki_dir: own/, trusted/, rejected/
    QString problem;        // why the file's settings could not be read; empty when they were

    static OpcSettings loadFile(const QString &path);
};

// The settings in force: read from the deployment file on first use. Callable from any thread.
OpcSettings opcSettings();
// Replaces them for the rest of the process (tests, hosts that configure the station themselves).
void setOpcSettings(const OpcSettings &settings);
