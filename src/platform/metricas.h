#pragma once
// What plant IT scrapes from a station: its boxes by line, result and code, how long a box waits for
// its reply and for its label, whether each of its links is up, and how often the database
// connection was set up again. One registry per process, fed from any thread; reading it (a scrape)
// copies the figures under a short lock and formats them outside it, so a scrape never holds up a box.
// Nothing here knows about sockets or HTTP: the listener (servidor_metricas.h) only asks for the text.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace pa::metricas {

// The links a station may have; each is reported once it has been set, under its name in the text.
enum class Link { Controlador, Balanca, Leitor, Impressora, Banco, Opc };
// "controller", "scale", "reader", "printer", "database", "opc".
QString nomeLink(Link l);

// A station record committed: a box of `linha` (0 when the record names none), good or rejected with
// its code ("ERROR_nnnn"; empty for a good box).
void caixaContada(qint64 linha, bool ok, const QString &codigo);
// From the box text received to the controller's answer, in seconds.
void respostaObservada(double segundos);
// From the box text received to its label handed to the printer, in seconds.
void etiquetaObservada(double segundos);
// The link's state as the station sees it now: up once it works, down when it is lost (not when the
// station closes it on a stop).
void link(Link l, bool up);
// The database connection was lost and set up again.
void reconexaoBanco();
// The station started (true) or stopped (false). A stop forgets the run's links: the next run reports
// its own, which may be others (another line, another kind of link).
void estacaoExecutando(bool executando);

// The registry in the Prometheus text exposition format (version 0.0.4).
QByteArray exposicao();

struct Saude {
    bool ok = false;
    QStringList falhas; // "station stopped", "link down: controller", ...
};
// Healthy when the station runs and every link it has reported is up.
Saude saude();

// Forgets everything (tests).
void zera();

// Boundaries of the latency histograms, in seconds.
inline constexpr double kLimitesResposta[] = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
inline constexpr double kLimitesEtiqueta[] = {0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30};

} // namespace pa::metricas
