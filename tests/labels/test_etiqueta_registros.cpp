// Box numbering and the records the label thread writes: the box entry with its station record,
// slaughter-lot pieces, reprocessing, shelf positions (also from two workstations at once), the
// cancellation of a copy and the slaughter-record marks.

#include "labels/gera_etiqueta.h"
#include "labels/numero_caixa.h"
#include "platform/database.h"
#include "platform/messages.h"
#include "support/testdb.h"

#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <thread>

namespace {

// Each test runs on the shared test database, attached under the name "Data_Base", and sends
// operator messages into mensagens instead of showing them, so a test can count them and read
// their text and font size. Without a database, SetUp skips the test.
class Registros : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping here ends SetUp before the handler is swapped, so anterior stays empty. That is
        // why TearDown only restores the handler when the database is available.
        if (!tdb.available())
            GTEST_SKIP() << tdb.skipReason().toStdString();
        db.attach(tdb.connection());
        // The previous handler is kept and put back in TearDown, so captured messages never leak
        // into other tests.
        anterior = pa::setMessageHandler([this](const pa::OperatorMessage &m) {
            mensagens << m;
            return true;
        });
    }
    void TearDown() override
    {
        if (tdb.available())
            pa::setMessageHandler(anterior);
        db.detach();
    }

    TEtiqueta pedido()
    {
        TEtiqueta e;
        e.qtdEtiquetas = 1;
        e.geraLoteEntrada = true;
        e.idLinhaProducao = 1;
        e.sequencialProduto = 101;
        e.pesoLiquido = 12.345;
        e.numeroCaixa = QStringLiteral("CX-REG");
        // The dates are day serials with the time as a fraction: 45631.75 is 2024-12-05 18:00. The
        // box entry keeps only the day, while the station record keeps the hour. 45661.25 becomes
        // 2025-01-04 00:00.
        e.dataProducao = 45631.75; // 2024-12-05 18:00, stored as the day
        e.dataImpressa = 45631.5;
        e.dataValidade = 45661.25;
        e.nomeTerminal = QStringLiteral("TESTE-W6");
        e.especieMovimento = QStringLiteral("PRD");
        e.tipoMovimento = 1;
        e.qtdPC = 12;
        e.tara = 0.9;
        e.idIdioma = 14;
        e.tipoEmbalagem = 1;
        return e;
    }

    // Returns the first value of the query as text, so whole rows are compared as one string built
    // with concat_ws or string_agg.
    QString linha(const QString &sql) { return tdb.scalar(sql); }

    TestDatabase tdb;
    // The code under test reaches this connection by its name, as GeraNumeroCaixa(…, "Data_Base")
    // and the second workstation's "ESTACAO2" show.
    pa::Database db{QStringLiteral("Data_Base")};
    pa::MessageHandler anterior;
    QList<pa::OperatorMessage> mensagens;
};

} // namespace

// Each case sets the numbering row, the line's factory code and the next sequence value. With the
// default pattern, factory 7 and sequence 123 give "00000123007": eight sequence digits, then the
// factory padded to three. With no row, the number is eight digits. A format of its own, such as
// "CX-0000", takes the sequence as "CX-0008".
TEST_F(Registros, BoxNumberPatterns)
{
    struct Caso {
        const char *formato; // null: no numbering row for the company
        int imprimeEmpresa;
        const char *fabrica;
        int sequencia;
        const char *esperado; // null: no number, and the failure says why
    } casos[] = {
        {"", 1, "7", 123, "00000123007"},
        {"000000000", 0, "7", 5, "000000005"},
        {"", 1, "", 9, nullptr},
        {"", 1, "X7", 9, nullptr},
        {nullptr, 1, "7", 42, "00000042"},
        {"CX-0000", 2, "7", 8, "CX-0008"},
    };
    for (const Caso &c : casos) {
        // The row is deleted first, so the case with a null formato really has no numbering row
        // for company 1.
        tdb.exec(QStringLiteral("delete from korva_pcp.parametro_numero_etiqueta where codigo_empresa = 1"));
        if (c.formato)
            tdb.exec(QStringLiteral("insert into korva_pcp.parametro_numero_etiqueta values (1, '%1', %2)")
                         .arg(QLatin1String(c.formato))
                         .arg(c.imprimeEmpresa));
        // nullif stores an empty factory code as SQL null, which the "" case expects to fail with
        // the factory-code message.
        tdb.exec(QStringLiteral("update korva_pcp.linha_producao set codigo_fabrica = nullif('%1', '') where id_linha_producao = 1")
                     .arg(QLatin1String(c.fabrica)));
        // With false, the next nextval returns exactly this value, so sequence 123 appears as
        // 00000123 in the number.
        tdb.exec(QStringLiteral("select setval('korva_pcp.sq_numero_caixa', %1, false)").arg(c.sequencia));
        SCOPED_TRACE(c.fabrica);
        // The "?" shows, at the last check, that GeraNumeroCaixa reported the factory code even in
        // the cases where it throws.
        QString fabrica = QStringLiteral("?");
        if (c.esperado) {
            EXPECT_EQ(GeraNumeroCaixa(1, QStringLiteral("Data_Base"), &fabrica), QLatin1String(c.esperado));
        } else {
            try {
                const QString numero = GeraNumeroCaixa(1, QStringLiteral("Data_Base"), &fabrica);
                ADD_FAILURE() << "numbered " << numero.toStdString();
            } catch (const ErroNumeracaoCaixa &e) {
                EXPECT_TRUE(e.mensagem().contains(QStringLiteral("código de fábrica"))) << e.mensagem().toStdString();
            }
        }
        EXPECT_EQ(fabrica, QLatin1String(c.fabrica));
    }
}

// A copy recorded directly, without the thread, so every column of the box entry and of its
// producao_automatica row can be checked.
TEST_F(Registros, BoxEntryColumnsAndItsStationRecord)
{
    TEtiqueta e = pedido();
    e.geraProducaoAutomatica = true;
    e.PreEtiquetaID = 1000000001;
    e.PreEtiquetaQtdePecas = 5;
    e.PreEtiquetasLeitura = QStringLiteral("0000010011000000001R1");
    e.idTabelaPcp = 1002;
    e.idItemTabelaPcp = QVariant();
    // An origin trace of 0 and an empty QVariant item are both stored as null, as the 'nulo'
    // fields in the expected row show.
    e.idRastreioOrigem = 0;
    e.idRecepcaoOrigem = 77;
    e.sexo = QStringLiteral("M");
    TGeraEtiquetaTesteira t(e, false);
    // Each direct call of GravaLoteEntrada in these tests marks the copy validated first.
    t.validouEtq = true;
    t.GravaLoteEntrada();
    const QString id = t.etiqueta.idLoteEntradaGerado.toString();
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(linha(QStringLiteral(
                  "select concat_ws('|', numero_caixa, data_producao, data_impressa, data_validade, peso, quantidade,"
                  " tipo_embalagem, coalesce(peso_padrao_real::text, 'nulo'), coalesce(id_processo::text, 'nulo'),"
                  " coalesce(id_rastreio_origem::text, 'nulo'), id_recepcao_origem, utiliza_processo_producao,"
                  " coalesce(id_item_tabela_pcp::text, 'nulo'), id_tabela_pcp, sexo, nome_terminal, estorno, producao)"
                  " from korva_pcp.lote_entrada where id_lote_entrada = %1")
                  .arg(id)),
              QStringLiteral("CX-REG|2024-12-05 00:00:00|2024-12-05 00:00:00|2025-01-04 00:00:00|12.345|12|1|nulo|nulo|"
                             "nulo|77|0|nulo|1002|M|TESTE-W6|0|0"));
    // The PLC string is the pre-label reading, then "%05" for the 5 pieces and "%12345g" for the
    // net weight 12.345 in grams.
    EXPECT_EQ(linha(QStringLiteral("select concat_ws('|', id_pre_etiqueta, id_linha_producao, id_tabela_pcp, string_plc,"
                                   " mensagem_erro, origem_automatica, data_producao) from korva_pcp.producao_automatica"
                                   " where id_lote_entrada = %1")
                        .arg(id)),
              QStringLiteral("1000000001|1|1002|0000010011000000001R1%05%12345g|Gerado Lote Entrada (Saída de Produção)|0|"
                             "2024-12-05 18:00:00"));
}

// Lot 1 appears twice, with 4 and 1 pieces, and is stored once as 5. Of the two copies, only one
// box entry gets lot pieces, yet both copies are recorded.
TEST_F(Registros, SlaughterLotPiecesGoOnceToTheFirstCopy)
{
    auto lotes = std::make_shared<TListaLoteAbate>();
    lotes->append(TLoteAbate{1, 4});
    lotes->append(TLoteAbate{2, 6});
    lotes->append(TLoteAbate{1, 1});
    TEtiqueta e = pedido();
    e.qtdEtiquetas = 2;
    e.numeroCaixa.clear();
    e.atualizaLoteAbate = 1;
    e.listaLoteAbate = lotes;
    // CriarEtq starts the label run; aguarda waits for it, so the queries see everything the run
    // wrote.
    TGeraEtiquetaTesteira::CriarEtq(e, false)->aguarda();
    EXPECT_EQ(linha(QStringLiteral("select string_agg(l.id_lote_abate || ':' || l.quantidade_peca, ',' order by l.id_lote_abate)"
                                   "  from korva_pcp.lote_entrada_lote_abate l"
                                   "  join korva_pcp.lote_entrada e on e.id_lote_entrada = l.id_lote_entrada"
                                   " where e.nome_terminal = 'TESTE-W6'")),
              QStringLiteral("1:5,2:6"));
    EXPECT_EQ(linha(QStringLiteral("select count(distinct l.id_lote_entrada) from korva_pcp.lote_entrada_lote_abate l"
                                   " join korva_pcp.lote_entrada e on e.id_lote_entrada = l.id_lote_entrada"
                                   " where e.nome_terminal = 'TESTE-W6'")),
              QStringLiteral("1"));
    EXPECT_EQ(linha(QStringLiteral("select count(*) from korva_pcp.lote_entrada where nome_terminal = 'TESTE-W6'")),
              QStringLiteral("2"));
}

// The first insert fails. Exactly one message is shown at font size 12, and copy 2 is not
// attempted, so no box entry is left.
TEST_F(Registros, FailedInsertIsShownAndEndsTheRun)
{
    TEtiqueta e = pedido();
    e.qtdEtiquetas = 2;
    e.numeroCaixa = QString(40, u'9'); // longer than the column
    TGeraEtiquetaTesteira::CriarEtq(e, false)->aguarda();
    ASSERT_EQ(mensagens.size(), 1);
    EXPECT_TRUE(mensagens[0].text.startsWith(QStringLiteral("Problemas ao gerar Etiqueta Testeira!")));
    EXPECT_EQ(mensagens[0].fontSize, 12);
    EXPECT_EQ(linha(QStringLiteral("select count(*) from korva_pcp.lote_entrada where nome_terminal = 'TESTE-W6'")),
              QStringLiteral("0"));
}

// A copy that cannot be numbered is neither recorded nor printed: the run ends with the reason in
// front of the operator, and no box entry without a number is left behind.
TEST_F(Registros, ACopyThatCannotBeNumberedIsNotRecorded)
{
    // In the first case, factory "X7" cannot be numbered. In the second, setval with true marks 90
    // as used and maxvalue is 90, so the next number overflows the sequence and the error names
    // sq_numero_caixa.
    const struct {
        const char *preparo;
        const char *motivo;
    } casos[] = {
        {"delete from korva_pcp.parametro_numero_etiqueta where codigo_empresa = 1;"
         "insert into korva_pcp.parametro_numero_etiqueta values (1, '', 1);"
         "update korva_pcp.linha_producao set codigo_fabrica = 'X7' where id_linha_producao = 1",
         "código de fábrica"},
        {"update korva_pcp.linha_producao set codigo_fabrica = '7' where id_linha_producao = 1;"
         "select setval('korva_pcp.sq_numero_caixa', 90, true);"
         "alter sequence korva_pcp.sq_numero_caixa maxvalue 90",
         "sq_numero_caixa"},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(c.motivo);
        mensagens.clear();
        tdb.exec(QLatin1String(c.preparo));
        TEtiqueta e = pedido();
        e.numeroCaixa.clear();
        const auto processo = TGeraEtiquetaTesteira::CriarEtq(e, false);
        processo->aguarda();
        // The failed numbering shows up as a failed validation of the run, with one "Número da
        // caixa não gerado" message carrying the reason.
        EXPECT_FALSE(processo->retornoValidacao());
        ASSERT_EQ(mensagens.size(), 1);
        EXPECT_TRUE(mensagens[0].text.startsWith(QStringLiteral("Número da caixa não gerado: "))) << mensagens[0].text.toStdString();
        EXPECT_TRUE(mensagens[0].text.contains(QString::fromUtf8(c.motivo))) << mensagens[0].text.toStdString();
        EXPECT_EQ(linha(QStringLiteral("select count(*) from korva_pcp.lote_entrada where nome_terminal = 'TESTE-W6'")),
                  QStringLiteral("0"));
    }
    // Nor does a copy that reaches the recording without a number.
    TEtiqueta e = pedido();
    e.numeroCaixa.clear();
    // Recording directly with an empty box number raises EAbortEtiqueta before any row is written.
    TGeraEtiquetaTesteira t(e, false);
    t.validouEtq = true;
    EXPECT_THROW(t.GravaLoteEntrada(), EAbortEtiqueta);
    EXPECT_EQ(linha(QStringLiteral("select count(*) from korva_pcp.lote_entrada where nome_terminal = 'TESTE-W6'")),
              QStringLiteral("0"));
}

TEST_F(Registros, CancellingACopyUndoesItsBoxShelfAndReprocessing)
{
    // Shelf 901 for product 101 has two free positions. A direct recording that allocates a shelf
    // takes 9011 first.
    tdb.exec(QStringLiteral(
        "delete from korva_pcp.item_prateleira; delete from korva_pcp.prateleira;"
        "insert into korva_pcp.prateleira values (901, 1, 1, 101, 1);"
        "insert into korva_pcp.item_prateleira values (9011, 901, 1, null), (9012, 901, 2, null);"));
    // A movement of the earlier box posted today by someone else: the cancellation must leave it.
    tdb.exec(QStringLiteral("insert into korva_pcp.conta_corrente_lote (id_conta_corrente_lote, id_lote_entrada,"
                            " entrada_saida) values (7001, 2, 'E')"));
    // Reprocessing box entry 2 marks it reprocessed and cancelled, and posts an exit 'S' carrying
    // its box number. The cancellation must undo both, along with the new entry and its shelf
    // position.
    TEtiqueta e = pedido();
    e.reprocessamento = 1;
    e.idLoteAnteriorRep = 2; // a demo box entry
    e.atualizaPrateleira = true;
    e.tipoPrateleira = QStringLiteral("P");
    TGeraEtiquetaTesteira t(e, false);
    t.validouEtq = true;
    t.GravaLoteEntrada();
    ASSERT_TRUE(t.AlocaPrateleira());
    const QString id = t.etiqueta.idLoteEntradaGerado.toString();
    EXPECT_EQ(linha(QStringLiteral("select reprocessamento || ',' || cancelado from korva_pcp.lote_entrada where id_lote_entrada = 2")),
              QStringLiteral("1,1"));
    EXPECT_EQ(linha(QStringLiteral("select entrada_saida || ',' || id_lote_entrada_origem || ',' || numero_caixa"
                                   " from korva_pcp.conta_corrente_lote where id_lote_entrada = 2 and entrada_saida = 'S'")),
              QStringLiteral("S,2,00000002001"));
    EXPECT_EQ(linha(QStringLiteral("select id_item_prateleira from korva_pcp.item_prateleira where id_lote_entrada = %1").arg(id)),
              QStringLiteral("9011"));

    // Cancelling removes the new entry and records the reason in lote_entrada_cancelamento. It
    // frees the shelf position, returns box 2 to 0,0 and deletes only the exit it posted, so the
    // 'E' movement 7001 stays.
    t.CancelaEtiqueta(QStringLiteral("04-Falha na impressão"));
    EXPECT_EQ(linha(QStringLiteral("select count(*) from korva_pcp.lote_entrada where id_lote_entrada = %1").arg(id)),
              QStringLiteral("0"));
    EXPECT_EQ(linha(QStringLiteral("select motivo from korva_pcp.lote_entrada_cancelamento where id_lote_entrada = %1").arg(id)),
              QStringLiteral("04-Falha na impressão"));
    EXPECT_EQ(linha(QStringLiteral("select count(*) from korva_pcp.item_prateleira where id_lote_entrada is not null")),
              QStringLiteral("0"));
    EXPECT_EQ(linha(QStringLiteral("select reprocessamento || ',' || cancelado from korva_pcp.lote_entrada where id_lote_entrada = 2")),
              QStringLiteral("0,0"));
    EXPECT_EQ(linha(QStringLiteral("select string_agg(id_conta_corrente_lote::text, ',') from korva_pcp.conta_corrente_lote"
                                   " where id_lote_entrada = 2")),
              QStringLiteral("7001"));
    // The session is no longer "cancelling": a later delete is not taken for a cancelled label.
    EXPECT_EQ(linha(QStringLiteral("select current_setting('pkg_lote_entrada.v_cancelando_impressao')")), QStringLiteral("0"));
}

// Copy 2 of a run cannot draw its key: its cancellation must not take copy 1's box entry, which is
// recorded (and would be printed) already.
TEST_F(Registros, AFailedKeyDrawOnCopyTwoLeavesCopyOne)
{
    // The key sequence stops at 500: copy 1 draws 500, and copy 2's draw fails. The run shows one
    // message, entry 500 stays, and nothing is written to the cancellation table.
    tdb.exec(QStringLiteral("select setval('korva_pcp.sq_lote_entrada', 500, false);"
                            "alter sequence korva_pcp.sq_lote_entrada maxvalue 500"));
    TEtiqueta e = pedido();
    e.qtdEtiquetas = 2;
    e.numeroCaixa.clear();
    TGeraEtiquetaTesteira::CriarEtq(e, false)->aguarda();
    ASSERT_EQ(mensagens.size(), 1);
    EXPECT_TRUE(mensagens[0].text.startsWith(QStringLiteral("Problemas ao gerar Etiqueta Testeira!")));
    EXPECT_EQ(linha(QStringLiteral("select string_agg(id_lote_entrada::text, ',') from korva_pcp.lote_entrada"
                                   " where nome_terminal = 'TESTE-W6'")),
              QStringLiteral("500"));
    EXPECT_EQ(linha(QStringLiteral("select count(*) from korva_pcp.lote_entrada_cancelamento")), QStringLiteral("0"));
}

// A copy that fails before its reprocessing step changed nothing of the earlier box: the earlier box
// stays reprocessed, as another copy left it, and keeps its exit movement of today.
TEST_F(Registros, AFailedCopyLeavesAnEarlierReprocessingAlone)
{
    // Box 2 is already reprocessed, with exit 7002 posted by another copy. A copy whose insert
    // fails must leave both as they are.
    tdb.exec(QStringLiteral(
        "update korva_pcp.lote_entrada set reprocessamento = 1, cancelado = 1 where id_lote_entrada = 2;"
        "insert into korva_pcp.conta_corrente_lote (id_conta_corrente_lote, id_lote_entrada, entrada_saida)"
        " values (7002, 2, 'S')"));
    TEtiqueta e = pedido();
    e.reprocessamento = 1;
    e.idLoteAnteriorRep = 2;
    e.numeroCaixa = QString(40, u'9'); // longer than the column: the insert fails
    TGeraEtiquetaTesteira::CriarEtq(e, false)->aguarda();
    ASSERT_EQ(mensagens.size(), 1);
    EXPECT_EQ(linha(QStringLiteral("select reprocessamento || ',' || cancelado from korva_pcp.lote_entrada where id_lote_entrada = 2")),
              QStringLiteral("1,1"));
    EXPECT_EQ(linha(QStringLiteral("select string_agg(id_conta_corrente_lote::text, ',') from korva_pcp.conta_corrente_lote"
                                   " where id_lote_entrada = 2")),
              QStringLiteral("7002"));
}

// The positions are taken by aisle first, then in order within the shelf. Shelf 3 has no product,
// so it only serves the loose-shelf type "A".
TEST_F(Registros, ShelfPositionsFollowTheOrderRule)
{
    // Shelf 1 in aisle 2 and shelf 2 in aisle 1, two positions each; one loose shelf.
    tdb.exec(QStringLiteral(
        "delete from korva_pcp.item_prateleira; delete from korva_pcp.prateleira;"
        "insert into korva_pcp.prateleira values (1, 1, 2, 101, 1), (2, 2, 1, 101, 1), (3, 9, 1, null, 1);"
        "insert into korva_pcp.item_prateleira values (11, 1, 1, null), (12, 1, 2, null), (21, 2, 1, null),"
        " (22, 2, 2, null), (31, 3, 1, null);"));
    // The fifth "P" box finds no free position and gets none, the empty string. AlocaPrateleira
    // still returns true and shows no message.
    const char *esperado[] = {"21", "22", "11", "12", ""};
    for (int i = 0; i < 5; ++i) {
        TEtiqueta e = pedido();
        e.numeroCaixa = QStringLiteral("CX-PRAT-%1").arg(i);
        e.atualizaPrateleira = true;
        e.tipoPrateleira = QStringLiteral("P");
        TGeraEtiquetaTesteira t(e, false);
        t.validouEtq = true;
        t.GravaLoteEntrada();
        EXPECT_TRUE(t.AlocaPrateleira());
        EXPECT_EQ(linha(QStringLiteral("select ip.id_item_prateleira from korva_pcp.item_prateleira ip"
                                       " join korva_pcp.lote_entrada l on l.id_lote_entrada = ip.id_lote_entrada"
                                       " where l.numero_caixa = '%1'")
                            .arg(e.numeroCaixa)),
                  QLatin1String(esperado[i]))
            << i;
    }
    // Type "A" goes to the loose shelf 3, whose only position, 31, the "P" boxes left free.
    TEtiqueta solto = pedido();
    solto.numeroCaixa = QStringLiteral("CX-SOLTA");
    solto.tipoPrateleira = QStringLiteral("A");
    TGeraEtiquetaTesteira s(solto, false);
    s.validouEtq = true;
    s.GravaLoteEntrada();
    EXPECT_TRUE(s.AlocaPrateleira());
    EXPECT_NE(linha(QStringLiteral("select id_lote_entrada from korva_pcp.item_prateleira where id_item_prateleira = 31")),
              QString());
    EXPECT_TRUE(mensagens.isEmpty());
}

// Shelf s is placed in aisle 4 - s, with position ids s*100+o, so 24 positions for exactly 24
// boxes.
TEST_F(Registros, TwoWorkstationsAllocatingAtOnceNeverShareAPosition)
{
    // 3 shelves x 8 positions for 24 boxes, half recorded by each workstation on its own connection.
    QString sql = QStringLiteral("delete from korva_pcp.item_prateleira; delete from korva_pcp.prateleira;");
    for (int s = 1; s <= 3; ++s) {
        sql += QStringLiteral("insert into korva_pcp.prateleira values (%1, %1, %2, 101, 1);").arg(s).arg(4 - s);
        for (int o = 1; o <= 8; ++o)
            sql += QStringLiteral("insert into korva_pcp.item_prateleira values (%1, %2, %3, null);").arg(s * 100 + o).arg(s).arg(o);
    }
    tdb.exec(sql);
    // A second connection, attached as "ESTACAO2", gives workstation b its own session. It is
    // detached before PQfinish closes it.
    PGconn *outra = tdb.connect();
    pa::Database estacao2(QStringLiteral("ESTACAO2"));
    estacao2.attach(outra);

    // Each workstation builds its own requests and its own list of failures, so the two threads
    // share only the database.
    auto estacao = [](const QString &banco, const QString &prefixo, int caixas, QStringList *falhas) {
        for (int i = 0; i < caixas; ++i) {
            TEtiqueta e;
            e.dataBaseName = banco;
            e.numeroCaixa = prefixo + QString::number(i);
            e.sequencialProduto = 101;
            e.idLinhaProducao = 1;
            e.nomeTerminal = prefixo;
            e.atualizaPrateleira = true;
            e.tipoPrateleira = QStringLiteral("P");
            TGeraEtiquetaTesteira t(e, false);
            t.validouEtq = true;
            t.GravaLoteEntrada();
            if (!t.AlocaPrateleira())
                *falhas << e.numeroCaixa;
        }
    };
    QStringList falhas1, falhas2;
    std::thread a(estacao, QStringLiteral("Data_Base"), QStringLiteral("EST1-"), 12, &falhas1);
    std::thread b(estacao, QStringLiteral("ESTACAO2"), QStringLiteral("EST2-"), 12, &falhas2);
    a.join();
    b.join();
    estacao2.detach();
    PQfinish(outra);
    EXPECT_TRUE(falhas1.isEmpty());
    EXPECT_TRUE(falhas2.isEmpty());
    // Every box has a position of its own and no position was lost.
    EXPECT_EQ(linha(QStringLiteral("select count(distinct id_lote_entrada) || '/' || count(id_lote_entrada)"
                                   " from korva_pcp.item_prateleira")),
              QStringLiteral("24/24"));
}

TEST_F(Registros, SlaughterRecordsMarkedPrintedThenReprinted)
{
    tdb.exec(QStringLiteral(
        "delete from korva_pec.registro_abate;"
        "insert into korva_pec.registro_abate (id_registro_abate, codigo_empresa, data_abate, cracha, imprimiu)"
        " values (1, 1, '2024-12-04', '1234A', 0), (2, 1, '2024-12-04', '1234B', 0), (3, 1, '2024-12-04', '9999', 0),"
        " (4, 2, '2024-12-04', '1234A', 0);"));
    // Badge 1234Z matches records 1 and 2 of company 1 on that date (1234A and 1234B). Record 3
    // (9999) and company 2's record are left alone.
    TEtiqueta e;
    e.cracha = QStringLiteral("1234Z");
    e.dataAbate = QDateTime(QDate(2024, 12, 4), QTime(0, 0));
    e.codigoEmpresa = 1;
    TGeraEtiquetaTesteira t(e, false);
    const QString estado = QStringLiteral(
        "select string_agg(id_registro_abate || ':' || imprimiu || segunda_via, ',' order by id_registro_abate)"
        " from korva_pec.registro_abate");
    // A reprint of records never printed marks them printed; once printed, a reprint marks the second copy.
    e.seta2ViaImpressa = true;
    t.AtualizaRegistroAbate(e);
    // Each value is imprimiu followed by segunda_via. With seta2ViaImpressa set, the first call
    // only marks the records printed, "10".
    EXPECT_EQ(linha(estado), QStringLiteral("1:10,2:10,3:00,4:00"));
    // Now that the records are printed, the same call marks the second copy, "11".
    t.AtualizaRegistroAbate(e);
    EXPECT_EQ(linha(estado), QStringLiteral("1:11,2:11,3:00,4:00"));
    e.seta2ViaImpressa = false;
    tdb.exec(QStringLiteral("update korva_pec.registro_abate set imprimiu = 0, segunda_via = 0"));
    // After a reset, a call without seta2ViaImpressa marks the matched records printed only.
    t.AtualizaRegistroAbate(e);
    EXPECT_EQ(linha(estado), QStringLiteral("1:10,2:10,3:00,4:00"));
}
