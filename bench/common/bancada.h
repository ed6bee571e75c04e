#pragma once
// What the station benchmarks share: a 'Torfresma' line of their own in the given database, with an
// order and pre-labels for its boxes, removed again afterwards; and the figures they print.

#include <vector>

typedef struct pg_conn PGconn;

namespace bancada {

// The two connections of a run against the database named by `conninfo`: one for the station to
// adopt, one for the bench's own statements. Opening sets up line 901 (controller port 0: the
// station picks one) with the connected user's access to it, order 9901 for product 101 and the
// pre-labels 9010000001 to 9010100000; closing removes all of it with the boxes and station records
// made on it, then both connections.
class Linha {
public:
    explicit Linha(const char *conninfo);
    ~Linha();
    Linha(const Linha &) = delete;
    Linha &operator=(const Linha &) = delete;
    // False (the reason printed) when either connection failed.
    bool ok() const { return m_ok; }
    PGconn *admin() const { return m_admin; }
    PGconn *estacao() const { return m_estacao; }

private:
    PGconn *m_admin = nullptr;
    PGconn *m_estacao = nullptr;
    bool m_ok = false;
};

// Runs the statements; on failure prints them with the server's message and returns false.
bool exec(PGconn *c, const char *sql);
// Has the server catch up with what a run's set-up wrote at once (vacuum, statistics, a checkpoint),
// so that its clean-up does not fall inside the measured run: on a plant the day's records came over
// hours, and the server's housekeeping with them.
void assenta(PGconn *c);
// The value below which the fraction p of the samples lies (0 for none).
double percentil(std::vector<double> amostras, double p);

} // namespace bancada
