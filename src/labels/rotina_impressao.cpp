#include "labels/rotina_impressao.h"

#include "data/korva.h"
#include "labels/gera_etiqueta.h"
#include "platform/vinculo.h"
#include "platform/campos.h"
#include "platform/database.h"
#include "platform/format.h"

namespace {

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

const QString kSqlLayout = QStringLiteral(
    "SELECT /*PRG# 4902*/ M.ID_LAYOUT_EXP, L.ID_IDIOMA, L.ATIVO "
    "  FROM KORVA_VEN.PRODUTO P, KORVA_MAT.MATERIAL M, KORVA_VEN.LAYOUT_EXP L "
    " WHERE P.CODIGO_MATERIAL = M.CODIGO_MATERIAL "
    "   AND M.ID_LAYOUT_EXP = L.ID_LAYOUT_EXP "
    "   AND P.CODIGO_PRODUTO = :CODIGO_PRODUTO ");

using pa::numero;
using pa::texto;

double R(double x) { return pa::roundHalfAway(x, 3); }

double diaNumero(const QVariant &v)
{
    const QDateTime dt = pa::dataHora(v);
    return dt.isValid() ? pa::toDayNumber(dt) : 0;
}

std::shared_ptr<ProcessoEtiqueta> cria(const CriadorEtiqueta &criar, const TEtiqueta &etq)
{
    return criar ? criar(etq, false) : TGeraEtiquetaTesteira::CriarEtq(etq, false);
}

} // namespace

double BuscaLayout(const DadosCaixaEtiqueta &d)
{
    pa::Query ordem(QStringLiteral("Data_Base"));
    bool temOrdem = false;
    if (d.Operacao != QLatin1String("RE")) {
        ordem.setSql(kSqlLayoutOrdem);
        const bool reprocesso = numero(d.Q_Parametros, "informar_layout_reprocesso") == 1 &&
                                d.Operacao == QLatin1String("RP");
        ordem.param(QStringLiteral("layout_reprocesso")).setText(reprocesso ? QStringLiteral("S") : QStringLiteral("N"));
        const bool detalhes = d.Q_DetalhesProduto && d.Q_DetalhesProduto->active();
        ordem.param(QStringLiteral("codigo_produto"))
            .setText(detalhes ? texto(d.Q_DetalhesProduto, "CODIGO_PRODUTO") : QString());
        pa::bindNumero(ordem.param(QStringLiteral("id_tabela_pcp")),
                       detalhes ? pa::valor(d.Q_DetalhesProduto, "id_tabela_pcp") : QVariant());
        ordem.open();
        temOrdem = !ordem.isEmpty();
    }
    if (temOrdem)
        return ordem.field(QStringLiteral("ID_LAYOUT_EXP")).asFloat();
    // No item row for the product in the order: the material's layout, only when active.
    pa::Query material(QStringLiteral("Data_Base"));
    material.setSql(kSqlLayout);
    QString codigo = texto(d.Q_DetalhesProduto, "CODIGO_PRODUTO");
    if (codigo.isEmpty())
        codigo = d.FCodigoProduto;
    material.param(QStringLiteral("CODIGO_PRODUTO")).setText(codigo);
    material.open();
    if (material.isEmpty() || material.field(QStringLiteral("ATIVO")).asInteger() == 0)
        return 0;
    return material.field(QStringLiteral("ID_LAYOUT_EXP")).asFloat();
}

TEtiqueta MontaEtiquetaCaixa(const DadosCaixaEtiqueta &d, int qtdEtiquetas, const QString &numeroCaixa)
{
    const pa::Query *det = d.Q_DetalhesProduto;
    TEtiqueta e;
    e.geraLoteEntrada = false;
    e.validaTesteira = false;
    e.imprimeTesteira = true;
    e.qtdEtiquetas = qtdEtiquetas;
    e.numeroCaixa = numeroCaixa;
    e.usaSpoolImpressora = false;
    e.sqlFixaImpressao.clear();
    e.atualizaPrateleira = false;
    e.imprimeCodigoFabricaCodBar = numero(d.Q_Parametros, "imprime_empresa") == 1;
    e.codigoFabricaCodBar = texto(d.Q_LinhaProducao, "codigo_fabrica");
    e.codigoCliente = QVariant();
    e.codigoProdutoSimilar = QVariant();
    e.sequencialProdutoSimilar = QVariant();
    e.idLocalProducao = QVariant();
    e.dataProducao = diaNumero(d.data_producao);
    e.dataImpressa = d.p_data;
    e.OrdemProducaoGenerica = d.generica == 0;
    e.utilizaRendimento = !pa::nulo(d.utiliza_rendimento) && d.utiliza_rendimento.toDouble() == 1;
    e.origemProcessoLinha = d.v_origem;
    e.operacaoProcessoTela = d.Operacao;
    {
        bool ok = false;
        const double lote = pa::textToFloat(d.numero_lote, &ok);
        e.numeroLote = ok ? lote : 0;
    }
    e.validaPeso = false;
    e.pesoLiquido = d.Peso_Gravar;
    e.pesoPadraoReal = d.vPesoPadraoReal;
    e.pesoBruto = d.Peso_Gravar + d.taraAgregada;
    e.qtdPcMinima = qint32(numero(det, "qtd_minima_pecas"));
    e.qtdPcMaxima = qint32(numero(det, "qtd_maxima_pecas"));
    e.unidadeMedidaProduto = texto(det, "tipo_unidade_medida");
    e.idIdioma = d.idioma != 0 ? d.idioma : d.idioma_padrao;
    e.idLayoutImpressao = BuscaLayout(d);
    e.portaImpressora = texto(d.Q_ParametrosProducao, "PORTA_IMPRESSORA_1");
    e.validaPesoMinimoMaximo = false;
    e.validaQtdMinima = false;
    e.validaQtdMaxima = false;
    e.validaTara = false;
    e.pesoMinimo = d.peso_minimo;
    e.pesoMaximo = d.peso_maximo;
    e.codigoSif = texto(d.Q_Parametros, "sif");
    e.idParametroLote = d.parametro_lote;
    e.tipoEmbalagem = 1;
    e.tipoMovimento = d.tipo_movimento;

    // The label shows the packaging tare, without the trolley and hook weights.
    double t = R(R(d.p_tara) - R(d.p_pesoCarretilha));
    t = R(t - R(d.p_pesoGancheira));
    t = R(t - R(d.peso_embalagem_agregado));
    e.tara = t + R(d.taraAgregada);

    e.taraEmbalagem = d.tara_embalagem;
    e.taraCaixa = d.peso_embalagem_externa;
    e.idLinhaProducao = d.vLinhaProducao;
    e.producao = 0;
    e.reimpressao = 0;
    e.reprocessamento = 0;
    e.reclassificacao = 0;
    e.idLoteAnteriorRep = QVariant();

    const QString especieReprocessamento =
        d.v_especieReprocessamento.isEmpty() ? QStringLiteral("REP") : d.v_especieReprocessamento;
    const QString especieReclassificacao =
        d.v_especieReclassificacao.isEmpty() ? QStringLiteral("RCL") : d.v_especieReclassificacao;
    if (d.operacao_lote == QLatin1String("RP")) {
        e.especieMovimento = especieReprocessamento;
        const QVariant tipo = pa::valor(d.Q_Parametros, "REPROCESSAMENTO");
        if (!pa::nulo(tipo))
            e.tipoMovimento = tipo.toDouble();
    } else if (d.operacao_lote == QLatin1String("RC")) {
        e.especieMovimento = especieReclassificacao;
        const QVariant tipo = pa::valor(d.Q_Parametros, "RECLASSIFICACAO");
        if (!pa::nulo(tipo))
            e.tipoMovimento = tipo.toDouble();
    } else {
        e.especieMovimento = d.v_especieMovimento;
    }

    const bool linhaComum = d.Operacao != QLatin1String("RE") && d.Origem != QLatin1String("T");
    const double diasValidade = numero(det, "dias_validade");
    if (!linhaComum) {
        e.dataValidade = d.p_data + diasValidade;
    } else if (!pa::nulo(pa::valor(det, "data_validade"))) {
        e.dataValidade = diaNumero(pa::valor(det, "data_validade"));
    } else if (diasValidade > 0) {
        e.dataValidade = d.p_data + diasValidade;
    } else {
        QVariant dias;
        BuscaValor(QStringLiteral("KORVA_VEN.PRODUTO"), QStringLiteral("DIAS_VALIDADE"),
                   QStringLiteral("CODIGO_PRODUTO"), dias, d.FCodigoProduto);
        e.dataValidade = d.p_data + (pa::nulo(dias) ? 0 : dias.toDouble());
    }
    if (linhaComum) {
        const QVariant abate = pa::valor(det, "data_abate");
        e.dataAbate = pa::nulo(abate) ? QVariant() : QVariant(pa::dataHora(abate));
        const double diasCongelamento = numero(det, "dias_congelamento");
        e.dataCongelamento = diasCongelamento > 0 ? QVariant(pa::fromDayNumber(d.p_data + diasCongelamento)) : QVariant();
        const QVariant sexo = pa::valor(det, "sexo");
        e.sexo = pa::nulo(sexo) ? QVariant() : QVariant(sexo.toString());
    } else {
        e.dataAbate = QVariant();
        e.dataCongelamento = QVariant();
        e.sexo = QVariant();
    }

    if (det && det->active() && det->hasField(QStringLiteral("ID_ORDEM_VENDA")))
        e.idOrdemVenda = pa::valor(det, "ID_ORDEM_VENDA");
    if (det && det->active() && det->hasField(QStringLiteral("ID_TABELA_PCP")))
        e.idTabelaPcp = pa::valor(det, "ID_TABELA_PCP");
    if (det && det->active() && det->hasField(QStringLiteral("ID_ITEM_TABELA_PCP")))
        e.idItemTabelaPcp = pa::valor(det, "ID_ITEM_TABELA_PCP");
    e.sequencialProduto = numero(det, "sequencial_produto");
    e.codigoProduto = texto(det, "codigo_produto");
    e.qtdPC = 0;
    e.validaPcPrdRastreabilidade = d.utilizaControlePC;
    e.nomeTerminal = d.edtestacao;
    e.idProcesso = numero(d.Q_Processo, "ID_PROCESSO");
    e.agruparProcesso = texto(d.Q_Processo, "AGRUPAR");
    e.utilizaProcessoProducao = numero(d.Q_Processo, "POSSUI_PROCESSO_IRMAO") > 1;
    e.dataBaseName.clear();
    return e;
}

bool RotinaImpressao(const DadosCaixaEtiqueta &d, int qtdEtiquetas, const QString &numeroCaixa,
                     const CriadorEtiqueta &criar)
{
    if (d.FCodigoProduto.trimmed().isEmpty())
        return true;
    auto log = [&d](const QString &m) {
        if (d.Monitoragem)
            d.Monitoragem(m);
    };
    try {
        const TEtiqueta etq = MontaEtiquetaCaixa(d, qtdEtiquetas, numeroCaixa);
        log(QStringLiteral("Inicio TGeraEtiquetaTesteira.CriarEtq(etq)"));
        const std::shared_ptr<ProcessoEtiqueta> v_gera_etiqueta = cria(criar, etq);
        log(QStringLiteral("Fim TGeraEtiquetaTesteira.CriarEtq(etq)"));
        if (!v_gera_etiqueta)
            return false;
        v_gera_etiqueta->aguarda(d.parada);
        // The run ends quietly when its layout or printer fails (it told the operator): its outcome says so.
        return v_gera_etiqueta->retornoValidacao();
    } catch (...) {
        return false;
    }
}

TEtiqueta MontaEtiquetaErro(const DadosImpressaoErro &d, int qtdEtiquetas, const QString &numero, double idioma)
{
    TEtiqueta e;
    e.imprimeTesteira = true;
    e.geraLoteEntrada = false;
    e.validaTesteira = false;
    e.atualizaPrateleira = false;
    e.validaPeso = false;
    e.validaPcPrdRastreabilidade = false;
    e.atualizaLoteAbate = 0;
    e.portaImpressora = d.portaImpressora1.trimmed();
    e.idLayoutImpressao = d.idLayoutErro;
    e.idLayoutImpressaoSecundaria = 0;
    e.codigoEmpresa = EmpresaConectada();
    e.idIdioma = idioma != 0 ? idioma : 14.0;
    e.qtdEtiquetas = qtdEtiquetas;
    e.usaSpoolImpressora = true;
    e.numeroCaixa = numero;
    e.dataBaseName = QStringLiteral("data_base");
    e.nomeTerminal = d.edtestacao;
    return e;
}

bool ImpressaoErro(const DadosImpressaoErro &d, int qtdEtiquetas, const QString &numero, double idioma,
                   const CriadorEtiqueta &criar)
{
    try {
        const TEtiqueta etq = MontaEtiquetaErro(d, qtdEtiquetas, numero, idioma);
        const std::shared_ptr<ProcessoEtiqueta> processo = cria(criar, etq);
        if (!processo)
            return false;
        processo->aguarda(d.parada);
        return true;
    } catch (...) {
        return false;
    }
}
