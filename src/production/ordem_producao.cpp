// Production order resolution and the tare of a box: the reading thread's BuscaProduto and the
// routines it calls.

#include "production/leitura.h"

#include "data/korva.h"
#include "platform/campos.h"
#include "platform/datetime.h"
#include "platform/format.h"
#include "production/erros.h"
#include "production/sql_producao.h"

#include <QDateTime>

namespace {

using pa::bindChave;
using pa::digitos15;
using pa::nulo;
using pa::numero;
using pa::numeroEstrito;
using pa::texto;
using pa::valor;

// The production day: before the company's day start time the boxes still belong to yesterday.
QDate diaProducao(const pa::Query &parametros, double servidor)
{
    const QDateTime agora = pa::fromDayNumber(servidor);
    const QString inicio = texto(&parametros, QStringLiteral("hora_inicio_dia"));
    const QString hora = agora.toString(QStringLiteral("HH:mm"));
    QDate dia = agora.date();
    if (!inicio.isEmpty() && hora < inicio)
        dia = dia.addDays(-1);
    return dia;
}

// The candidate orders of a search, for key list 9; the search stays on its first row.
QStringList ordens(pa::Query &busca)
{
    QStringList lista;
    for (bool tem = busca.first(); tem && !busca.eof(); tem = busca.next())
        lista << busca.field(QStringLiteral("id_tabela_pcp")).asString();
    busca.first();
    return lista;
}

} // namespace

void TThreadLeitura::BuscaProduto(const QString &codigo)
{
    if (codigo.isEmpty() || codigo == QLatin1String("0"))
        return;
    BuscaOrdemProducao(codigo);
    Q_DetalhesProduto->close();
    const double ordem = numero(Q_OrdemProducao.get(), QStringLiteral("ID_TABELA_PCP"));
    if (ordem == 0) {
        Q_DetalhesProduto->param(QStringLiteral("ORDEM_PRODUCAO")).setDouble(0);
        vERRO = erros::ERROR_0006;
        return;
    }
    numero_op = texto(Q_OrdemProducao.get(), QStringLiteral("ID_TABELA_PCP"));
    vERRO.clear();
    bindChave(Q_DetalhesProduto->param(QStringLiteral("ORDEM_PRODUCAO")), ordem);
    bindChave(Q_DetalhesProduto->param(QStringLiteral("ID_ITEM_TABELA_PCP")),
               valor(Q_OrdemProducao.get(), QStringLiteral("ID_ITEM_TABELA_PCP")));
    Q_DetalhesProduto->param(QStringLiteral("CODIGO_PRODUTO")).setText(codigo);
    Q_DetalhesProduto->param(QStringLiteral("ORIGEM")).setText(Origem);
    Q_DetalhesProduto->open();
    const pa::Query *det = Q_DetalhesProduto.get();
    if (det->isEmpty()) {
        // The product has no details for this order and origin: it cannot be recorded (its dates and
        // limits would be null, or the previous box's).
        vERRO = erros::ERROR_0006;
        return;
    }

    Q_Aux->close();
    Q_Aux->setSql(sqlproducao::SituacaoItem);
    bindChave(Q_Aux->param(QStringLiteral("id_item_tabela_pcp")), valor(det, QStringLiteral("id_item_tabela_pcp")));
    Q_Aux->open();
    if (texto(Q_Aux.get(), QStringLiteral("situacao")) == QLatin1String("C")) {
        vERRO = erros::ERROR_0016;
        return;
    }
    vIdProcesso = numero(Q_Aux.get(), QStringLiteral("id_processo"));

    idioma_padrao = numero(det, QStringLiteral("id_idioma"));
    FSequencialProduto = texto(det, QStringLiteral("sequencial_produto"));

    if (Operacao != QLatin1String("RE") && v_origem != QLatin1String("T") &&
        !nulo(valor(det, QStringLiteral("id_parametro_lote")))) {
        parametro_lote = numero(det, QStringLiteral("id_parametro_lote"));
        operacao_lote = texto(det, QStringLiteral("operacao_lote"));
        numero_lote = texto(det, QStringLiteral("numero_lote"));
    }
    // Weight and piece limits: the item's own, else the product's gross weight with its factors.
    const double bruto = numero(det, QStringLiteral("peso_bruto"));
    const double limMax = numero(det, QStringLiteral("limite_maximo_peso"));
    const double limMin = numero(det, QStringLiteral("limite_minimo_peso"));
    peso_maximo = limMax > 0 ? limMax : digitos15(bruto * 1.7);
    peso_minimo = limMin > 0 ? limMin : digitos15(bruto * 0.7);
    peca_minima = numero(det, QStringLiteral("qtd_minima_pecas"));
    peca_maxima = numero(det, QStringLiteral("qtd_maxima_pecas"));

    CarregaDatasProducao();

    const double dias = numero(det, QStringLiteral("dias_validade"));
    const QVariant validade = valor(det, QStringLiteral("data_validade"));
    double v;
    if (Operacao == QLatin1String("RE") || Origem == QLatin1String("T")) {
        v = p_data + dias;
    } else if (!nulo(validade)) {
        v = pa::toDayNumber(validade.toDateTime());
    } else if (dias > 0) {
        v = p_data + dias;
    } else {
        QVariant d;
        BuscaValor(QStringLiteral("KORVA_VEN.PRODUTO"), QStringLiteral("DIAS_VALIDADE"),
                   QStringLiteral("CODIGO_PRODUTO"), d, codigo);
        v = p_data + (nulo(d) ? 0 : d.toDouble());
    }
    data_Validade = pa::fromDayNumber(v);
    sexo = texto(det, QStringLiteral("sexo"));

    CalculaTara();
    utilizaControlePC = false;
    if (texto(det, QStringLiteral("OPERACAO")) == QLatin1String("P")) {
        try {
            const QVariant ov = valor(det, QStringLiteral("ID_ORDEM_VENDA"));
            Q_Aux->close();
            if (nulo(ov)) {
                Q_Aux->setSql(sqlproducao::DestinoPadrao);
            } else {
                Q_Aux->setSql(sqlproducao::DestinoOrdemVenda);
                Q_Aux->param(QStringLiteral("ID_ORDEM_VENDA")).setDouble(ov.toDouble());
            }
            Q_Aux->open();
            if (!Q_Aux->isEmpty()) {
                const double desativar = numero(Q_LinhaProducao.get(), QStringLiteral("DESATIVAR_CONTROLE_PC_PRODUZ"));
                utilizaControlePC = numero(Q_Aux.get(), QStringLiteral("UTILIZA_CONTROLE_PECA")) == 1 && desativar == 0;
            }
        } catch (const pa::DbConnectionLost &) {
            throw;
        } catch (const std::exception &) {
            utilizaControlePC = false;
        }
    }
}

void TThreadLeitura::BuscaOrdemProducao(const QString &codigo)
{
    if (Operacao == QLatin1String("RE"))
        return;
    Q_Prioridade_OP->close();
    Q_OrdemProducaoDefault->close();
    pa::Query &def = *Q_OrdemProducaoDefault;
    def.param(QStringLiteral("codigo_empresa")).setDouble(numero(&ctx.Q_Empresa(), QStringLiteral("codigo_empresa")));
    def.param(QStringLiteral("codigo_produto"))
        .setText(!FCodigoProduto.isEmpty() && !codigo.isEmpty() ? codigo : QStringLiteral("0"));
    def.param(QStringLiteral("data")).setDateTime(QDateTime(diaProducao(ctx.Q_Parametros(), agoraDaCaixa()), QTime(0, 0)));
    def.param(QStringLiteral("id_linha_producao")).setInt(vLinhaProducao);
    const double processo = numero(&ctx.Q_Processo(), QStringLiteral("id_processo"));
    def.param(QStringLiteral("id_processo")).setDouble(processo);
    def.open();

    if (!def.isEmpty() && !def.field(QStringLiteral("id_tabela_pcp")).isNull() &&
        texto(Q_LinhaProducao.get(), QStringLiteral("tipo_processo")) != QLatin1String("I")) {
        generica = def.field(QStringLiteral("generica")).asFloat();
        DefineClausulaIn(9, ordens(def));
    } else {
        pa::Query &pri = *Q_Prioridade_OP;
        pri.param(QStringLiteral("id_linha_producao")).setInt(vLinhaProducao);
        pri.param(QStringLiteral("codigo_produto")).setText(FCodigoProduto);
        pri.param(QStringLiteral("id_processo")).setDouble(processo);
        pri.open();
        if (!pri.isEmpty() && !pri.field(QStringLiteral("id_tabela_pcp")).isNull())
            generica = pri.field(QStringLiteral("generica")).asFloat();
        else
            BuscaPrioridadeOP();
        DefineClausulaIn(9, ordens(pri));
    }
    Q_OrdemProducao->close();
    Q_OrdemProducao->param(QStringLiteral("CODIGO_PRODUTO")).setText(FCodigoProduto);
    Q_OrdemProducao->open();
    Q_OrdemProducao->first();
}

void TThreadLeitura::BuscaPrioridadeOP()
{
    pa::Query &pri = *Q_Prioridade_OP;
    pri.close();
    pri.param(QStringLiteral("codigo_produto")).setText(FCodigoProduto.trimmed());
    pri.open();
    if (pri.isEmpty() || pri.field(QStringLiteral("id_tabela_pcp")).isNull())
        return;
    generica = pri.field(QStringLiteral("generica")).asFloat();
    // The details opened here are reopened by BuscaProduto; only generica and the list outlast them.
    Q_DetalhesProduto->close();
    Q_DetalhesProduto->param(QStringLiteral("ID_ITEM_TABELA_PCP")).setDouble(pri.field(QStringLiteral("ID_ITEM_TABELA_PCP")).asFloat());
    Q_DetalhesProduto->param(QStringLiteral("CODIGO_PRODUTO")).setText(FCodigoProduto.trimmed());
    Q_DetalhesProduto->param(QStringLiteral("ORIGEM")).setText(Origem);
    bindChave(Q_DetalhesProduto->param(QStringLiteral("ORDEM_PRODUCAO")), valor(Q_OrdemProducao.get(), QStringLiteral("ID_TABELA_PCP")));
    Q_DetalhesProduto->open();
}

void TThreadLeitura::CarregaDatasProducao()
{
    const pa::Query &parametros = ctx.Q_Parametros();
    tipo_movimento = numero(&parametros, QStringLiteral("producao"));
    const pa::Query *det = Q_DetalhesProduto.get();
    data_producao = QDateTime(diaProducao(parametros, agoraDaCaixa()), QTime(0, 0));
    const QVariant doItem = valor(det, QStringLiteral("data_producao"));
    if (!nulo(doItem))
        data_producao = doItem.toDateTime();
    const QVariant abate = valor(det, QStringLiteral("DATA_ABATE"));
    data_abate = nulo(abate) ? QVariant(pa::fromDayNumber(agoraDaCaixa())) : QVariant(abate.toDateTime());
    const QVariant etiqueta = valor(det, QStringLiteral("data_etiqueta"));
    data_impressa = !nulo(etiqueta) ? QVariant(etiqueta.toDateTime()) : !nulo(doItem) ? QVariant(doItem.toDateTime()) : data_producao;
    p_data = pa::toDayNumber(data_producao.toDateTime());
}

void TThreadLeitura::VerificaQuantidadeProduzida()
{
    const pa::Query *det = Q_DetalhesProduto.get();
    QString unidade = texto(det, QStringLiteral("tipo_unidade_medida"));
    if (unidade.isEmpty())
        unidade = QStringLiteral("U");
    Q_Aux->close();
    Q_Aux->setSql(unidade == QLatin1String("U") ? sqlproducao::QuantidadeProduzidaUnidades
                                                : sqlproducao::QuantidadeProduzidaPeso);
    bindChave(Q_Aux->param(QStringLiteral("id_item_tabela_pcp")), valor(det, QStringLiteral("id_item_tabela_pcp")));
    Q_Aux->param(QStringLiteral("codigo_produto")).setText(FCodigoProduto);
    Q_Aux->open();
    const double produzir = numero(Q_Aux.get(), QStringLiteral("quantidade_produzir"));
    const double produzida = numero(Q_Aux.get(), QStringLiteral("quantidade_produzida"));
    if (produzir > produzida)
        return;
    Q_Aux->close();
    Q_Aux->setSql(sqlproducao::ConcluiItem);
    bindChave(Q_Aux->param(QStringLiteral("id_item_tabela_pcp")), valor(det, QStringLiteral("id_item_tabela_pcp")));
    bindChave(Q_Aux->param(QStringLiteral("sequencial_produto")), valor(det, QStringLiteral("sequencial_produto")));
    Q_Aux->execSql();
}

void TThreadLeitura::CalculaTara()
{
    p_pesoCarretilha = p_pesoGancheira = peso_embalagem_externa = tara_embalagem = taraAgregada =
        peso_embalagem_agregado = p_tara = 0;
    Q_Tara->close();
    const pa::Query *det = Q_DetalhesProduto.get();
    if (!det->active())
        return;
    if (!FPecas.isEmpty() && FPecas != QLatin1String("0"))
        Q_Tara->param(QStringLiteral("p_qtd_pc")).setDouble(numeroEstrito(FPecas));
    Q_Tara->param(QStringLiteral("codigo_produto")).setText(texto(det, QStringLiteral("CODIGO_PRODUTO")));
    bindChave(Q_Tara->param(QStringLiteral("ID_ITEM_TABELA_PCP")), valor(Q_OrdemProducao.get(), QStringLiteral("ID_ITEM_TABELA_PCP")));
    Q_Tara->open();
    const pa::Query *t = Q_Tara.get();
    vUtilizaEmbalagemPlastica = numero(t, QStringLiteral("utiliza_embalagem_plastica"));
    peso_embalagem_externa = numero(t, QStringLiteral("PESO_EMBALAGEM"));
    tara_embalagem = numero(t, QStringLiteral("tara_embalagem"));
    double deducao = 0;
    if (vUtilizaEmbalagemPlastica == 1) {
        peso_embalagem_agregado = numero(t, QStringLiteral("peso_embalagem_plastica"));
        taraAgregada = peso_embalagem_externa;
        deducao = peso_embalagem_externa - peso_embalagem_agregado;
    }
    const double prg = numero(t, QStringLiteral("tara_embalagem_prg"));
    const double base = prg > 0 ? prg : numero(t, QStringLiteral("TARA_TOTAL"));
    p_tara = base - deducao;
    if (texto(det, QStringLiteral("tipo_classificacao")) == QLatin1String("CCO")) {
        const pa::Query &parametros = ctx.Q_Parametros();
        p_pesoCarretilha = numero(&parametros, QStringLiteral("tara_carretilha"));
        if (numero(det, QStringLiteral("tara_carretilha")) > 0)
            p_pesoCarretilha = numero(det, QStringLiteral("tara_carretilha"));
        if (numero(det, QStringLiteral("utiliza_gancheira")) == 1) {
            p_pesoGancheira = numero(&parametros, QStringLiteral("tara_gancheira"));
            if (numero(det, QStringLiteral("tara_gancheira")) > 0)
                p_pesoGancheira = numero(det, QStringLiteral("tara_gancheira"));
        }
    }
    p_tara = p_tara + p_pesoCarretilha + p_pesoGancheira;
}
