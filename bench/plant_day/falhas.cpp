#include "falhas.h"

#include <QDir>
#include <QFile>

#include <libpq-fe.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// After its peer is back a fault still explains what the station answers for a moment: a box sent just
// before the return, a reconnection on the station's own schedule.
constexpr qint64 kRastroUs = 2000000;

long paiDe(long pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray s = stat.readAll();
    // The fields after the command (which may hold spaces): state, then the parent.
    const QList<QByteArray> f = s.mid(s.lastIndexOf(')') + 2).split(' ');
    return f.size() > 1 ? f[1].toLong() : -1;
}

std::vector<long> filhosDe(long pai)
{
    std::vector<long> filhos;
    for (const QString &d : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numero = false;
        const long pid = d.toLong(&numero);
        if (numero && paiDe(pid) == pai)
            filhos.push_back(pid);
    }
    return filhos;
}

} // namespace

int Falhas::inicia(const QString &nome, TipoFalha tipo, int estacao, qint64 agoraUs)
{
    m_falhas.push_back({nome, tipo, estacao, agoraUs, -1});
    return int(m_falhas.size()) - 1;
}

void Falhas::volta(int indice, qint64 agoraUs)
{
    if (indice >= 0 && size_t(indice) < m_falhas.size())
        m_falhas[size_t(indice)].voltaUs = agoraUs;
}

bool Falhas::cruza(int estacao, qint64 deUs, qint64 ateUs, std::initializer_list<TipoFalha> tipos) const
{
    for (const Falha &f : m_falhas) {
        if (f.estacao != 0 && f.estacao != estacao)
            continue;
        if (tipos.size() && std::find(tipos.begin(), tipos.end(), f.tipo) == tipos.end())
            continue;
        const qint64 fim = f.voltaUs < 0 ? INT64_MAX : f.voltaUs + kRastroUs;
        const qint64 ate = ateUs < 0 ? INT64_MAX : ateUs;
        if (deUs <= fim && ate >= f.inicioUs)
            return true;
    }
    return false;
}

std::vector<long> congelaServidor(PGconn *conexao)
{
    PGresult *r = PQexec(conexao, "select pg_backend_pid()");
    const long backend = PQresultStatus(r) == PGRES_TUPLES_OK ? std::atol(PQgetvalue(r, 0, 0)) : -1;
    PQclear(r);
    PQfinish(conexao);
    const long postmaster = backend > 0 ? paiDe(backend) : -1;
    if (postmaster <= 1) {
        std::fprintf(stderr, "the database server's processes were not found\n");
        return {};
    }
    // The postmaster first, so that it starts nobody new; then its children until no new one shows
    // (one may have been forked just before).
    std::vector<long> parados;
    if (kill(pid_t(postmaster), SIGSTOP) != 0) {
        std::perror("SIGSTOP");
        return {};
    }
    parados.push_back(postmaster);
    for (bool novos = true; novos;) {
        novos = false;
        for (long pid : filhosDe(postmaster)) {
            if (std::find(parados.begin(), parados.end(), pid) != parados.end())
                continue;
            if (kill(pid_t(pid), SIGSTOP) == 0) {
                parados.push_back(pid);
                novos = true;
            }
        }
    }
    return parados;
}

void descongelaServidor(const std::vector<long> &processos)
{
    for (long pid : processos)
        kill(pid_t(pid), SIGCONT);
}
