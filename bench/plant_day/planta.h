#pragma once
// The plant of the day: one 'Torfresma' line, workstation, orders and pre-labels per station, copied
// from the demo's line 1 so that every station works as the demo's does; and the checks over the
// database once the day is over.

#include <QList>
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

// Checks over the database: the boxes answered "200" (their pre-labels) each have one box entry and
// one station record naming it; no other pre-label of the run has a box entry; box numbers, shelf
// positions and lot sequences are unique; every lot weighs what its boxes weigh.
QList<Verificacao> verifica(const ClusterProprio &cluster, const QList<Estacao> &estacoes, const QList<qint64> &boas,
                            const QList<qint64> &rejeitadas);

} // namespace planta
