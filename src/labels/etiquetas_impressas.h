#pragma once
// Labels handed to a printer, told to whoever watches (the station window's label panel). The label
// thread tells; a watcher runs on that thread and must only post what it needs to its own thread.

#include <QDateTime>
#include <QString>

#include <functional>

struct EtiquetaImpressa {
    QString texto;       // as sent: ZPL, or a file layout's lines
    QString numeroCaixa; // the box it is for (the station record for an error label)
    QDateTime quando;
    int pontosPorMm = 8; // the printer's resolution
    double idLayout = 0;
};

using ObservadorEtiquetas = std::function<void(const EtiquetaImpressa &)>;

// Starts telling `o` of every label printed from now on; the key removes it.
int AdicionaObservadorEtiquetas(ObservadorEtiquetas o);
// Once this returns, `o` is not running and will not run again.
void RemoveObservadorEtiquetas(int chave);
bool HaObservadoresEtiquetas();

void NotificaEtiquetaImpressa(const EtiquetaImpressa &e);
