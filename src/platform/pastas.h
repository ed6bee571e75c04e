#pragma once
// Where the running code lives. The host executable's folder holds what a plant puts beside its host
// program; the plug-in's own folder holds what the plug-in is installed with.

#include <QString>

namespace pa {

// The folder of the process's executable (the host program, or a test), empty if it cannot be read.
QString pastaDoExecutavel();
// The folder of the shared object that holds this code: libprodauto.so's folder when loaded as the
// plug-in, the executable's when linked into a program.
QString pastaDoPlugin();

} // namespace pa
