#include "data/config.h"

#include "platform/pastas.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <mutex>
#include <optional>

namespace {

std::mutex deviceSettingsMutex;
std::optional<DeviceSettings> deviceSettingsInForce;

} // namespace

LibraryConfig LibraryConfig::loadFile(const QString &path)
{
    LibraryConfig c;
    if (path.isEmpty() || !QFileInfo::exists(path))
        return c;
    QSettings s(path, QSettings::IniFormat);
    s.beginGroup(QStringLiteral("database"));
    c.serverName = s.value(QStringLiteral("server_name")).toString();
    c.databaseName = s.value(QStringLiteral("database_name")).toString();
    c.userName = s.value(QStringLiteral("user_name")).toString();
    c.password = s.value(QStringLiteral("password")).toString();
    c.role = s.value(QStringLiteral("role"), c.role).toString();
    c.path = path;
    return c;
}

LibraryConfig LibraryConfig::load()
{
    const QString env = qEnvironmentVariable("PRODAUTO_CONFIG");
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
    const auto milliseconds = [&s](const char *key, int &value, int lowest, int highest) {
        bool ok = false;
        const int v = s.value(QLatin1String(key)).toInt(&ok);
        if (ok && v >= lowest && v <= highest)
            value = v;
    };
    milliseconds("packet_quiet_ms", d.packetQuietMs, 1, 60000);
    milliseconds("printer_timeout_ms", d.printerTimeoutMs, 100, 600000);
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
    if (!deviceSettingsInForce)
        deviceSettingsInForce = DeviceSettings::loadFile(LibraryConfig::load().path);
    return *deviceSettingsInForce;
}

void setDeviceSettings(const DeviceSettings &settings)
{
    std::lock_guard<std::mutex> g(deviceSettingsMutex);
    deviceSettingsInForce = settings;
}
