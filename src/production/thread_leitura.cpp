#include "production/thread_leitura.h"

#include "labels/rotina_impressao.h"
#include "platform/threads_trabalho.h"
#include "production/leitura.h"
#include "production/sql_producao.h"

#include <memory>

// The production cycle is the default maker of the window's reading thread, printing with the
// station's labels, and the source of its design-time statements; a host or a test may replace either.
FabricaThreadLeitura &fabricaThreadLeitura()
{
    static FabricaThreadLeitura fabrica = [](StationContext &janela) -> ThreadLeituraJanela * {
        // Holds nothing of its own: every thread may share it, and it outlives them all.
        static EtiquetasEstacao etiquetas;
        auto *t = new TThreadLeitura(janela, etiquetas);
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
