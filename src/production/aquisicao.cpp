#include "production/aquisicao.h"

#include "production/aquisicao_controladores.h"
#include "production/leitura.h"
#include "production/opc_asuan.h"
#include "production/perifericos_leitura.h"

std::unique_ptr<AquisicaoCaixa> AquisicaoCaixa::para(TThreadLeitura &t)
{
    if (t.Esteira == QLatin1String("Torfresma"))
        return std::make_unique<AquisicaoTorfresma>(t);
    if (t.Esteira == QLatin1String("Aplipack"))
        return std::make_unique<AquisicaoAplipack>(t);
    if (t.Esteira == QLatin1String("Asuan"))
        return std::make_unique<AquisicaoAsuan>(t);
    return std::make_unique<AquisicaoLeitorBalanca>(t);
}

void AquisicaoCaixa::aguardando() { t.ctx.setProgresso(QStringLiteral("ERP Disponível - Aguardando...")); }

void AquisicaoCaixa::sincronizar() { t.ctx.setProgresso(QStringLiteral("Lendo Peso...")); }
