/*
 * Tests the error table end to end: its query returns thirty codes in print order with their
 * description and label samples, and the PDF writer produces US Letter pages that carry every code
 * once and number each page. Pages and text are checked by running pdfinfo and pdftotext as child
 * processes. Further tests cover a broken logo being left out, the button that previews or writes
 * to a set file, and the host launcher, which writes the PDF or exits with 1. Each test makes a
 * Base, which attaches the test database's connection under the name "Data_Base" for its lifetime.
 */
#include "dialogs/preview.h"
#include "station/tabela_erros.h"
#include "support/app.h"
#include "support/testdb.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// The thirty codes in print order, built once in a function-local static: ERROR_0001 to ERROR_0022
// zero-padded to four digits (i = 7 gives "ERROR_0007"), then ERROR_9992 to ERROR_9999.
const QStringList &codigosEsperados()
{
    static const QStringList c = [] {
        QStringList l;
        for (int i = 1; i <= 22; ++i)
            l << QStringLiteral("ERROR_%1").arg(i, 4, 10, QLatin1Char('0'));
        for (int i = 9992; i <= 9999; ++i)
            l << QStringLiteral("ERROR_%1").arg(i);
        return l;
    }();
    return c;
}

// Returns the program's standard output as UTF-8, or an empty string when it does not finish
// within 60 seconds (as when it cannot start) or exits nonzero, so callers assert the result is
// not empty.
QString roda(const QString &programa, const QStringList &args)
{
    QProcess p;
    p.start(programa, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// testApp runs before anything else so Qt objects have an application, and the connection is
// attached only when the test database is available; the destructor detaches it again.
struct Base {
    Base()
    {
        testApp();
        if (tdb.available())
            db.attach(tdb.connection());
    }
    ~Base() { db.detach(); }
    TestDatabase tdb;
    pa::Database db{QStringLiteral("Data_Base")};
};

} // namespace

TEST(TabelaErros, ThirtyRowsInPrintOrder)
{
    Base b;
    REQUIRE_DB(b.tdb);
    pa::Query q;
    q.setSql(tabela_erros::SQL_LIST_ERROR);
    q.open();
    QStringList codigos;
    for (q.first(); !q.eof(); q.next())
        codigos << q.field(QStringLiteral("CODIGO")).asString();
    EXPECT_EQ(codigos, codigosEsperados());
    // The four columns are CODIGO, DESCRICAO, LABEL1 and LABEL2.
    ASSERT_EQ(q.fieldCount(), 4);

    struct { const char *codigo, *descricao, *label1, *label2; } linhas[] = {
        {"ERROR_0001", "Não leitura de pré-etiqueta na balança", "CB1_Balanza = 0000000000000000000000 Peso = 12345g",
         "0000000000000000000000%12345g"},
        {"ERROR_0006", "Código sem ordem de produção", "CB1_Balanza = CCCCCCCCCSSSSSSSSSSTPP Peso = 12345g",
         "CCCCCCCCCSSSSSSSSSSTPP"},
        {"ERROR_0010", "ERROR_0010: Não leitura de quantidade de peças",
         "CB1_Balanza = CCCCCCCCCSSSSSSSSSSTPP Peso = 12345g", "CCCCCCCCCSSSSSSSSSST00%12345g"},
        {"ERROR_0011", "Quantidade de peças abaixo do permitido", "", ""},
        {"ERROR_0020", "Caixa selecionada para Coleta de Amostra.", "", ""},
        {"ERROR_9993", "Erro ao montar estrutura de leitura: Quantidade de tag's divergente", "", ""},
    };
    for (auto &l : linhas) {
        // locate moves the current row to the matching code; the ASSERT stops the test there,
        // because otherwise the field checks below would read whatever row was current.
        ASSERT_TRUE(q.locate(QStringLiteral("CODIGO"), QString::fromUtf8(l.codigo))) << l.codigo;
        EXPECT_EQ(q.field(QStringLiteral("DESCRICAO")).asString(), QString::fromUtf8(l.descricao));
        EXPECT_EQ(q.field(QStringLiteral("LABEL1")).asString(), QString::fromUtf8(l.label1));
        EXPECT_EQ(q.field(QStringLiteral("LABEL2")).asString(), QString::fromUtf8(l.label2));
    }
}

TEST(TabelaErros, PdfOnLetterPaperWithEveryCodeAndPageOfPages)
{
    Base b;
    REQUIRE_DB(b.tdb);
    QTemporaryDir dir;
    // To look at the pages: PRODAUTO_KEEP_OUTPUT=1 keeps the file and prints where it is.
    dir.setAutoRemove(!qEnvironmentVariableIsSet("PRODAUTO_KEEP_OUTPUT"));
    const QString pdf = dir.filePath(QStringLiteral("tabela.pdf"));
    if (!dir.autoRemove())
        std::printf("error table: %s\n", qPrintable(pdf));
    QString erro;
    ASSERT_TRUE(GravaTabelaErrosPdf(pdf, &erro)) << erro.toStdString();

    const QString info = roda(QStringLiteral("pdfinfo"), {pdf});
    ASSERT_FALSE(info.isEmpty());
    // 612 x 792 points is 8.5 by 11 inches at 72 points per inch, that is, Letter paper.
    EXPECT_TRUE(info.contains(QStringLiteral("612 x 792"))) << info.toStdString();
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
    ASSERT_TRUE(m.hasMatch());
    const int paginas = m.captured(1).toInt();
    EXPECT_GE(paginas, 1);

    const QString texto = roda(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    // Every code once, in print order.
    QStringList achados;
    // The lookahead skips a code followed by a colon, so the ERROR_0010 description "ERROR_0010:
    // Não leitura..." does not count that code a second time.
    for (const QRegularExpressionMatch &c :
         QRegularExpression(QStringLiteral("ERROR_\\d{4}(?!:)")).globalMatch(texto))
        achados << c.captured();
    EXPECT_EQ(achados, codigosEsperados());
    // The title is printed once per page, so its count must equal the page count.
    EXPECT_EQ(texto.count(QStringLiteral("Tabela de Erros do PLC / ERP")), paginas);
    for (int i = 1; i <= paginas; ++i)
        EXPECT_TRUE(texto.contains(QStringLiteral("Página %1 de %2").arg(i).arg(paginas))) << i;
    // The LABEL2 sample of ERROR_0010 must reach the printed text.
    EXPECT_TRUE(texto.contains(QStringLiteral("CCCCCCCCCSSSSSSSSSST00%12345g")));
    EXPECT_TRUE(texto.contains(QStringLiteral("Impresso em ")));
}

TEST(TabelaErros, LogoLoadsAndABrokenOneIsLeftOut)
{
    Base b;
    REQUIRE_DB(b.tdb);
    TppRListError r;
    r.ppRListErrorBeforePrint();
    EXPECT_FALSE(r.ppImage2.isNull()) << "the demo company has a logo";

    // Bytes that are not a picture leave ppImage2 null, and the PDF is still written without the
    // logo.
    b.tdb.exec(QStringLiteral("update korva_fis.empresa set logotipo = 'not a picture'::bytea"));
    r.ppRListErrorBeforePrint();
    EXPECT_TRUE(r.ppImage2.isNull());
    QTemporaryDir dir;
    EXPECT_TRUE(GravaTabelaErrosPdf(dir.filePath(QStringLiteral("sem_logo.pdf"))));

    // Hidden logo: not even read.
    b.tdb.exec(QStringLiteral("update korva_fis.empresa set logotipo = null"));
    // With the logo hidden, the earlier 4x4 image survives even though the stored logo is now
    // null, which shows the logo was not read at all.
    TppRListError oculto;
    oculto.ppImage2Visible = false;
    oculto.ppImage2 = QImage(4, 4, QImage::Format_RGB32);
    oculto.ppRListErrorBeforePrint();
    EXPECT_FALSE(oculto.ppImage2.isNull());
}

TEST(TabelaErros, ButtonPreviewsOrWritesTheFileWhenOneIsSet)
{
    Base b;
    REQUIRE_DB(b.tdb);
    QWidget janela;
    int paginasVistas = -1;
    // The timer fires only once an event loop runs, which first happens inside MostraTabelaErros
    // where the preview is shown; closing the preview lets that call return with the page count
    // recorded.
    QTimer::singleShot(0, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *p = qobject_cast<TF_Preview *>(w); p && p->isVisible()) {
                EXPECT_EQ(p->parentWidget(), &janela);
                paginasVistas = p->totalPaginas();
                if (qEnvironmentVariableIsSet("PRODAUTO_KEEP_OUTPUT")) {
                    const QString png = QDir::temp().filePath(QStringLiteral("prodauto-preview.png"));
                    p->grab().save(png);
                    std::printf("preview: %s\n", qPrintable(png));
                }
                p->close();
            }
    });
    MostraTabelaErros(&janela);
    EXPECT_GE(paginasVistas, 1);
    EXPECT_TRUE(janela.findChildren<TF_Preview *>().isEmpty()) << "the preview is released afterwards";

    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("botao.pdf"));
    // With a destination set, the button writes the file instead of previewing; clearing it
    // afterwards returns the button to previewing for later tests.
    setDestinoTabelaErros(pdf);
    MostraTabelaErros(&janela);
    setDestinoTabelaErros(QString());
    EXPECT_TRUE(QFile::exists(pdf));
}

TEST(TabelaErros, LauncherPressesTheButtonAndWritesThePdf)
{
    Base b;
    REQUIRE_DB(b.tdb);
    const QDir bin(QCoreApplication::applicationDirPath());
    // The host and library are looked for beside the test binary.
    if (!bin.exists(QStringLiteral("prodauto-host")) || !bin.exists(QStringLiteral("libprodauto.so")))
        GTEST_SKIP() << "prodauto-host or libprodauto.so not built";
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("tabela.pdf"));
    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the host run without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    host.setProcessEnvironment(env);
    host.start(bin.filePath(QStringLiteral("prodauto-host")),
               {QStringLiteral("--db"), b.tdb.conninfo(), QStringLiteral("--nonmodal"), QStringLiteral("--error-table"), pdf});
    ASSERT_TRUE(host.waitForFinished(90000));
    EXPECT_EQ(host.exitCode(), 0) << host.readAllStandardError().toStdString();
    const QString texto = roda(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    // The same lookahead as above, so each of the thirty codes counts once.
    EXPECT_EQ(texto.count(QRegularExpression(QStringLiteral("ERROR_\\d{4}(?!:)"))), 30);

    // A file that cannot be written fails the run instead of waiting for an operator.
    host.start(bin.filePath(QStringLiteral("prodauto-host")),
               {QStringLiteral("--db"), b.tdb.conninfo(), QStringLiteral("--nonmodal"), QStringLiteral("--error-table"),
                dir.filePath(QStringLiteral("sem/pasta/tabela.pdf"))});
    ASSERT_TRUE(host.waitForFinished(90000));
    EXPECT_EQ(host.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(host.readAllStandardError()).contains(QStringLiteral("error table was not written")));
}
