#pragma once
// The plant of the day: one line, workstation, orders and pre-labels per station, copied from the
// demo's 'Torfresma' line 1 (its 'Aplipack' line 2, or its reader-and-scale line 4) so that every
// station works as the demo's does; a trigger of the plant that refuses chosen box entries once; and
// the checks over the database once the day is over.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class ClusterProprio;

namespace planta {

enum class Tipo { Torfresma, Aplipack, LeitorBalanca };

struct Estacao {
    int numero = 0;          // 1 … N
    Tipo tipo = Tipo::Torfresma;
    int linha = 0;           // id_linha_producao
    QString nome;            // workstation (ClientName)
    quint16 porta = 0;       // the station's 'Torfresma' server, or the 'Aplipack' controller the station reaches
    QString impressora;      // printer destination of the workstation
    qint64 basePre = 0;      // pre-labels base + 1 … of products 1001 (odd) and 1002 (even)
    qint64 baseExportacao = 0; // pre-labels base + 1 … of product 1005 (export ribs)
    // A reader-and-scale line (a copy of the demo's line 4) when set: the reader's device and the
    // port of the network scale on loopback.
    QString leitor;
    quint16 portaEscala = 0;
};

Estacao estacao(int numero, Tipo tipo, quint16 porta, const QString &impressora);

// An 'Aplipack' line's controller names a pre-label by its seven-character key: "A" (products 1001/1002)
// or "E" (export ribs), the station's number in two digits and the pre-label's place in its block in
// four. Empty for a pre-label beyond the first 9999 of its kind, which gets no key.
QString chaveAlfa(const Estacao &e, qint64 preEtiqueta);
constexpr int kChavesAlfa = 9999;

// Lines, workstations, orders (one of product 1001/1002, one export order of 1005 into the shared lots
// of sales order 7001) and `preEtiquetas` pre-labels of each kind per station. Throws pa::DbError.
void prepara(const ClusterProprio &cluster, const QList<Estacao> &estacoes, int preEtiquetas);

// A plant's trigger on the box entries that refuses, once each, the export boxes (product 1005) of a line
// whose gross weight is 25.001 kg + k g (k = 0 … 998; the mix weighs no other export box so): the k-th such box of the line is refused the first time it is recorded
// and taken when fed again. What was refused lives in a sequence per line, which a rolled-back box does
// not undo. Throws pa::DbError.
void preparaRecusas(const ClusterProprio &cluster, const QList<Estacao> &estacoes);
constexpr int kGramasRecusa = 25001;

struct Verificacao {
    QString nome;
    bool ok = false;
    QString detalhe;
};

// The pre-labels of the day's boxes by their answers (a pre-label fed again counts by its last answer).
struct Respostas {
    QList<qint64> boas;         // "200"
    QList<qint64> semEtiqueta;  // "200" then "400: ERROR_9992": recorded, the label failed
    QList<qint64> rejeitadas;   // one "400"
    // Good boxes of reader-and-scale lines: pre-label and the grams their scale showed.
    QList<QPair<qint64, int>> pesadas;
    // Outages the day caused on a line's links, each to be one station record with the given code; but
    // one that began while the server was away may stay in the station's log only.
    struct Queda {
        int linha = 0;
        QString codigo; // "ERROR_9999" controller, "ERROR_0002" scale, "ERROR_0001" reader
        int vezes = 0;
        int semServidor = 0; // of them, while the server was away
    };
    QList<Queda> quedas;
};

// Checks over the database: every box sent has its station record; the boxes answered "200" each have
// one box entry and one station record naming it (those whose label failed, one "Gerado Lote Entrada"
// record beside their error's); no rejected box has a box entry; box numbers, shelf positions and lot
// sequences are unique; every lot weighs what its box entries and its samples weigh; every box weighed
// by a scale was recorded with the weight the scale showed; every outage caused is one station record.
QList<Verificacao> verifica(const ClusterProprio &cluster, const QList<Estacao> &estacoes, const Respostas &r);

} // namespace planta
