#include "production/thread_leitura.h"

#include "production/leitura.h"
#include "production/sql_producao.h"

// The production cycle is the default maker of the window's reading thread and the source of its
// design-time statements; a host or a test may replace either.
FabricaThreadLeitura &fabricaThreadLeitura()
{
    static FabricaThreadLeitura fabrica = [](StationContext &janela) -> ThreadLeituraJanela * {
        return new TThreadLeitura(janela);
    };
    return fabrica;
}

FonteQuerysDesenho &fonteQuerysDesenho()
{
    static FonteQuerysDesenho fonte = [](const QString &nome) { return sqlproducao::textoQuery(nome); };
    return fonte;
}
