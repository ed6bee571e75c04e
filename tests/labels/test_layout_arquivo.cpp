// File label layouts: every column form of the field table run in the database, the composed query's
// lines, and whole labels through ImprimeEtiqueta with their outcomes, cancellations and label files.

#include "labels/gera_etiqueta.h"
#include "labels/impressora.h"
#include "labels/layout_arquivo.h"
#include "platform/database.h"
#include "platform/messages.h"
#include "labels/rotina_impressao.h"
#include "support/base_anexada.h"
#include "support/ciclo.h"
#include "support/cups_server.h"
#include "support/fifo_printer.h"
#include "support/mensagens.h"
#include "support/tmpdir_teste.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Tests file layouts, whose label text is built in SQL. MontaColunaLayout turns each field row
// (type C, V or U) into a column expression checked against an opened data query. ComposicaoLayout
// wraps those expressions around the data query's text, and LinhasLayoutTexto reads one line per
// record per data row. The LayoutArquivo fixture inserts layout, record and field rows and prints
// through TGeraEtiquetaTesteira. The tests then inspect the port file, the captured messages, the
// cancellation reasons and any label files left under the test's temporary folder; the last test
// drives a whole workstation thread that prints to a FIFO printer.
QByteArray le(const QString &path)
{
    QFile f(path);
    // A marker is returned in place of empty bytes, so a port file that was never written can be
    // told apart from an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Builds on TesteComBase for the test database tdb. The printer port is a plain file in this
// test's temporary folder, so whatever is sent can be read back.
class LayoutArquivo : public TesteComBase {
protected:
    void SetUp() override
    {
        TesteComBase::SetUp();
        if (IsSkipped())
            return;
        porta = tmp.filePath(QStringLiteral("porta.prn"));
    }

    // Binds values to the statement's parameters by position, in the order paramNames returns
    // them. A missing value binds as a null QVariant.
    void exec(const QString &sql, const QVariantList &valores = {})
    {
        pa::Query q(QStringLiteral("Data_Base"));
        q.setSql(sql);
        const QStringList nomes = q.paramNames();
        for (int i = 0; i < nomes.size(); ++i)
            q.param(nomes[i]).setValue(valores.value(i));
        q.execSql();
    }

    // The layouts these tests print use novo_layout = 0. ativo defaults to active.
    void layout(int id, const QString &sql, int ativo = 1)
    {
        exec(QStringLiteral("insert into korva_ven.layout_exp (id_layout_exp, descricao, sql, ativo, novo_layout)"
                            " values (:id, 'ARQUIVO TESTE', :sql, :ativo, 0)"),
             {id, sql, ativo});
    }
    // fixo = 1 makes the record's fields fixed-width. ordem sets the record's place among the
    // lines.
    void registro(int id, int idLayout, int ordem, int fixo)
    {
        exec(QStringLiteral("insert into korva_ven.layout_exp_registro (id_layout_exp_registro, id_layout_exp, ordem,"
                            " fixo) values (:a, :b, :c, :d)"),
             {id, idLayout, ordem, fixo});
    }
    // tamanho is cast to integer in SQL, so a null QVariant stays null. apara fills
    // elimina_espaco_vazio.
    void campo(int id, int idRegistro, int ordem, const char *tipo, const QVariant &formato, const QVariant &tamanho,
               const QString &conteudo, int apara = 0)
    {
        exec(QStringLiteral("insert into korva_ven.layout_exp_campo (id_layout_exp_campo, id_layout_exp_registro,"
                            " ordem, tipo, formato, tamanho, conteudo, elimina_espaco_vazio)"
                            " values (:a, :b, :c, :d, :e, cast(:f as integer), :g, :h)"),
             {id, idRegistro, ordem, QString::fromLatin1(tipo), formato, tamanho, conteudo, apara});
    }

    // A copy with its box entry recorded on demo line 1, printing with layout `id` to the test's port.
    TEtiqueta pedido(int id)
    {
        TEtiqueta e;
        e.qtdEtiquetas = 1;
        e.geraLoteEntrada = true;
        e.imprimeTesteira = true;
        e.idLinhaProducao = 1;
        e.sequencialProduto = 101;
        e.pesoLiquido = 12.5;
        e.numeroCaixa = QStringLiteral("CX-1");
        e.dataProducao = 45631;
        e.dataImpressa = 45631;
        e.dataValidade = 45661;
        e.nomeTerminal = QStringLiteral("TESTE-W7");
        e.idLayoutImpressao = id;
        // The port is the fixture's file, so le(porta) returns exactly what was sent.
        e.portaImpressora = porta;
        return e;
    }

    // Records the copy's box, prints it, and returns the outcome.
    bool imprime(TGeraEtiquetaTesteira &t)
    {
        // The copy is marked as validated, its box entry is recorded, and only then is it printed;
        // ImprimeEtiqueta's outcome is returned.
        t.validouEtq = true;
        t.GravaLoteEntrada();
        return t.ImprimeEtiqueta(false);
    }

    QStringList motivos()
    {
        pa::Query q(QStringLiteral("Data_Base"));
        // Ordered by cancellation time, so the first reason recorded comes first.
        q.setSql(QStringLiteral("select c.motivo from korva_pcp.lote_entrada_cancelamento c order by c.data_cancelamento"));
        q.open();
        QStringList r;
        for (q.first(); !q.eof(); q.next())
            r << q.field(0).asString();
        return r;
    }

    // Collects the files under KORVA in each subfolder of the test folder, which are the label
    // files the station left behind.
    QStringList arquivosEtiqueta() const
    {
        QStringList r;
        const QDir raiz(tmp.path());
        for (const QString &pasta : raiz.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QString &f : QDir(raiz.filePath(pasta) + QStringLiteral("/KORVA")).entryList(QDir::Files))
                r << f;
        return r;
    }

    // Label files of this test only: the station's temporary folder lives under TMPDIR.
    TmpDirTeste tmp;
    QString porta;
};

} // namespace

TEST_F(LayoutArquivo, EveryFieldFormRunsInTheDatabase)
{
    // One data row with quoted names in mixed case. MontaColunaLayout checks field names against
    // these columns.
    pa::Query dados(QStringLiteral("Data_Base"));
    dados.setSql(QStringLiteral(
        "select 1234.5::numeric \"N\", 7::integer \"I\", timestamp '2024-12-05 09:31:05' \"D\","
        " ' ab '::varchar \"S\", true \"B\", '4F00A903' \"H\", 4.25::numeric peso_liquido"));
    dados.open();

    // Worked example: a fixed V field of width 10 formats 1234.5 with FM9G990D00 as '1.234,50' (8
    // characters) and pads it on the right to 10; with apara the padding is dropped. Width 3 with
    // apara keeps all of '05/12/24', so trimming also lifts the cut. Without FM, the free mask
    // 9990D000 keeps a leading blank.
    struct Caso {
        int fixo;
        const char *tipo, *formato;
        QVariant tamanho;
        const char *conteudo;
        int apara;
        const char *esperado; // null: no expression
    } casos[] = {
        // fixed records
        {1, "C", nullptr, 6, "AB", 0, "AB    "},
        {1, "C", nullptr, 6, " AB ", 1, "AB"},
        {1, "V", "FM9G990D00", 10, "N", 0, "1.234,50  "},
        {1, "V", "FM9G990D00", 10, "N", 1, "1.234,50"},
        {1, "V", "000", 5, "I", 0, "007  "},
        {1, "V", "DD/MM/YYYY HH24:MI", 18, "D", 0, "05/12/2024 09:31  "},
        {1, "V", "DD/MM/YY", 3, "D", 1, "05/12/24"},
        {1, "V", nullptr, 6, "S", 0, " ab   "},
        {1, "V", nullptr, 6, "S", 1, "ab"},
        {1, "V", nullptr, 2, "S", 0, " a"}, // longer than the width: cut
        // free records
        {0, "C", nullptr, 99, " AB ", 0, " AB "},
        {0, "C", nullptr, 99, " AB ", 1, "AB"},
        {0, "V", "9990D000", QVariant(), "N", 0, " 1234,500"},
        {0, "V", "FM9990D000", QVariant(), "N", 1, "1234,500"},
        {0, "V", "YYYY-MM", QVariant(), "D", 0, "2024-12"},
        {0, "V", "YYYY-MM", QVariant(), "D", 1, "2024-12"},
        {0, "V", nullptr, QVariant(), "S", 0, " ab "},
        {0, "V", nullptr, QVariant(), "S", 1, "ab"},
        {0, "U", nullptr, QVariant(), "H", 0, "4F00A903"},
        // only D and G become the plant's separators: '.' and ',' print themselves, SG and quoted text stay
        {0, "V", "FM9,990.00", QVariant(), "N", 1, "1,234.50"},
        {0, "V", "FM9,990D00", QVariant(), "N", 1, "1,234,50"},
        {0, "V", "FMSG9G990D00", QVariant(), "N", 1, "+1.234,50"},
        {0, "V", "FM9990D00\" GD\"", QVariant(), "N", 1, "1234,50 GD"},
        // a column the data query did not quote, and a field naming a column in another case
        {0, "V", "FM990D00", QVariant(), "PESO_LIQUIDO", 1, "4,25"},
        {0, "V", nullptr, QVariant(), "s", 1, "ab"},
        {1, "V", nullptr, 5, "B", 0, nullptr}, // a boolean column gives no expression
        // a quote in a constant or a mask stays text
        {0, "C", nullptr, QVariant(), "it's'); drop table korva_pcp.lote_entrada; --", 0,
         "it's'); drop table korva_pcp.lote_entrada; --"},
    };
    for (const Caso &c : casos) {
        CampoLayout campo;
        // The record order names the alias, X3 here, which is checked below.
        campo.ordemRegistro = 3;
        campo.fixo = c.fixo;
        campo.tipo = QLatin1String(c.tipo);
        campo.formato = c.formato ? QString::fromLatin1(c.formato) : QString();
        campo.tamanho = c.tamanho;
        campo.conteudo = QString::fromUtf8(c.conteudo);
        campo.eliminaEspacoVazio = c.apara;
        const QString expr = MontaColunaLayout(campo, dados);
        if (!c.esperado) {
            EXPECT_TRUE(expr.isEmpty()) << expr.toStdString();
            continue;
        }
        // Each expression must end in its alias: X3 for C and V fields, X3UNICODE for a U field.
        EXPECT_TRUE(expr.endsWith(QLatin1String(c.tipo) == QLatin1String("U") ? QStringLiteral(" AS X3UNICODE")
                                                                              : QStringLiteral(" AS X3")))
            << expr.toStdString();
        pa::Query q(QStringLiteral("Data_Base"));
        // The expression is wrapped around the data query and run; there must be one row whose
        // first column holds the field's text.
        q.setSql(ComposicaoLayout({expr}, dados.sql()));
        q.open();
        ASSERT_EQ(q.recordCount(), 1) << expr.toStdString();
        EXPECT_EQ(q.field(0).asString(), QString::fromUtf8(c.esperado)) << expr.toStdString();
    }
    // The constant containing quotes ran as plain text, so lote_entrada still has rows.
    EXPECT_EQ(tdb.scalar(QStringLiteral("select count(*) > 0 from korva_pcp.lote_entrada")), QStringLiteral("t"));
}

TEST_F(LayoutArquivo, FieldsThatCannotBecomeAColumnAreRejected)
{
    pa::Query dados(QStringLiteral("Data_Base"));
    dados.setSql(QStringLiteral("select 'x'::varchar \"S\", 1 \"N\""));
    dados.open();
    struct Caso {
        int fixo;
        const char *tipo;
        QVariant tamanho;
        const char *conteudo;
    } casos[] = {
        {1, "C", QStringLiteral("5 ) , (select 1"), "AB"},          // width not a whole number
        {1, "V", QVariant(), "S"},                                   // fixed without a width
        {1, "V", -3, "S"},                                           // negative width
        {0, "V", QVariant(), "S\", (select current_user) \"Z"},      // no such column: never reaches SQL
        {0, "U", QVariant(), "NAO_EXISTE"},
    };
    for (const Caso &c : casos) {
        CampoLayout campo;
        campo.ordemRegistro = 1;
        campo.fixo = c.fixo;
        campo.tipo = QLatin1String(c.tipo);
        campo.tamanho = c.tamanho;
        campo.conteudo = QString::fromUtf8(c.conteudo);
        // Each bad field must throw ErroEtiqueta from MontaColunaLayout itself, before any query
        // is composed from it.
        EXPECT_THROW(MontaColunaLayout(campo, dados), ErroEtiqueta) << c.conteudo;
    }
    // A width is not needed where the field is trimmed or free.
    CampoLayout livre;
    livre.fixo = 1;
    livre.tipo = QStringLiteral("V");
    livre.conteudo = QStringLiteral("S");
    livre.eliminaEspacoVazio = 1;
    EXPECT_NO_THROW(MontaColunaLayout(livre, dados));
    // An identifier is double-quoted with any inner double quote doubled; a literal is
    // single-quoted the same way.
    EXPECT_EQ(IdentificadorSql(QStringLiteral("a\"b")), QStringLiteral("\"a\"\"b\""));
    EXPECT_EQ(LiteralSql(QStringLiteral("a'b")), QStringLiteral("'a''b'"));
}

TEST_F(LayoutArquivo, EachRecordOfEachRowIsOneTrimmedLine)
{
    // Two rows, two records of two fields: record 1 fixed and filled, record 2 free.
    pa::Query q(QStringLiteral("Data_Base"));
    // Expressions sharing an alias (X1, X2) make up one record, and each record of each data row
    // becomes one trimmed line. Example: '  AB' padded to 6 followed by 'r1' padded to 6 is '  AB
    // r1    ', which trims to 'AB  r1'. Lines run row by row.
    q.setSql(ComposicaoLayout({QStringLiteral(" RPAD('  AB', 6) AS X1"), QStringLiteral(" RPAD(\"S\", 6) AS X1"),
                               QStringLiteral("'PESO ' AS X2"), QStringLiteral(" \"S\" AS X2")},
                              QStringLiteral("select 'r1'::varchar \"S\" union all select 'r2'")));
    q.open();
    EXPECT_EQ(LinhasLayoutTexto(q), (QStringList{QStringLiteral("AB  r1"), QStringLiteral("PESO r1"),
                                                 QStringLiteral("AB  r2"), QStringLiteral("PESO r2")}));

    pa::Query vazio(QStringLiteral("Data_Base"));
    // With no expressions the query still has a LINHA column and gives one empty line. A data
    // query that ends in a line comment still composes.
    vazio.setSql(ComposicaoLayout({}, QStringLiteral("select 1 -- a closing comment")));
    vazio.open();
    EXPECT_EQ(vazio.column(0).name, QStringLiteral("LINHA"));
    EXPECT_EQ(LinhasLayoutTexto(vazio), QStringList{QString()});
}

TEST_F(LayoutArquivo, TwoRecordsPrintAsTwoLinesAndTheFileIsGone)
{
    layout(901, QStringLiteral("select :NUMERO_CAIXA \"CAIXA\", :PESO \"PESO\", :DATA_VALIDADE \"VAL\""));
    registro(9011, 901, 1, 1);
    registro(9012, 901, 2, 0);
    campo(90111, 9011, 1, "C", QVariant(), 5, QStringLiteral("AB"));
    // In fixed record 1, 'AB' is padded to 5 and 'CX-1' to 12, and the trimmed line is 'AB
    // CX-1'.
    campo(90112, 9011, 2, "V", QVariant(), 12, QStringLiteral("CAIXA"));
    campo(90121, 9012, 1, "C", QVariant(), QVariant(), QStringLiteral("PESO "));
    campo(90122, 9012, 2, "V", QStringLiteral("FM990D00"), QVariant(), QStringLiteral("PESO"));
    // The mask starts with a space, which separates the weight from the date in the line.
    campo(90123, 9012, 3, "V", QStringLiteral(" DD/MM/YYYY HH24:MI"), QVariant(), QStringLiteral("VAL"));

    TEtiqueta e = pedido(901);
    e.dataValidade = 45661.75; // the file layout binds the date alone
    TGeraEtiquetaTesteira t(e, false);
    EXPECT_TRUE(imprime(t));
    EXPECT_TRUE(t.etiquetaImpressa);
    // Lines "AB   CX-1" and "PESO 12,50 04/01/2025 00:00", joined by the port send.
    EXPECT_EQ(le(porta), QByteArray("AB   CX-1PESO 12,50 04/01/2025 00:00\r\n"));
    EXPECT_TRUE(mensagens().isEmpty());
    EXPECT_TRUE(motivos().isEmpty());
    // A direct port print leaves no label file behind.
    EXPECT_TRUE(arquivosEtiqueta().isEmpty()) << arquivosEtiqueta().join(u',').toStdString();
    // The layout's use is recorded.
    EXPECT_FALSE(tdb.scalar(QStringLiteral("select data_utilizacao from korva_ven.layout_exp where id_layout_exp = 901"))
                     .isEmpty());
}

// An ordinary data query (unquoted names, which PostgreSQL returns in lower case) and characters that
// exist only in code page 1252: the label file, and so the printer, gets them in that code page.
TEST_F(LayoutArquivo, AnOrdinaryDataQueryPrintsInTheCodePage)
{
    // Unquoted aliases come back in lowercase, yet fields named CAIXA, Texto and PESO still find
    // them.
    layout(907, QStringLiteral("select :NUMERO_CAIXA caixa, 'Preço € – “1”' texto, 2.5 peso"));
    registro(9071, 907, 1, 0);
    campo(90711, 9071, 1, "V", QVariant(), QVariant(), QStringLiteral("CAIXA"));
    // A one-space constant in a free record is kept, not trimmed away.
    campo(90712, 9071, 2, "C", QVariant(), QVariant(), QStringLiteral(" "));
    campo(90713, 9071, 3, "V", QVariant(), QVariant(), QStringLiteral("Texto"));
    campo(90714, 9071, 4, "V", QStringLiteral("FM0D00"), QVariant(), QStringLiteral("PESO"));
    TGeraEtiquetaTesteira t(pedido(907), false);
    EXPECT_TRUE(imprime(t));
    // FM0D00 formats 2.5 as '2,50'. The other bytes are the code-page form of the text, not UTF-8.
    EXPECT_EQ(le(porta), QByteArray("CX-1 Pre\xe7o \x80 \x96 \x93" "1\x94" "2,50\r\n"));
    EXPECT_TRUE(mensagens().isEmpty());
}

TEST_F(LayoutArquivo, UnicodeFieldSendsTheDecodedTextWithoutAFile)
{
    layout(902, QStringLiteral("select '4F00A903' \"HEX\""));
    registro(9021, 902, 1, 0);
    campo(90211, 9021, 1, "C", QVariant(), QVariant(), QStringLiteral("X:"));
    campo(90212, 9021, 2, "U", QVariant(), QVariant(), QStringLiteral("HEX"));
    TGeraEtiquetaTesteira t(pedido(902), false);
    EXPECT_TRUE(imprime(t));
    // The constant 'X:' comes first, then the U field's converted text, sent straight to the port.
    EXPECT_EQ(le(porta), QByteArray("X:O\xce\xa9\r\n"));
    // With a U field, printing does not take the Impressaodll path and leaves no label file.
    EXPECT_FALSE(t.Impressaodll);
    EXPECT_TRUE(arquivosEtiqueta().isEmpty());
    EXPECT_TRUE(motivos().isEmpty());
}

TEST_F(LayoutArquivo, FailuresAreShownCancelledOnceAndPrintNothing)
{
    // 903's query returns no row for box CX-1, 904 is inactive, 905 prints to a folder that does
    // not exist, and 906 gets a field naming no column (set just below).
    layout(903, QStringLiteral("select 'a'::varchar \"A\" where :NUMERO_CAIXA = 'outra'"));
    layout(904, QStringLiteral("select 'a'::varchar \"A\""), 0);
    layout(905, QStringLiteral("select 'a'::varchar \"A\""));
    layout(906, QStringLiteral("select 'a'::varchar \"A\""));
    for (int id : {903, 904, 905, 906}) {
        registro(id * 10, id, 1, 0);
        campo(id * 100, id * 10, 1, "V", QVariant(), QVariant(), QStringLiteral("A"));
    }
    exec(QStringLiteral("update korva_ven.layout_exp_campo set conteudo = 'A\", (select 1) \"B'"
                        " where id_layout_exp_campo = 90600"));

    const QString erroLayout = QStringLiteral("Erro ao Imprimir Etiqueta. Verifique Lay-Out de Impressão !\r");
    // For a query with no rows, the message lists each bound parameter and their total.
    const QString semLinha = QStringLiteral("Etiqueta não impressa, faça a pesagem novamente.Layout (903) ! Parametros: "
                                            "NUMERO_CAIXA = CX-1\rTotal parametros: 1");
    struct Caso {
        int layout;
        const char *porta;
        QStringList textos; // shown, in order (prefixes)
        QList<int> fontes;
        QString motivo; // prefix of the one cancellation
    } casos[] = {
        {903, nullptr, {semLinha}, {20}, QStringLiteral("02-") + semLinha},
        {904, nullptr,
         {QStringLiteral("O Layout Informado(904) encontra-se inativo! Por favor, verifique!"),
          erroLayout + QStringLiteral("904 - ARQUIVO TESTE!\r\rOperation aborted")},
         {20, 9}, QStringLiteral("03-") + erroLayout + QStringLiteral("904 - ARQUIVO TESTE!\r\rOperation aborted")},
        {905, "/nonexistent-folder/porta",
         {QStringLiteral("Problemas ao abrir a porta /nonexistent-folder/porta da impressora !")}, {20},
         QStringLiteral("04-Falha na impressão")},
        {906, nullptr, {erroLayout + QStringLiteral("906 - ARQUIVO TESTE!\r\rCampo 'A\", (select 1) \"B' não")}, {9},
         QStringLiteral("03-") + erroLayout},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.layout);
        // Each case starts with no messages, no cancellations and no port file, so the checks see
        // only that case's effects.
        esqueceMensagens();
        tdb.exec(QStringLiteral("delete from korva_pcp.lote_entrada_cancelamento"));
        QFile::remove(porta);
        TEtiqueta e = pedido(c.layout);
        if (c.porta)
            e.portaImpressora = QLatin1String(c.porta);
        TGeraEtiquetaTesteira t(e, false);
        EXPECT_FALSE(imprime(t));
        EXPECT_FALSE(t.etiquetaImpressa);
        // Every message shown carries a font size and plays the error sound.
        ASSERT_EQ(mensagens().size(), c.textos.size());
        for (int i = 0; i < c.textos.size(); ++i) {
            EXPECT_TRUE(mensagens()[i].text.startsWith(c.textos[i])) << mensagens()[i].text.toStdString();
            EXPECT_EQ(mensagens()[i].fontSize, c.fontes[i]);
            EXPECT_TRUE(mensagens()[i].errorSound);
        }
        const QStringList m = motivos();
        // Each failure leaves exactly one cancellation, even where two messages were shown (904).
        ASSERT_EQ(m.size(), 1) << m.join(u'|').toStdString();
        EXPECT_TRUE(m[0].startsWith(c.motivo)) << m[0].toStdString();
        // Nothing reaches the port on any of these failures.
        EXPECT_FALSE(QFile::exists(porta));
        EXPECT_TRUE(arquivosEtiqueta().isEmpty());
        // The layout's use is recorded whatever the outcome.
        EXPECT_FALSE(tdb.scalar(QStringLiteral("select data_utilizacao from korva_ven.layout_exp where id_layout_exp = %1")
                                    .arg(c.layout))
                         .isEmpty());
    }
    EXPECT_EQ(tdb.scalar(QStringLiteral("select count(*) > 0 from korva_pcp.lote_entrada")), QStringLiteral("t"));
}

TEST_F(LayoutArquivo, TakenFileNamesAndHostileBoxNumbersStayInTheFolder)
{
    layout(907, QStringLiteral("select :NUMERO_CAIXA \"CAIXA\""));
    registro(9071, 907, 1, 0);
    campo(90711, 9071, 1, "V", QVariant(), QVariant(), QStringLiteral("CAIXA"));
    // Each '/' and '\' becomes '_', so '../../x\y' stays a plain name inside the folder.
    EXPECT_EQ(NomeArquivoEtiqueta(QStringLiteral("../../x\\y")), QStringLiteral("etiqueta_.._.._x_y"));

    // A file left under the box's name is neither printed nor removed; the label takes a stamped name.
    const QString pasta = PastaEtiquetas();
    // The folder lies under the test's temporary path, so files can be placed there and checked.
    EXPECT_TRUE(pasta.startsWith(tmp.path()));
    {
        QFile velho(pasta + QStringLiteral("etiqueta_CX-1"));
        ASSERT_TRUE(velho.open(QIODevice::WriteOnly));
        // A leftover file under the name this box's label would take.
        velho.write("OLD");
    }
    TGeraEtiquetaTesteira t(pedido(907), false);
    EXPECT_TRUE(imprime(t));
    EXPECT_EQ(le(porta), QByteArray("CX-1\r\n"));
    EXPECT_EQ(le(pasta + QStringLiteral("etiqueta_CX-1")), QByteArray("OLD"));
    // Only the old file remains; the stamped file made for this print did not stay.
    EXPECT_EQ(arquivosEtiqueta(), QStringList{QStringLiteral("etiqueta_CX-1")});

    TEtiqueta e = pedido(907);
    e.numeroCaixa = QStringLiteral("../../../fora");
    TGeraEtiquetaTesteira fora(e, false);
    // Printed without recording a box entry. The box number reaches the port unchanged, but the
    // label file name stays inside the folder.
    EXPECT_TRUE(fora.ImprimeEtiqueta(false));
    EXPECT_EQ(le(porta), QByteArray("../../../fora\r\n"));
    EXPECT_EQ(arquivosEtiqueta(), QStringList{QStringLiteral("etiqueta_CX-1")});
}

TEST_F(LayoutArquivo, PrintQueueReceivesTheLabelFile)
{
    TestCupsServer cups;
    REQUIRE_CUPS(cups);
    RawPrinterListener impressora;
    ASSERT_TRUE(impressora.listening());
    ASSERT_TRUE(cups.addPrinter(QStringLiteral("ETIQUETAS"), impressora.port(), true));
    layout(908, QStringLiteral("select 'L1'::varchar \"A\", 'L2'::varchar \"B\""));
    registro(9081, 908, 1, 0);
    registro(9082, 908, 2, 0);
    campo(90811, 9081, 1, "V", QVariant(), QVariant(), QStringLiteral("A"));
    campo(90821, 9082, 1, "V", QVariant(), QVariant(), QStringLiteral("B"));
    TEtiqueta e = pedido(908);
    // Spooled printing sends the whole label as one job, with each record's line ending in CR LF,
    // whereas the port path joins the lines.
    e.usaSpoolImpressora = true;
    TGeraEtiquetaTesteira t(e, false);
    EXPECT_TRUE(imprime(t));
    ASSERT_TRUE(impressora.waitJobs(1, 60000));
    EXPECT_EQ(impressora.jobs().value(0), QByteArray("L1\r\nL2\r\n"));
    // The spooled label file is not left behind either.
    EXPECT_TRUE(arquivosEtiqueta().isEmpty());
}

TEST(LayoutArquivoNaEstacao, DemoLineOnePrintsHeartsThroughTheFileLayout)
{
    EstacaoTeste e;
    REQUIRE_DB(e.tdb);
    MensagensCapturadas mensagens;
    FifoPrinter impressora;
    ASSERT_TRUE(impressora.ok());
    static EtiquetasEstacao etiquetas; // outlives the thread, whichever way the test ends
    e.estacao = std::make_unique<EstacaoComImpressora>(e.linha, impressora.path());
    e.thread = new TThreadLeitura(*e.estacao, etiquetas);
    e.thread->FreeOnTerminate = false;
    // Variables are reset and parameters set before Start, so the thread begins from a known
    // state.
    e.thread->ZeraVariaveisThread();
    e.thread->iniciaParametros(0, 0);
    e.thread->Start();
    ControladorTorfresma c(e.porta());
    ASSERT_TRUE(c.conectado());

    // Sends one box reading to the controller and waits for its reply before looking for the
    // label.
    EXPECT_EQ(c.enviaEspera(caixa(QStringLiteral("1004"), QStringLiteral("1000000301"), QStringLiteral("06"),
                                  QStringLiteral("12400"))),
              QStringLiteral("200: Transação OK"));
    ASSERT_TRUE(impressora.waitLabels(1, 30000));
    // The box number is assigned by the database, so it is read back from the entry linked to
    // pre-label 1000000301.
    const QString numero = e.scalar(QStringLiteral(
        "select l.numero_caixa from korva_pcp.lote_entrada l join korva_pcp.producao_automatica p"
        " on p.id_lote_entrada = l.id_lote_entrada where p.id_pre_etiqueta = 1000000301"));
    ASSERT_FALSE(numero.isEmpty());
    // The seven records of layout 4, one line each, joined by the port send.
    const QByteArray etiqueta = impressora.labels()[0];
    EXPECT_TRUE(etiqueta.startsWith("^XA^CI27^FO30,30^A0N,40,40^FDCORA\xc7\xc3O BOVINO CONGELADO^FS")) << etiqueta.constData();
    EXPECT_TRUE(etiqueta.contains(("^FDPRODUTO 1004   CAIXA " + numero + "^FS").toLatin1())) << etiqueta.constData();
    // 12400 was sent with the reading, but 12,350 KG is printed.
    EXPECT_TRUE(etiqueta.contains("^FO30,140^A0N,36,36^FDPESO LIQ. 12,350 KG   PECAS 6^FS")) << etiqueta.constData();
    EXPECT_TRUE(etiqueta.trimmed().endsWith("^FS^XZ")) << etiqueta.constData();
    // The thread is stopped before messages are checked, so none can arrive afterwards.
    e.para();
    EXPECT_TRUE(mensagens.textos().isEmpty()) << mensagens.textos().join(u'|').toStdString();
    // The print raised no cancellation.
    EXPECT_EQ(e.scalar(QStringLiteral("select count(*) from korva_pcp.lote_entrada_cancelamento")), QStringLiteral("0"));
}
