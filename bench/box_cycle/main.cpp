// N boxes through the 'Torfresma' link against the real database: latency from sending a box text to
// its answer (median, p99), CPU time per box, the station's CPU while idle, and the floor: as many
// single-row round trips on the same server as one box has transactions, plus, on a durable server,
// what one commit adds; the median as a ratio of it.
//
// Usage: bench_box_cycle [CONNINFO] [N] [--mode fast|durable|both] [--statements]
// Runs on clusters of its own: "fast" with the test clusters' settings (commits do not wait for the
// disk), "durable" as a plant's server runs (fsync, synchronous commit); both by default. With
// --statements, each mode also lists the statements of the boxes by server time (pg_stat_statements).
// (A first argument that is a connection string, as ./run bench passes, is ignored.)

#include "platform/cp1252.h"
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

using Clock = std::chrono::steady_clock;

double cpuSegundos()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double percentil(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

void exec(PGconn *c, const char *sql)
{
    PGresult *r = PQexec(c, sql);
    if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK)
        std::fprintf(stderr, "%s\n%s", sql, PQresultErrorMessage(r));
    PQclear(r);
}

const char *kPreparo =
    "insert into korva_pcp.linha_producao (id_linha_producao, codigo_empresa, descricao, ativa, utiliza_esteira_automatizada,"
    "  fornecedor_esteira_automat, port_automatizacao, timeout_pesagem, imprime_etiqueta_erro, codigo_almoxarifado_producao,"
    "  tipo_processo, codigo_fabrica)"
    " values (901, 1, 'BENCH TORFRESMA', 1, 1, 'Torfresma', 0, 3000, 0, 10, 'D', '1') on conflict do nothing;"
    "insert into korva_pcp.usuario_linha_producao (id_linha_producao, usuario) values (901, trim(current_user)) on conflict do nothing;"
    "insert into korva_pcp.tabela_pcp (id_tabela_pcp, codigo_empresa, descricao, id_linha_producao, situacao, data_programacao, prioridade)"
    " values (9901, 1, 'BENCH', 901, 'A', current_date, 1) on conflict do nothing;"
    "insert into korva_pcp.item_tabela_pcp (id_item_tabela_pcp, id_tabela_pcp, sequencial_produto, situacao, prioridade_producao,"
    "  quantidade_produzir, tipo_unidade_medida, qtd_minima_pecas, qtd_maxima_pecas, codigo_almoxarifado)"
    " values (9901, 9901, 101, 'A', 1, 1000000000, 'U', 1, 30, 10) on conflict do nothing;"
    "insert into korva_pcp.pre_etiqueta (id_pre_etiqueta, id_linha_producao, sequencial_produto)"
    " select 9010000000 + g, 901, 101 from generate_series(1, 100000) g on conflict do nothing;";

const char *kLimpeza =
    "delete from korva_pcp.lote_entrada where id_lote_entrada in (select id_lote_entrada from korva_pcp.producao_automatica"
    " where id_linha_producao = 901 or id_pre_etiqueta between 9010000001 and 9010100000);"
    "delete from korva_pcp.producao_automatica where id_linha_producao = 901 or id_pre_etiqueta between 9010000001 and 9010100000;"
    "delete from korva_pcp.pre_etiqueta where id_linha_producao = 901;"
    "delete from korva_pcp.item_tabela_pcp where id_item_tabela_pcp = 9901;"
    "delete from korva_pcp.tabela_pcp where id_tabela_pcp = 9901;"
    "delete from korva_pcp.usuario_linha_producao where id_linha_producao = 901;"
    "delete from korva_pcp.linha_producao where id_linha_producao = 901;";

// The statements since the last reset, by server time: calls and mean per box.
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

double transacoes(pa::Database &db)
{
    db.exec(QStringLiteral("select pg_stat_force_next_flush()"));
    const pa::ResultSet r = db.exec(QStringLiteral("select xact_commit from pg_stat_database where datname = current_database()"));
    return r.rows.at(0).at(0).toDouble();
}

} // namespace

static int mede(const QString &conninfo, int n, bool duravel, bool estatisticas)
{
    const QByteArray ci = conninfo.toUtf8();
    PGconn *admin = PQconnectdb(ci.constData());
    PGconn *conn = PQconnectdb(ci.constData());
    if (PQstatus(admin) != CONNECTION_OK || PQstatus(conn) != CONNECTION_OK) {
        std::fprintf(stderr, "%s", PQerrorMessage(conn));
        return 1;
    }
    exec(admin, kLimpeza);
    exec(admin, kPreparo);

    int rc = 0;
    {
        pa::Database db(QStringLiteral("Data_Base"));
        db.attach(conn);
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
        // What a commit that waits for the disk adds to a round trip.
        double commit = 0;
        if (duravel) {
            db.exec(QStringLiteral("create table if not exists bench_piso (x int)"));
            pa::Query ins;
            ins.setSql(QStringLiteral("insert into bench_piso values (:x::int)"));
            std::vector<double> ct;
            for (int i = 0; i < 500; ++i) {
                ins.param(QStringLiteral("x")).setInt(i);
                const auto a = Clock::now();
                ins.execSql();
                ct.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
            }
            db.exec(QStringLiteral("drop table bench_piso"));
            commit = std::max(0.0, percentil(ct, 0.5) - percentil(rt, 0.5));
        }
        const double piso = percentil(rt, 0.5) * porCaixa + commit;
        const double med = percentil(lat, 0.5);
        if (estatisticas)
            listaInstrucoes(db, int(lat.size()));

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
        std::printf("floor                    %.0f us (%.1f round trips x %.0f us median + %.0f us commit)\n", piso,
                    porCaixa, percentil(rt, 0.5), commit);
        std::printf("median / floor           %.2f\n", med / piso);
        std::printf("p99 / floor              %.2f\n", percentil(lat, 0.99) / piso);
    }
    exec(admin, kLimpeza);
    PQfinish(conn);
    PQfinish(admin);
    return rc;
}

int main(int argc, char **argv)
{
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
            continue; // ./run bench's connection string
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
        rc |= mede(cluster.conninfo(), n, duravel, estatisticas);
    }
    return rc;
}
