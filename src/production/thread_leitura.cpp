#include "production/thread_leitura.h"

#include "platform/threads_trabalho.h"
#include "production/leitura.h"
#include "production/sql_producao.h"

#include <memory>

// The production cycle is the default maker of the window's reading thread and the source of its
// design-time statements; a host or a test may replace either.
FabricaThreadLeitura &fabricaThreadLeitura()
{
    static FabricaThreadLeitura fabrica = [](StationContext &janela) -> ThreadLeituraJanela * {
        auto *t = new TThreadLeitura(janela);
        // Counted until its loop has returned (or until it is dropped unstarted), so the library's
        // exit waits for it before freeing the connection it uses.
        auto viva = std::make_shared<pa::ThreadTrabalho>();
        QObject::connect(t, &QThread::finished, t, [viva] { viva->encerra(); }, Qt::DirectConnection);
        return t;
    };
    return fabrica;
}

FonteQuerysDesenho &fonteQuerysDesenho()
{
    static FonteQuerysDesenho fonte = [](const QString &nome) { return sqlproducao::textoQuery(nome); };
    return fonte;
}
