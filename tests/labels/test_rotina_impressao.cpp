// The station's label requests: the box label's fields, its layout choice, its failure record, and
// the error label.

#include "labels/gera_etiqueta.h"
#include "labels/rotina_impressao.h"
#include "platform/database.h"
#include "platform/datetime.h"
#include "platform/messages.h"
#include "support/base_anexada.h"
#include "support/fifo_printer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <stdexcept>

namespace {

class RotinaImpressao : public TesteComBase {
protected:
    void SetUp() override
    {
        TesteComBase::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(porta.ok());
        // The product details of demo order 1002, item 3 (product 1001), as the cycle's query gives them.
        detalhes.setSql(QStringLiteral(
            "select 101::bigint sequencial_produto, '1001'::text codigo_produto, 1002::bigint id_tabela_pcp,"
            " 3::bigint id_item_tabela_pcp, null::bigint id_ordem_venda, 2 qtd_minima_pecas, 30 qtd_maxima_pecas,"
            " 'U'::text tipo_unidade_medida, :dias_validade::int dias_validade, :data_validade::timestamp data_validade,"
            " timestamp '2024-12-01 00:00' data_abate, :dias_congelamento::int dias_congelamento, 'F'::text sexo"));
        parametros.setSql(QStringLiteral("select 1 imprime_empresa, '1234'::text sif, :reprocessamento::int reprocessamento,"
                                         " 7 reclassificacao, :informar::int informar_layout_reprocesso"));
        linha.setSql(QStringLiteral("select '7'::text codigo_fabrica, 2::bigint id_layout_pre_etq_erro"));
        estacao.setSql(QStringLiteral("select :porta::text porta_impressora_1"));
        processo.setSql(QStringLiteral("select 5::bigint id_processo, 'G1'::text agrupar, 2 possui_processo_irmao"));
        abre(30, QVariant(), 0, QVariant(), 0);
    }

    void abre(int diasValidade, const QVariant &dataValidade, int diasCongelamento, const QVariant &reprocessamento,
              int informarLayoutReprocesso)
    {
        detalhes.param(QStringLiteral("dias_validade")).setInt(diasValidade);
        detalhes.param(QStringLiteral("data_validade")).setValue(dataValidade);
        detalhes.param(QStringLiteral("dias_congelamento")).setInt(diasCongelamento);
        detalhes.open();
        parametros.param(QStringLiteral("reprocessamento")).setValue(reprocessamento);
        parametros.param(QStringLiteral("informar")).setInt(informarLayoutReprocesso);
        parametros.open();
        linha.open();
        estacao.param(QStringLiteral("porta")).setText(porta.path());
        estacao.open();
        processo.open();
    }

    DadosCaixaEtiqueta caixa()
    {
        DadosCaixaEtiqueta d;
        d.FCodigoProduto = QStringLiteral("1001");
        d.data_producao = QDateTime(QDate(2024, 12, 5), QTime(0, 0));
        d.p_data = 45631;
        d.idioma_padrao = 14;
        d.Operacao = QStringLiteral("D");
        d.v_origem = QStringLiteral("D");
        d.Origem = QStringLiteral("P");
        d.numero_lote = QStringLiteral("L15");
        d.v_especieMovimento = QStringLiteral("PRD");
        d.Peso_Gravar = 20.5;
        d.taraAgregada = 0;
        d.tipo_movimento = 1;
        d.p_tara = 1.2346;
        d.p_pesoCarretilha = 0.5;
        d.vLinhaProducao = 1;
        d.Q_DetalhesProduto = &detalhes;
        d.Q_LinhaProducao = &linha;
        d.Q_Parametros = &parametros;
        d.Q_ParametrosProducao = &estacao;
        d.Q_Processo = &processo;
        d.edtestacao = QStringLiteral("ESTACAO-W6");
        return d;
    }

    pa::Query detalhes{QStringLiteral("Data_Base")}, parametros{QStringLiteral("Data_Base")},
        linha{QStringLiteral("Data_Base")}, estacao{QStringLiteral("Data_Base")}, processo{QStringLiteral("Data_Base")};
    FifoPrinter porta;
};

} // namespace

TEST_F(RotinaImpressao, GenericOrderSpeciesAndDates)
{
    // A plain box: printed and produced on its production day, valid for the item's 30 days, slaughtered
    // on its material's date, no freezing date without freezing days.
    const TEtiqueta simples = MontaEtiquetaCaixa(caixa(), 1, QString());
    EXPECT_EQ(simples.dataImpressa, 45631);
    EXPECT_EQ(simples.dataProducao, 45631);
    EXPECT_EQ(simples.dataValidade, 45661);
    EXPECT_EQ(simples.dataAbate.toDateTime(), QDateTime(QDate(2024, 12, 1), QTime(0, 0)));
    EXPECT_FALSE(simples.dataCongelamento.isValid());
    EXPECT_EQ(simples.sexo.toString(), QStringLiteral("F"));

    struct Caso {
        double generica;
        const char *operacaoLote;
        QVariant reprocessamento;
        const char *especie;
        double tipo;
    } casos[] = {{1, "", QVariant(), "PRD", 1}, {0, "RP", QVariant(), "REP", 1}, {0, "RP", 4, "REP", 4},
                 {0, "RC", QVariant(), "RCL", 7}};
    for (const Caso &c : casos) {
        abre(30, QVariant(), 3, c.reprocessamento, 0);
        DadosCaixaEtiqueta d = caixa();
        d.generica = c.generica;
        d.operacao_lote = QLatin1String(c.operacaoLote);
        const TEtiqueta e = MontaEtiquetaCaixa(d, 1, QStringLiteral("1"));
        EXPECT_EQ(e.OrdemProducaoGenerica, c.generica == 0) << c.operacaoLote;
        EXPECT_EQ(e.especieMovimento, QLatin1String(c.especie)) << c.operacaoLote;
        EXPECT_EQ(e.tipoMovimento, c.tipo) << c.operacaoLote;
        EXPECT_EQ(e.dataCongelamento.toDateTime(), pa::fromDayNumber(45634)); // p_data + 3 days
    }
    // The item's validity date wins over its days; a reprocessing line ('RE') takes the days and no item dates.
    abre(30, QDateTime(QDate(2025, 2, 1), QTime(0, 0)), 3, QVariant(), 0);
    DadosCaixaEtiqueta d = caixa();
    EXPECT_EQ(MontaEtiquetaCaixa(d, 1, QString()).dataValidade, pa::toDayNumber(QDate(2025, 2, 1)));
    d.Operacao = QStringLiteral("RE");
    const TEtiqueta re = MontaEtiquetaCaixa(d, 1, QString());
    EXPECT_EQ(re.dataValidade, 45661);
    EXPECT_FALSE(re.dataAbate.isValid() || re.dataCongelamento.isValid() || re.sexo.isValid());
    // Without days on the item: the product's own (demo product 1001 keeps its days in the product row).
    abre(0, QVariant(), 0, QVariant(), 0);
    d.Operacao = QStringLiteral("D");
    const QString dias = tdb.scalar(QStringLiteral("select coalesce(dias_validade, 0) from korva_ven.produto where codigo_produto = '1001'"));
    EXPECT_EQ(MontaEtiquetaCaixa(d, 1, QString()).dataValidade, 45631 + dias.toDouble());
}

TEST_F(RotinaImpressao, LayoutOfTheOrderItemWinsEvenWhenInactive)
{
    tdb.exec(QStringLiteral(
        "insert into korva_ven.layout_exp (id_layout_exp, descricao, ativo, novo_layout) values"
        " (50, 'inativo', 0, 1), (51, 'reprocesso', 1, 1);"
        "update korva_pcp.item_tabela_pcp set id_layout_exp = 50, id_layout_exp_reprocesso = 51 where id_item_tabela_pcp = 3"));
    DadosCaixaEtiqueta d = caixa();
    EXPECT_EQ(BuscaLayout(d), 50);
    EXPECT_EQ(MontaEtiquetaCaixa(d, 1, QString()).idLayoutImpressao, 50);
    abre(30, QVariant(), 0, QVariant(), 1);
    d.Operacao = QStringLiteral("RP");
    EXPECT_EQ(BuscaLayout(d), 51);
    // A reprocessing line never looks at the order: the material's layout (active) is used.
    d.Operacao = QStringLiteral("RE");
    EXPECT_EQ(BuscaLayout(d), 1);
    tdb.exec(QStringLiteral("update korva_ven.layout_exp set ativo = 0 where id_layout_exp = 1"));
    EXPECT_EQ(BuscaLayout(d), 0);
    // No item of the product in the order: the material's, only when active.
    d.Operacao = QStringLiteral("D");
    tdb.exec(QStringLiteral("delete from korva_pcp.item_tabela_pcp where id_item_tabela_pcp = 3"));
    EXPECT_EQ(BuscaLayout(d), 0);
    tdb.exec(QStringLiteral("update korva_ven.layout_exp set ativo = 1 where id_layout_exp = 1"));
    EXPECT_EQ(BuscaLayout(d), 1);
}

// The box label's request carries the box, its order, its plant and its station as the cycle found
// them. The cycle has recorded and checked the box already: its label only prints, one copy straight
// to the station's port, and the label thread records, checks and moves nothing of it.
TEST_F(RotinaImpressao, PrintsTheBoxLabelAndWaitsForIt)
{
    // Demo layout 1 reads the recorded box entry by its number.
    tdb.exec(QStringLiteral("update korva_pcp.lote_entrada set numero_caixa = '00000123007' where id_lote_entrada = 1"));
    const QString entradas = QStringLiteral("select count(*) from korva_pcp.lote_entrada");
    const QString entradasAntes = tdb.scalar(entradas);
    QStringList log;
    DadosCaixaEtiqueta d = caixa();
    d.Monitoragem = [&log](const QString &m) { log << m; };
    std::optional<TEtiqueta> pedido;
    const CriadorEtiqueta criar = [&pedido](const TEtiqueta &e, bool interna) {
        pedido = e;
        return TGeraEtiquetaTesteira::CriarEtq(e, interna);
    };
    EXPECT_TRUE(::RotinaImpressao(d, 1, QStringLiteral("00000123007"), criar));
    ASSERT_TRUE(porta.waitLabels(1, 30000));
    EXPECT_TRUE(porta.labels()[0].contains("Cx 00000123007")) << porta.labels()[0].constData();
    EXPECT_EQ(log, (QStringList{QStringLiteral("Inicio TGeraEtiquetaTesteira.CriarEtq(etq)"),
                                QStringLiteral("Fim TGeraEtiquetaTesteira.CriarEtq(etq)")}));
    EXPECT_TRUE(textosMensagens().isEmpty()) << textosMensagens().join(u'|').toStdString();
    EXPECT_EQ(tdb.scalar(entradas), entradasAntes);

    ASSERT_TRUE(pedido.has_value());
    const TEtiqueta &e = *pedido;
    EXPECT_EQ(e.qtdEtiquetas, 1);
    EXPECT_TRUE(e.imprimeTesteira);
    EXPECT_FALSE(e.geraLoteEntrada || e.validaTesteira || e.usaSpoolImpressora || e.atualizaPrateleira ||
                 e.validaPesoMinimoMaximo || e.validaTara || e.validaPeso);
    EXPECT_EQ(e.portaImpressora, porta.path());
    EXPECT_TRUE(e.dataBaseName.isEmpty());
    EXPECT_EQ(e.numeroCaixa, QStringLiteral("00000123007"));
    EXPECT_EQ(e.nomeTerminal, QStringLiteral("ESTACAO-W6"));
    // The box: its weights (the tare is the box's less the reel's, each rounded), its lot ("L15" is no
    // number), its language.
    EXPECT_NEAR(double(e.tara), 0.735, 1e-12); // R(1.2346) - R(0.5)
    EXPECT_EQ(double(e.pesoBruto), 20.5);
    EXPECT_EQ(e.numeroLote, 0);
    EXPECT_EQ(e.qtdPC, 0);
    EXPECT_EQ(e.idIdioma.toDouble(), 14);
    EXPECT_EQ(e.especieMovimento, QStringLiteral("PRD"));
    // Its order and product, from the cycle's product details.
    EXPECT_TRUE(e.OrdemProducaoGenerica);
    EXPECT_EQ(e.idTabelaPcp.toLongLong(), 1002);
    EXPECT_EQ(e.idItemTabelaPcp.toLongLong(), 3);
    EXPECT_TRUE(e.idOrdemVenda.isNull());
    EXPECT_EQ(e.sequencialProduto, 101);
    EXPECT_EQ(e.codigoProduto, QStringLiteral("1001"));
    EXPECT_EQ(e.qtdPcMinima, 2);
    EXPECT_EQ(e.qtdPcMaxima, 30);
    EXPECT_EQ(e.unidadeMedidaProduto, QStringLiteral("U"));
    EXPECT_EQ(e.tipoEmbalagem.toInt(), 1);
    EXPECT_EQ(e.idLayoutImpressao, 1); // demo item 3's layout
    // Its plant and process, from the line's, the parameters' and the process's rows.
    EXPECT_TRUE(e.imprimeCodigoFabricaCodBar);
    EXPECT_EQ(e.codigoFabricaCodBar, QStringLiteral("7"));
    EXPECT_EQ(e.codigoSif, QStringLiteral("1234"));
    EXPECT_EQ(e.idProcesso, 5);
    EXPECT_EQ(e.agruparProcesso, QStringLiteral("G1"));
    EXPECT_TRUE(e.utilizaProcessoProducao);

    // No product code: no request at all.
    d.FCodigoProduto = QStringLiteral("  ");
    EXPECT_TRUE(::RotinaImpressao(d, 1, QStringLiteral("00000123007")));
    EXPECT_EQ(log.size(), 2);
}

// A label that was not printed is never a success; the cycle records the failure (ERROR_9992), the
// routine itself writes nothing.
TEST_F(RotinaImpressao, ALabelNotPrintedIsAFailure)
{
    tdb.exec(QStringLiteral("update korva_pcp.lote_entrada set numero_caixa = '00000123007' where id_lote_entrada = 1"));
    const QString registros = QStringLiteral("select count(*) from korva_pcp.producao_automatica");
    const QString antes = tdb.scalar(registros);
    struct Caso {
        const char *nome;
        QString preparo, numero;
        CriadorEtiqueta criar;
        QString mensagem; // the operator's, empty when none
    };
    const Caso casos[] = {
        {"a label thread that cannot start", {}, QStringLiteral("00000123007"),
         [](const TEtiqueta &, bool) -> std::shared_ptr<ProcessoEtiqueta> { throw std::runtime_error("no thread"); }, {}},
        {"a layout query that gives nothing", {}, QStringLiteral("99999999999"), {},
         QStringLiteral("Etiqueta não impressa: o comando SQL do Layout Etiqueta (1) não retornou dados. Por favor verifique.")},
        {"a layout that does not exist",
         QStringLiteral("update korva_pcp.item_tabela_pcp set id_layout_exp = 999 where id_item_tabela_pcp = 3"),
         QStringLiteral("00000123007"), {}, QStringLiteral("Verifique a existência do Layout Informado(999)!")},
    };
    for (const Caso &k : casos) {
        SCOPED_TRACE(k.nome);
        if (!k.preparo.isEmpty())
            tdb.exec(k.preparo);
        esqueceMensagens();
        EXPECT_FALSE(::RotinaImpressao(caixa(), 1, k.numero, k.criar));
        EXPECT_EQ(textosMensagens().join(u'|').toStdString(), k.mensagem.toStdString());
    }
    EXPECT_EQ(tdb.scalar(registros), antes);
    EXPECT_TRUE(porta.labels().isEmpty());
}

TEST_F(RotinaImpressao, ErrorLabelInLanguage14WhenNoneIsSet)
{
    DadosImpressaoErro d;
    d.portaImpressora1 = QStringLiteral("  ") + porta.path() + QStringLiteral(" ");
    d.idLayoutErro = 2;
    d.edtestacao = QStringLiteral("ESTACAO-W6");
    const TEtiqueta e = MontaEtiquetaErro(d, 1, QStringLiteral("5"), 0);
    EXPECT_EQ(e.idIdioma.toDouble(), 14);
    EXPECT_EQ(MontaEtiquetaErro(d, 1, QStringLiteral("5"), 2).idIdioma.toDouble(), 2);
    EXPECT_EQ(e.portaImpressora, porta.path());
    EXPECT_TRUE(e.usaSpoolImpressora && e.imprimeTesteira);
    EXPECT_EQ(e.dataBaseName, QStringLiteral("data_base"));
    EXPECT_EQ(e.codigoEmpresa.toInt(), 1);
    EXPECT_EQ(e.numeroCaixa, QStringLiteral("5"));

    // Demo station record 5 printed with demo layout 2.
    EXPECT_TRUE(ImpressaoErro(d, 1, QStringLiteral("5"), 0));
    ASSERT_TRUE(porta.waitLabels(1, 30000));
    EXPECT_TRUE(porta.labels()[0].contains("^XA")) << porta.labels()[0].constData();
    EXPECT_TRUE(textosMensagens().isEmpty()) << textosMensagens().join(u'|').toStdString();
    EXPECT_FALSE(ImpressaoErro(d, 1, QStringLiteral("5"), 0, [](const TEtiqueta &, bool) -> std::shared_ptr<ProcessoEtiqueta> {
        throw std::runtime_error("no thread");
    }));
}
