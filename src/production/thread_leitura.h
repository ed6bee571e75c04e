#pragma once
// What the station window needs of its reading thread: start it, ask it to stop, hear when it has
// ended. The window holds no more than this, so the cycle lives in production and the window in
// station. The thread frees itself after its end handler ran (the window must not touch it then).

#include "production/station_context.h"

#include <QString>
#include <QVariant>

#include <functional>

class ThreadLeituraJanela {
public:
    virtual ~ThreadLeituraJanela() = default;

    // The conveyor supplier of the line it was created for ("Asuan", "Torfresma", "Aplipack", other),
    // for the logs: the window does not act on it.
    virtual QString vEsteira() const = 0;
    // The per-box reset, also run when the station starts.
    virtual void ZeraVariaveisThread() = 0;
    // The values the start step gives the thread before it runs.
    virtual void iniciaParametros(const QVariant &utilizaRendimento, double idioma) = 0;
    // Starts the thread unless it has already started.
    virtual void Start() = 0;
    virtual bool Terminated() const = 0;
    // Asks the thread to end at its next check and wakes it from any wait.
    virtual void Terminate() = 0;
    // Stop, before the thread is told to end: the line's link is let go (the controller's connections
    // dropped, an OPC controller told the station is no longer ready and its items removed, the
    // devices closed).
    virtual void encerraLink() = 0;
    // Minutes after which the window replaces the running thread with a new one; 0: never.
    virtual int renovacaoMinutos() const = 0;

    // Run on the user-interface thread once the loop has returned, before the object is freed.
    std::function<void(ThreadLeituraJanela *)> OnTerminate;
};

// Creates the reading thread for the window's current selection, suspended. Set by the production
// cycle; while it is empty the station switches between its states without a thread.
using FabricaThreadLeitura = std::function<ThreadLeituraJanela *(StationContext &janela)>;
FabricaThreadLeitura &fabricaThreadLeitura();

// The statement text of a window query the thread copies, by component name (CriaQuerys). Set by the
// production cycle together with the factory.
using FonteQuerysDesenho = std::function<QString(const QString &nome)>;
FonteQuerysDesenho &fonteQuerysDesenho();
