// N boxes through the 'Torfresma' link against the real database: latency from sending a box text to
// its answer (median, p99), CPU time per box, the station's CPU while idle, and the floor: as many
// single-row round trips on the same server as one box has transactions, plus, on a durable server,
// what one commit adds; the median and p99 as ratios of it.
//
// Usage: bench_box_cycle [CONNINFO] [N] [--mode fast|durable|both] [--statements]
// Runs on clusters of its own: "fast" with the test clusters' settings (commits do not wait for the
// disk), "durable" as a plant's server runs (fsync, synchronous commit); both by default. With
// --statements each mode also lists the boxes' statements by server time (pg_stat_statements).
// A first argument that is a connection string (./run bench passes the demo's) is not used.

#include "bancada.h"
#include "support/sem_impressora.h"
#include "platform/cp1252.h"
#include "platform/processo.h"
#include "support/cluster_proprio.h"
#include "production/estacao_headless.h"
#include "production/leitura.h"

#include <libpq-fe.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using bancada::exec;
using bancada::percentil;

using Clock = std::chrono::steady_clock;

double cpuSegundos()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The statements since the last reset, by server time: calls and milliseconds per box.
void listaInstrucoes(pa::Database &db, int caixas)
{
    const pa::ResultSet r = db.exec(QStringLiteral(
        "select calls, total_exec_time, regexp_replace(left(query, 100), '\\s+', ' ', 'g') from pg_stat_statements"
        " where query not like '%pg_stat%' order by total_exec_time desc limit 30"));
    std::printf("  calls/box  ms/box   statement\n");
    for (const auto &row : r.rows)
        std::printf("  %8.2f %7.3f   %s\n", row.at(0).toDouble() / caixas, row.at(1).toDouble() / caixas,
                    qPrintable(row.at(2).toString()));
}

// The median time of one run of a statement with one parameter :x, in microseconds.
double medianaUs(const QString &sql, int vezes)
{
    pa::Query q;
    q.setSql(sql);
    std::vector<double> t;
    for (int i = 0; i < vezes; ++i) {
        q.param(QStringLiteral("x")).setInt(i);
        const auto a = Clock::now();
        q.open();
        t.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
    }
    return percentil(t, 0.5);
}

double transacoes(pa::Database &db)
{
    db.exec(QStringLiteral("select pg_stat_force_next_flush()"));
    const pa::ResultSet r = db.exec(QStringLiteral("select xact_commit from pg_stat_database where datname = current_database()"));
    return r.rows.at(0).at(0).toDouble();
}

int mede(const char *conninfo, int n, bool duravel, bool estatisticas)
{
    bancada::Linha linha(conninfo);
    if (!linha.ok())
        return 1;

    int rc = 0;
    {
        pa::Database db(QStringLiteral("Data_Base"));
        db.attach(linha.estacao());
        EstacaoHeadless estacao(901, QStringLiteral("BENCH"));
        // The cycle is measured without printing: the box label counts as printed, no error label.
        EtiquetasSemImpressora etiquetas;
        auto *t = new TThreadLeitura(estacao, etiquetas);
        t->FreeOnTerminate = false;
        t->iniciaParametros(0, 0);
        t->Start();
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), t->aquisicao().portaLocal());
        s.waitForConnected(5000);
        estacao.aguardaLog(QStringLiteral("Inicio GetValue"), 1, 10000);

        // Idle: the station waits for a box.
        QThread::msleep(300);
        const double c0 = cpuSegundos();
        const auto i0 = Clock::now();
        QThread::msleep(3000);
        const double ocioso = (cpuSegundos() - c0) / std::chrono::duration<double>(Clock::now() - i0).count();

        if (estatisticas)
            db.exec(QStringLiteral("select pg_stat_statements_reset()"));
        const double tx0 = transacoes(db);
        std::vector<double> lat;
        lat.reserve(size_t(n));
        int rejeitadas = 0;
        const double c1 = cpuSegundos();
        for (int i = 1; i <= n; ++i) {
            const QString texto = QStringLiteral("000001001%1R1012%%2g").arg(9010000000LL + i).arg(15000 + (i % 1000) * 10);
            const auto a = Clock::now();
            s.write(pa::toCp1252(texto));
            s.flush();
            QByteArray r;
            while (r.isEmpty() && s.waitForReadyRead(30000))
                r = s.readAll();
            lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
            if (!r.startsWith("200"))
                ++rejeitadas;
            if (r.isEmpty()) {
                std::fprintf(stderr, "no answer for box %d\n", i);
                rc = 1;
                break;
            }
        }
        const double cpuBox = (cpuSegundos() - c1) / double(lat.size());
        const double porCaixa = (transacoes(db) - tx0 - 2) / double(lat.size());

        // Floor: single-row round trips through the same layer on the same connection; on a durable
        // server, what a commit that waits for the disk adds to one.
        const double rt = medianaUs(QStringLiteral("select :x::numeric + 1 as v"), 2000);
        double commit = 0;
        if (duravel) {
            db.exec(QStringLiteral("create table bench_piso (x int)"));
            commit = std::max(0.0, medianaUs(QStringLiteral("insert into bench_piso values (:x::int)"), 500) - rt);
            db.exec(QStringLiteral("drop table bench_piso"));
        }
        const double piso = rt * porCaixa + commit;
        const double med = percentil(lat, 0.5);
        if (estatisticas)
            listaInstrucoes(db, int(lat.size()));

        t->encerraLink();
        t->Terminate();
        t->wait();
        delete t;
        db.detach();

        std::printf("boxes                    %zu (%d rejected)\n", lat.size(), rejeitadas);
        std::printf("latency send->answer     median %.0f us, p99 %.0f us\n", med, percentil(lat, 0.99));
        std::printf("CPU per box              %.0f us (station and the in-process controller)\n", cpuBox * 1e6);
        std::printf("station idle CPU         %.2f %% of one core\n", ocioso * 100);
        std::printf("statements per box       %.1f\n", porCaixa);
        std::printf("floor                    %.0f us (%.1f round trips x %.0f us median + %.0f us commit)\n", piso,
                    porCaixa, rt, commit);
        std::printf("median / floor           %.2f\n", med / piso);
        std::printf("p99 / floor              %.2f\n", percentil(lat, 0.99) / piso);
    }
    return rc;
}

} // namespace

int main(int argc, char **argv)
{
    pa::preparaProcesso(); // as the station's host does at its start
    QCoreApplication app(argc, argv);
    int n = 1000;
    QString modo = QStringLiteral("both");
    bool estatisticas = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--mode") && i + 1 < args.size())
            modo = args[++i];
        else if (args[i] == QLatin1String("--statements"))
            estatisticas = true;
        else if (args[i].contains(u'='))
            continue; // the demo database's connection string
        else if (args[i].toInt() > 0)
            n = std::max(10, args[i].toInt());
        else {
            std::fprintf(stderr, "usage: %s [CONNINFO] [N] [--mode fast|durable|both] [--statements]\n", argv[0]);
            return 2;
        }
    }
    int rc = 0;
    for (const bool duravel : {false, true}) {
        if (modo != QLatin1String("both") && (modo == QLatin1String("durable")) != duravel)
            continue;
        ClusterProprio::Opcoes o;
        o.duravel = duravel;
        if (estatisticas)
            o.configuracao = QStringLiteral("shared_preload_libraries = 'pg_stat_statements'\n");
        ClusterProprio cluster(o);
        if (!cluster.available()) {
            std::fprintf(stderr, "cluster: %s\n", qPrintable(cluster.skipReason()));
            return 1;
        }
        if (estatisticas)
            cluster.exec(QStringLiteral("create extension if not exists pg_stat_statements"));
        std::printf("== %s (%s)\n", duravel ? "durable" : "fast",
                    duravel ? "fsync, synchronous_commit on" : "the test clusters' settings: no fsync, asynchronous commit");
        rc |= mede(cluster.conninfo().toUtf8().constData(), n, duravel, estatisticas);
    }
    return rc;
}
