// The ZPL engine: placeholders, the workstation's resolution, declared parameters and their types,
// one label per data row, and the layout's use recorded per label.

#include "data/korva.h"
#include "labels/etiqueta_zpl.h"
#include "labels/impressora.h"
#include "labels/parametros_etiqueta.h"
#include "platform/datetime.h"
#include "platform/database.h"
#include "support/base_anexada.h"

#include <gtest/gtest.h>

// Tests label generation for ZPL layouts. PreencheTemplateZPL fills <<NAME>> markers from parallel
// name and value lists. TParametrosEtiquetaList holds typed parameters looked up by name, and
// MontaParametrosEtiqueta builds that list from a TEtiqueta for a given query and layout kind.
// GeraEtiquetaZPL reads a layout row, runs its query with those parameters, fills the template
// chosen by resolution once per result row and sends each label to a port. The fixture inserts
// layout and workstation rows into the test database and adds a trigger that logs every update of
// a layout's data_utilizacao, so recorded uses can be counted; faults come back as ErroEtiqueta
// with a user message.
TEST(PreencheTemplateZPL, PlaceholdersArePresentByExactCaseAndReplacedIgnoringCase)
{
    // A marker is filled only if its exact-case form appears in the template. Once it does,
    // replacement ignores case: the uppercase CODIGO_PRODUTO leaves a lone <<codigo_produto>>
    // untouched but fills both spellings when <<CODIGO_PRODUTO>> is also present, and the
    // lowercase peso fills <<peso>> and <<PESO>> alike.
    const QStringList nomes{QStringLiteral("CODIGO_PRODUTO"), QStringLiteral("DESCRICAO"), QStringLiteral("peso")};
    // Values pair with names by index. The second value is exercised only through the <<UNICODE
    // DESCRICAO>> marker, where the output differs from the value as written.
    const QStringList valores{QStringLiteral("1001"), QStringLiteral("50006500E7006100"), QStringLiteral("12,5")};
    // Each case gives a template, the expected text and whether the unicode out-flag must be set.
    // The UNICODE keyword must be uppercase: the lowercase form is left as literal text and does
    // not set the flag. A name absent from the lists also stays as a literal marker.
    const struct {
        const char *modelo, *esperado;
        bool unicode;
    } casos[] = {
        {"^FD<<CODIGO_PRODUTO>>^FS", "^FD1001^FS", false},
        {"^FD<<codigo_produto>>^FS", "^FD<<codigo_produto>>^FS", false},
        {"<<CODIGO_PRODUTO>>/<<codigo_produto>>", "1001/1001", false},
        {"<<UNICODE DESCRICAO>>", "Peça", true},
        {"<<unicode DESCRICAO>>", "<<unicode DESCRICAO>>", false},
        {"<<peso>> kg <<PESO>>", "12,5 kg 12,5", false},
        {"<<NAO_EXISTE>>", "<<NAO_EXISTE>>", false},
    };
    for (const auto &c : casos) {
        // The flag is reset for each case so that a value left over from an earlier case cannot
        // satisfy this case's check.
        bool unicode = false;
        EXPECT_EQ(PreencheTemplateZPL(QString::fromUtf8(c.modelo), nomes, valores, &unicode), QString::fromUtf8(c.esperado))
            << c.modelo;
        EXPECT_EQ(unicode, c.unicode) << c.modelo;
    }
}

// Add returns each new record's index and keeps names that differ only in case as separate
// records. GetParam matches names ignoring case and returns the first record added, or null when
// nothing matches.
TEST(TParametrosEtiquetaList, GetParamFindsTheFirstRecordIgnoringCase)
{
    TParametrosEtiquetaList l;
    EXPECT_EQ(l.Add(QStringLiteral("NUMERO_CAIXA"), QStringLiteral("1"), ftString), 0);
    EXPECT_EQ(l.Add(QStringLiteral("numero_caixa"), QStringLiteral("2"), ftString), 1);
    ASSERT_NE(l.GetParam(QStringLiteral("Numero_Caixa")), nullptr);
    EXPECT_EQ(l.GetParam(QStringLiteral("Numero_Caixa"))->valor.toString(), QStringLiteral("1"));
    EXPECT_EQ(l.GetParam(QStringLiteral("PESO")), nullptr);
    EXPECT_EQ(l.Count(), 2);
}

// Both kinds of layout take their query's values from one table; what each gets differs only where
// the table says so: the day of a file layout's expiry, names only ZPL layouts get, and the names of
// an internal label.
TEST(ParametrosEtiqueta, EachLayoutKindGetsItsRowsInTableOrder)
{
    TEtiqueta e;
    e.numeroCaixa = QStringLiteral("00000123007");
    e.dataProducao = 45631;
    // A fractional day number. Both ZPL kinds pass it through unchanged, while the file kind cuts
    // it to midnight of that day (see validadeDoDia).
    e.dataValidade = 45661.75;
    e.codigoProduto = QStringLiteral("1001");
    e.codigoEmpresa = 4; // no line: the company is the request's
    e.rastreabilidade = QStringLiteral("R1");
    e.codigoBarrasEtiquetaInterna = QStringLiteral("789");
    // The query's :names, matched ignoring case, decide which rows the list gets, and names are
    // stored in uppercase. :nao_existe never yields a row, :Data appears only for ZPL layouts, and
    // :representante and :codigo_barra appear only for an internal ZPL label. Rows follow the
    // table's order, not the query's: the internal ZPL case lists EMPRESA after RASTREABILIDADE
    // and REPRESENTANTE, and that EMPRESA takes the product code.
    const QString sql = QStringLiteral("select :numero_caixa, :Data, :data_validade, :empresa, :rastreabilidade,"
                                       " :representante, :codigo_barra, :nao_existe");
    // The expected file-layout expiry: day 45661.75 cut to 00:00 of its date, held as a QDateTime.
    const QDateTime validadeDoDia(pa::fromDayNumber(45661.75).date(), QTime(0, 0));
    struct Caso {
        const char *nome;
        TipoLayout tipo;
        bool interna;
        QStringList esperados; // name=value, in the list's order
    } casos[] = {
        {"ZPL", TipoLayout::ZPL, false,
         {"NUMERO_CAIXA=00000123007", "DATA=45631", "DATA_VALIDADE=45661.75", "EMPRESA=4", "RASTREABILIDADE=R1"}},
        {"ZPL interna", TipoLayout::ZPL, true,
         {"NUMERO_CAIXA=00000123007", "DATA=45631", "DATA_VALIDADE=45661.75", "RASTREABILIDADE=R1", "REPRESENTANTE=3",
          "EMPRESA=1001", "CODIGO_BARRA=789"}},
        {"arquivo", TipoLayout::Arquivo, false,
         {"NUMERO_CAIXA=00000123007", "DATA_VALIDADE=" + validadeDoDia.toString(Qt::ISODate), "EMPRESA=4"}},
        {"arquivo interna", TipoLayout::Arquivo, true,
         {"NUMERO_CAIXA=00000123007", "DATA_VALIDADE=" + validadeDoDia.toString(Qt::ISODate), "EMPRESA=4"}},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nome);
        e.etiquetaInterna = c.interna;
        TParametrosEtiquetaList lista;
        // 3 is passed as the representative; it shows up as REPRESENTANTE=3 only in the internal
        // ZPL case.
        MontaParametrosEtiqueta(e, 3, c.tipo, sql, lista);
        QStringList obtidos;
        for (int i = 0; i < lista.Count(); ++i) {
            const QVariant &v = lista.Get(i)->valor;
            // Date-times are printed in ISO form so the file cases can be compared against
            // validadeDoDia. Other values use QVariant's string form, so 45631 stays a plain
            // number for ZPL.
            obtidos << lista.Get(i)->nome + u'=' +
                           (v.typeId() == QMetaType::QDateTime ? v.toDateTime().toString(Qt::ISODate) : v.toString());
        }
        // Joining each side into one string makes a failure show the whole ordering, not just the
        // first difference.
        EXPECT_EQ(obtidos.join(u'|').toStdString(), c.esperados.join(u'|').toStdString());
    }
}

// Adds layout and workstation helpers to TesteComImpressora, whose tdb and porta the tests use to
// run SQL and collect the labels sent.
class EtiquetaZpl : public TesteComImpressora {
protected:
    void SetUp() override
    {
        TesteComImpressora::SetUp();
        // Nothing is created when the base setup skipped or failed.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Each label records the layout's use: count the calls.
        tdb.exec(QStringLiteral(
            "create table usos (id_layout_exp bigint);"
            "create function conta_uso() returns trigger language plpgsql as $$ begin"
            "  insert into usos values (new.id_layout_exp); return new; end $$;"
            "create trigger conta_uso after update of data_utilizacao on korva_ven.layout_exp"
            "  for each row execute function conta_uso();"));
    }

    // Inserts an active layout with novo_layout = 1 and one template per resolution (203, 300 and
    // 600 dpi). Templates that are not given default to an empty QString.
    void layout(int id, const QString &sql, const QString &z203, const QString &z300 = QString(),
                const QString &z600 = QString())
    {
        pa::Query q(QStringLiteral("Data_Base"));
        q.setSql(QStringLiteral("insert into korva_ven.layout_exp (id_layout_exp, descricao, sql, ativo, novo_layout,"
                                " layout_etiqueta, layout_etiqueta_300dpi, layout_etiqueta_600dpi)"
                                " values (:id, 'teste', :sql, 1, 1, :z1, :z2, :z3)"));
        q.param(QStringLiteral("id")).setInt(id);
        q.param(QStringLiteral("sql")).setText(sql);
        q.param(QStringLiteral("z1")).setText(z203);
        q.param(QStringLiteral("z2")).setText(z300);
        q.param(QStringLiteral("z3")).setText(z600);
        q.execSql();
    }

    // Gives the connected company and this workstation a parametro_balanca row with the fixed id
    // 900, so a test can later update its resolution by that id.
    void resolucaoDaEstacao(const QString &r)
    {
        pa::Query q(QStringLiteral("Data_Base"));
        q.setSql(QStringLiteral("insert into korva_pcp.parametro_balanca (id_parametro_balanca, codigo_empresa, estacao,"
                                " resolucao_impressora_zebra) values (900, :empresa, :estacao, :r)"));
        q.param(QStringLiteral("empresa")).setInt(EmpresaConectada().toInt());
        q.param(QStringLiteral("estacao")).setText(NomeEstacao());
        q.param(QStringLiteral("r")).setText(r);
        q.execSql();
    }

    // Runs GeraEtiquetaZPL for the given layout with no query override and returns the
    // ErroEtiqueta message. When nothing is thrown it returns a marker text, so a missing error
    // shows up in the comparison.
    QString erro(const TParametrosEtiquetaList &l, double id, const QString &res = QString())
    {
        try {
            GeraEtiquetaZPL(l, porta.path(), QString(), res, id);
        } catch (const ErroEtiqueta &e) {
            return e.mensagem();
        }
        return QStringLiteral("<no error>");
    }
};

TEST_F(EtiquetaZpl, OneLabelPerRowWithTheRowsValuesAndOneUseEach)
{
    layout(77,
           QStringLiteral("select :NUMERO_CAIXA numero_caixa, :PESO * g peso, :DATA_PRODUCAO data_producao"
                          "  from generate_series(1, 2) g order by g"),
           QStringLiteral("^XA^FD<<NUMERO_CAIXA>>^FS^FD<<PESO>>^FS^FD<<DATA_PRODUCAO>>^FS^XZ"));
    TParametrosEtiquetaList l;
    l.Add(QStringLiteral("NUMERO_CAIXA"), QStringLiteral("00000123007"), ftString);
    l.Add(QStringLiteral("PESO"), 12.5, ftFloat);
    l.Add(QStringLiteral("DATA_PRODUCAO"), QDateTime(QDate(2024, 12, 5), QTime(0, 0)), ftDateTime);
    EXPECT_TRUE(GeraEtiquetaZPL(l, porta.path(), QString(), QString(), 77));
    ASSERT_TRUE(porta.waitLabels(2, 30000));
    // The query yields two rows, g = 1 and g = 2. PESO 12.5 × 1 prints as 12,5 and 12.5 × 2 as 25.
    // The date-time parameter comes back through the query and prints as 05/12/2024. Each label
    // ends with CR LF.
    EXPECT_EQ(porta.labels(), (QList<QByteArray>{"^XA^FD00000123007^FS^FD12,5^FS^FD05/12/2024^FS^XZ\r\n",
                                                  "^XA^FD00000123007^FS^FD25^FS^FD05/12/2024^FS^XZ\r\n"}));
    // Two labels mean two updates of data_utilizacao, which leave two usos rows.
    EXPECT_EQ(tdb.scalar(QStringLiteral("select count(*) from usos where id_layout_exp = 77")), QStringLiteral("2"));
}

TEST_F(EtiquetaZpl, QueryTextOfTheRequestReplacesTheLayoutsAndNoRowsPrintsNothing)
{
    layout(78, QStringLiteral("select 'layout' x"), QStringLiteral("^XA<<X>>^XZ"));
    TParametrosEtiquetaList l;
    // A non-empty query text replaces the layout's own SQL, so X is 'fixa'. Resolution '1' picks
    // the 203 dpi template.
    EXPECT_TRUE(GeraEtiquetaZPL(l, porta.path(), QStringLiteral("select 'fixa' x"), QStringLiteral("1"), 78));
    ASSERT_TRUE(porta.waitLabels(1, 30000));
    EXPECT_EQ(porta.labels().value(0), QByteArray("^XAfixa^XZ\r\n"));
    // A query that returns no rows still succeeds, but it sends nothing and records no use, so
    // usos stays at 1.
    EXPECT_TRUE(GeraEtiquetaZPL(l, porta.path(), QStringLiteral("select 'x' x where false"), QStringLiteral("1"), 78));
    EXPECT_EQ(tdb.scalar(QStringLiteral("select count(*) from usos")), QStringLiteral("1"));
}

TEST_F(EtiquetaZpl, WorkstationResolutionChoosesTheTemplate)
{
    layout(79, QStringLiteral("select 1 x"), QStringLiteral("203"), QStringLiteral("300"), QStringLiteral("600"));
    TParametrosEtiquetaList l;
    // No row for this workstation: 203 dpi.
    EXPECT_TRUE(GeraEtiquetaZPL(l, porta.path(), QString(), QString(), 79));
    ASSERT_TRUE(porta.waitLabels(1, 30000));
    // With an empty request resolution, the workstation row decides: '3' picks the 600 dpi
    // template.
    resolucaoDaEstacao(QStringLiteral("3"));
    EXPECT_TRUE(GeraEtiquetaZPL(l, porta.path(), QString(), QString(), 79));
    ASSERT_TRUE(porta.waitLabels(2, 30000));
    EXPECT_EQ(porta.labels(), (QList<QByteArray>{"203\r\n", "600\r\n"}));
    // A resolution with no template sends nothing and still counts as printed.
    tdb.exec(QStringLiteral("update korva_pcp.parametro_balanca set resolucao_impressora_zebra = '4'"
                            " where id_parametro_balanca = 900"));
    EXPECT_TRUE(GeraEtiquetaZPL(l, porta.path(), QString(), QString(), 79));
    // The request's resolution '2' overrides the workstation's '4' and picks the 300 dpi template.
    EXPECT_TRUE(GeraEtiquetaZPL(l, porta.path(), QString(), QStringLiteral("2"), 79));
    ASSERT_TRUE(porta.waitLabels(3, 30000));
    EXPECT_EQ(porta.labels().value(2), QByteArray("300\r\n"));
    // Only three labels were sent, because the call made at resolution 4 sent nothing.
    EXPECT_EQ(porta.labels().size(), 3);
}

TEST_F(EtiquetaZpl, LayoutFaultsAreRaisedWithTheirMessages)
{
    layout(80, QStringLiteral("  "), QStringLiteral("^XA^XZ"));
    layout(81, QStringLiteral("select 1 x"), QString(), QStringLiteral("^XA^XZ"));
    layout(82, QStringLiteral("select :NUMERO_CAIXA x, :FOO y"), QStringLiteral("^XA^XZ"));
    layout(83, QStringLiteral("select :BANDA x"), QStringLiteral("^XA<<X>>^XZ"));
    // With novo_layout cleared, layout 1 is reported as not found, with the same message as an id
    // that has no row.
    tdb.exec(QStringLiteral("update korva_ven.layout_exp set novo_layout = 0 where id_layout_exp = 1"));
    TParametrosEtiquetaList l;
    l.Add(QStringLiteral("NUMERO_CAIXA"), QStringLiteral("1"), ftString);
    // Declared as ftInteger but holding text, so binding it fails. The message reports the name,
    // the value and the type's numeric code.
    l.Add(QStringLiteral("BANDA"), QStringLiteral("esquerda"), ftInteger);
    EXPECT_EQ(erro(l, 999), QStringLiteral("Layout Etiqueta (999) não localizado. Por favor verifique."));
    EXPECT_EQ(erro(l, 1), QStringLiteral("Layout Etiqueta (1) não localizado. Por favor verifique."));
    // SQL made only of whitespace counts as empty.
    EXPECT_EQ(erro(l, 80), QStringLiteral("O campo Comando SQL do Layout Etiqueta (80) está vazio. Por favor verifique."));
    // Resolution '1' requires the 203 dpi template, and layout 81 sets only the 300 dpi one.
    EXPECT_EQ(erro(l, 81, QStringLiteral("1")),
              QStringLiteral("O campo Código ZPL 203 dpi do Layout Etiqueta (81) está vazio. Por favor verifique."));
    // Every :name in the layout's SQL must exist in the list. NUMERO_CAIXA does; FOO does not.
    EXPECT_EQ(erro(l, 82), QStringLiteral("Parâmetro (FOO) informado no SQL do Layout de Etiqueta (82) não previsto na "
                                          "Rotina de Impressão"));
    EXPECT_EQ(erro(l, 83), QStringLiteral("Atenção Problemas no parâmetro BANDA com valor esquerda e tipo de dados 3"));
    // None of these failures sends a label or records a use.
    EXPECT_TRUE(porta.labels().isEmpty());
    EXPECT_EQ(tdb.scalar(QStringLiteral("select count(*) from usos")), QStringLiteral("0"));
}
