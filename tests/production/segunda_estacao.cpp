// A second station for tests in which two stations work on the same rows at once, as two
// workstations of a plant do: the real reading thread of a line, in a process and on a database
// connection of its own, on the database that the calling test made.
//
//   pa_segunda_estacao CONNINFO LINE
//
// Prints "porta N" (the port its 'Torfresma' server listens on) once it runs, and stops when its
// standard input ends. Its labels count as printed; export lot separation is its one other step, as
// in the lot tests.

#include "support/ciclo.h"


#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: pa_segunda_estacao CONNINFO LINE\n");
        return 2;
    }
    EstacaoTeste e(BancoExistente{QString::fromLocal8Bit(argv[1])}, QString::fromLocal8Bit(argv[2]).toLongLong());
    if (!e.disponivel()) {
        std::fprintf(stderr, "pa_segunda_estacao: %s\n", qPrintable(e.tdb.skipReason()));
        return 1;
    }
    e.start(semImpressora());
    std::printf("porta %u\n", unsigned(e.porta()));
    std::fflush(stdout);
    for (std::string linha; std::getline(std::cin, linha);) {
    }
    e.para();
    return 0;
}
