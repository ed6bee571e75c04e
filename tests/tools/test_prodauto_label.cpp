// prodauto-label against a real database: every demo layout renders for a recorded box or with sample
// values, a ZPL file renders as it is, and mistakes get a clear message and a failing status.

#include "support/app.h"
#include "support/leitor_codigos.h"
#include "support/testdb.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Result of one run of the tool: status stays -1 when the run timed out or did not exit normally,
// and erros holds its standard error.
struct Execucao {
    int status = -1;
    QString erros;
};

// Runs prodauto-label from the test binary's own directory and waits up to 120 seconds, so a hung
// run fails its test instead of blocking the suite.
Execucao executa(const QStringList &args)
{
    QProcess p;
    p.start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("prodauto-label")), args);
    Execucao e;
    if (!p.waitForFinished(120000)) {
        p.kill();
        // Waits again after the kill so the process is reaped; a timed-out run returns status -1
        // and no error text.
        p.waitForFinished();
        return e;
    }
    // A crash maps to -1, so it can never match the expected codes 0, 1 or 2.
    e.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    e.erros = QString::fromUtf8(p.readAllStandardError());
    return e;
}

class ProdautoLabel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // testApp() comes first because applicationDirPath needs the application object, both for
        // the existence check and for executa.
        testApp();
        if (!QDir(QCoreApplication::applicationDirPath()).exists(QStringLiteral("prodauto-label")))
            GTEST_SKIP() << "prodauto-label not built";
        ASSERT_TRUE(dir.isValid());
    }
    QString arquivo(const QString &nome) const { return dir.filePath(nome); }
    // A fresh temporary directory per test holds every output file, so a file left by another run
    // cannot satisfy a size check.
    QTemporaryDir dir;
};

} // namespace

TEST_F(ProdautoLabel, EveryDemoLayoutRenders)
{
    TestDatabase tdb;
    REQUIRE_DB(tdb);
    const struct {
        const char *layout, *caixa; // caixa empty: --sample
        bool pdf;
    } casos[] = {
        {"1", "00000001001", false},
        {"1", "", true},
        {"2", "5", false},              // the error label's number is its station record
        {"3", "00000004001", true},
        {"3", "", false},
        {"4", "00000005001", false},    // file layout
        {"4", "", true},
    };
    for (const auto &c : casos) {
        // Each case gets its own file name, such as l100000001001.png for layout 1 with that box
        // or l1.pdf for layout 1 with sample values.
        const QString saida = arquivo(QStringLiteral("l%1%2.%3").arg(QLatin1String(c.layout), QLatin1String(c.caixa),
                                                                      c.pdf ? QStringLiteral("pdf") : QStringLiteral("png")));
        QStringList args{QStringLiteral("--db"), tdb.conninfo(), QStringLiteral("--layout"), QLatin1String(c.layout),
                         c.pdf ? QStringLiteral("--pdf") : QStringLiteral("--png"), saida};
        // An empty caixa (first character zero) selects --sample instead of --box.
        args << (*c.caixa ? QStringList{QStringLiteral("--box"), QLatin1String(c.caixa)}
                          : QStringList{QStringLiteral("--sample")});
        const Execucao e = executa(args);
        EXPECT_EQ(e.status, 0) << c.layout << ' ' << c.caixa << ": " << e.erros.toStdString();
        // More than 1000 bytes is required, so an empty or nearly empty output fails.
        EXPECT_GT(QFile(saida).size(), 1000) << c.layout << ' ' << c.caixa;
    }

    // A recorded box's label carries its number in the barcode, at the resolution asked for.
    const QString png = arquivo(QStringLiteral("300dpi.png"));
    ASSERT_EQ(executa({QStringLiteral("--db"), tdb.conninfo(), QStringLiteral("--layout"), QStringLiteral("1"),
                       QStringLiteral("--box"), QStringLiteral("00000001001"), QStringLiteral("--resolution"),
                       QStringLiteral("2"), QStringLiteral("--png"), png})
                  .status,
              0);
    const QImage img(png);
    EXPECT_EQ(img.width(), 1218); // 4 inches at 300 dpi
    const LeituraCodigos l = leCodigos(img, QStringLiteral("zbarimg"));
    REQUIRE_LEITOR(l);
    ASSERT_EQ(l.textos.size(), 1);
    // Exactly one barcode must be read, and its text must end with 21 followed by the box number.
    EXPECT_TRUE(l.textos.first().endsWith(QStringLiteral("2100000001001"))) << l.textos.first().toStdString();
}

TEST_F(ProdautoLabel, ZplFilesRenderAndMistakesFailClearly)
{
    // This test needs no database until its last check.
    const QString zpl = arquivo(QStringLiteral("e.zpl"));
    {
        QFile f(zpl);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // ^PW400 and ^LL200 set the 400 by 200 size checked below, and ^XG recalls a stored
        // graphic the tool must name on standard error without failing.
        f.write("^XA^PW400^LL200^FO20,20^A0N,40,40^FDCaixa^FS^XGR:LOGO.GRF^FS^XZ");
    }
    const QString png = arquivo(QStringLiteral("e.png"));
    const Execucao ok = executa({QStringLiteral("--zpl"), zpl, QStringLiteral("--png"), png});
    EXPECT_EQ(ok.status, 0) << ok.erros.toStdString();
    EXPECT_EQ(QImage(png).size(), QSize(400, 200));
    EXPECT_TRUE(ok.erros.contains(QStringLiteral("^XG"))) << ok.erros.toStdString(); // named, not fatal

    // Status 2 marks a missing or wrong option and status 1 a failure at run time: an unreadable
    // file, or a database whose socket directory does not exist.
    const struct {
        QStringList args;
        int status;
        const char *mensagem;
    } erros[] = {
        {{QStringLiteral("--zpl"), zpl}, 2, "--png FILE"},
        {{QStringLiteral("--zpl"), arquivo(QStringLiteral("nao-existe.zpl")), QStringLiteral("--png"), png}, 1,
         "cannot read"},
        {{QStringLiteral("--layout"), QStringLiteral("1"), QStringLiteral("--png"), png}, 2, "--box NUMERO or --sample"},
        {{QStringLiteral("--db"), QStringLiteral("host=/nonexistent dbname=x"), QStringLiteral("--layout"),
          QStringLiteral("1"), QStringLiteral("--sample"), QStringLiteral("--png"), png},
         1, "cannot connect"},
    };
    for (const auto &c : erros) {
        const Execucao e = executa(c.args);
        EXPECT_EQ(e.status, c.status) << c.args.join(u' ').toStdString();
        EXPECT_TRUE(e.erros.contains(QLatin1String(c.mensagem))) << e.erros.toStdString();
    }

    // The database comes after the checks that need none.
    TestDatabase tdb;
    REQUIRE_DB(tdb);
    // Layout 999 does not exist, so the tool must fail with status 1 and name that layout.
    const Execucao semLayout = executa({QStringLiteral("--db"), tdb.conninfo(), QStringLiteral("--layout"),
                                        QStringLiteral("999"), QStringLiteral("--sample"), QStringLiteral("--png"), png});
    EXPECT_EQ(semLayout.status, 1);
    EXPECT_TRUE(semLayout.erros.contains(QStringLiteral("999"))) << semLayout.erros.toStdString();
}
