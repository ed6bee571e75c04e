/*
 * Runs the bench's look-ups on one worker thread: executa queues a request under the mutex and
 * wakes the worker, which takes requests one at a time, runs each on a single lazily opened libpq
 * connection and posts the answer to the caller's object. On destruction, requests still queued
 * are neither run nor answered.
 */
#include "consultas.h"

#include <QMetaObject>

#include <libpq-fe.h>

#include <vector>

// The thread starts in the initializer list; m_thread is declared last, so the mutex, queue and
// flag already exist when roda begins.
Consultas::Consultas(const QString &conninfo)
    // A connection that cannot be made gives up soon; the caller asks again.
    : m_conninfo(conninfo.toUtf8() + " connect_timeout=5"), m_thread([this] { roda(); })
{
}

Consultas::~Consultas()
{
    {
        std::lock_guard trava(m_mutex);
        m_fim = true;
    }
    m_pedidos.notify_one();
    m_thread.join();
}

void Consultas::executa(const QByteArray &sql, const QStringList &valores, QObject *contexto, Resposta resposta)
{
    {
        std::lock_guard trava(m_mutex);
        m_fila.push_back({sql, valores, contexto, std::move(resposta)});
    }
    m_pedidos.notify_one();
}

void Consultas::roda()
{
    PGconn *conexao = nullptr;
    for (;;) {
        Pedido p;
        {
            std::unique_lock trava(m_mutex);
            m_pedidos.wait(trava, [this] { return m_fim || !m_fila.empty(); });
            if (m_fim)
                break;
            p = std::move(m_fila.front());
            m_fila.pop_front();
        }
        // A connection that went bad is reset before the next request; if it is still down, the
        // result status fails and the caller gets ok false.
        if (!conexao)
            conexao = PQconnectdb(m_conninfo.constData());
        else if (PQstatus(conexao) != CONNECTION_OK)
            PQreset(conexao);
        std::vector<QByteArray> textos;
        std::vector<const char *> valores;
        for (const QString &v : p.valores)
            textos.push_back(v.toUtf8());
        // Pointers are taken only after textos stops growing, so they stay valid through
        // PQexecParams.
        for (const QByteArray &t : textos)
            valores.push_back(t.constData());
        PGresult *r = PQexecParams(conexao, p.sql.constData(), int(valores.size()), nullptr, valores.data(), nullptr,
                                   nullptr, 0);
        // Only a row-returning result counts as ok; a command that returns no rows reports false.
        const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
        QList<QStringList> linhas;
        for (int i = 0; ok && i < PQntuples(r); ++i) {
            QStringList linha;
            for (int j = 0; j < PQnfields(r); ++j)
                linha << QString::fromUtf8(PQgetvalue(r, i, j));
            linhas << linha;
        }
        PQclear(r);
        QMetaObject::invokeMethod(
                p.contexto, [resposta = std::move(p.resposta), ok, linhas] { resposta(ok, linhas); },
                Qt::QueuedConnection);
    }
    PQfinish(conexao);
}
