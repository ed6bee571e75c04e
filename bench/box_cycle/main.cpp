// N boxes through the 'Torfresma' link against the real database: latency from sending a box text to
// its answer (median, p99), CPU time per box, the station's CPU while idle, and the floor: as many
// single-row round trips on the same server as one box costs, as a ratio.
//
// Usage: bench_box_cycle CONNINFO [N]
// Works on a line, order and pre-labels of its own (ids 9xx) in the given database and removes them
// afterwards, so it can run against the demo database.

#include "bancada.h"
#include "platform/cp1252.h"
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

double transacoes(pa::Database &db)
{
    db.exec(QStringLiteral("select pg_stat_force_next_flush()"));
    const pa::ResultSet r = db.exec(QStringLiteral("select xact_commit from pg_stat_database where datname = current_database()"));
    return r.rows.at(0).at(0).toDouble();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CONNINFO [N]\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    const int n = argc > 2 ? std::max(10, std::atoi(argv[2])) : 1000;
    bancada::Linha linha(argv[1]);
    if (!linha.ok())
        return 1;

    int rc = 0;
    {
        pa::Database db(QStringLiteral("Data_Base"));
        db.attach(linha.estacao());
        EstacaoHeadless estacao(901, QStringLiteral("BENCH"));
        // The cycle is measured without printing: the box label counts as printed, no error label.
        GanchosLeitura ganchos = ganchosLeituraPadrao();
        ganchos.RotinaImpressao = [](TThreadLeitura &, int, const QString &) { return true; };
        ganchos.ImpressaoErro = [](TThreadLeitura &, int, const QString &, double) { return false; };
        auto *t = new TThreadLeitura(estacao, ganchos);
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

        // Floor: single-row round trips through the same layer on the same connection.
        pa::Query q;
        q.setSql(QStringLiteral("select :id::numeric + 1 as v"));
        std::vector<double> rt;
        for (int i = 0; i < 2000; ++i) {
            q.param(QStringLiteral("id")).setDouble(i);
            const auto a = Clock::now();
            q.open();
            rt.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
        }
        const double piso = percentil(rt, 0.5) * porCaixa;
        const double med = percentil(lat, 0.5);

        t->encerraLinkControlador();
        t->Terminate();
        t->wait();
        delete t;
        db.detach();

        std::printf("boxes                    %zu (%d rejected)\n", lat.size(), rejeitadas);
        std::printf("latency send->answer     median %.0f us, p99 %.0f us\n", med, percentil(lat, 0.99));
        std::printf("CPU per box              %.0f us (station and the in-process controller)\n", cpuBox * 1e6);
        std::printf("station idle CPU         %.2f %% of one core\n", ocioso * 100);
        std::printf("statements per box       %.1f\n", porCaixa);
        std::printf("floor                    %.0f us (%.1f round trips x %.0f us median)\n", piso, porCaixa, percentil(rt, 0.5));
        std::printf("median / floor           %.2f\n", med / piso);
    }
    return rc;
}
