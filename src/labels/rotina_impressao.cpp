/*
 * Builds the station's two label requests, the box label of an accepted box and the error label of
 * a rejected one, and runs each to its end on the calling thread. etiquetaCaixa fills a TEtiqueta
 * with MontaEtiquetaCaixa, which gets its layout from BuscaLayout, the only step here that queries
 * the database. etiquetaErro fills one with MontaEtiquetaErro. Both hand the request to executa,
 * which drives a TGeraEtiquetaTesteira with the station's stop token. A run that fails becomes a
 * not-printed result with the reason from motivoDaFalha. Any exception raised while building or
 * running a request is caught and becomes a not-printed result carrying the exception's message.
 */
#include "labels/rotina_impressao.h"

#include "data/korva.h"
#include "data/validade.h"
#include "labels/gera_etiqueta.h"
#include "platform/vinculo.h"
#include "platform/campos.h"
#include "platform/database.h"
#include "platform/excecoes.h"
#include "platform/format.h"
#include "production/station_context.h"

namespace {

// The :layout_reprocesso flag steers both CASEs together: 'S' takes the item's reprocess layout
// and that layout's ativo, anything else takes the normal layout and its ativo. The left joins
// keep the item row even when its layout row is missing, so a row can come back with a null ativo.
const QString kSqlLayoutOrdem = QStringLiteral(
    "select /*PRG# 4902*/ "
    "       case when :layout_reprocesso = 'S' then i.id_layout_exp_reprocesso else i.id_layout_exp end id_layout_exp, "
    "       i.id_idioma, i.id_layout_exp_reprocesso, "
    "       case when :layout_reprocesso = 'S' then le.ativo else l.ativo end ativo "
    "  from korva_pcp.item_tabela_pcp i "
    "  join korva_ven.produto p on p.sequencial_produto = i.sequencial_produto "
    "  left join korva_ven.layout_exp l on l.id_layout_exp = i.id_layout_exp "
    "  left join korva_ven.layout_exp le on le.id_layout_exp = i.id_layout_exp_reprocesso "
    " where p.codigo_produto = :codigo_produto "
    "   and i.id_tabela_pcp = :id_tabela_pcp ");

// Inner joins throughout: when the product's material has no layout, or the layout row does not
// exist, no row comes back and BuscaLayout returns 0.
const QString kSqlLayout = QStringLiteral(
    "SELECT /*PRG# 4902*/ M.ID_LAYOUT_EXP, L.ID_IDIOMA, L.ATIVO "
    "  FROM KORVA_VEN.PRODUTO P, KORVA_MAT.MATERIAL M, KORVA_VEN.LAYOUT_EXP L "
    " WHERE P.CODIGO_MATERIAL = M.CODIGO_MATERIAL "
    "   AND M.ID_LAYOUT_EXP = L.ID_LAYOUT_EXP "
    "   AND P.CODIGO_PRODUTO = :CODIGO_PRODUTO ");

using pa::numero;
using pa::texto;

// Rounds to three decimals through pa::roundHalfAway. The tare arithmetic applies it to each
// operand and each partial result, so differences are taken between values already at that
// precision.
double R(double x) { return pa::roundHalfAway(x, 3); }

// An invalid date, for example a null or unparseable value, gives day number 0 rather than
// raising.
double diaNumero(const QVariant &v)
{
    const QDateTime dt = pa::dataHora(v);
    return dt.isValid() ? pa::toDayNumber(dt) : 0;
}

// Why a run that ended without its label did not produce it.
QString motivoDaFalha(const TGeraEtiquetaTesteira &run)
{
    // A stop reported by the run takes precedence over any message the run set, so a stopped
    // station is always named as the reason.
    if (run.Terminated())
        return QStringLiteral("a estação foi parada durante a impressão");
    // Otherwise the reason is the last message the run set for the operator, trimmed. When the run
    // set none, a generic not-printed text is used.
    const QString mostrada = run.mensagemSincronizada.trimmed();
    return mostrada.isEmpty() ? QStringLiteral("etiqueta não impressa") : mostrada;
}

// Runs the request to its end on this thread; the station's stop ends a label that waits.
ResultadoEtiqueta executa(const TEtiqueta &etq, std::stop_token parada)
{
    TGeraEtiquetaTesteira run(etq, false);
    // ExecutaAte returning true is the only path to a printed result. Every false result, a stop
    // included, takes its reason from the run's state after it returned.
    if (run.ExecutaAte(parada))
        return ResultadoEtiqueta::impressa();
    return ResultadoEtiqueta::naoImpressa(motivoDaFalha(run));
}

} // namespace

double BuscaLayout(const Caixa &c, const EstacaoEtiqueta &e)
{
    // Pointers are taken because the pa::numero and pa::texto helpers read fields through a const
    // Query pointer.
    const pa::Query *parametros = &e.estacao.Q_Parametros();
    const pa::Query *det = &e.detalhesProduto;
    pa::Query ordem(QStringLiteral("Data_Base"));
    bool temOrdem = false;
    // The order lookup is skipped for operation "RE", which goes straight to the material's
    // layout.
    if (c.operacao != QLatin1String("RE")) {
        ordem.setSql(kSqlLayoutOrdem);
        // The reprocess layout is used only when both hold: for example, the parameter is 1 and
        // the box operation is "RP", which binds 'S' and selects id_layout_exp_reprocesso. The
        // parameter 1 with operation "PR" binds 'N'.
        const bool reprocesso = numero(parametros, "informar_layout_reprocesso") == 1 &&
                                c.operacao == QLatin1String("RP");
        ordem.param(QStringLiteral("layout_reprocesso")).setText(reprocesso ? QStringLiteral("S") : QStringLiteral("N"));
        // Without an active product-details row, the product code is bound empty and the order id
        // null. The query then finds no row, and the material's layout is used.
        const bool detalhes = det->active();
        ordem.param(QStringLiteral("codigo_produto")).setText(detalhes ? texto(det, "CODIGO_PRODUTO") : QString());
        pa::bindNumero(ordem.param(QStringLiteral("id_tabela_pcp")), detalhes ? pa::valor(det, "id_tabela_pcp") : QVariant());
        ordem.open();
        temOrdem = !ordem.isEmpty();
    }
    // The order item's layout is returned without looking at its ativo column. Only the material
    // fallback below checks whether the layout is active.
    if (temOrdem)
        return ordem.field(QStringLiteral("ID_LAYOUT_EXP")).asFloat();
    // No item row for the product in the order: the material's layout, only when active.
    pa::Query material(QStringLiteral("Data_Base"));
    material.setSql(kSqlLayout);
    // The details row's product code is preferred. The box's own code is used only when that field
    // is empty.
    QString codigo = texto(det, "CODIGO_PRODUTO");
    if (codigo.isEmpty())
        codigo = c.codigoProduto;
    material.param(QStringLiteral("CODIGO_PRODUTO")).setText(codigo);
    material.open();
    // Both "no row" and "inactive layout" give 0, which MontaEtiquetaCaixa stores as the label's
    // layout id.
    if (material.isEmpty() || material.field(QStringLiteral("ATIVO")).asInteger() == 0)
        return 0;
    return material.field(QStringLiteral("ID_LAYOUT_EXP")).asFloat();
}

TEtiqueta MontaEtiquetaCaixa(const Caixa &c, const EstacaoEtiqueta &e)
{
    const pa::Query *det = &e.detalhesProduto;
    const pa::Query *parametros = &e.estacao.Q_Parametros();
    const pa::Query *processo = &e.estacao.Q_Processo();
    TEtiqueta r;
    r.geraLoteEntrada = false;
    r.validaTesteira = false;
    r.imprimeTesteira = true;
    r.qtdEtiquetas = 1;
    r.numeroCaixa = c.numeroCaixa;
    r.usaSpoolImpressora = false;
    r.sqlFixaImpressao.clear();
    r.atualizaPrateleira = false;
    // The plant code goes into the barcode only when the parameter is exactly 1. The code itself
    // comes from the production line row.
    r.imprimeCodigoFabricaCodBar = numero(parametros, "imprime_empresa") == 1;
    r.codigoFabricaCodBar = texto(&e.linhaProducao, "codigo_fabrica");
    r.codigoCliente = QVariant();
    r.codigoProdutoSimilar = QVariant();
    r.sequencialProdutoSimilar = QVariant();
    r.idLocalProducao = QVariant();
    // An unreadable production date gives day 0 here rather than an error.
    r.dataProducao = diaNumero(c.dataProducao);
    r.dataImpressa = c.pData;
    // This flag is what lets ValidaCopia close a generic order item that the box pushes past its
    // planned quantity.
    r.OrdemProducaoGenerica = c.generica == 0;
    // A null yield setting counts as off. Only a value exactly equal to 1 turns it on.
    r.utilizaRendimento = !pa::nulo(e.utilizaRendimento) && e.utilizaRendimento.toDouble() == 1;
    r.origemProcessoLinha = c.vOrigem;
    r.operacaoProcessoTela = c.operacao;
    {
        bool ok = false;
        // A lot number that does not parse as a number, for example "A12", becomes lot 0 instead
        // of raising.
        const double lote = pa::textToFloat(c.numeroLote, &ok);
        r.numeroLote = ok ? lote : 0;
    }
    r.validaPeso = false;
    r.pesoLiquido = c.peso;
    r.pesoPadraoReal = c.pesoPadraoReal;
    // The gross weight is the net weight plus the aggregated tare only. The other tare parts are
    // not added.
    r.pesoBruto = c.peso + c.tara.agregada;
    r.qtdPcMinima = qint32(numero(det, "qtd_minima_pecas"));
    r.qtdPcMaxima = qint32(numero(det, "qtd_maxima_pecas"));
    r.unidadeMedidaProduto = texto(det, "tipo_unidade_medida");
    // The station's language wins unless it is 0; then the box's default language is used.
    r.idIdioma = e.idioma != 0 ? e.idioma : c.idiomaPadrao;
    // BuscaLayout runs database queries. Its exceptions are not caught here; they reach the catch
    // in etiquetaCaixa.
    r.idLayoutImpressao = BuscaLayout(c, e);
    r.portaImpressora = texto(&e.estacao.Q_ParametrosProducao(), "PORTA_IMPRESSORA_1");
    r.validaPesoMinimoMaximo = false;
    r.validaQtdMinima = false;
    r.validaQtdMaxima = false;
    r.validaTara = false;
    r.pesoMinimo = c.pesoMinimo;
    r.pesoMaximo = c.pesoMaximo;
    r.codigoSif = texto(parametros, "sif");
    r.idParametroLote = c.parametroLote;
    r.tipoEmbalagem = 1;
    r.tipoMovimento = c.tipoMovimento;

    // The label shows the packaging tare, without the trolley and hook weights.
    double t = R(R(c.tara.total) - R(c.tara.carretilha));
    t = R(t - R(c.tara.gancheira));
    t = R(t - R(c.tara.embalagemAgregada));
    r.tara = t + R(c.tara.agregada);

    r.taraEmbalagem = c.tara.embalagem;
    r.taraCaixa = c.tara.embalagemExterna;
    r.idLinhaProducao = c.linha;
    r.producao = 0;
    r.reimpressao = 0;
    r.reprocessamento = 0;
    r.reclassificacao = 0;
    r.idLoteAnteriorRep = QVariant();

    // For a lot operation of "RP" or "RC", the movement species is fixed, and the movement type is
    // replaced by the matching company parameter when that parameter is not null. Otherwise
    // c.tipoMovimento, set above, stays.
    if (c.operacaoLote == QLatin1String("RP")) {
        r.especieMovimento = QStringLiteral("REP");
        const QVariant tipo = pa::valor(parametros, "REPROCESSAMENTO");
        if (!pa::nulo(tipo))
            r.tipoMovimento = tipo.toDouble();
    } else if (c.operacaoLote == QLatin1String("RC")) {
        r.especieMovimento = QStringLiteral("RCL");
        const QVariant tipo = pa::valor(parametros, "RECLASSIFICACAO");
        if (!pa::nulo(tipo))
            r.tipoMovimento = tipo.toDouble();
    } else {
        r.especieMovimento = c.especieMovimento;
    }

    r.dataValidade = DiaValidade(det, c.operacao, c.origem, c.pData, c.codigoProduto);
    // The slaughter date, freezing date and sex are filled only for operations other than "RE"
    // from origins other than "T". Every other box prints them null.
    const bool linhaComum = c.operacao != QLatin1String("RE") && c.origem != QLatin1String("T");
    if (linhaComum) {
        const QVariant abate = pa::valor(det, "data_abate");
        r.dataAbate = pa::nulo(abate) ? QVariant() : QVariant(pa::dataHora(abate));
        const double diasCongelamento = numero(det, "dias_congelamento");
        // The freezing date is the printed date plus the freezing days: day N with 3 days gives
        // day N+3. Zero or negative days leave it null.
        r.dataCongelamento = diasCongelamento > 0 ? QVariant(pa::fromDayNumber(c.pData + diasCongelamento)) : QVariant();
        const QVariant sexo = pa::valor(det, "sexo");
        r.sexo = pa::nulo(sexo) ? QVariant() : QVariant(sexo.toString());
    } else {
        r.dataAbate = QVariant();
        r.dataCongelamento = QVariant();
        r.sexo = QVariant();
    }

    // Each order id is copied only when the details row is active and actually has that column.
    // Otherwise the TEtiqueta's own value is kept.
    if (det->active()) {
        if (det->hasField(QStringLiteral("ID_ORDEM_VENDA")))
            r.idOrdemVenda = pa::valor(det, "ID_ORDEM_VENDA");
        if (det->hasField(QStringLiteral("ID_TABELA_PCP")))
            r.idTabelaPcp = pa::valor(det, "ID_TABELA_PCP");
        if (det->hasField(QStringLiteral("ID_ITEM_TABELA_PCP")))
            r.idItemTabelaPcp = pa::valor(det, "ID_ITEM_TABELA_PCP");
    }
    r.sequencialProduto = numero(det, "sequencial_produto");
    r.codigoProduto = texto(det, "codigo_produto");
    r.qtdPC = 0;
    r.validaPcPrdRastreabilidade = c.utilizaControlePC;
    r.nomeTerminal = e.estacao.edtestacao();
    r.idProcesso = numero(processo, "ID_PROCESSO");
    r.agruparProcesso = texto(processo, "AGRUPAR");
    // This flag is set only when the sibling-process count exceeds 1: a value of 2 turns it on,
    // while 1 leaves it off.
    r.utilizaProcessoProducao = numero(processo, "POSSUI_PROCESSO_IRMAO") > 1;
    r.dataBaseName.clear();
    return r;
}

TEtiqueta MontaEtiquetaErro(const EstacaoEtiqueta &e, const QString &numero, double idioma)
{
    // The box's line when its row was found, else the station's own line: a box refused because its
    // pre-label's line is not an active automated line still gets the station's error label.
    const pa::Query *linha = e.linhaProducao.isEmpty() ? &e.estacao.Q_Empresa() : &e.linhaProducao;
    TEtiqueta r;
    r.imprimeTesteira = true;
    r.geraLoteEntrada = false;
    r.validaTesteira = false;
    r.atualizaPrateleira = false;
    r.validaPeso = false;
    r.validaPcPrdRastreabilidade = false;
    r.atualizaLoteAbate = 0;
    // Unlike the box label, the printer port is trimmed here.
    r.portaImpressora = texto(&e.estacao.Q_ParametrosProducao(), "PORTA_IMPRESSORA_1").trimmed();
    r.idLayoutImpressao = pa::numero(linha, QStringLiteral("ID_LAYOUT_PRE_ETQ_ERRO"));
    r.idLayoutImpressaoSecundaria = 0;
    r.codigoEmpresa = EmpresaConectada();
    // A language of 0 falls back to the fixed language id 14.
    r.idIdioma = idioma != 0 ? idioma : 14.0;
    r.qtdEtiquetas = 1;
    // The error label goes through the printer spool, while the box label sets this off.
    r.usaSpoolImpressora = true;
    r.numeroCaixa = numero;
    r.dataBaseName = QStringLiteral("data_base");
    r.nomeTerminal = e.estacao.edtestacao();
    return r;
}

ResultadoEtiqueta EtiquetasEstacao::etiquetaCaixa(const Caixa &c, const EstacaoEtiqueta &e)
{
    // An empty or blank product code runs no request at all and is reported as printed.
    if (c.codigoProduto.trimmed().isEmpty())
        return ResultadoEtiqueta::impressa();
    try {
        // The request is built inside the try, so a failing layout query in BuscaLayout becomes a
        // not-printed result instead of escaping.
        const TEtiqueta etq = MontaEtiquetaCaixa(c, e);
        // The monitor's marks of the label step, as the station has always logged them.
        e.estacao.Monitoragem(QStringLiteral("Inicio TGeraEtiquetaTesteira.CriarEtq(etq)"));
        const ResultadoEtiqueta r = executa(etq, e.parada);
        // When executa throws, this end mark is not written, because the catch returns first.
        e.estacao.Monitoragem(QStringLiteral("Fim TGeraEtiquetaTesteira.CriarEtq(etq)"));
        return r;
    } catch (...) {
        return ResultadoEtiqueta::naoImpressa(pa::currentExceptionMessage());
    }
}

ResultadoEtiqueta EtiquetasEstacao::etiquetaErro(const Caixa &c, qint64 registro, const EstacaoEtiqueta &e)
{
    try {
        // The station record's number, as decimal text, becomes the label's number, and the box's
        // default language picks the text.
        return executa(MontaEtiquetaErro(e, QString::number(registro), c.idiomaPadrao), e.parada);
    } catch (...) {
        return ResultadoEtiqueta::naoImpressa(pa::currentExceptionMessage());
    }
}
