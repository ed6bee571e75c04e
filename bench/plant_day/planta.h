#pragma once
// The plant of the day: one line, workstation, orders and pre-labels per station, copied from the
// demo's 'Torfresma' line 1 (or its reader-and-scale line 4) so that every station works as the demo's
// does; and the checks over the database once the day is over.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class ClusterProprio;

namespace planta {

struct Estacao {
    int numero = 0;          // 1 … N
    int linha = 0;           // id_linha_producao
    QString nome;            // workstation (ClientName)
    quint16 porta = 0;       // the station's 'Torfresma' server
    QString impressora;      // printer destination of the workstation
    qint64 basePre = 0;      // pre-labels base + 1 … of products 1001 (odd) and 1002 (even)
    qint64 baseExportacao = 0; // pre-labels base + 1 … of product 1005 (export ribs)
    // A reader-and-scale line (a copy of the demo's line 4) when set: the reader's device and the
    // port of the network scale on loopback.
    QString leitor;
    quint16 portaEscala = 0;
};

Estacao estacao(int numero, quint16 porta, const QString &impressora);

// Lines, workstations, orders (one of product 1001/1002, one export order of 1005 into the shared lots
// of sales order 7001) and `preEtiquetas` pre-labels of each kind per station. Throws pa::DbError.
void prepara(const ClusterProprio &cluster, const QList<Estacao> &estacoes, int preEtiquetas);

struct Verificacao {
    QString nome;
    bool ok = false;
    QString detalhe;
};

// The pre-labels of the day's boxes by their answers.
struct Respostas {
    QList<qint64> boas;         // "200"
    QList<qint64> semEtiqueta;  // "200" then "400: ERROR_9992": recorded, the label failed
    QList<qint64> rejeitadas;   // one "400"
    // Good boxes of reader-and-scale lines: pre-label and the grams their scale showed.
    QList<QPair<qint64, int>> pesadas;
};

// Checks over the database: every box sent has its station record; the boxes answered "200" each have
// one box entry and one station record naming it (those whose label failed, one "Gerado Lote Entrada"
// record beside their error's); no rejected box has a box entry; box numbers, shelf positions and lot
// sequences are unique; every lot weighs what its boxes weigh; every box weighed by a scale was recorded
// with the weight the scale showed.
QList<Verificacao> verifica(const ClusterProprio &cluster, const QList<Estacao> &estacoes, const Respostas &r);

} // namespace planta
