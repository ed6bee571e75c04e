#pragma once
// A station without a window: the selection and parameter rows over the same statements the window
// uses, and the monitor log and status kept in memory. It lets tools, benchmarks and tests run the
// real reading thread against a real database and real controller links with no display.

#include "production/station_context.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class EstacaoHeadless : public StationContext {
public:
    // Selects the line (0 = "TODAS") and opens the rows the thread reads.
    explicit EstacaoHeadless(qint64 idLinhaProducao, const QString &estacao = QStringLiteral("PRODAUTO-HEADLESS"));

    const pa::Query &Q_Empresa() const override { return m_empresa; }
    const pa::Query &Q_Parametros() const override { return m_parametros; }
    const pa::Query &Q_ParametrosProducao() const override { return m_parametrosProducao; }
    const pa::Query &Q_Processo() const override { return m_processo; }
    pa::Query &Q_ParametrosPLC() override { return m_parametrosPLC; }
    const pa::Query *Q_ValidaTodasLinhasAplipack() const override { return &m_aplipack; }
    const pa::Query &designQuery(const QString &name) const override;
    QString edtestacao() const override { return m_estacao; }
    QDate dataSelecionada() const override { return QDate::currentDate(); }

    void Monitoragem(const QString &msg) override;
    void setProgresso(const QString &text) override;
    void ExecutaBotaoAtualizar() override;
    void LimpaMonitoragem() override;

    // What the window would have shown.
    QStringList log() const;
    QString progresso() const;
    int atualizacoes() const;
    // Waits until the log holds a line equal to `linha` `vezes` times or more (or the timeout passed).
    bool aguardaLog(const QString &linha, int vezes, int timeoutMs) const;
    // Echo of each log line (for tools); runs on the caller's thread.
    std::function<void(const QString &)> eco;

private:
    QString m_estacao;
    pa::Query m_empresa, m_parametros, m_parametrosProducao, m_processo, m_parametrosPLC, m_aplipack;
    mutable std::map<QString, std::unique_ptr<pa::Query>> m_desenho;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cond;
    QStringList m_log;
    QString m_progresso = QStringLiteral("Parado");
    int m_atualizacoes = 0;
};
