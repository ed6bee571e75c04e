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
