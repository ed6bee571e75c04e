#pragma once
// Whether the station runs, as plant IT's metrics and /healthz see it: read from the window's
// "executando" property (set by its start and stop), and false once the window is gone.

class QWidget;

void AcompanhaExecucaoNasMetricas(QWidget *janela);
