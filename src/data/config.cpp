/*
 * Reads the deployment INI file into plain setting structs and keeps the device and OPC settings
 * cached for the whole process. LibraryConfig::load picks the file, and its path is what
 * deviceSettings() and opcSettings() read on their first call. Each cache has its own mutex, so
 * either can be read or replaced from any thread. A missing file gives the defaults of each
 * struct, and a set call made before first use means the file is never read for that kind.
 */
#include "data/config.h"

#include "platform/pastas.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <mutex>
#include <optional>

namespace {

std::mutex deviceSettingsMutex;
// Empty until the first deviceSettings() or setDeviceSettings() call; after that it is only ever
// replaced whole, under deviceSettingsMutex.
std::optional<DeviceSettings> deviceSettingsInForce;
std::mutex opcSettingsMutex;
std::optional<OpcSettings> opcSettingsInForce;

// A value as written: QSettings reads an unquoted text with commas as a list, which is joined back.
QString texto(const QSettings &s, const char *key, const QString &padrao = QString())
{
    const QVariant v = s.value(QLatin1String(key), padrao);
    // QSettings splits an unquoted value such as "a,b" into the list ["a","b"]; joining on ','
    // gives back "a,b" so passwords and names with commas survive.
    return v.metaType().id() == QMetaType::QStringList ? v.toStringList().join(u',') : v.toString();
}

} // namespace

LibraryConfig LibraryConfig::loadFile(const QString &path)
{
    LibraryConfig c;
    // With no file the returned config has an empty path, which in turn makes the device and OPC
    // loaders return their defaults.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return c;
    QSettings s(path, QSettings::IniFormat);
    s.beginGroup(QStringLiteral("database"));
    c.serverName = s.value(QStringLiteral("server_name")).toString();
    c.databaseName = s.value(QStringLiteral("database_name")).toString();
    c.userName = s.value(QStringLiteral("user_name")).toString();
    c.password = s.value(QStringLiteral("password")).toString();
    // Passing c.role as the default keeps "korva_user" when the key is absent.
    c.role = s.value(QStringLiteral("role"), c.role).toString();
    c.path = path;
    return c;
}

LibraryConfig LibraryConfig::load()
{
    const QString env = qEnvironmentVariable("PRODAUTO_CONFIG");
    // A set PRODAUTO_CONFIG wins even when it names no file: loadFile then returns the defaults
    // and the other places are not tried.
    if (!env.isEmpty())
        return loadFile(env);
    for (const QString &p : {QDir(pa::pastaDoPlugin()).filePath(QStringLiteral("prodauto.conf")),
                             QStringLiteral("/etc/prodauto/prodauto.conf")})
        if (QFileInfo::exists(p))
            return loadFile(p);
    return LibraryConfig();
}

DeviceSettings DeviceSettings::loadFile(const QString &path)
{
    DeviceSettings d;
    if (path.isEmpty() || !QFileInfo::exists(path))
        return d;
    QSettings s(path, QSettings::IniFormat);
    s.beginGroup(QStringLiteral("devices"));
    // A value is taken only when it parses as an integer inside the range; packet_quiet_ms=0 or
    // "abc" keeps 50.
    const auto milliseconds = [&s](const char *key, int &value, int lowest, int highest) {
        bool ok = false;
        const int v = s.value(QLatin1String(key)).toInt(&ok);
        if (ok && v >= lowest && v <= highest)
            value = v;
    };
    milliseconds("packet_quiet_ms", d.packetQuietMs, 1, 60000);
    milliseconds("printer_timeout_ms", d.printerTimeoutMs, 100, 600000);
    milliseconds("controller_quiet_ms", d.controllerQuietMs, 1, 10000);
    return d;
}

MetricsSettings MetricsSettings::loadFile(const QString &path)
{
    MetricsSettings m;
    if (path.isEmpty() || !QFileInfo::exists(path))
        return m;
    QSettings s(path, QSettings::IniFormat);
    m.listen = s.value(QStringLiteral("metrics/listen")).toString().trimmed();
    return m;
}

DeviceSettings deviceSettings()
{
    std::lock_guard<std::mutex> g(deviceSettingsMutex);
    // Only the first caller reads the file; the lock makes concurrent first callers read it once,
    // and each caller gets its own copy.
    if (!deviceSettingsInForce)
        deviceSettingsInForce = DeviceSettings::loadFile(LibraryConfig::load().path);
    return *deviceSettingsInForce;
}

void setDeviceSettings(const DeviceSettings &settings)
{
    std::lock_guard<std::mutex> g(deviceSettingsMutex);
    deviceSettingsInForce = settings;
}

OpcSettings OpcSettings::loadFile(const QString &path)
{
    OpcSettings o;
    if (path.isEmpty() || !QFileInfo::exists(path))
        return o;
    QSettings s(path, QSettings::IniFormat);
    if (!QFileInfo(path).isReadable() || s.status() != QSettings::NoError) {
        // A file that is there but cannot be read must not turn into the defaults unnoticed.
        o.problem = QStringLiteral("%1 não pode ser lido (permissões?): seção [opc]").arg(path);
        return o;
    }
    s.beginGroup(QStringLiteral("opc"));
    o.securityPolicy = texto(s, "security_policy").trimmed();
    o.securityMode = texto(s, "security_mode").trimmed();
    o.userName = texto(s, "user_name");
    o.password = texto(s, "password");
    o.pkiDir = texto(s, "pki_dir", o.pkiDir).trimmed();
    // A pki_dir key that is present but blank falls back to the default folder.
    if (o.pkiDir.isEmpty())
        o.pkiDir = OpcSettings().pkiDir;
    return o;
}

OpcSettings opcSettings()
{
    std::lock_guard<std::mutex> g(opcSettingsMutex);
    // Unlike the other loaders, a problem found here is kept in the cache too, so every later
    // caller sees the same problem text.
    if (!opcSettingsInForce)
        opcSettingsInForce = OpcSettings::loadFile(LibraryConfig::load().path);
    return *opcSettingsInForce;
}

void setOpcSettings(const OpcSettings &settings)
{
    std::lock_guard<std::mutex> g(opcSettingsMutex);
    opcSettingsInForce = settings;
}
