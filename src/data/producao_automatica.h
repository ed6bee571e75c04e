#pragma once
// The station record: one row of korva_pcp.producao_automatica for every box the station accepts or
// rejects, every set-up error of a station and every box the production exit labels record. It is
// the persistent log of the line and the history the station's grid shows; this is the one place
// that writes it.

#include <QString>
#include <QVariant>

#include <functional>

namespace pa {
class Transaction;
}

struct RegistroProducaoAutomatica {
    QVariant idLinhaProducao;  // Null (or 0) when no line is known
    QVariant idPreEtiqueta;    // Null when the box has no readable pre-label
    QVariant idLoteEntrada;    // the box entry, once it is recorded; Null (or 0) otherwise
    QVariant dataProducao;     // a date-time, Null when not known
    QString stringPlc;         // the text received for the box
    QString mensagemErro;      // "Gerado Lote Entrada" or the error text
    QVariant idTabelaPcp;      // the production order, Null when none
    QVariant origemAutomatica; // Null: written by the station (1); 0 for production exit labels
};

// The text of a good box's record; any other text is a rejected box's.
inline const QString kRegistroCaixaBoa = QStringLiteral("Gerado Lote Entrada");

// The code a record counts under: empty for a good box, else the message's "ERROR_nnnn", or
// kSemCodigo when it has none. The statistics read the same rule from the stored messages.
QString CodigoRegistro(const QString &mensagemErro);
inline const QString kSemCodigo = QStringLiteral("SEM_CODIGO");

// Inserts the record with the server's date and user and a new number from
// korva_pcp.sq_producao_automatica, and returns that number. The text received is stored without NUL
// characters and cut to the column's 4000 characters, so a controller's garbage is still recorded.
// Database errors raise. A station's record (origin 1) counts in the box metrics once it is committed,
// never when its transaction fails. Given `confirma`, the record is the last statement of that transaction (on
// the same connection) and is committed with it (pa::Transaction::commitWith).
double GravaProducaoAutomatica(const RegistroProducaoAutomatica &r,
                               const QString &databaseName = QStringLiteral("Data_Base"),
                               pa::Transaction *confirma = nullptr);

// Whoever watches the records written (the statistics panel): told on the writing thread once a
// station record is committed; a watcher must only post what it needs to its own thread.
using ObservadorRegistros = std::function<void(const RegistroProducaoAutomatica &)>;
int AdicionaObservadorRegistros(ObservadorRegistros o);
// Once this returns, the watcher is not running and will not run again.
void RemoveObservadorRegistros(int chave);

// A station record the caller found committed after GravaProducaoAutomatica raised DbCommitInDoubt:
// counted and told as if the commit had answered.
void RegistroConfirmado(const RegistroProducaoAutomatica &r);

// The statement, for the window's design-time query of the same name.
extern const QString kSqlInsereProducaoAutomatica;
