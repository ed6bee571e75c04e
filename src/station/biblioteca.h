#pragma once
// The plug-in's lifetime as the host drives it: load, DBSync, the station window, LibExit. The
// exported C entry points (src/host) only forward here, so the same code runs in tests.

#include <QtGlobal>

#include <chrono>
#include <functional>

typedef struct pg_conn PGconn;
class QWidget;

namespace biblioteca {

// Loading: the singletons in their order (the four lookup dialogs, the exception dialog, the data
// module) and the short date format. Windows need the application object; when the host has none
// yet, the dialogs are created by DBSync, which makes one.
void carrega();
// What the shared library's load hook may do: everything but the windows. The hook runs before the
// library's other static objects are constructed, which windows may use, so DBSync creates them.
void carregaSemJanelas();

void DBSync(quint32, PGconn *handle, quint32);
void Ex_F_ProducaoAutomatizada(quint32, bool modal);
// Waits up to kEsperaThreads for the reading and label threads still ending, then frees the
// singletons; harmless when called again.
void LibExit();
inline constexpr std::chrono::seconds kEsperaThreads{5};

// The local computer's clock as a day number (the modal check compares it with the server's).
std::function<double()> &relogioLocal();
// The two clocks are close enough to open the station: at most 0.125 day (three hours) apart.
bool relogiosProximos(double servidor, double local);

inline const char *kRelogioDivergente = "Data/hora do servidor é muito diferente do computador local.";

} // namespace biblioteca
