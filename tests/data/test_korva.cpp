/*
 * Tests the free database helpers against an attached test database: sequence numbers, per-session
 * key lists for IN clauses, company and value lookups, station-name rules and hex-to-text
 * decoding. The TesteComBase fixture gives each test a tdb that shares the helpers' session. Rows
 * a helper writes are therefore visible to tdb queries, while rows written through a second
 * connection stay apart.
 */
#include "support/base_anexada.h"

#include "data/korva.h"
#include "platform/datetime.h"

#include <gtest/gtest.h>

#include <libpq-fe.h>

class Korva : public TesteComBase {};

TEST_F(Korva, Sequences)
{
    // The name is trimmed and matched without regard to case, so both spellings draw from one
    // sequence and the second call returns the first plus 1.
    const double a = ProximoSequencial(QStringLiteral("  korva_pcp.sq_lote_entrada  "));
    const double b = ProximoSequencial(QStringLiteral("KORVA_PCP.SQ_LOTE_ENTRADA"));
    EXPECT_EQ(b, a + 1);
    try {
        // A misspelt name raises pa::DbError whose message repeats the name, trimmed.
        ProximoSequencial(QStringLiteral(" korva_pcp.sq_lote_entrda "));
        FAIL() << "no error";
    } catch (const pa::DbError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Sequence korva_pcp.sq_lote_entrda não existe!"));
    }
}

TEST_F(Korva, KeyListsByTypeAndPerSession)
{
    // Cleared first so rows left under key 9 by an earlier run cannot change the aggregate.
    LimpaClausulaIn(9);
    // Each accepted value lands in one of numero, caracter or data and is read back through the
    // coalesce below; a bool fits none of them and is refused with "Tipo de dado inválido!".
    InsereClausulaIn(9, QVariant(12345.0));
    InsereClausulaIn(9, QVariant(7));
    InsereClausulaIn(9, QVariant(QStringLiteral("abc")));
    InsereClausulaIn(9, QVariant(QDateTime(QDate(2026, 12, 15), QTime(6, 0))));
    EXPECT_THROW(InsereClausulaIn(9, QVariant(true)), pa::DbError);
    try {
        InsereClausulaIn(9, QVariant(true));
    } catch (const pa::DbError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Tipo de dado inválido!"));
    }
    // Sorted as text, so '2026-12-15 06:00:00' falls between '12345' and '7'.
    EXPECT_EQ(tdb.scalar(QStringLiteral("select string_agg(coalesce(numero::text, caracter, data::text), '|' "
                                        "order by coalesce(numero::text, caracter, data::text)) "
                                        "from korva.clausula_in where chave = 9")),
              QStringLiteral("12345|2026-12-15 06:00:00|7|abc"));

    // Another session sees none of these rows and its deletes leave them alone.
    PGconn *other = tdb.connect();
    // Runs on a separate connection: its insert, delete and second insert touch only that
    // session's rows under key 9.
    PGresult *r = PQexec(other, "insert into korva.clausula_in (chave, numero) values (9, 1);"
                                "delete from korva.clausula_in where chave = 9;"
                                "insert into korva.clausula_in (chave, numero) values (9, 2)");
    EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQresultErrorMessage(r);
    PQclear(r);
    // Still the four rows this session wrote; the other session's inserts and delete are not seen
    // here.
    EXPECT_EQ(tdb.scalar(QStringLiteral("select count(*) from korva.clausula_in where chave = 9")), QStringLiteral("4"));
    PQfinish(other);

    LimpaClausulaIn(9);
    EXPECT_EQ(tdb.scalar(QStringLiteral("select count(*) from korva.clausula_in where chave = 9")), QStringLiteral("0"));

    // A whole list at once replaces the key's rows, texts kept as they are.
    InsereClausulaIn(9, QVariant(1));
    InsereClausulaIn(8, QVariant(2));
    // Replaces key 9's single numeric row and leaves key 8 alone. Strings keep leading zeros and
    // quotes, and key 8's row sorts last because its caracter is null.
    DefineClausulaIn(9, {QStringLiteral("000001002"), QStringLiteral("a \"b\", 'c'")});
    EXPECT_EQ(tdb.scalar(QStringLiteral("select string_agg(coalesce(numero::text, caracter), '|' order by caracter) "
                                        "from korva.clausula_in where chave in (8, 9)")),
              QStringLiteral("000001002|a \"b\", 'c'|2"));
    // An empty list just clears the key.
    DefineClausulaIn(9, {});
    EXPECT_EQ(tdb.scalar(QStringLiteral("select count(*) from korva.clausula_in where chave = 9")), QStringLiteral("0"));
}

TEST_F(Korva, LookupsAndCompany)
{
    // Sets the session's company to 1 on the server before the helpers read it.
    tdb.exec(QStringLiteral("select pkg_korva.set_empresa(1)"));
    EXPECT_EQ(EmpresaConectada().toInt(), 1);
    // Zero and negative codes both mean all companies.
    EXPECT_EQ(NomeEmpresa(0), QStringLiteral("<Todas>"));
    EXPECT_EQ(NomeEmpresa(-3), QStringLiteral("<Todas>"));
    const QString nome = tdb.scalar(QStringLiteral("select razao_social from korva_fis.empresa where codigo_empresa = 1"));
    // NomeEmpresa returns the name upper-cased, while BuscaValor below returns it as stored.
    EXPECT_EQ(NomeEmpresa(1), nome.toUpper());

    QVariant v;
    BuscaValor(QStringLiteral("KORVA_FIS.EMPRESA"), QStringLiteral("RAZAO_SOCIAL"), QStringLiteral("CODIGO_EMPRESA"), v,
               QVariant(1.0));
    EXPECT_EQ(v.toString(), nome);
    // The extra condition is combined with the key match, so code 1 together with code 2 finds no
    // row and v comes back null.
    BuscaValor(QStringLiteral("KORVA_FIS.EMPRESA"), QStringLiteral("RAZAO_SOCIAL"), QStringLiteral("CODIGO_EMPRESA"), v,
               QVariant(1.0), QStringLiteral("CODIGO_EMPRESA = 2"));
    EXPECT_TRUE(v.isNull());
    // A null key value also yields null.
    BuscaValor(QStringLiteral("KORVA_FIS.EMPRESA"), QStringLiteral("RAZAO_SOCIAL"), QStringLiteral("CODIGO_EMPRESA"), v,
               QVariant());
    EXPECT_TRUE(v.isNull());

    // With the configuration table empty, a parameter lookup gives null instead of failing.
    tdb.exec(QStringLiteral("delete from korva.config_korva"));
    ParametroConfiguracao(QStringLiteral("utiliza_rendimento"), v);
    EXPECT_TRUE(v.isNull());

    tdb.exec(QStringLiteral("update korva_fis.empresa set logotipo = null where codigo_empresa = 1"));
    EXPECT_TRUE(LogotipoEmpresa().isNull());

    const double server = DataHoraServidor();
    // DataHoraServidor is a day number, so a tolerance of 1.0 allows up to a day between server
    // and local clocks.
    EXPECT_NEAR(server, pa::toDayNumber(QDateTime::currentDateTime()), 1.0);
    EXPECT_FALSE(UsuarioBanco().isEmpty());
}

TEST_F(Korva, StationNameRules)
{
    struct Case { QString client, expected; };
    // Names too short once trimmed, the names 'Console' and 'MS Sans Serif', and names holding '?'
    // or a character outside ASCII all fall back to the upper-cased default. An accepted client
    // name is upper-cased but keeps its blanks.
    const Case cases[] = {
        {QStringLiteral("linha-07"), QStringLiteral("LINHA-07")},
        {QStringLiteral(" ab "), QStringLiteral("PC-BALANCA")},   // too short once trimmed
        {QStringLiteral(""), QStringLiteral("PC-BALANCA")},
        {QStringLiteral("Console"), QStringLiteral("PC-BALANCA")},
        {QStringLiteral("MS Sans Serif"), QStringLiteral("PC-BALANCA")},
        {QStringLiteral("abc?def"), QStringLiteral("PC-BALANCA")},
        {QStringLiteral("abc\u00FFdef"), QStringLiteral("PC-BALANCA")},
        {QStringLiteral(" term01 "), QStringLiteral(" TERM01 ")}, // a client name keeps its blanks
    };
    for (const Case &c : cases)
        EXPECT_EQ(NomeEstacaoDe(c.client, QStringLiteral("pc-balanca")), c.expected) << c.client.toStdString();
}

TEST_F(Korva, HexToUnicode)
{
    // Each character is four hex digits with the low byte first: '4100' is 0x0041, 'A'.
    EXPECT_EQ(HexParaUnicode(QStringLiteral("41004200")), QStringLiteral("AB"));
    EXPECT_EQ(HexParaUnicode(QStringLiteral("e700e300")), QStringLiteral("çã"));
    // Nine digits: the trailing ninth cannot form a character and is dropped.
    EXPECT_EQ(HexParaUnicode(QStringLiteral("410042003")), QStringLiteral("AB")); // odd digit ignored
    EXPECT_EQ(HexParaUnicode(QStringLiteral("4100zz00")), QStringLiteral("A"));   // stops at invalid pair
    EXPECT_EQ(HexParaUnicode(QString()), QString());
    // Meses is indexed by month number, so index 3 is March.
    EXPECT_EQ(Meses[3], QStringLiteral("Março"));
    EXPECT_EQ(TiposMovimentacao[2], QStringLiteral("Receção"));
}
