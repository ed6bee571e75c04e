/*
 * Tests the search dialogs TF_PesquisaGlobal, TF_PesquisaGlobal2, TF_PesquisaGlobal5 and
 * TF_PesquisaGlobal5Report on a five-row fruit table, plus the functions that build a search
 * predicate. Each dialog queues its first search on show, so a test schedules its checks through
 * depoisDaPesquisa, which runs them inside the dialog's own modal loop after that search. The
 * checks call button handlers directly and end the loop with OK or cancel, after which Open
 * returns the choice. Where one result should close the dialog by itself, naoDeveFicarAberta fails
 * the test instead of waiting.
 */
#include "dialogs/pesquisa_global.h"
#include "platform/messages.h"
#include "support/app.h"
#include "support/base_anexada.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QRadioButton>
#include <QTableView>
#include <QTimer>

#include <functional>

namespace {

// Runs fn inside the dialog's loop once its first search has run (that search is queued on show);
// dropped with the dialog when the loop never gets there.
void depoisDaPesquisa(QObject *dlg, std::function<void()> fn)
{
    // Two nested zero timers: the outer one is posted before Open, so it fires ahead of the search
    // queued on show, and the inner one it posts then runs after that search. Both use dlg as
    // context and are dropped with it.
    QTimer::singleShot(0, dlg, [dlg, fn] { QTimer::singleShot(0, dlg, fn); });
}

// A window that should have closed by itself: fail instead of waiting for an operator.
void naoDeveFicarAberta(QDialog &dlg)
{
    // A window still visible at this point means it did not accept its single row on its own, so
    // the test fails and reject lets Open return.
    depoisDaPesquisa(&dlg, [&dlg] {
        if (dlg.isVisible()) {
            ADD_FAILURE() << "the window is still open";
            dlg.reject();
        }
    });
}

// The fruit table the searches run on, in a test database with its messages captured.
struct Fixture : BaseAnexada {
    // The table is created only when the database is reachable; each test still calls REQUIRE_DB
    // to skip otherwise.
    Fixture()
    {
        testApp();
        if (!tdb.available())
            return;
        // 'abacaxi' is the only lower-case name, for the case options; ativo is 1 for codes 1, 2
        // and 4 and 0 for 3 and 5, for the active filter.
        tdb.exec(QStringLiteral(
            "create table public.fruta (codigo integer, nome varchar(40), preco numeric(10,2), ativo integer);"
            "insert into public.fruta values (1, 'Banana', 3.5, 1), (2, 'abacaxi', 7, 1), (3, 'Caju', 12.25, 0),"
            " (4, 'Damasco', 20, 1), (5, 'Amora', 9.9, 0)"));
    }
    int frutas() const { return tdb.scalar(QStringLiteral("select count(*) from public.fruta")).toInt(); }
};

// Column c of every model row as text, in model order.
QStringList coluna(const TPesquisaModelo *m, int c)
{
    QStringList l;
    for (int i = 0; i < m->linhas(); ++i)
        l << m->texto(i, c);
    return l;
}

} // namespace

TEST(PesquisaGlobal, PredicateByOperator)
{
    // Each operator maps to a predicate on the :WordSearch parameter, and the trimmed value goes
    // only into that parameter: pattern operators wrap it in '%', so " ab " with Contendo becomes
    // "%ab%", and x'y is passed unchanged.
    struct { const char *op, *valor, *predicado, *parametro; } casos[] = {
        {"Contendo", " ab ", "LIKE :WordSearch", "%ab%"}, {"Iniciado", "ab", "LIKE :WordSearch", "ab%"},
        {"Finalizado", "ab", "LIKE :WordSearch", "%ab"},  {"=", " 7 ", "= :WordSearch", "7"},
        {"<>", "x'y", "<> :WordSearch", "x'y"},
    };
    for (auto &c : casos) {
        QString v;
        EXPECT_EQ(predicadoPesquisa(QString::fromUtf8(c.op), QString::fromUtf8(c.valor), &v), QString::fromUtf8(c.predicado));
        EXPECT_EQ(v, QString::fromUtf8(c.parametro)) << c.op;
    }
    // Maiusculas upper-cases both sides, the column through Upper(CAST(... AS text)) and the
    // value, so 'ban' becomes '%BAN%'; NOME is quoted as "nome".
    const FiltroPesquisa f = filtroPesquisa(QStringLiteral("NOME"), QStringLiteral("Contendo"), QStringLiteral("ban"),
                                            CaixaPesquisa::Maiusculas);
    EXPECT_EQ(f.clausula, QStringLiteral("WHERE Upper(CAST(\"nome\" AS text)) LIKE :WordSearch"));
    EXPECT_EQ(f.valor, QStringLiteral("%BAN%"));
    // Quotes inside a field name are doubled within the quoted identifier.
    EXPECT_EQ(filtroPesquisa(QStringLiteral("Preço \"x\""), QStringLiteral(">="), QStringLiteral("1"), CaixaPesquisa::Identico)
                  .clausula,
              QStringLiteral("WHERE \"Preço \"\"x\"\"\" >= :WordSearch"));
    // An operator outside the known set throws std::invalid_argument instead of reaching the
    // statement.
    EXPECT_THROW(filtroPesquisa(QStringLiteral("NOME"), QStringLiteral("; drop"), QString(), CaixaPesquisa::Identico),
                 std::invalid_argument);
}

TEST(PesquisaGlobal, ReportOneRowIsAcceptedAtOnceAndTheParametersReset)
{
    Fixture f;
    REQUIRE_DB(f.tdb);
    TF_PesquisaGlobal5Report dlg;
    // The statement returns one row, so the report dialog accepts it without the operator.
    dlg.parametrosPesquisa.Sql = QStringLiteral("select codigo, nome from public.fruta where codigo = 4");
    dlg.parametrosPesquisa.ResultField = 1;
    naoDeveFicarAberta(dlg);
    // Open returns the ResultField values of the accepted rows; here ResultField 1 is nome, so
    // this dialog counts columns from 0.
    const auto r = dlg.Open();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, QStringList{QStringLiteral("Damasco")});
    // After Open the parameters are reset: empty statement, fields 1 and 2, operator 3,
    // pgWordSearch style and single selection.
    EXPECT_TRUE(dlg.parametrosPesquisa.Sql.isEmpty());
    EXPECT_EQ(dlg.parametrosPesquisa.ResultField.toInt(), 1);
    EXPECT_EQ(dlg.parametrosPesquisa.DefaultField.toInt(), 2);
    EXPECT_EQ(dlg.parametrosPesquisa.DefaultOperator.toInt(), 3);
    EXPECT_EQ(dlg.parametrosPesquisa.Style, pgWordSearch);
    EXPECT_FALSE(dlg.parametrosPesquisa.utilizaMultiplasSelecao);
}

TEST(PesquisaGlobal, MultiSelectionOneRowReturnsItUnticked)
{
    Fixture f;
    REQUIRE_DB(f.tdb);
    TF_PesquisaGlobal5Report dlg;
    // The leading sel column holds the tick; a single row is returned at once even though it was
    // never ticked.
    dlg.parametrosPesquisa.Sql = QStringLiteral("select 0 sel, codigo, nome from public.fruta where codigo = 2");
    dlg.parametrosPesquisa.utilizaMultiplasSelecao = true;
    dlg.parametrosPesquisa.ResultField = 1;
    naoDeveFicarAberta(dlg);
    const auto r = dlg.Open();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, QStringList{QStringLiteral("2")});
}

TEST(PesquisaGlobal, MultiSelectionButtonsAndTickedRowsInRowOrder)
{
    Fixture f;
    REQUIRE_DB(f.tdb);
    TF_PesquisaGlobal5Report dlg;
    dlg.parametrosPesquisa.Sql = QStringLiteral("select 0 sel, codigo, nome from public.fruta order by codigo");
    dlg.parametrosPesquisa.utilizaMultiplasSelecao = true;
    dlg.parametrosPesquisa.ResultField = 2;
    // All of this runs inside the dialog's loop; the double-click at the end closes it.
    depoisDaPesquisa(&dlg, [&] {
        EXPECT_FALSE(dlg.pnlMultiplasSelecao->isHidden());
        EXPECT_TRUE(dlg.pnlAtivo->isHidden());
        // The tick column is not offered for searching.
        EXPECT_EQ(dlg.ComboBox1->count(), 2);
        EXPECT_EQ(dlg.ComboBox1->itemText(0), QStringLiteral("CODIGO"));
        ASSERT_EQ(dlg.modelo->linhas(), 5);
        // Row 3 is made current to check that the bulk buttons put the current row back.
        dlg.cxGrid1->setCurrentIndex(dlg.modelo->index(3, 1));
        dlg.b_SelecionarTodosClick();
        EXPECT_EQ(coluna(dlg.modelo, 0), QStringList(5, QStringLiteral("1")));
        dlg.b_DesmarcarTodosClick();
        EXPECT_EQ(coluna(dlg.modelo, 0), QStringList(5, QStringLiteral("0")));
        dlg.modelo->setSelecionada(1, true);
        dlg.modelo->setSelecionada(3, true);
        dlg.b_InverterSelecaoClick();
        // Rows 1 and 3 ticked, then inverted: 0,1,0,1,0 becomes 1,0,1,0,1.
        EXPECT_EQ(coluna(dlg.modelo, 0).join(QString()), QStringLiteral("10101"));
        EXPECT_EQ(dlg.cxGrid1->currentIndex().row(), 3) << "back on the row that was current";
        // Double-click ticks the current row and closes with OK.
        dlg.cxGrid1DBTableView1DblClick();
    });
    const auto r = dlg.Open();
    ASSERT_TRUE(r.has_value());
    // Rows 0, 2 and 4 from the inversion plus row 3 ticked by the double-click, returned in row
    // order as nome values (ResultField 2).
    EXPECT_EQ(*r, (QStringList{QStringLiteral("Banana"), QStringLiteral("Caju"), QStringLiteral("Damasco"),
                               QStringLiteral("Amora")}));
}

TEST(PesquisaGlobal, ActiveFlagFilterAndRowColours)
{
    Fixture f;
    REQUIRE_DB(f.tdb);
    TF_PesquisaGlobal5Report dlg;
    // There is no sel column, but the word ATIVO in the statement turns on the active-flag filter,
    // and the first search keeps only ativo = 1.
    dlg.parametrosPesquisa.Sql = QStringLiteral("select codigo, nome, ativo from public.fruta");
    dlg.parametrosPesquisa.DefaultField = 1;
    depoisDaPesquisa(&dlg, [&] {
        EXPECT_FALSE(dlg.pnlAtivo->isHidden()) << "found by the word ATIVO in the statement";
        EXPECT_EQ(dlg.ComboBox1->count(), 2) << "the active flag is not offered for searching";
        QStringList codigos = coluna(dlg.modelo, 0);
        codigos.sort();
        EXPECT_EQ(codigos, (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("4")}));

        dlg.chkAtivos->setChecked(false);
        dlg.chkInativos->setChecked(true);
        // Only the inactive rows, codes 3 and 5, remain, and they are drawn in red.
        dlg.chkInativosClick();
        codigos = coluna(dlg.modelo, 0);
        codigos.sort();
        EXPECT_EQ(codigos, (QStringList{QStringLiteral("3"), QStringLiteral("5")}));
        EXPECT_EQ(dlg.modelo->data(dlg.modelo->index(0, 1), Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::red));

        dlg.chkAtivos->setChecked(true);
        // With both boxes ticked all five rows return, black when ativo is 1 and red otherwise.
        dlg.chkAtivosClick();
        EXPECT_EQ(dlg.modelo->linhas(), 5);
        for (int i = 0; i < 5; ++i) {
            const QColor cor = dlg.modelo->data(dlg.modelo->index(i, 1), Qt::ForegroundRole).value<QBrush>().color();
            EXPECT_EQ(cor, dlg.modelo->texto(i, 2) == QStringLiteral("1") ? QColor(Qt::black) : QColor(Qt::red));
        }

        dlg.chkAtivos->setChecked(false);
        dlg.chkInativos->setChecked(false);
        // With neither box ticked the search is refused with a message and the rows shown before
        // stay.
        dlg.chkAtivosClick();
        EXPECT_EQ(f.textosMensagens(), QStringList{QStringLiteral("Informe uma das situações, \"Ativo\" ou \"Inativo\" !")});
        EXPECT_EQ(dlg.modelo->linhas(), 5) << "refused search leaves the rows";

        const QPalette p = dlg.cxGrid1->palette();
        // The grid uses a fixed highlight colour with white highlighted text.
        EXPECT_EQ(p.color(QPalette::Active, QPalette::Highlight), QColor(10, 36, 106));
        EXPECT_EQ(p.color(QPalette::Active, QPalette::HighlightedText), QColor(Qt::white));
        dlg.B_CancelaClick();
    });
    // Cancel returns no value, and the parameters are reset here as well.
    EXPECT_FALSE(dlg.Open().has_value());
    EXPECT_TRUE(dlg.parametrosPesquisa.Sql.isEmpty());
}

TEST(PesquisaGlobal, WordSearchWithQuotesAndSqlFindsNothingAndChangesNothing)
{
    Fixture f;
    REQUIRE_DB(f.tdb);
    // Inputs that would change the statement if spliced into its text: quotes, comment markers, a
    // union, a delete and a drop.
    const QStringList hostis = {
        QStringLiteral("x'); delete from public.fruta; --"),
        QStringLiteral("' or 1=1 --"),
        QStringLiteral("\"; drop table public.fruta; --"),
        QStringLiteral("%' union select 1,'a',1,1 --"),
    };
    TF_PesquisaGlobal2 dlg;
    depoisDaPesquisa(&dlg, [&] {
        EXPECT_EQ(dlg.modelo->linhas(), 5);
        // Every case option, times every operator, times every input.
        for (int caixa = 0; caixa < 3; ++caixa) {
            (caixa == 0 ? dlg.RadioMaiuscula : caixa == 1 ? dlg.RadioMinuscula : dlg.RadioIdentico)->setChecked(true);
            for (int op = 0; op < dlg.ComboBox2->count(); ++op) {
                dlg.ComboBox2->setCurrentIndex(op);
                for (const QString &h : hostis) {
                    SCOPED_TRACE((dlg.ComboBox2->currentText() + u' ' + h).toStdString());
                    dlg.Word_Search->setText(h);
                    dlg.B_LocalizaClick();
                    // The orderings compare the text and may match rows; patterns and '=' may not.
                    const QString o = dlg.ComboBox2->currentText();
                    if (o == QStringLiteral("Contendo") || o == QStringLiteral("Iniciado") ||
                        o == QStringLiteral("Finalizado") || o == QStringLiteral("=")) {
                        EXPECT_EQ(dlg.modelo->linhas(), 0);
                    }
                    // The input never appears in the statement text, only as the parameter value.
                    EXPECT_FALSE(dlg.sqlAtual().contains(h.trimmed()));
                    EXPECT_LE(dlg.modelo->linhas(), 5);
                }
            }
        }
        dlg.B_CancelaClick();
    });
    // After the cancel click Open returns an invalid QVariant, and the count of 5 below shows no
    // input removed a row.
    const QVariant r = dlg.Open(QStringLiteral("select nome, codigo from public.fruta"), 2, 1, 1, pgWordSearch);
    EXPECT_FALSE(r.isValid());
    EXPECT_EQ(f.frutas(), 5);
}

TEST(PesquisaGlobal, StatementAroundTheCallersSelect)
{
    Fixture f;
    REQUIRE_DB(f.tdb);
    TF_PesquisaGlobal5Report dlg;
    dlg.parametrosPesquisa.Sql = QStringLiteral("select codigo, nome from public.fruta");
    dlg.parametrosPesquisa.DefaultField = 2;
    dlg.parametrosPesquisa.DefaultOperator = 1; // Iniciado
    depoisDaPesquisa(&dlg, [&] {
        dlg.RadioMaiuscula->setChecked(true);
        dlg.Word_Search->setText(QStringLiteral("a"));
        dlg.B_LocalizaClick();
        // The caller's statement is wrapped as subquery T, with marker comments where the WHERE
        // and ORDER BY clauses go, while the value stays behind :WordSearch.
        EXPECT_EQ(dlg.sqlAtual(), QStringLiteral("SELECT T.*  FROM (\nselect codigo, nome from public.fruta\n) T \n"
                                                 "/* Clausula WHERE */\nWHERE Upper(CAST(\"nome\" AS text)) LIKE "
                                                 ":WordSearch\n/* Clausula ORDER BY */"));
        QStringList nomes = coluna(dlg.modelo, 1);
        nomes.sort();
        // Upper-case matching of 'a' as a start finds 'Amora' and 'abacaxi' only.
        EXPECT_EQ(nomes, (QStringList{QStringLiteral("Amora"), QStringLiteral("abacaxi")}));
        // Identical case: only the lower-case one.
        dlg.RadioIdentico->setChecked(true);
        dlg.B_LocalizaClick();
        EXPECT_EQ(coluna(dlg.modelo, 1), QStringList{QStringLiteral("abacaxi")});
        // ... and with one row left the window already closed with it.
    });
    const auto r = dlg.Open();
    ASSERT_TRUE(r.has_value());
    // The one row left by the identical-case search is the accepted result.
    EXPECT_EQ(*r, QStringList{QStringLiteral("abacaxi")});
}

TEST(PesquisaGlobal, GlobalTitleClickSortsAscendingThenDescendingAndRestoresAFailedStatement)
{
    Fixture f;
    REQUIRE_DB(f.tdb);
    TF_PesquisaGlobal dlg;
    // The caller's statement has its own :WordSearch and ORDER BY; the title clicks replace that
    // ORDER BY, as the single 'order by' counted below shows.
    dlg.Query.setSql(QStringLiteral("select codigo, nome from public.fruta where upper(nome) like :WordSearch order by codigo"));
    dlg.ResultField = 1;
    depoisDaPesquisa(&dlg, [&] {
        ASSERT_EQ(dlg.modelo->linhas(), 5);
        EXPECT_TRUE(dlg.WordSearch->text().isEmpty());
        // A first click on a column sorts ascending with a marked order clause; a second click on
        // the same column switches to descending.
        dlg.DBGrid1TitleClick(1);
        EXPECT_TRUE(dlg.Query.sql().endsWith(QStringLiteral(" order by \"nome\" ASC /* ORDER ASC */")));
        // The test cluster collates bytewise.
        EXPECT_EQ(coluna(dlg.modelo, 1), (QStringList{QStringLiteral("Amora"), QStringLiteral("Banana"),
                                                      QStringLiteral("Caju"), QStringLiteral("Damasco"),
                                                      QStringLiteral("abacaxi")}));
        dlg.DBGrid1TitleClick(1);
        EXPECT_TRUE(dlg.Query.sql().endsWith(QStringLiteral(" order by \"nome\" DESC /* ORDER DESC */")));
        EXPECT_EQ(coluna(dlg.modelo, 1).first(), QStringLiteral("abacaxi"));
        dlg.DBGrid1TitleClick(0);
        EXPECT_TRUE(dlg.Query.sql().endsWith(QStringLiteral(" order by \"codigo\" ASC /* ORDER ASC */")));
        EXPECT_EQ(dlg.Query.sql().count(QStringLiteral("order by"), Qt::CaseInsensitive), 1);

        // The search narrows through the caller's own parameter.
        dlg.RadioIniciado->setChecked(true);
        // ' a ' is trimmed and matched as a start through the caller's upper(...) like, giving
        // abacaxi (2) and Amora (5) in the codigo order set by the last title click.
        dlg.WordSearch->setText(QStringLiteral(" a "));
        dlg.B_PesquisarClick();
        EXPECT_EQ(coluna(dlg.modelo, 1), (QStringList{QStringLiteral("abacaxi"), QStringLiteral("Amora")}));

        const QString antes = dlg.Query.sql();
        // Renaming the column makes the next sorted statement fail: the dialog reports 'Erro no
        // filtro!', puts back its previous statement and keeps the two rows.
        f.tdb.exec(QStringLiteral("alter table public.fruta rename column nome to nome_antigo"));
        dlg.DBGrid1TitleClick(1);
        EXPECT_EQ(f.textosMensagens(), QStringList{QStringLiteral("Erro no filtro!")});
        EXPECT_EQ(dlg.Query.sql(), antes);
        EXPECT_EQ(dlg.modelo->linhas(), 2);

        // Row 1 is Amora, codigo 5, the value Open returns.
        dlg.DBGrid1->setCurrentIndex(dlg.modelo->index(1, 0));
        dlg.B_OKClick();
    });
    // This dialog counts from 1: ResultField 1 is codigo, GetResults(2) is nome, and GetResults(3)
    // lies past the two columns.
    EXPECT_EQ(dlg.Open().toInt(), 5);
    EXPECT_EQ(dlg.GetResults(2).toString(), QStringLiteral("Amora"));
    EXPECT_FALSE(dlg.GetResults(3).isValid());
}

TEST(PesquisaGlobal, Global2OrdersOnTheServerGlobal5ByOrderFieldAndHidesRowid)
{
    Fixture f;
    REQUIRE_DB(f.tdb);
    {
        TF_PesquisaGlobal2 dlg;
        depoisDaPesquisa(&dlg, [&] {
            // Global2 lists Contendo first; with pgSingle the search panel is hidden and a single
            // row does not close the dialog.
            EXPECT_EQ(dlg.ComboBox2->itemText(0), QStringLiteral("Contendo"));
            EXPECT_EQ(dlg.modelo->linhas(), 1) << "no single-row acceptance here";
            EXPECT_TRUE(dlg.Panel1->isHidden()) << "pgSingle hides the search panel";
            dlg.Word_Search->clear();
            dlg.ComboBox1->setCurrentIndex(0);
            // Column 1 of "select nome, codigo" is codigo; with an empty word the title click
            // appends an ORDER BY to the server statement.
            dlg.cxGrid1TitleClick(1);
            EXPECT_TRUE(dlg.sqlAtual().endsWith(QStringLiteral("/* Clausula ORDER BY */\nORDER BY \"codigo\"")));
            dlg.B_OKClick();
        });
        // The chosen row's codigo, 3, comes back.
        const QVariant r =
            dlg.Open(QStringLiteral("select nome, codigo from public.fruta where codigo = 3"), 2, 1, 1, pgSingle);
        EXPECT_EQ(r.toInt(), 3);
    }
    {
        TF_PesquisaGlobal5 dlg;
        depoisDaPesquisa(&dlg, [&] {
            // Global5 starts with Iniciado, and the rows arrive ordered by NOME, the last Open
            // argument, bytewise, so 'abacaxi' comes last.
            EXPECT_EQ(dlg.ComboBox2->itemText(0), QStringLiteral("Iniciado"));
            EXPECT_EQ(coluna(dlg.modelo, 2), (QStringList{QStringLiteral("Amora"), QStringLiteral("Banana"),
                                                          QStringLiteral("Caju"), QStringLiteral("Damasco"),
                                                          QStringLiteral("abacaxi")}));
            // The rowid column is hidden in the grid and is not offered as a search field.
            EXPECT_TRUE(dlg.cxGrid1->isColumnHidden(0));
            for (int i = 0; i < dlg.ComboBox1->count(); ++i)
                EXPECT_NE(dlg.ComboBox1->itemText(i), QStringLiteral("ROWID"));
            // Grid-side sort: ascending, then descending.
            dlg.cxGrid1TitleClick(1);
            EXPECT_EQ(coluna(dlg.modelo, 1).first(), QStringLiteral("1"));
            dlg.cxGrid1TitleClick(1);
            // Codes run 1 to 5: ascending puts '1' first, descending puts '5' first.
            EXPECT_EQ(coluna(dlg.modelo, 1).first(), QStringLiteral("5"));
            dlg.B_CancelaClick();
        });
        // ctid cast to text gives the rowid column that the dialog hides.
        const QVariant r = dlg.Open(QStringLiteral("select ctid::text rowid, codigo, nome from public.fruta"), 2, 3, 3,
                                    pgWordSearch, QStringLiteral("NOME"));
        EXPECT_FALSE(r.isValid());
    }
}
