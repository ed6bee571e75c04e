#pragma once
// What the station benchmarks share: a 'Torfresma' line of their own in the given database, with an
// order and pre-labels for its boxes, removed again afterwards; and the figures they print.

#include <vector>

typedef struct pg_conn PGconn;

namespace bancada {

// Line 901 (controller port 0: the station picks one), the connected user's access to it, order
// 9901 for product 101, and pre-labels 9010000001 to 9010100000 on the line.
extern const char *const kPreparoLinha;
// Removes all of it, with the boxes and station records made on it.
extern const char *const kLimpezaLinha;

// Runs the statements; on failure prints them with the server's message and returns false.
bool exec(PGconn *c, const char *sql);
// The value below which the fraction p of the samples lies (0 for none).
double percentil(std::vector<double> amostras, double p);

} // namespace bancada
