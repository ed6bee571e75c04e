// Cost of one single-row statement through the access layer against raw PQexecParams on the same
// connection. Usage: bench_db_layer CONNINFO [N]
#include "platform/database.h"

#include <libpq-fe.h>

#include <QByteArray>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Takes the samples by value and sorts the copy; for an even count it returns the upper of the two
// middle samples, e.g. 4 samples give index 2.
double medianUs(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CONNINFO [N]\n", argv[0]);
        return 2;
    }
    // Each side runs 5 rounds of n/5 statements, so n = 5000 gives 1000 per side per round.
    const int n = argc > 2 ? std::atoi(argv[2]) : 5000;
    PGconn *conn = PQconnectdb(argv[1]);
    if (PQstatus(conn) != CONNECTION_OK) {
        std::fprintf(stderr, "%s", PQerrorMessage(conn));
        return 1;
    }
    const char *sql = "select $1::numeric + 1 as v, 'box' || $2 as name";
    pa::Database db;
    db.attach(conn);
    pa::Query q;
    q.setSql(QStringLiteral("select :id::numeric + 1 as v, 'box' || :name as name"));

    std::vector<double> raw, layer;
    raw.reserve(size_t(n));
    layer.reserve(size_t(n));
    // Interleaved rounds so drift of the server or the machine hits both sides alike.
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < n / 5; ++i) {
            const QByteArray a = QByteArray::number(i), b = QByteArray::number(i * 7);
            const char *values[2] = {a.constData(), b.constData()};
            // 1700 and 25 are PostgreSQL's built-in type OIDs for numeric and text, matching the
            // casts and concatenation in `sql`.
            const Oid types[2] = {1700, 25};
            auto t0 = Clock::now();
            // The raw side's timing covers sending, parsing the first value and `PQclear`, while
            // the layer side's also covers binding both parameters, so each measures a full
            // statement as its caller would use it.
            PGresult *r = PQexecParams(conn, sql, 2, types, values, nullptr, nullptr, 0);
            // Reading into a volatile keeps the fetch of the result from being dropped by the
            // optimiser.
            volatile int v = std::atoi(PQgetvalue(r, 0, 0));
            (void)v;
            PQclear(r);
            raw.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        for (int i = 0; i < n / 5; ++i) {
            auto t0 = Clock::now();
            q.param(QStringLiteral("id")).setDouble(i);
            q.param(QStringLiteral("name")).setText(QString::number(i * 7));
            q.open();
            volatile double v = q.field(QStringLiteral("V")).asFloat();
            (void)v;
            layer.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
    }
    q.close();
    db.detach();
    PQfinish(conn);
    // Medians rather than means, so an occasional stall of the server or the machine does not move
    // either figure.
    const double r = medianUs(raw), l = medianUs(layer);
    std::printf("db_layer: %d single-row statements each\n", n);
    std::printf("  raw PQexecParams  median %.1f us\n", r);
    std::printf("  access layer      median %.1f us\n", l);
    std::printf("  ratio             %.2fx (target <= 1.20x)\n", l / r);
    return 0;
}
