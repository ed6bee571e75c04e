// The checks of a label copy against the demo plant: each check's message and font, which checks
// apply to which origin and operation, the generic item that the box completes, traceability, the
// traced receipt's balance and the raw-material return balance.

#include "data/korva.h"
#include "labels/gera_etiqueta.h"
#include "labels/pecas_restantes.h"
#include "labels/valida_etiqueta.h"
#include "platform/database.h"
#include "platform/datetime.h"
#include "platform/format.h"
#include "platform/messages.h"
#include "support/base_anexada.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// One operator message as the tests see it, its text and font size; equality needs both, so a
// right text in the wrong font still fails a comparison.
struct Visto {
    QString texto;
    int fonte;
    bool operator==(const Visto &o) const { return texto == o.texto && fonte == o.fonte; }
};

// Lets gtest print a Visto when a comparison fails; carriage returns, which split the messages
// into lines, are printed as \r so each message stays on one line of the report.
std::ostream &operator<<(std::ostream &os, const Visto &v)
{
    QString t = v.texto;
    t.replace(u'\r', QStringLiteral("\\r"));
    return os << '[' << t.toStdString() << " / " << v.fonte << ']';
}

class ValidaEtiqueta : public TesteComBase {
protected:
    void SetUp() override
    {
        TesteComBase::SetUp();
        // When the base fixture has skipped the test, the server clock is not read.
        if (IsSkipped())
            return;
        // Flooring the server date-time to a whole day number makes hoje today's date at midnight,
        // so the production and expiry dates built from it are whole days.
        hoje = std::floor(DataHoraServidor());
    }
    // Every check's message comes with the error sound.
    void TearDown() override { confereSom(); }
    // Checks every message collected since the last esqueceMensagens, so calling it before
    // clearing the messages also covers messages from earlier steps.
    void confereSom() const
    {
        for (const pa::OperatorMessage &m : mensagens())
            EXPECT_TRUE(m.errorSound) << m.text.toStdString();
    }

    // A good copy of product 1001 on today's order 1002 (item 3), demo lot 101.
    TEtiqueta pedido() const
    {
        // A single copy with the tester check on; each case changes only the fields it tests.
        TEtiqueta e;
        e.qtdEtiquetas = 1;
        e.validaTesteira = true;
        e.codigoProduto = QStringLiteral("1001");
        e.sequencialProduto = 101;
        e.idTabelaPcp = 1002;
        e.idItemTabelaPcp = 3;
        e.numeroLote = 101;
        e.qtdPC = 10;
        e.pesoLiquido = 20;
        e.idLinhaProducao = 1;
        e.idIdioma = 14;
        // Origin 'D' is the usual case; origin 'T' and operation 'RP' switch some checks off in
        // the first test.
        e.origemProcessoLinha = QStringLiteral("D");
        e.dataProducao = hoje;
        // An expiry 30 days after production is a valid date; setting it to 0 is the usual way the
        // cases make a check fail.
        e.dataValidade = hoje + 30;
        return e;
    }

    // Order 9001 on line 1 ('D'), scheduled yesterday: three heads of the group's raw material entered;
    // its item 9001 (product 1001) makes 2 pieces of each, 6 in all. Already boxed: 2 pieces of the
    // product and 4 of another product of its group whose item has factor 4 (1 piece, counted as 2):
    // 2 remain.
    void ordemRastreada()
    {
        // Raw material 199 is the head counted by the three weighings; factor 2 on item 9001 and 4
        // on item 9002 give the counts in the comment above: 3 x 2 = 6 heads' worth, minus 2 boxed
        // pieces, minus 4 / 4 x 2 = 2, leaves 2.
        tdb.exec(QStringLiteral(
            "insert into korva_pcp.tabela_pcp (id_tabela_pcp, codigo_empresa, id_linha_producao, data_programacao)"
            " values (9001, 1, 1, current_date - 1);"
            "insert into korva_pcp.item_tabela_pcp (id_item_tabela_pcp, id_tabela_pcp, sequencial_produto,"
            " fator_rastreabilidade_desossa) values (9001, 9001, 101, 2), (9002, 9001, 102, 4);"
            "insert into korva_pcp.ordem_producao values (9001, 9001, 1, current_date, 'A');"
            "insert into korva_pec.pesagem_desossa values (9001, 9001, 199, 50, 1, current_date),"
            " (9002, 9001, 199, 50, 1, current_date), (9003, 9001, 199, 50, 1, current_date);"
            "insert into korva_pcp.lote_entrada (id_lote_entrada, numero_caixa, sequencial_produto, quantidade,"
            " id_tabela_pcp, id_item_tabela_pcp) values (9001, 'R1', 101, 2, 9001, 9001),"
            " (9002, 'R2', 102, 4, 9001, 9002)"));
    }

    // Runs the checks on the copy; true when it passed.
    bool valida(const TEtiqueta &e)
    {
        // Earlier messages are cleared first, so vistos holds only this run's messages.
        esqueceMensagens();
        TGeraEtiquetaTesteira t(e, false);
        // validouEtq starts true and the checks leave it true only when the copy passed, so the
        // result is read from it after the run.
        t.validouEtq = true;
        t.ValidaEtiqueta();
        // Every message of the run must carry the error sound before it is copied into vistos.
        confereSom();
        vistos.clear();
        for (const pa::OperatorMessage &m : mensagens())
            vistos.push_back({m.text, m.fontSize});
        // The pass or fail result and the messages are kept apart, so a test can check both.
        return t.validouEtq;
    }

    // Formats a day number as the short date the messages print, dd/mm/yyyy, as in 03/12/2024; a
    // fractional day such as hoje + 3.5 prints as the date of hoje + 3.
    QString data(double dia) const { return pa::formatDateShort(pa::fromDayNumber(dia).date()); }

    // Cleared and refilled by each valida call.
    std::vector<Visto> vistos; // the messages of the last check run
    // Set in SetUp, so pedido and data can only be used once SetUp has run.
    double hoje = 0;
};

} // namespace

TEST_F(ValidaEtiqueta, EachCheckWithItsMessageAndOnlyTheFirstFailureShown)
{
    // One check case: muda edits a fresh copy of pedido, esperado is the exact list of messages,
    // and antes and depois are optional SQL run before and after the case to set and then restore
    // database state.
    struct Caso {
        const char *nome;
        std::function<void(TEtiqueta &)> muda;
        std::vector<Visto> esperado;
        // A null pointer means no SQL runs.
        const char *antes = nullptr, *depois = nullptr;
    };
    // Every case that fails expects exactly one message, which shows that only the first failing
    // check reports.
    const std::vector<Caso> casos = {
        {"valid", [](TEtiqueta &) {}, {}},
        {"origin T: only the plant code",
         [](TEtiqueta &e) {
             // Pieces and weight are zero and there is no order, yet only the plant-code message
             // appears.
             e.origemProcessoLinha = QStringLiteral("T");
             e.imprimeCodigoFabricaCodBar = true;
             // A null QVariant leaves the copy without an order.
             e.idTabelaPcp = QVariant();
             e.qtdPC = 0;
             e.validaPeso = true;
             e.pesoLiquido = 0;
         },
         {{QStringLiteral("É necessário parametrizar o Código de Fábrica no Cadastro de Linhas de Produção! Linha "
                          "código => 1"),
           20}}},
        {"origin T with a plant code: order checks do not apply",
         [](TEtiqueta &e) {
             e.origemProcessoLinha = QStringLiteral("T");
             e.imprimeCodigoFabricaCodBar = true;
             // With a plant code given, an origin 'T' copy passes with no order at all.
             e.codigoFabricaCodBar = QStringLiteral("001");
             e.idTabelaPcp = QVariant();
         },
         {}},
        {"RP: no order, lot or product checks",
         [](TEtiqueta &e) {
             // Operation RP passes with no order, an unknown lot, zero pieces and zero weight.
             e.operacaoProcessoTela = QStringLiteral("RP");
             e.idTabelaPcp = QVariant();
             e.numeroLote = 999;
             e.qtdPC = 0;
             e.validaPeso = true;
             e.pesoLiquido = 0;
         },
         {}},
        {"RP still checks the expiry date",
         [](TEtiqueta &e) {
             e.operacaoProcessoTela = QStringLiteral("RP");
             // Day number 0 prints as 30/12/1899, so an unfilled expiry date shows that date in
             // the message.
             e.dataValidade = 0;
         },
         {{QStringLiteral("Data de Validade(30/12/1899) inválida!!"), 20}}},
        {"unknown order", [](TEtiqueta &e) { e.idTabelaPcp = 999999; },
         {{QStringLiteral("Ordem de Produção não informada!\rÉ necessário Informar!"), 24}}},
        {"unknown lot", [](TEtiqueta &e) { e.numeroLote = 999; }, {{QStringLiteral("Informe o Lote!"), 35}}},
        {"no product", [](TEtiqueta &e) { e.codigoProduto = QStringLiteral("  "); },
         {{QStringLiteral("Informe o Produto!"), 35}}},
        {"no pieces", [](TEtiqueta &e) { e.qtdPC = 0; }, {{QStringLiteral("Informe a Quantidade de Peças!"), 35}}},
        {"negative tare",
         [](TEtiqueta &e) {
             e.validaTara = true;
             // Any tare below zero fails once validaTara is set; here -0.1 against the copy's
             // weight.
             e.tara = -0.1;
         },
         {{QStringLiteral("Tara inválida, não pode ser negativa!"), 30}}},
        {"zero weight and too few pieces: only the weight",
         [](TEtiqueta &e) {
             // The copy has 10 pieces, under the minimum of 12, but only the zero-weight message
             // appears, so the weight is checked before the minimum.
             e.validaPeso = true;
             e.pesoLiquido = 0;
             e.validaQtdMinima = true;
             e.qtdPcMinima = 12;
         },
         {{QStringLiteral("Peso inválido!\rPeso 0(zerado)!"), 30}}},
        {"too few pieces",
         [](TEtiqueta &e) {
             e.validaQtdMinima = true;
             e.qtdPcMinima = 12;
         },
         {{QStringLiteral("Quantidade inferior à quantidade mínima exigida para cada caixa!\r( Mínimo: 12 )"), 20}}},
        {"too many pieces",
         [](TEtiqueta &e) {
             e.validaQtdMaxima = true;
             // The copy's 10 pieces exceed the maximum of 5.
             e.qtdPcMaxima = 5;
         },
         {{QStringLiteral("Quantidade superior à quantidade máxima permitida para cada caixa! ( Máximo: 5 )"), 20}}},
        {"item paused", [](TEtiqueta &) {}, {{QStringLiteral("Item em Pausa!"), 35}},
         "update korva_pcp.item_tabela_pcp set situacao = 'P' where id_item_tabela_pcp = 3",
         "update korva_pcp.item_tabela_pcp set situacao = 'A' where id_item_tabela_pcp = 3"},
        {"item concluded", [](TEtiqueta &) {}, {{QStringLiteral("Item já concluído!"), 35}},
         "update korva_pcp.item_tabela_pcp set situacao = 'C' where id_item_tabela_pcp = 3",
         "update korva_pcp.item_tabela_pcp set situacao = 'A' where id_item_tabela_pcp = 3"},
        {"manual production posted", [](TEtiqueta &) {},
         {{QStringLiteral("Operação não permitida! Já existe lançamento de produção manual para este produto 1001 e "
                          "OP 1002 !"),
           18}},
         "update korva_pcp.item_tabela_pcp set quantidade_produzida = 5 where id_item_tabela_pcp = 3",
         "update korva_pcp.item_tabela_pcp set quantidade_produzida = 0 where id_item_tabela_pcp = 3"},
        {"language without description",
         [](TEtiqueta &e) {
             e.validaIdiomaProduto = true;
             // Language 99 has no description for product 1001 and fails; language 2 in the next
             // case has one and passes.
             e.idIdioma = 99;
         },
         {{QStringLiteral("Idioma não cadastrado para o produto selecionado!"), 20}}},
        {"language with description",
         [](TEtiqueta &e) {
             e.validaIdiomaProduto = true;
             e.idIdioma = 2;
         },
         {}},
        {"weight outside the limits",
         [](TEtiqueta &e) {
             e.validaPesoMinimoMaximo = true;
             e.pesoMinimo = 14;
             // The copy's 20 kg is above 18.5; the message prints both limits with three decimals
             // and a decimal comma.
             e.pesoMaximo = 18.5;
         },
         {{QStringLiteral("Peso inválido!\rDeve estar entre 14,000 Kg e 18,500 Kg"), 23}}},
        {"expiry date not filled", [](TEtiqueta &e) { e.dataValidade = 0; },
         {{QStringLiteral("Data de Validade(30/12/1899) inválida!!"), 20}}},
        {"order not started (yield)",
         [](TEtiqueta &e) {
             e.utilizaRendimento = true;
             // Order 1003, item 5, is not yet started, which fails only because the yield check is
             // on.
             e.idTabelaPcp = 1003;
             e.idItemTabelaPcp = 5;
         },
         {{QStringLiteral("Ordem de Produção não Iniciada pelo Controle de Produção!"), 25}}},
        {"started order with its yield parameter",
         [](TEtiqueta &e) {
             e.utilizaRendimento = true;
             e.producao = 1;
         },
         {}},
        {"no yield parameter",
         [](TEtiqueta &e) {
             // Same copy as the case before; it fails only because antes clears group 1's family,
             // and with it the yield parameter for product 1001.
             e.utilizaRendimento = true;
             e.producao = 1;
         },
         {{QStringLiteral("Rendimento ativado!!!\rProduto 1001 não possui \"parâmetro de rendimento\" cadastrado.\r"
                          "Processo abortado!"),
           25}},
         "update korva_pcp.grupo set id_familia = null where id_grupo = 1",
         "update korva_pcp.grupo set id_familia = 1 where id_grupo = 1"},
        {"traced receipt key 0 finds nothing and passes", [](TEtiqueta &e) { e.idRastreioOrigem = 0; }, {}},
    };
    // SCOPED_TRACE names the case in any failure message.
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nome);
        // antes runs before the copy is built and checked, and depois after both expectations, so
        // the database is put back even when an expectation fails.
        if (c.antes)
            tdb.exec(QString::fromUtf8(c.antes));
        TEtiqueta e = pedido();
        c.muda(e);
        // A case passes exactly when it expects no message.
        EXPECT_EQ(valida(e), c.esperado.empty());
        EXPECT_EQ(vistos, c.esperado);
        if (c.depois)
            tdb.exec(QString::fromUtf8(c.depois));
    }
}

TEST_F(ValidaEtiqueta, ProductionDateBeyondTheStocksFutureDays)
{
    // Company 1 allows 2 future days.
    TEtiqueta e = pedido();
    e.validarDataValidade = true;
    // Exactly the last allowed day passes.
    e.dataProducao = hoje + 2;
    EXPECT_TRUE(valida(e));
    // Half a day past the third day fails; the message prints that date (hoje + 3) and the limit
    // (hoje + 2).
    e.dataProducao = hoje + 3.5;
    EXPECT_FALSE(valida(e));
    ASSERT_EQ(vistos.size(), 1u);
    EXPECT_EQ(vistos[0],
              (Visto{QStringLiteral("Data de Produção(") + data(hoje + 3) +
                         QStringLiteral(") inválida!!\rA maior data possível setada nos parâmetros de Materiais "
                                        "(parâmetro \"Dias Futuro Estoque\") é ") +
                         data(hoje + 2) +
                         QStringLiteral(".\rAltere o parâmetro ou modifique a data de produção na Ordem de Produção."),
                     20}));
}

TEST_F(ValidaEtiqueta, TheBoxThatPassesAGenericItemsQuantityClosesItAndStaysValid)
{
    // Generic order 1001, item 1 counted in units.
    const int existentes =
        tdb.scalar(QStringLiteral("select count(*) from korva_pcp.lote_entrada where id_item_tabela_pcp = 1")).toInt();
    // Nine boxes of 10 units are added and tolerance is 0, so the copy under check is the tenth
    // box over the existing count and meets the target exactly.
    tdb.exec(QStringLiteral("insert into korva_pcp.lote_entrada (id_lote_entrada, numero_caixa, sequencial_produto, peso,"
                            " quantidade, id_tabela_pcp, id_item_tabela_pcp)"
                            " select 90000 + n, 'G' || n, 101, 20, 10, 1001, 1 from generate_series(1, 9) n;"
                            "update korva_pcp.item_tabela_pcp set quantidade_produzir = %1, tolerancia = 0"
                            " where id_item_tabela_pcp = 1")
                 .arg(existentes + 10));
    TEtiqueta e = pedido();
    e.idTabelaPcp = 1001;
    e.idItemTabelaPcp = 1;
    e.OrdemProducaoGenerica = true;
    e.unidadeMedidaProduto = QStringLiteral("U");
    const QString situacao = QStringLiteral("select situacao from korva_pcp.item_tabela_pcp where id_item_tabela_pcp = 1");

    EXPECT_TRUE(valida(e)); // the tenth box reaches the quantity
    // Reaching the target exactly leaves the item active ('A').
    EXPECT_EQ(tdb.scalar(situacao), QStringLiteral("A"));

    tdb.exec(QStringLiteral("insert into korva_pcp.lote_entrada (id_lote_entrada, numero_caixa, sequencial_produto,"
                            " peso, quantidade, id_tabela_pcp, id_item_tabela_pcp) values (90010, 'G10', 101, 20, 10, 1001, 1)"));
    // With a tenth box stored, the copy is the eleventh and goes past the target; it still passes
    // with no message.
    EXPECT_TRUE(valida(e)); // the eleventh passes it
    EXPECT_TRUE(vistos.empty());
    // Passing the target makes the check mark the item concluded ('C').
    EXPECT_EQ(tdb.scalar(situacao), QStringLiteral("C"));

    // A raw-material return that passes the item fails.
    tdb.exec(QStringLiteral("update korva_pcp.item_tabela_pcp set situacao = 'A' where id_item_tabela_pcp = 1;"
                            "insert into korva_pcp.parametros_produto_retorno values (1, 1, 1, 101, 'TRA');"
                            "insert into korva_pcp.ordem_producao values (91, 1001, 1, current_date, 'A');"
                            "insert into korva_pec.pesagem_desossa values (91, 91, 199, 500, 1, current_date);"
                            "insert into korva_pcp.historico_horas_tabela_pcp (id_tabela_pcp, situacao) values (1001, 'A')"));
    e.etiquetaRetornoMateriaPrima = true;
    e.qtdEtiquetas = 1;
    // A 30 kg return on top of the boxes already past the target fails with a single message.
    e.pesoRetornoMateriaPrima = 30;
    EXPECT_FALSE(valida(e));
    EXPECT_EQ(vistos, (std::vector<Visto>{
                          {QStringLiteral("Peso do retorno Matéria-Prima, ultrapassou o item programado na OP!"), 35}}));
}

TEST_F(ValidaEtiqueta, RemainingPiecesOfATracedOrder)
{
    ordemRastreada();
    TEtiqueta e = pedido();
    e.idTabelaPcp = 9001;
    e.idItemTabelaPcp = 9001;
    e.validaPcPrdRastreabilidade = true;
    // Exactly the 2 remaining pieces pass; 3 fail, and the message prints 3 against the remaining
    // 2.
    e.qtdPC = 2;
    EXPECT_TRUE(valida(e));
    e.qtdPC = 3;
    EXPECT_FALSE(valida(e));
    const QString msg = QStringLiteral("Rastreabilidade Ativada para esta OP!\r\rQuantidade de Peças informada (%1) "
                                       "ultrapassou a quantidade restante possível(2) em Relação a Matéria Prima que "
                                       "Entrou na Produção!");
    EXPECT_EQ(vistos, (std::vector<Visto>{{msg.arg(3), 18}}));

    // A return label is measured by its label count.
    e.etiquetaRetornoMateriaPrima = true;
    // Piece count 1 is within the 2 remaining, yet 5 labels exceed it, so a return label is
    // compared by qtdEtiquetas. Only the first message is checked.
    e.qtdPC = 1;
    e.qtdEtiquetas = 5;
    EXPECT_FALSE(valida(e));
    ASSERT_FALSE(vistos.empty());
    EXPECT_EQ(vistos[0], (Visto{msg.arg(5), 18}));
}

// The remaining-pieces statement on its own (the station's piece control runs the same one). Order
// 9001 with 2 pieces remaining; each case changes it inside a transaction that is rolled back.
TEST_F(ValidaEtiqueta, RemainingPiecesCases)
{
    // The traced order from ordemRastreada gives a base of 2 remaining pieces.
    ordemRastreada();
    // a slaughter line; yesterday's slaughter of company 1 has one carcass classified 'EX' and one 'NR'
    tdb.exec(QStringLiteral("insert into korva_pcp.linha_producao (id_linha_producao, codigo_empresa, descricao,"
                            " tipo_processo) values (90, 1, 'ABATE', 'M')"));
    const QString carcacas = QStringLiteral(
        "insert into korva_pec.carcaca_pesagem (id_carcaca_pesagem, codigo_empresa, id_registro_abate, id_lote_abate,"
        " id_item_tabela_pcp, id_linha_producao) values (1, 1, 1, 1, 9001, 90), (2, 1, 2, 1, 9001, 90);");
    struct Caso {
        const char *nome;
        QString sql;
        // A null result is compared as an empty string, since asString on a null field gives "".
        const char *restante; // empty: null
    } casos[] = {
        {"base", QString(), "2"},
        // a box of the group without an order item counts in its own pieces: 6 - (2 + (1 + 3) x 2)
        {"grupo sem item", QStringLiteral("insert into korva_pcp.lote_entrada (id_lote_entrada, numero_caixa,"
                                          " sequencial_produto, quantidade, id_tabela_pcp) values (9003, 'R3', 102, 3, 9001)"),
         "-4"},
        // a deboning weighing of another raw material is a head too; one on a slaughter line is not
        {"outra materia-prima", QStringLiteral("insert into korva_pcp.ordem_producao values (9002, 9001, 90, current_date, 'A');"
                                               "insert into korva_pec.pesagem_desossa values (9004, 9001, 101, 50, 1, current_date),"
                                               " (9005, 9002, 199, 50, 1, current_date)"),
         "4"},
        {"sem fator", QStringLiteral("update korva_pcp.item_tabela_pcp set fator_rastreabilidade_desossa = null"
                                     " where id_item_tabela_pcp = 9001"),
         ""},
        // no sales order: the domestic destination (model 'N') counts 'EX' and 'NR'
        {"carcacas no mercado interno", carcacas, "6"},
        // a second domestic destination counts them again
        {"dois destinos internos", carcacas + QStringLiteral(
             "insert into korva_pec.destino_abate (id_destino_abate, mercado_interno, tipo_destino, modelo_rastreabilidade)"
             " values (3, 1, 'D', 'N')"),
         "10"},
        // the item's sales order goes to the USA (model 'S'): only 'EX'
        {"carcacas com ordem de venda", carcacas + QStringLiteral(
             "update korva_pcp.item_tabela_pcp set id_ordem_venda = 7001 where id_item_tabela_pcp = 9001"),
         "4"},
        // the order's sales order is not the item's: the item has none, so the domestic destination applies
        {"ordem de venda so na OP", carcacas + QStringLiteral(
             "update korva_pcp.tabela_pcp set id_ordem_venda = 7001 where id_tabela_pcp = 9001"),
         "6"},
        {"carcacas de outro dia", carcacas + QStringLiteral(
             "update korva_pcp.tabela_pcp set data_programacao = current_date where id_tabela_pcp = 9001"),
         "2"},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nome);
        // Each case runs inside a transaction that is rolled back after its checks, so every case
        // starts from the base order.
        tdb.exec(QStringLiteral("begin"));
        if (!c.sql.isEmpty())
            tdb.exec(c.sql);
        pa::Query q;
        // The statement takes the product code as text and the item id as a double.
        q.setSql(SqlPecasRestantes());
        q.param(QStringLiteral("CODIGO_PRODUTO")).setText(QStringLiteral("1001"));
        q.param(QStringLiteral("ID_ITEM_TABELA_PCP")).setDouble(9001);
        q.open();
        ASSERT_EQ(q.recordCount(), 1);
        EXPECT_EQ(q.field(QStringLiteral("QUANTIDADE_PC_RESTANTE")).asString(), QLatin1String(c.restante));
        tdb.exec(QStringLiteral("rollback"));
    }
    // An item of another product gives no row.
    pa::Query q;
    q.setSql(SqlPecasRestantes());
    q.param(QStringLiteral("CODIGO_PRODUTO")).setText(QStringLiteral("1002"));
    q.param(QStringLiteral("ID_ITEM_TABELA_PCP")).setDouble(9001);
    q.open();
    EXPECT_TRUE(q.isEmpty());
}

TEST_F(ValidaEtiqueta, TracedReceiptBalance)
{
    // Receipt 801 of 100 kg received into item 8011; 90 kg already produced from it.
    tdb.exec(QStringLiteral(
        "insert into korva_ven.recepcao_produto (id_recepcao_produto, codigo_empresa, data_recepcao)"
        " values (801, 1, timestamp '2024-12-03 10:00');"
        "insert into korva_pcp.recepcao_item_rastreado (id_recepcao_item_rastreado, id_recepcao_produto,"
        " sequencial_produto) values (8011, 801, 199);"
        "insert into korva_pcp.lote_entrada (id_lote_entrada, numero_caixa, sequencial_produto, peso,"
        " id_rastreio_origem, id_item_recepcao_produto, id_tabela_pcp) values"
        " (8001, 'RC', 199, 100, 8011, 1, null), (8002, 'P1', 101, 60, 8011, null, 1002),"
        " (8003, 'P2', 101, 30, 8011, null, 1002), (8004, 'DV', 101, 5, 8011, null, 1002);"
        "update korva_pcp.lote_entrada set id_item_lote_devolucao = 1 where id_lote_entrada = 8004"));
    const TRastreioOrigem b = BuscaRastreioOrigem(8011);
    EXPECT_EQ(b.idOrdemRecebimento, 801);
    EXPECT_EQ(b.idRastreioOrigem, 8011);
    EXPECT_EQ(b.pesoRecepcionado, 100);
    EXPECT_EQ(b.pesoProduzido, 90);
    // Balance: 100 received - 90 produced = 10 kg.
    EXPECT_EQ(b.saldoProduzir, 10);
    EXPECT_EQ(b.unidadeMedida, QStringLiteral("KG"));
    EXPECT_EQ(data(b.dataRecebimento), QStringLiteral("03/12/2024"));

    TEtiqueta e = pedido();
    e.idRastreioOrigem = 8011;
    e.pesoLiquido = 10;
    // Exactly the 10 kg balance passes; 10.5 kg fails, and the message shows both weights with two
    // decimals.
    EXPECT_TRUE(valida(e));
    e.pesoLiquido = 10.5;
    EXPECT_FALSE(valida(e));
    EXPECT_EQ(vistos, (std::vector<Visto>{
                          {QStringLiteral("Atenção! Saldo a produzir insuficiente! Quantidade recepcionada: 100,00 Kg, "
                                          "Quantidade Produzida 90,00 Kg. Ordem de Recebimento 801 de 03/12/2024 ID. "
                                          "Rastreio: 8011"),
                           18}}));
}

TEST_F(ValidaEtiqueta, ReturnBalanceIsCheckedEvenAfterAFailure)
{
    // Order 1002's deboning run entered 149.850 kg of 'TRA' pieces; 20 kg already returned.
    tdb.exec(QStringLiteral("insert into korva_pcp.parametros_produto_retorno values (1, 1, 1, 101, 'TRA');"
                            "insert into korva_pec.entrada_desossa_retorno values (1, 1, 20, current_date)"));
    TEtiqueta e = pedido();
    e.etiquetaRetornoMateriaPrima = true;
    e.pesoRetornoMateriaPrima = 129.85;
    EXPECT_TRUE(valida(e));
    // Returning 1200 kg needs 1200 - 129.85 = 1070.15 kg more, which the message shows as
    // 1.070,150Kg.
    e.pesoRetornoMateriaPrima = 1200;
    e.dataValidade = 0;
    EXPECT_FALSE(valida(e));
    // The expiry message comes first and the return-balance message is still added after it: the
    // one case here with two messages.
    EXPECT_EQ(vistos, (std::vector<Visto>{
                          {QStringLiteral("Data de Validade(30/12/1899) inválida!!"), 20},
                          {QStringLiteral("Atenção! Não há saldo para realizar o Retorno de Estoque. Para esta "
                                          "operação é necessário que exista ao menos 1.070,150Kg lançados na Entrada "
                                          "da Produção !"),
                           25}}));
}

TEST_F(ValidaEtiqueta, AFailedCopyIsNotRecordedAndAFailedReturnEndsTheRun)
{
    // Boxes are counted by this terminal name, which only this test's copies use.
    const QString gravadas =
        QStringLiteral("select count(*) from korva_pcp.lote_entrada where nome_terminal = 'TESTE-W7'");
    TEtiqueta e = pedido();
    e.qtdEtiquetas = 2;
    e.geraLoteEntrada = true;
    e.nomeTerminal = QStringLiteral("TESTE-W7");
    e.numeroCaixa = QStringLiteral("V-1");
    // The unfilled expiry date makes each copy fail.
    e.dataValidade = 0;
    // Checks the sound of any message left from SetUp before they are discarded.
    confereSom();
    esqueceMensagens();
    // CriarEtq runs the copies and aguarda waits for the run to finish; both copies failed, so no
    // box was stored.
    ASSERT_TRUE(TGeraEtiquetaTesteira::CriarEtq(e, false)->aguarda(120000));
    EXPECT_EQ(tdb.scalar(gravadas), QStringLiteral("0"));
    EXPECT_EQ(mensagens().size(), 2); // both copies were tried

    e.etiquetaRetornoMateriaPrima = true;
    confereSom();
    esqueceMensagens();
    auto p = TGeraEtiquetaTesteira::CriarEtq(e, false);
    ASSERT_TRUE(p->aguarda(120000));
    EXPECT_FALSE(p->retornoValidacao());
    // For a return label the first failure ends the run, so only one message is seen and the
    // second copy never runs.
    EXPECT_EQ(mensagens().size(), 1); // the second copy never ran
    EXPECT_EQ(tdb.scalar(gravadas), QStringLiteral("0"));

    // A fresh valid copy, one label by default, stores exactly one box under the same terminal.
    e = pedido();
    e.geraLoteEntrada = true;
    e.nomeTerminal = QStringLiteral("TESTE-W7");
    e.numeroCaixa = QStringLiteral("V-2");
    confereSom();
    esqueceMensagens();
    auto ok = TGeraEtiquetaTesteira::CriarEtq(e, false);
    ASSERT_TRUE(ok->aguarda(120000));
    EXPECT_TRUE(ok->retornoValidacao());
    EXPECT_TRUE(mensagens().isEmpty());
    EXPECT_EQ(tdb.scalar(gravadas), QStringLiteral("1"));
}
