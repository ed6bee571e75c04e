/*
 * Opens the company, parameter, process and Aplipack rows once, when the station is built, and
 * keeps the monitor log, the status text and the refresh count behind one mutex. Monitoragem and
 * ExecutaBotaoAtualizar notify a condition variable after they update, so aguardaLog can hold a
 * test until a log line has appeared enough times. Design queries are made on first request and
 * cached by upper-cased name, so every caller of a name shares one object.
 */
#include "production/estacao_headless.h"

#include "production/monitor_log.h"
#include "production/sql_producao.h"

#include <chrono>

EstacaoHeadless::EstacaoHeadless(qint64 idLinhaProducao, const QString &estacao) : m_estacao(estacao)
{
    m_empresa.setSql(sqlproducao::Q_Empresa);
    m_empresa.open();
    // A line missing from the company rows makes construction throw, so no station exists for it.
    if (!m_empresa.locate(QStringLiteral("id_linha_producao"), QVariant(idLinhaProducao)))
        throw pa::DbError(QStringLiteral("Linha de produção %1 não disponível para o usuário").arg(idLinhaProducao));
    // The company code is read from the row locate found and keys the parameter rows, so this must
    // follow the locate.
    const double empresa = m_empresa.field(QStringLiteral("codigo_empresa")).asFloat();
    m_parametros.setSql(sqlproducao::Q_Parametros);
    m_parametros.param(QStringLiteral("codigo_empresa")).setDouble(empresa);
    m_parametros.open();
    m_processo.setSql(sqlproducao::Q_Processo);
    m_processo.param(QStringLiteral("id_linha_producao")).setDouble(double(idLinhaProducao));
    m_processo.open();
    m_aplipack.setSql(sqlproducao::Q_ValidaTodasLinhasAplipack);
    m_aplipack.open();
    m_parametrosPLC.setSql(sqlproducao::Q_ParametrosPLC); // opened by the 'Asuan' set-up
    codControleConexao = 10;
}

const pa::Query &EstacaoHeadless::designQuery(const QString &name) const
{
    std::lock_guard<std::mutex> g(m_mutex);
    // The upper-cased key lets names that differ only in case share one query; operator[] inserts
    // an empty pointer the first time, filled below.
    auto &q = m_desenho[name.toUpper()];
    if (!q) {
        q = std::make_unique<pa::Query>();
        q->setSql(sqlproducao::textoQuery(name));
    }
    // The reference stays valid because map nodes do not move and the query is owned by its
    // unique_ptr.
    return *q;
}

void EstacaoHeadless::Monitoragem(const QString &msg)
{
    registraMonitoragem(msg);
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_log.append(msg);
    }
    // Notified after the lock is released, so waiters in aguardaLog can take it at once and
    // recount.
    m_cond.notify_all();
    // The echo runs outside the lock, so it may call back into log() without deadlock.
    if (eco)
        eco(msg);
}

void EstacaoHeadless::setProgresso(const QString &text)
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_progresso = text;
}

void EstacaoHeadless::ExecutaBotaoAtualizar()
{
    {
        std::lock_guard<std::mutex> g(m_mutex);
        ++m_atualizacoes;
    }
    m_cond.notify_all();
}

void EstacaoHeadless::LimpaMonitoragem()
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_log.clear();
}

QStringList EstacaoHeadless::log() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_log;
}

QString EstacaoHeadless::progresso() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_progresso;
}

int EstacaoHeadless::atualizacoes() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_atualizacoes;
}

bool EstacaoHeadless::aguardaLog(const QString &linha, int vezes, int timeoutMs) const
{
    std::unique_lock<std::mutex> l(m_mutex);
    // Returns the predicate's value: true once the count is reached, false on timeout. Only exact
    // equal lines count, so with vezes 2 and one match it keeps waiting.
    return m_cond.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return m_log.count(linha) >= vezes; });
}
