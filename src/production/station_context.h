#pragma once
// What the reading thread needs from the station window. The window implements it; the cycle never
// includes a window header, so the cycle runs and is tested without a display.

#include "platform/database.h"

#include <QDate>
#include <QString>

#include <atomic>

class StationContext {
public:
    virtual ~StationContext() = default;

    // The window's selection and parameter rows. The line selector and the date are disabled while
    // running, so these do not change under the reading thread; it only reads them.
    virtual const pa::Query &Q_Empresa() const = 0;            // current row: the selected line
    virtual const pa::Query &Q_Parametros() const = 0;
    virtual const pa::Query &Q_ParametrosProducao() const = 0;
    virtual const pa::Query &Q_Processo() const = 0;
    virtual pa::Query &Q_ParametrosPLC() = 0;                  // rebound by the 'Asuan' set-up
    // The design-time statement of a window query the thread copies (CriaQuerys), by component name.
    virtual const pa::Query &designQuery(const QString &name) const = 0;
    virtual QString edtestacao() const = 0; // the station name shown on the window
    virtual QDate dataSelecionada() const = 0;
    // The user's active 'Aplipack' lines (current row: the first), for the pseudo-line "TODAS".
    virtual const pa::Query *Q_ValidaTodasLinhasAplipack() const { return nullptr; }
    virtual bool cbReiniciaThread() const { return false; } // hidden and unchecked on the window

    // Posted to the user-interface thread without waiting, run there in the order posted; callable
    // from any thread. Nothing posted reaches a window that has been released.
    virtual void Monitoragem(const QString &msg) = 0;
    virtual void setProgresso(const QString &text) = 0; // edtprogresso
    virtual void ExecutaBotaoAtualizar() = 0;            // grid refresh
    virtual void LimpaMonitoragem() {}                   // a new reading thread clears the log

    std::atomic<bool> vErroThread{false};
    std::atomic<bool> vReiniciaThread{false};
    int codControleConexao = 0;
};
