// Production order resolution and the tare of a box: the reading thread's BuscaProduto and the
// routines it calls.

#include "production/leitura.h"

#include "data/korva.h"
#include "data/validade.h"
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
    // Compared as text, so the start time must use the same zero-padded HH:mm form; for example,
    // at 05:30 with a start of "06:00", "05:30" < "06:00" and the boxes fall on the previous day.
    // An empty start time keeps the calendar day.
    if (!inicio.isEmpty() && hora < inicio)
        dia = dia.addDays(-1);
    return dia;
}

// The candidate orders of a search, for key list 9; the search stays on its first row.
QStringList ordens(pa::Query &busca)
{
    QStringList lista;
    // first() and next() report whether a row was reached, and eof() also ends the walk. The
    // rewind afterwards lets the caller read the first candidate's fields straight after building
    // the list.
    for (bool tem = busca.first(); tem && !busca.eof(); tem = busca.next())
        lista << busca.field(QStringLiteral("id_tabela_pcp")).asString();
    busca.first();
    return lista;
}

} // namespace

Veredito TThreadLeitura::BuscaProduto(Caixa &c, const QString &codigo)
{
    // An empty code or "0" means there is no product to resolve, so the box goes on with no order,
    // details or tare looked up.
    if (codigo.isEmpty() || codigo == QLatin1String("0"))
        return Veredito::segue();
    // BuscaOrdemProducao leaves Q_OrdemProducao on its first row, so the order id below is the
    // first candidate's.
    BuscaOrdemProducao(c, codigo);
    Q_DetalhesProduto->close();
    const double ordem = numero(Q_OrdemProducao.get(), QStringLiteral("ID_TABELA_PCP"));
    if (ordem == 0) {
        // The details' order parameter is reset to 0 before rejecting, so it does not keep the
        // previous box's order.
        Q_DetalhesProduto->param(QStringLiteral("ORDEM_PRODUCAO")).setDouble(0);
        return Veredito::rejeita(erros::ERROR_0006);
    }
    c.numeroOp = texto(Q_OrdemProducao.get(), QStringLiteral("ID_TABELA_PCP"));
    bindChave(Q_DetalhesProduto->param(QStringLiteral("ORDEM_PRODUCAO")), ordem);
    bindChave(Q_DetalhesProduto->param(QStringLiteral("ID_ITEM_TABELA_PCP")),
               valor(Q_OrdemProducao.get(), QStringLiteral("ID_ITEM_TABELA_PCP")));
    Q_DetalhesProduto->param(QStringLiteral("CODIGO_PRODUTO")).setText(codigo);
    Q_DetalhesProduto->param(QStringLiteral("ORIGEM")).setText(c.origem);
    Q_DetalhesProduto->open();
    const pa::Query *det = Q_DetalhesProduto.get();
    if (det->isEmpty()) {
        // The product has no details for this order and origin: it cannot be recorded (its dates and
        // limits would be null, or the previous box's).
        return Veredito::rejeita(erros::ERROR_0006);
    }

    Q_Aux->close();
    Q_Aux->setSql(sqlproducao::SituacaoItem);
    bindChave(Q_Aux->param(QStringLiteral("id_item_tabela_pcp")), valor(det, QStringLiteral("id_item_tabela_pcp")));
    Q_Aux->open();
    // An item whose situation is "C" rejects the box with ERROR_0016 before any of its data is
    // copied into the box.
    if (texto(Q_Aux.get(), QStringLiteral("situacao")) == QLatin1String("C"))
        return Veredito::rejeita(erros::ERROR_0016);
    c.idProcesso = numero(Q_Aux.get(), QStringLiteral("id_processo"));

    c.idiomaPadrao = numero(det, QStringLiteral("id_idioma"));
    c.sequencialProduto = texto(det, QStringLiteral("sequencial_produto"));

    // Lot data is taken only for operations other than "RE", origins other than "T", and products
    // with a lot parameter; otherwise the box's lot fields are left as they were.
    if (c.operacao != QLatin1String("RE") && c.vOrigem != QLatin1String("T") &&
        !nulo(valor(det, QStringLiteral("id_parametro_lote")))) {
        c.parametroLote = numero(det, QStringLiteral("id_parametro_lote"));
        c.operacaoLote = texto(det, QStringLiteral("operacao_lote"));
        c.numeroLote = texto(det, QStringLiteral("numero_lote"));
    }
    // Weight and piece limits: the item's own, else the product's gross weight with its factors.
    const double bruto = numero(det, QStringLiteral("peso_bruto"));
    const double limMax = numero(det, QStringLiteral("limite_maximo_peso"));
    const double limMin = numero(det, QStringLiteral("limite_minimo_peso"));
    // A limit of 0 or less falls back to the gross weight with a factor. For example, a gross
    // weight of 10 with no limits gives a maximum of 17 and a minimum of 7, both passed through
    // digitos15.
    c.pesoMaximo = limMax > 0 ? limMax : digitos15(bruto * 1.7);
    c.pesoMinimo = limMin > 0 ? limMin : digitos15(bruto * 0.7);
    c.pecaMinima = numero(det, QStringLiteral("qtd_minima_pecas"));
    c.pecaMaxima = numero(det, QStringLiteral("qtd_maxima_pecas"));

    // This must run before DiaValidade, which reads the c.pData it sets.
    CarregaDatasProducao(c);

    c.dataValidade = pa::fromDayNumber(DiaValidade(det, c.operacao, c.origem, c.pData, codigo));
    c.sexo = texto(det, QStringLiteral("sexo"));

    // The tare reads the details opened above and Q_OrdemProducao's current row, so it must follow
    // the details query.
    CalculaTara(c);
    c.utilizaControlePC = false;
    // Only operation "P" looks up piece control. It comes from the sales order's destination when
    // ID_ORDEM_VENDA is set, else from the default destination, and is on only when that
    // destination has UTILIZA_CONTROLE_PECA = 1 and the line has DESATIVAR_CONTROLE_PC_PRODUZ = 0.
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
                c.utilizaControlePC = numero(Q_Aux.get(), QStringLiteral("UTILIZA_CONTROLE_PECA")) == 1 && desativar == 0;
            }
        } catch (const pa::DbConnectionLost &) {
            // A lost database connection goes up to the caller; any other query failure just
            // leaves piece control off for this box.
            throw;
        } catch (const std::exception &) {
            c.utilizaControlePC = false;
        }
    }
    return Veredito::segue();
}

void TThreadLeitura::BuscaOrdemProducao(Caixa &c, const QString &codigo)
{
    // "RE" boxes skip the search, so Q_OrdemProducao is not reopened and BuscaProduto reads
    // whatever it last held.
    if (c.operacao == QLatin1String("RE"))
        return;
    Q_Prioridade_OP->close();
    Q_OrdemProducaoDefault->close();
    pa::Query &def = *Q_OrdemProducaoDefault;
    def.param(QStringLiteral("codigo_empresa")).setDouble(numero(&ctx.Q_Empresa(), QStringLiteral("codigo_empresa")));
    def.param(QStringLiteral("codigo_produto"))
        .setText(!c.codigoProduto.isEmpty() && !codigo.isEmpty() ? codigo : QStringLiteral("0"));
    def.param(QStringLiteral("data")).setDateTime(QDateTime(diaProducao(ctx.Q_Parametros(), agoraDaCaixa(c)), QTime(0, 0)));
    def.param(QStringLiteral("id_linha_producao")).setInt(c.linha);
    const double processo = numero(&ctx.Q_Processo(), QStringLiteral("id_processo"));
    def.param(QStringLiteral("id_processo")).setDouble(processo);
    def.open();

    // The default order is used unless it is missing, has a null id, or the line's process type is
    // "I". In those cases the priority orders for line, product and process are tried, and then
    // BuscaPrioridadeOP.
    if (!def.isEmpty() && !def.field(QStringLiteral("id_tabela_pcp")).isNull() &&
        texto(Q_LinhaProducao.get(), QStringLiteral("tipo_processo")) != QLatin1String("I")) {
        c.generica = def.field(QStringLiteral("generica")).asFloat();
        DefineClausulaIn(9, ordens(def));
    } else {
        pa::Query &pri = *Q_Prioridade_OP;
        pri.param(QStringLiteral("id_linha_producao")).setInt(c.linha);
        pri.param(QStringLiteral("codigo_produto")).setText(c.codigoProduto);
        pri.param(QStringLiteral("id_processo")).setDouble(processo);
        pri.open();
        if (!pri.isEmpty() && !pri.field(QStringLiteral("id_tabela_pcp")).isNull())
            c.generica = pri.field(QStringLiteral("generica")).asFloat();
        else
            BuscaPrioridadeOP(c);
        DefineClausulaIn(9, ordens(pri));
    }
    Q_OrdemProducao->close();
    Q_OrdemProducao->param(QStringLiteral("CODIGO_PRODUTO")).setText(c.codigoProduto);
    Q_OrdemProducao->open();
    // This positions the query on the first order, which BuscaProduto reads as the box's order.
    Q_OrdemProducao->first();
}

void TThreadLeitura::BuscaPrioridadeOP(Caixa &c)
{
    pa::Query &pri = *Q_Prioridade_OP;
    pri.close();
    pri.param(QStringLiteral("codigo_produto")).setText(c.codigoProduto.trimmed());
    pri.open();
    // When nothing is found, c.generica keeps its value and the details query stays closed.
    if (pri.isEmpty() || pri.field(QStringLiteral("id_tabela_pcp")).isNull())
        return;
    c.generica = pri.field(QStringLiteral("generica")).asFloat();
    // The details opened here are reopened by BuscaProduto; only c.generica and the list outlast them.
    Q_DetalhesProduto->close();
    Q_DetalhesProduto->param(QStringLiteral("ID_ITEM_TABELA_PCP")).setDouble(pri.field(QStringLiteral("ID_ITEM_TABELA_PCP")).asFloat());
    Q_DetalhesProduto->param(QStringLiteral("CODIGO_PRODUTO")).setText(c.codigoProduto.trimmed());
    Q_DetalhesProduto->param(QStringLiteral("ORIGEM")).setText(c.origem);
    bindChave(Q_DetalhesProduto->param(QStringLiteral("ORDEM_PRODUCAO")), valor(Q_OrdemProducao.get(), QStringLiteral("ID_TABELA_PCP")));
    Q_DetalhesProduto->open();
}

void TThreadLeitura::CarregaDatasProducao(Caixa &c)
{
    const pa::Query &parametros = ctx.Q_Parametros();
    c.tipoMovimento = numero(&parametros, QStringLiteral("producao"));
    const pa::Query *det = Q_DetalhesProduto.get();
    // The default is the production day at midnight; the item's own production date overrides it
    // when not null.
    c.dataProducao = QDateTime(diaProducao(parametros, agoraDaCaixa(c)), QTime(0, 0));
    const QVariant doItem = valor(det, QStringLiteral("data_producao"));
    if (!nulo(doItem))
        c.dataProducao = doItem.toDateTime();
    const QVariant abate = valor(det, QStringLiteral("DATA_ABATE"));
    // The slaughter date falls back to the box's full time stamp, not midnight.
    c.dataAbate = nulo(abate) ? QVariant(pa::fromDayNumber(agoraDaCaixa(c))) : QVariant(abate.toDateTime());
    const QVariant etiqueta = valor(det, QStringLiteral("data_etiqueta"));
    // The printed date is the label date if set, else the item's production date, else the
    // computed production day.
    c.dataImpressa = !nulo(etiqueta) ? QVariant(etiqueta.toDateTime()) : !nulo(doItem) ? QVariant(doItem.toDateTime()) : c.dataProducao;
    // This is the day number of the final production date, which is what the shelf-life
    // calculation in BuscaProduto receives.
    c.pData = pa::toDayNumber(c.dataProducao.toDateTime());
}

void TThreadLeitura::VerificaQuantidadeProduzida(const Caixa &c)
{
    const pa::Query *det = Q_DetalhesProduto.get();
    QString unidade = texto(det, QStringLiteral("tipo_unidade_medida"));
    if (unidade.isEmpty())
        unidade = QStringLiteral("U");
    Q_Aux->close();
    Q_Aux->setSql(unidade == QLatin1String("U") ? sqlproducao::QuantidadeProduzidaUnidades
                                                : sqlproducao::QuantidadeProduzidaPeso);
    bindChave(Q_Aux->param(QStringLiteral("id_item_tabela_pcp")), valor(det, QStringLiteral("id_item_tabela_pcp")));
    Q_Aux->param(QStringLiteral("codigo_produto")).setText(c.codigoProduto);
    Q_Aux->open();
    const double produzir = numero(Q_Aux.get(), QStringLiteral("quantidade_produzir"));
    const double produzida = numero(Q_Aux.get(), QStringLiteral("quantidade_produzida"));
    // The item is concluded once the produced quantity reaches the quantity to produce. For
    // example, 100 to produce with 100 produced runs ConcluiItem, while 100 with 99 produced
    // returns here.
    if (produzir > produzida)
        return;
    Q_Aux->close();
    Q_Aux->setSql(sqlproducao::ConcluiItem);
    bindChave(Q_Aux->param(QStringLiteral("id_item_tabela_pcp")), valor(det, QStringLiteral("id_item_tabela_pcp")));
    bindChave(Q_Aux->param(QStringLiteral("sequencial_produto")), valor(det, QStringLiteral("sequencial_produto")));
    Q_Aux->execSql();
}

void TThreadLeitura::CalculaTara(Caixa &c)
{
    // Everything is zeroed first so the early return below leaves a tare of 0.
    c.tara.carretilha = c.tara.gancheira = c.tara.embalagemExterna = c.tara.embalagem = c.tara.agregada =
        c.tara.embalagemAgregada = c.tara.total = 0;
    Q_Tara->close();
    const pa::Query *det = Q_DetalhesProduto.get();
    if (!det->active())
        return;
    // The piece count is bound only when the box carries one other than "0".
    if (!c.pecas.isEmpty() && c.pecas != QLatin1String("0"))
        Q_Tara->param(QStringLiteral("p_qtd_pc")).setDouble(numeroEstrito(c.pecas));
    Q_Tara->param(QStringLiteral("codigo_produto")).setText(texto(det, QStringLiteral("CODIGO_PRODUTO")));
    bindChave(Q_Tara->param(QStringLiteral("ID_ITEM_TABELA_PCP")), valor(Q_OrdemProducao.get(), QStringLiteral("ID_ITEM_TABELA_PCP")));
    Q_Tara->open();
    const pa::Query *t = Q_Tara.get();
    c.tara.embalagemPlastica = numero(t, QStringLiteral("utiliza_embalagem_plastica"));
    c.tara.embalagemExterna = numero(t, QStringLiteral("PESO_EMBALAGEM"));
    c.tara.embalagem = numero(t, QStringLiteral("tara_embalagem"));
    double deducao = 0;
    // With plastic packaging, the external packaging weight minus the plastic weight is deducted.
    // For example, 0.5 external and 0.1 plastic deduct 0.4.
    if (c.tara.embalagemPlastica == 1) {
        c.tara.embalagemAgregada = numero(t, QStringLiteral("peso_embalagem_plastica"));
        c.tara.agregada = c.tara.embalagemExterna;
        deducao = c.tara.embalagemExterna - c.tara.embalagemAgregada;
    }
    const double prg = numero(t, QStringLiteral("tara_embalagem_prg"));
    // A positive programmed tare wins over TARA_TOTAL.
    const double base = prg > 0 ? prg : numero(t, QStringLiteral("TARA_TOTAL"));
    c.tara.total = base - deducao;
    // Classification "CCO" adds the reel tare and, when the product uses a hook (utiliza_gancheira
    // = 1), the hook tare. Each takes the parameter value unless the product's own value is
    // positive.
    if (texto(det, QStringLiteral("tipo_classificacao")) == QLatin1String("CCO")) {
        const pa::Query &parametros = ctx.Q_Parametros();
        c.tara.carretilha = numero(&parametros, QStringLiteral("tara_carretilha"));
        if (numero(det, QStringLiteral("tara_carretilha")) > 0)
            c.tara.carretilha = numero(det, QStringLiteral("tara_carretilha"));
        if (numero(det, QStringLiteral("utiliza_gancheira")) == 1) {
            c.tara.gancheira = numero(&parametros, QStringLiteral("tara_gancheira"));
            if (numero(det, QStringLiteral("tara_gancheira")) > 0)
                c.tara.gancheira = numero(det, QStringLiteral("tara_gancheira"));
        }
    }
    // For example, a base of 2.0, a deduction of 0.4, a reel of 1.2 and a hook of 0.3 give a total
    // of 3.1.
    c.tara.total = c.tara.total + c.tara.carretilha + c.tara.gancheira;
}
