// The device simulators against the station's set-up and weighing: what they send is what the
// demo station's parameters decode.

#include "support/app.h"
#include "support/simulador.h"
#include "support/testdb.h"

#include "peripherals/perifericos_estacao.h"
#include "peripherals/sql_perifericos.h"
#include "platform/messages.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Each test here needs the test database (REQUIRE_DB). It runs with TMPDIR pointed at a private
// temporary directory and with operator messages collected in mensagens instead of being shown.
// The "Data_Base" alias is attached to the test connection, so the station's queries read the demo
// parameters that the test edits.
class Simuladores : public ::testing::Test {
protected:
    TestDatabase tdb;
    std::unique_ptr<pa::Database> db;
    QTemporaryDir tmp;
    QByteArray tmpAntigo;
    pa::MessageHandler anterior;
    QStringList mensagens;
    void SetUp() override
    {
        REQUIRE_DB(tdb);
        testApp();
        // The old value is kept so TearDown can put it back; anything that reads TMPDIR during the
        // test then writes under tmp.
        tmpAntigo = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp.path().toLocal8Bit());
        // The handler records each message text and returns true; the previous handler is kept so
        // TearDown can reinstate it.
        anterior = pa::setMessageHandler([this](const pa::OperatorMessage &m) {
            mensagens << m.text;
            return true;
        });
        db = std::make_unique<pa::Database>(QStringLiteral("Data_Base"));
        db->attach(tdb.connection());
    }
    void TearDown() override
    {
        // Both are checked because REQUIRE_DB can end SetUp before db or anterior is set.
        if (db)
            db->detach();
        if (anterior)
            pa::setMessageHandler(anterior);
        qputenv("TMPDIR", tmpAntigo);
    }
    // Runs Pesagem with limite on a worker thread, with a stop flag that nothing sets. Meanwhile
    // this thread handles Qt events in 5 ms slices until the worker sets fim, then joins and
    // returns the worker's pesoKg text.
    QString pesa(PerifericosEstacao &p, int limite)
    {
        std::atomic<bool> parar{false}, fim{false};
        QString w;
        std::thread t([&] {
            w = p.Pesagem(limite, parar).pesoKg;
            fim = true;
        });
        while (!fim)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        t.join();
        return w;
    }
};

} // namespace

TEST_F(Simuladores, SerialReaderAndScale)
{
    Simulador sim(QStringLiteral("prodauto-sim-serial"), {QStringLiteral("--peso"), QStringLiteral("12.345"),
                                                          QStringLiteral("--intervalo"), QStringLiteral("50")});
    ASSERT_TRUE(sim.iniciou());
    // The simulator announces its reader first and its scale second, one line each, as "leitor
    // /..." and "balanca /...".
    const QString leitor = sim.linha(), balanca = sim.linha();
    ASSERT_TRUE(leitor.startsWith(QLatin1String("leitor /")) && balanca.startsWith(QLatin1String("balanca /")));
    // mid(7) drops the 7 characters of "leitor " and mid(8) the 8 of "balanca ", leaving the
    // device paths for the reader port and for scale item 1.
    tdb.exec(QStringLiteral("update korva_pcp.parametro_balanca set porta_leitor = '%1';"
                            "update korva_pcp.parametro_balanca_item set porta = '%2' where id_parametro_balanca_item = 1")
                 .arg(leitor.mid(7), balanca.mid(8)));

    DeviceTexts textos;
    PerifericosEstacao p(textos);
    pa::Query qb, ql;
    qb.setSql(sqlperifericos::Q_Balanca);
    ql.setSql(sqlperifericos::Q_ListaBalanca);
    ASSERT_TRUE(p.VerificarPerifericos(qb, ql, 1, QStringLiteral("PRODAUTO-DEMO")));
    EXPECT_TRUE(mensagens.isEmpty()) << mensagens.join(u'|').toStdString();

    sim.comando("leitor 0000010014000000001R1012%");
    // The reader text arrives asynchronously, so the comparison is retried for up to 5 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(textos.get(DeviceTexts::ComPortLeitor), QStringLiteral("0000010014000000001R1012%"), 5000);
    EXPECT_EQ(pesa(p, 3000), QStringLiteral("12,345")); // a window wide enough for a loaded machine
}

TEST_F(Simuladores, NetworkScale)
{
    Simulador sim(QStringLiteral("prodauto-sim-netscale"),
                  {QStringLiteral("--porta"), QStringLiteral("0"), QStringLiteral("--peso"), QStringLiteral("20.45"),
                   QStringLiteral("--intervalo"), QStringLiteral("50"), QStringLiteral("--pedacos"), QStringLiteral("3")});
    ASSERT_TRUE(sim.iniciou());
    const QString escutando = sim.linha();
    ASSERT_TRUE(escutando.startsWith(QLatin1String("escutando ")));
    // The reader is pointed at a path that does not exist. 1 - padrao turns each item's 0 into 1
    // and its 1 into 0, and item 2 gets the port read after the 10 characters of "escutando ".
    tdb.exec(QStringLiteral("update korva_pcp.parametro_balanca set porta_leitor = '/dev/nao-existe-prodauto';"
                            "update korva_pcp.parametro_balanca_item set padrao = 1 - padrao;"
                            "update korva_pcp.parametro_balanca_item set ip_porta = %1 where id_parametro_balanca_item = 2")
                 .arg(escutando.mid(10)));

    DeviceTexts textos;
    PerifericosEstacao p(textos);
    pa::Query qb, ql;
    qb.setSql(sqlperifericos::Q_Balanca);
    ql.setSql(sqlperifericos::Q_ListaBalanca);
    ASSERT_TRUE(p.VerificarPerifericos(qb, ql, 1, QStringLiteral("PRODAUTO-DEMO")));
    // A reader that is not there: the station goes on without it.
    EXPECT_EQ(mensagens, QStringList({QStringLiteral("Porta de Comunicação parametrizada \"/dev/nao-existe-prodauto\" não "
                                                     "existe ou está indisponível.")}));
    // The simulator's 20.45 is read back in the decimal-comma form.
    EXPECT_EQ(pesa(p, 3000), QStringLiteral("20,45"));
}

// Every simulator tells its usage with --help, and that is no error.
TEST(SimuladoresAjuda, HelpExitsZero)
{
    testApp();
    const QString bin = QCoreApplication::applicationDirPath();
    QList<QStringList> comandos;
    // Each simulator binary is looked for next to the test executable.
    for (const char *p : {"prodauto-sim-serial", "prodauto-sim-netscale", "prodauto-sim-torfresma", "prodauto-sim-aplipack",
                          "prodauto-sim-printer"})
        comandos << QStringList{bin + u'/' + QLatin1String(p), QStringLiteral("--help")};
    const QString asuan = QStringLiteral(PA_SOURCE_DIR "/tools/opcua-sim");
    // The OPC UA simulator runs under node and is tried only when its node-opcua module is
    // installed under the source tree.
    if (QFileInfo::exists(asuan + QStringLiteral("/node_modules/node-opcua")))
        comandos << QStringList{QStringLiteral("node"), asuan + QStringLiteral("/asuan-sim.js"), QStringLiteral("--help")};
    for (const QStringList &c : comandos) {
        SCOPED_TRACE(c.join(u' ').toStdString());
        QProcess p;
        p.start(c.first(), c.mid(1));
        // A hang fails the test instead of blocking it. A normal exit with code 0 and "usage" on
        // either stream is required.
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0);
        EXPECT_TRUE((p.readAllStandardOutput() + p.readAllStandardError()).contains("usage")) << "the usage is printed";
    }
}
