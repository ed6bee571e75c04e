/*
 * Keeps a keyed registry of label watchers behind one mutex. Adding hands out a fresh key and
 * removing erases that key. Notifying calls each registered watcher in key order, on the caller's
 * thread, while the lock is held.
 */
#include "labels/etiquetas_impressas.h"

#include <map>
#include <mutex>

namespace {

// Held while a watcher runs, so that removing one waits for its call to end.
std::mutex observadoresMutex;
std::map<int, ObservadorEtiquetas> observadores;
// Keys start at 1 and only increase, so removing with a key already removed erases nothing.
int proximaChave = 1;

} // namespace

int AdicionaObservadorEtiquetas(ObservadorEtiquetas o)
{
    std::lock_guard<std::mutex> g(observadoresMutex);
    const int chave = proximaChave++;
    observadores.emplace(chave, std::move(o));
    return chave;
}

void RemoveObservadorEtiquetas(int chave)
{
    std::lock_guard<std::mutex> g(observadoresMutex);
    observadores.erase(chave);
}

bool HaObservadoresEtiquetas()
{
    std::lock_guard<std::mutex> g(observadoresMutex);
    return !observadores.empty();
}

void NotificaEtiquetaImpressa(const EtiquetaImpressa &e)
{
    std::lock_guard<std::mutex> g(observadoresMutex);
    for (const auto &[chave, o] : observadores)
        o(e);
}
