#include "data/config.h"

#include "platform/pastas.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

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
