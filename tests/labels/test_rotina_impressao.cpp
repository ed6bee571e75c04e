// The station's label requests: the box label's fields, its layout choice, its failure record, and
// the error label.

#include "labels/gera_etiqueta.h"
#include "labels/rotina_impressao.h"
#include "platform/database.h"
#include "platform/datetime.h"
#include "platform/messages.h"
#include "production/station_context.h"
#include "support/base_anexada.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace {

// The station's rows as the fixture opens them, and its monitor log.
class EstacaoDoTeste : public StationContext {
public:
    EstacaoDoTeste(const pa::Query &empresa, const pa::Query &parametros, const pa::Query &parametrosProducao,
                   const pa::Query &processo)
        : m_empresa(empresa), m_parametros(parametros), m_parametrosProducao(parametrosProducao), m_processo(processo)
    {
    }
    const pa::Query &Q_Empresa() const override { return m_empresa; }
    const pa::Query &Q_Parametros() const override { return m_parametros; }
    const pa::Query &Q_ParametrosProducao() const override { return m_parametrosProducao; }
    const pa::Query &Q_Processo() const override { return m_processo; }
    pa::Query &Q_ParametrosPLC() override { return m_plc; }
    const pa::Query &designQuery(const QString &) const override { throw std::logic_error("no design queries"); }
    QString edtestacao() const override { return QStringLiteral("ESTACAO-W6"); }
    QDate dataSelecionada() const override { return QDate::currentDate(); }
    void Monitoragem(const QString &msg) override { log << msg; }
    void setProgresso(const QString &) override {}
    void ExecutaBotaoAtualizar() override {}

    QStringList log;

private:
    const pa::Query &m_empresa, &m_parametros, &m_parametrosProducao, &m_processo;
    pa::Query m_plc;
};

class RotinaImpressao : public TesteComImpressora {
protected:
    void SetUp() override
    {
        TesteComImpressora::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The product details of demo order 1002, item 3 (product 1001), as the cycle's query gives them.
        detalhes.setSql(QStringLiteral(
            "select 101::bigint sequencial_produto, '1001'::text codigo_produto, 1002::bigint id_tabela_pcp,"
            " 3::bigint id_item_tabela_pcp, null::bigint id_ordem_venda, 2 qtd_minima_pecas, 30 qtd_maxima_pecas,"
            " 'U'::text tipo_unidade_medida, :dias_validade::int dias_validade, :data_validade::timestamp data_validade,"
            " timestamp '2024-12-01 00:00' data_abate, :dias_congelamento::int dias_congelamento, 'F'::text sexo"));
        parametros.setSql(QStringLiteral("select 1 imprime_empresa, '1234'::text sif, :reprocessamento::int reprocessamento,"
                                         " 7 reclassificacao, :informar::int informar_layout_reprocesso"));
        linha.setSql(QStringLiteral("select '7'::text codigo_fabrica, 2::bigint id_layout_pre_etq_erro"));
        empresa.setSql(QStringLiteral("select 3::bigint id_layout_pre_etq_erro"));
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
        empresa.open();
    }

    Caixa caixa()
    {
        Caixa c;
        c.codigoProduto = QStringLiteral("1001");
        c.numeroCaixa = QStringLiteral("00000123007");
        c.dataProducao = QDateTime(QDate(2024, 12, 5), QTime(0, 0));
        c.pData = 45631;
        c.idiomaPadrao = 14;
        c.operacao = QStringLiteral("D");
        c.vOrigem = QStringLiteral("D");
        c.origem = QStringLiteral("P");
        c.numeroLote = QStringLiteral("L15");
        c.especieMovimento = QStringLiteral("PRD");
        c.peso = 20.5;
        c.tara.agregada = 0;
        c.tipoMovimento = 1;
        c.tara.total = 1.2346;
        c.tara.carretilha = 0.5;
        c.linha = 1;
        return c;
    }
    // The station as the reading thread gives it to a label.
    EstacaoEtiqueta contexto() { return EstacaoEtiqueta{janela, detalhes, linha, QVariant(), 0, {}}; }

    pa::Query detalhes{QStringLiteral("Data_Base")}, parametros{QStringLiteral("Data_Base")},
        linha{QStringLiteral("Data_Base")}, estacao{QStringLiteral("Data_Base")}, processo{QStringLiteral("Data_Base")},
        empresa{QStringLiteral("Data_Base")};
    EstacaoDoTeste janela{empresa, parametros, estacao, processo};
    EtiquetasEstacao etiquetas;
};

} // namespace

TEST_F(RotinaImpressao, GenericOrderSpeciesAndDates)
{
    // A plain box: printed and produced on its production day, valid for the item's 30 days, slaughtered
    // on its material's date, no freezing date without freezing days.
    const TEtiqueta simples = MontaEtiquetaCaixa(caixa(), contexto());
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
        Caixa d = caixa();
        d.generica = c.generica;
        d.operacaoLote = QLatin1String(c.operacaoLote);
        const TEtiqueta e = MontaEtiquetaCaixa(d, contexto());
        EXPECT_EQ(e.OrdemProducaoGenerica, c.generica == 0) << c.operacaoLote;
        EXPECT_EQ(e.especieMovimento, QLatin1String(c.especie)) << c.operacaoLote;
        EXPECT_EQ(e.tipoMovimento, c.tipo) << c.operacaoLote;
        EXPECT_EQ(e.dataCongelamento.toDateTime(), pa::fromDayNumber(45634)); // p_data + 3 days
    }
    // The item's validity date wins over its days; a reprocessing line ('RE') takes the days and no item dates.
    abre(30, QDateTime(QDate(2025, 2, 1), QTime(0, 0)), 3, QVariant(), 0);
    Caixa d = caixa();
    EXPECT_EQ(MontaEtiquetaCaixa(d, contexto()).dataValidade, pa::toDayNumber(QDate(2025, 2, 1)));
    d.operacao = QStringLiteral("RE");
    const TEtiqueta re = MontaEtiquetaCaixa(d, contexto());
    EXPECT_EQ(re.dataValidade, 45661);
    EXPECT_FALSE(re.dataAbate.isValid() || re.dataCongelamento.isValid() || re.sexo.isValid());
    // Without days on the item: the product's own (demo product 1001 keeps its days in the product row).
    abre(0, QVariant(), 0, QVariant(), 0);
    d.operacao = QStringLiteral("D");
    const QString dias = tdb.scalar(QStringLiteral("select coalesce(dias_validade, 0) from korva_ven.produto where codigo_produto = '1001'"));
    EXPECT_EQ(MontaEtiquetaCaixa(d, contexto()).dataValidade, 45631 + dias.toDouble());
}

TEST_F(RotinaImpressao, LayoutOfTheOrderItemWinsEvenWhenInactive)
{
    tdb.exec(QStringLiteral(
        "insert into korva_ven.layout_exp (id_layout_exp, descricao, ativo, novo_layout) values"
        " (50, 'inativo', 0, 1), (51, 'reprocesso', 1, 1);"
        "update korva_pcp.item_tabela_pcp set id_layout_exp = 50, id_layout_exp_reprocesso = 51 where id_item_tabela_pcp = 3"));
    Caixa d = caixa();
    EXPECT_EQ(BuscaLayout(d, contexto()), 50);
    EXPECT_EQ(MontaEtiquetaCaixa(d, contexto()).idLayoutImpressao, 50);
    abre(30, QVariant(), 0, QVariant(), 1);
    d.operacao = QStringLiteral("RP");
    EXPECT_EQ(BuscaLayout(d, contexto()), 51);
    // A reprocessing line never looks at the order: the material's layout (active) is used.
    d.operacao = QStringLiteral("RE");
    EXPECT_EQ(BuscaLayout(d, contexto()), 1);
    tdb.exec(QStringLiteral("update korva_ven.layout_exp set ativo = 0 where id_layout_exp = 1"));
    EXPECT_EQ(BuscaLayout(d, contexto()), 0);
    // No item of the product in the order: the material's, only when active.
    d.operacao = QStringLiteral("D");
    tdb.exec(QStringLiteral("delete from korva_pcp.item_tabela_pcp where id_item_tabela_pcp = 3"));
    EXPECT_EQ(BuscaLayout(d, contexto()), 0);
    tdb.exec(QStringLiteral("update korva_ven.layout_exp set ativo = 1 where id_layout_exp = 1"));
    EXPECT_EQ(BuscaLayout(d, contexto()), 1);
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
    const QStringList &log = janela.log;
    Caixa d = caixa();

    const TEtiqueta e = MontaEtiquetaCaixa(d, contexto());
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

    EXPECT_TRUE(etiquetas.etiquetaCaixa(d, contexto()).foiImpressa());
    ASSERT_TRUE(porta.waitLabels(1, 30000));
    EXPECT_TRUE(porta.labels()[0].contains("Cx 00000123007")) << porta.labels()[0].constData();
    EXPECT_EQ(log, (QStringList{QStringLiteral("Inicio TGeraEtiquetaTesteira.CriarEtq(etq)"),
                                QStringLiteral("Fim TGeraEtiquetaTesteira.CriarEtq(etq)")}));
    EXPECT_TRUE(textosMensagens().isEmpty()) << textosMensagens().join(u'|').toStdString();
    EXPECT_EQ(tdb.scalar(entradas), entradasAntes);

    // No product code: no request at all.
    d.codigoProduto = QStringLiteral("  ");
    EXPECT_TRUE(etiquetas.etiquetaCaixa(d, contexto()).foiImpressa());
    EXPECT_EQ(log.size(), 2);
}

// A label that was not printed is never a success, and says why (the operator's message); the cycle
// records the failure (ERROR_9992), the label itself writes nothing.
TEST_F(RotinaImpressao, ALabelNotPrintedIsAFailure)
{
    tdb.exec(QStringLiteral("update korva_pcp.lote_entrada set numero_caixa = '00000123007' where id_lote_entrada = 1"));
    const QString registros = QStringLiteral("select count(*) from korva_pcp.producao_automatica");
    const QString antes = tdb.scalar(registros);
    struct Caso {
        const char *nome;
        QString preparo, numero;
        QString mensagem; // the operator's, and the outcome's reason
    };
    const Caso casos[] = {
        {"a layout query that gives nothing", {}, QStringLiteral("99999999999"),
         QStringLiteral("Etiqueta não impressa: o comando SQL do Layout Etiqueta (1) não retornou dados. Por favor verifique.")},
        {"a layout that does not exist",
         QStringLiteral("update korva_pcp.item_tabela_pcp set id_layout_exp = 999 where id_item_tabela_pcp = 3"),
         QStringLiteral("00000123007"), QStringLiteral("Verifique a existência do Layout Informado(999)!")},
    };
    for (const Caso &k : casos) {
        SCOPED_TRACE(k.nome);
        if (!k.preparo.isEmpty())
            tdb.exec(k.preparo);
        esqueceMensagens();
        Caixa c = caixa();
        c.numeroCaixa = k.numero;
        const ResultadoEtiqueta r = etiquetas.etiquetaCaixa(c, contexto());
        EXPECT_FALSE(r.foiImpressa());
        EXPECT_EQ(r.motivo().toStdString(), k.mensagem.toStdString());
        EXPECT_EQ(textosMensagens().join(u'|').toStdString(), k.mensagem.toStdString());
    }
    // The station stopped before the label: not printed, and the stop is the reason.
    std::stop_source parada;
    parada.request_stop();
    EstacaoEtiqueta parou = contexto();
    parou.parada = parada.get_token();
    const ResultadoEtiqueta r = etiquetas.etiquetaCaixa(caixa(), parou);
    EXPECT_FALSE(r.foiImpressa());
    EXPECT_EQ(r.motivo(), QStringLiteral("a estação foi parada durante a impressão"));
    EXPECT_EQ(tdb.scalar(registros), antes);
    EXPECT_TRUE(porta.labels().isEmpty());
}

TEST_F(RotinaImpressao, ErrorLabelInLanguage14WhenNoneIsSet)
{
    estacao.close();
    estacao.param(QStringLiteral("porta")).setText(QStringLiteral("  ") + porta.path() + QStringLiteral(" "));
    estacao.open();
    const TEtiqueta e = MontaEtiquetaErro(contexto(), QStringLiteral("5"), 0);
    EXPECT_EQ(e.idIdioma.toDouble(), 14);
    EXPECT_EQ(MontaEtiquetaErro(contexto(), QStringLiteral("5"), 2).idIdioma.toDouble(), 2);
    EXPECT_EQ(e.portaImpressora, porta.path());
    EXPECT_EQ(e.idLayoutImpressao, 2); // the box's line's
    EXPECT_TRUE(e.usaSpoolImpressora && e.imprimeTesteira);
    EXPECT_EQ(e.dataBaseName, QStringLiteral("data_base"));
    EXPECT_EQ(e.codigoEmpresa.toInt(), 1);
    EXPECT_EQ(e.numeroCaixa, QStringLiteral("5"));
    EXPECT_EQ(e.nomeTerminal, QStringLiteral("ESTACAO-W6"));
    // A box whose line was not found: the station's own line's layout.
    pa::Query semLinha{QStringLiteral("Data_Base")};
    semLinha.setSql(QStringLiteral("select 1 where false"));
    semLinha.open();
    EXPECT_EQ(MontaEtiquetaErro(EstacaoEtiqueta{janela, detalhes, semLinha, QVariant(), 0, {}}, QStringLiteral("5"), 0)
                  .idLayoutImpressao,
              3);

    // Demo station record 5 printed with demo layout 2, in the box's language.
    Caixa c;
    c.idiomaPadrao = 0;
    EXPECT_TRUE(etiquetas.etiquetaErro(c, 5, contexto()).foiImpressa());
    ASSERT_TRUE(porta.waitLabels(1, 30000));
    EXPECT_TRUE(porta.labels()[0].contains("^XA")) << porta.labels()[0].constData();
    EXPECT_TRUE(textosMensagens().isEmpty()) << textosMensagens().join(u'|').toStdString();
}
