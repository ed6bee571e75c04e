/*
 * Finds the folders of the running code: the executable's through the /proc/self/exe link, and the
 * loaded object's through dladdr on one of its own functions.
 */
#include "platform/pastas.h"

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

namespace pa {

QString pastaDoExecutavel()
{
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return exe.isEmpty() ? QString() : QFileInfo(exe).absolutePath();
}

QString pastaDoPlugin()
{
    Dl_info info {};
    // dladdr names the shared object that holds pastaDoPlugin; when it fails or names nothing, the
    // executable's folder is used instead.
    if (dladdr(reinterpret_cast<void *>(&pastaDoPlugin), &info) && info.dli_fname && *info.dli_fname)
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
    return pastaDoExecutavel();
}

} // namespace pa
