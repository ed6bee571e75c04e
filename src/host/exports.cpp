// The three entry points the host calls, with C linkage and nothing else exported.

#include "station/biblioteca.h"

#define PA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// Loading the library creates its data module before the host calls anything. This hook runs ahead of
// the static objects of the rest of the library, so the windows are left to DBSync.
__attribute__((constructor)) void aoCarregar()
{
    biblioteca::carregaSemJanelas();
}
} // namespace

PA_EXPORT void DBSync(quint32 a, PGconn *handle, quint32 b)
{
    biblioteca::DBSync(a, handle, b);
}

PA_EXPORT void Ex_F_ProducaoAutomatizada(quint32 a, bool modal)
{
    biblioteca::Ex_F_ProducaoAutomatizada(a, modal);
}

PA_EXPORT void LibExit()
{
    biblioteca::LibExit();
}
