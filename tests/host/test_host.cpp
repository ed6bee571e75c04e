// The plug-in's lifetime as a host drives it: DBSync adopting the session, the modal clock check, the
// exception handler, LibExit; and the launcher with the real shared library.

#include "data/datamodule.h"
#include "data/korva.h"
#include "dialogs/erro.h"
#include "platform/messages.h"
#include "platform/threads_trabalho.h"
#include "station/biblioteca.h"
#include "station/grade_producao.h"
#include "station/producao_automatizada.h"
#include "support/app.h"
#include "support/ciclo.h"
#include "support/cluster_proprio.h"
#include "support/testdb.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <libpq-fe.h>

#include <atomic>
#include <thread>

namespace {

// Clock values here count in days: umSegundo is 1/86400 of a day and 0.125 is three hours, so
// 47000.625 is accepted and 47000.625 plus one second is not. Both sides of the server time are
// checked.
TEST(Relogio, ExactlyThreeHoursApartIsAcceptedOneSecondMoreIsNot)
{
    const double servidor = 47000.5;
    const double umSegundo = 1.0 / 86400;
    struct Caso { double local; bool aceito; } casos[] = {
        {servidor, true},
        {servidor + 0.125, true},
        {servidor - 0.125, true},
        {servidor + 0.125 + umSegundo, false},
        {servidor - 0.125 - umSegundo, false},
    };
    for (const Caso &c : casos)
        EXPECT_EQ(biblioteca::relogiosProximos(servidor, c.local), c.aceito) << c.local - servidor;
}

// Gives each test a loaded library, a captured operator-message handler and a saved local clock.
// TearDown undoes these in order: the window first, then LibExit, then the clock and handler are
// restored.
class Biblioteca : public ::testing::Test {
protected:
    void SetUp() override
    {
        testApp();
        // When the database is missing, SetUp stops here and sets nothing up, so TearDown checks
        // the same condition and returns without undoing anything.
        if (!tdb.available())
            GTEST_SKIP() << tdb.skipReason().toStdString();
        // This is the station name the launcher tests also pass to the child process, and the one
        // the parametro_balanca rows are keyed by.
        qputenv("ClientName", "PRODAUTO-DEMO");
        biblioteca::carrega();
        // Returning true from the handler takes the message, so nothing reaches a real dialog. The
        // previous handler is kept so TearDown can put it back.
        anterior = pa::setMessageHandler([this](const pa::OperatorMessage &m) {
            mensagens << m;
            return true;
        });
        // The clock function is saved because tests replace it with fixed values. TearDown
        // restores it so later tests see the real clock.
        relogio = biblioteca::relogioLocal();
    }
    void TearDown() override
    {
        if (!tdb.available())
            return;
        // The window is deleted before LibExit frees the singletons it uses. Deleting a null
        // pointer does nothing when no window was left open.
        delete F_ProducaoAutomatizada;
        biblioteca::LibExit();
        biblioteca::relogioLocal() = relogio;
        pa::setMessageHandler(anterior);
    }
    // Writes the session parameters into korva_session. A null language leaves out the LANGUAGE
    // row. DBSync consumes these rows, so they must be written again before each DBSync.
    void salvaSessao(const QString &linguagem)
    {
        tdb.exec(QStringLiteral("insert into korva.korva_session (name, c_value, n_value) values "
                                "('*BDE*USER NAME', 'postgres', 1), ('*BDE*DEFAULT COMPANY', '1', 2)"));
        if (!linguagem.isNull())
            tdb.exec(QStringLiteral("insert into korva.korva_session (name, c_value, n_value) values "
                                    "('*BDE*LANGUAGE', '%1', 3)").arg(linguagem));
    }

    TestDatabase tdb;
    QList<pa::OperatorMessage> mensagens;
    pa::MessageHandler anterior;
    std::function<double()> relogio;
};

TEST_F(Biblioteca, DBSyncTakesTheSavedParametersOnceAndSelectsTheLanguage)
{
    // An absent or non-numeric language falls back to 1. The numbers "3" and "2" select those
    // languages.
    struct Caso { QString linguagem; int idioma; } casos[] = {
        {QString(), 1}, {QStringLiteral("abc"), 1}, {QStringLiteral("3"), 3}, {QStringLiteral("2"), 2},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.linguagem.toStdString());
        // The rows are saved again on each pass because the previous DBSync left the table empty.
        salvaSessao(c.linguagem);
        biblioteca::DBSync(0, tdb.connection(), 0);
        EXPECT_EQ(DataModule_Library->siLangDispatcher_Main.activeLanguage(), c.idioma);
        EXPECT_EQ(DataModule_Library->Database1.param(QStringLiteral("USER NAME")), QStringLiteral("postgres"));
        // An empty session table shows DBSync took the parameters and deleted them, so a second
        // DBSync cannot reuse them.
        EXPECT_EQ(tdb.scalar(QStringLiteral("select count(*) from korva.korva_session")), QStringLiteral("0"));
    }
    ASSERT_NE(F_Erro, nullptr);
}

TEST_F(Biblioteca, ModalStationOpensOnlyWithinThreeHoursOfTheServerClock)
{
    // DBSync must run first: it adopts the host's connection that DataHoraServidor and the window
    // use.
    salvaSessao(QStringLiteral("3"));
    biblioteca::DBSync(0, tdb.connection(), 0);
    // Inside one transaction the server's clock stands still, so the difference is exact.
    tdb.exec(QStringLiteral("begin"));
    // The server time is read once, and each case places the local clock relative to it.
    const double servidor = DataHoraServidor();
    const double umSegundo = 1.0 / 86400;
    struct Caso { double desvio; bool abre; } casos[] = {
        {0.125, true}, {-0.125, true}, {0.125 + umSegundo, false}, {-0.125 - umSegundo, false},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.desvio);
        // Each case replaces the local clock with the server time plus the offset, for example
        // plus 0.125, which is exactly three hours ahead.
        biblioteca::relogioLocal() = [=] { return servidor + c.desvio; };
        mensagens.clear();
        bool abriu = false;
        QString titulo;
        // The timer is tied to a QObject that lives for one iteration. If no modal loop runs the
        // zero-delay timer, the timer dies with contexto and never fires later against the
        // references it captured.
        QObject contexto;
        // The modal call below blocks in the window's own event loop, which is where this
        // zero-delay timer fires. If the window never opens, the lambda finds no visible window
        // and leaves abriu false.
        QTimer::singleShot(0, &contexto, [&] {
            if (F_ProducaoAutomatizada && F_ProducaoAutomatizada->isVisible()) {
                abriu = true;
                titulo = F_ProducaoAutomatizada->windowTitle();
                F_ProducaoAutomatizada->close();
            }
        });
        biblioteca::Ex_F_ProducaoAutomatizada(0, true);
        EXPECT_EQ(abriu, c.abre);
        EXPECT_EQ(F_ProducaoAutomatizada, nullptr); // freed before returning, shown or not
        if (c.abre) {
            EXPECT_TRUE(mensagens.isEmpty());
            EXPECT_TRUE(titulo.startsWith(QStringLiteral("Automatic Production"))) << titulo.toStdString();
        } else {
            ASSERT_EQ(mensagens.size(), 1);
            EXPECT_EQ(mensagens[0].kind, pa::MessageKind::Warning);
            EXPECT_EQ(mensagens[0].text, QString::fromUtf8(biblioteca::kRelogioDivergente));
        }
    }
    pa::aguardaThreadsTrabalho(std::chrono::seconds(30)); // the last window's grid worker, on the host's session
    // The transaction is rolled back only after the workers finish, because they run on this same
    // session.
    tdb.exec(QStringLiteral("rollback"));
}

TEST_F(Biblioteca, NonModalOpensWhateverTheClockAndLibExitFreesOnlyTheSingletonsTwiceSafely)
{
    salvaSessao(QString());
    biblioteca::DBSync(0, tdb.connection(), 0);
    // A clock of 0.0 is far from any server time, yet the non-modal path opens regardless.
    biblioteca::relogioLocal() = [] { return 0.0; };
    biblioteca::Ex_F_ProducaoAutomatizada(0, false);
    QPointer<TF_ProducaoAutomatizada> janela = F_ProducaoAutomatizada;
    ASSERT_TRUE(janela);
    EXPECT_TRUE(janela->isVisible());
    EXPECT_TRUE(mensagens.isEmpty());
    janela->close();
    // The closed window is deleted through a deferred delete. Flushing those events lets the
    // QPointer become null without running an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(janela.isNull());

    biblioteca::LibExit();
    EXPECT_EQ(F_Erro, nullptr);
    EXPECT_EQ(DataModule_Library, nullptr);
    // A second LibExit, after the singletons are already null, must be harmless.
    biblioteca::LibExit();
    // The host's connection is the host's: still open and usable.
    EXPECT_EQ(PQstatus(tdb.connection()), CONNECTION_OK);
    EXPECT_EQ(tdb.scalar(QStringLiteral("select 1")), QStringLiteral("1"));
}

TEST_F(Biblioteca, AnExceptionInAStationHandlerIsShownByTheExceptionDialog)
{
    salvaSessao(QString());
    biblioteca::DBSync(0, tdb.connection(), 0);
    biblioteca::Ex_F_ProducaoAutomatizada(0, false);
    ASSERT_TRUE(F_ProducaoAutomatizada);
    // The session is the host's, which the test also uses: the window's first reads (on the grid's
    // worker) are let through first.
    const auto lendo = [] { return F_ProducaoAutomatizada->cxGrid1DBTableView1->lendo(); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lendo(); }, 30000));
    mensagens.clear();
    // Dropping the table makes the refresh's query fail inside the station's handler. That failure
    // is the exception the dialog must show.
    tdb.exec(QStringLiteral("drop table korva_pcp.producao_automatica"));
    F_ProducaoAutomatizada->btnatualizar->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lendo(); }, 30000));
    ASSERT_EQ(mensagens.size(), 1);
    EXPECT_EQ(mensagens[0].kind, pa::MessageKind::Error);
    // The technical text keeps the database error, which names the dropped table. The operator
    // sees the dialog's memo text, and that text is the captured message.
    EXPECT_TRUE(F_Erro->sMensagemTecnica.contains(QStringLiteral("producao_automatica")));
    EXPECT_EQ(mensagens[0].text, F_Erro->Memo1->toPlainText());
    EXPECT_FALSE(mensagens[0].text.isEmpty());
}

TEST_F(Biblioteca, LauncherOpensTheStationThroughTheSharedLibraryAndLeavesAPicture)
{
    const QDir bin(QCoreApplication::applicationDirPath());
    if (!bin.exists(QStringLiteral("prodauto-host")) || !bin.exists(QStringLiteral("libprodauto.so")))
        GTEST_SKIP() << "prodauto-host or libprodauto.so not built";

    // nm -D --defined-only lists the library's dynamic symbols. If nm cannot be started, this
    // export check is skipped silently.
    QProcess nm;
    nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"),
                                    bin.filePath(QStringLiteral("libprodauto.so"))});
    if (nm.waitForStarted() && nm.waitForFinished()) {
        QStringList funcoes;
        // Each nm line reads "address type name", for example "0000000000012345 T DBSync": section
        // 1 is "T", which marks code, and section 2 is the name. The sorted names must be exactly
        // the three entry points.
        for (const QString &l : QString::fromUtf8(nm.readAllStandardOutput()).split(u'\n'))
            if (l.section(u' ', 1, 1) == QLatin1String("T"))
                funcoes << l.section(u' ', 2, 2);
        funcoes.sort();
        EXPECT_EQ(funcoes, QStringList({"DBSync", "Ex_F_ProducaoAutomatizada", "LibExit"}));
    }

    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("s.png"));
    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ClientName"), QStringLiteral("PRODAUTO-DEMO"));
    // The offscreen platform lets the child process draw and take the screenshot without a
    // display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    host.setProcessEnvironment(env);
    host.start(bin.filePath(QStringLiteral("prodauto-host")),
               {QStringLiteral("--db"), tdb.conninfo(), QStringLiteral("--nonmodal"), QStringLiteral("--language"),
                QStringLiteral("2"), QStringLiteral("--quit-after"), QStringLiteral("1"),
                QStringLiteral("--screenshot"), png});
    // The launcher quits by itself after --quit-after 1, so it should finish well within the
    // 90-second limit.
    ASSERT_TRUE(host.waitForFinished(90000));
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.exitCode(), 0) << host.readAllStandardError().toStdString();
    const QImage imagem(png);
    EXPECT_FALSE(imagem.isNull());
    // A width above 200 pixels shows the image is a real window picture, not a placeholder.
    EXPECT_GT(imagem.width(), 200);
    // The launcher left the session parameters and the plug-in took them.
    EXPECT_EQ(tdb.scalar(QStringLiteral("select count(*) from korva.korva_session")), QStringLiteral("0"));
}

// A worker thread still ending when the host calls LibExit (a non-modal station closed just before):
// its message to the operator and its last statement are served before the data module goes.
TEST_F(Biblioteca, LibExitWaitsForWorkerThreadsStillEnding)
{
    salvaSessao(QString());
    biblioteca::DBSync(0, tdb.connection(), 0);
    std::atomic<bool> terminou{false};
    QString ultimo;
    // The ThreadTrabalho token is built in the capture, so it exists on the test thread before the
    // thread starts. LibExit therefore always finds it registered.
    std::thread trabalho([&, viva = pa::ThreadTrabalho()]() mutable {
        try {
            pa::warning(QStringLiteral("ainda trabalhando"));
            pa::Query q;
            q.setSql(QStringLiteral("select 'ultimo' v"));
            q.open();
            ultimo = q.field(QStringLiteral("v")).asString();
        } catch (const std::exception &e) {
            ultimo = QString::fromUtf8(e.what());
        }
        // terminou is set before encerra, so once LibExit returns after waiting for the token,
        // terminou is already true.
        terminou = true;
        viva.encerra();
    });
    // LibExit is called at once, while the worker may still be sending its warning or running its
    // query.
    biblioteca::LibExit();
    EXPECT_TRUE(terminou);
    EXPECT_EQ(ultimo, QStringLiteral("ultimo"));
    EXPECT_EQ(DataModule_Library, nullptr);
    ASSERT_EQ(mensagens.size(), 1);
    EXPECT_EQ(mensagens[0].text, QStringLiteral("ainda trabalhando"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return terminou.load(); }, 30000)); // had LibExit not served it
    trabalho.join();

    // The wait is bounded.
    pa::ThreadTrabalho presa;
    EXPECT_FALSE(pa::aguardaThreadsTrabalho(std::chrono::milliseconds(50)));
    presa.encerra();
    EXPECT_TRUE(pa::aguardaThreadsTrabalho(std::chrono::milliseconds(0)));
}

// --start TODAS through the real shared library: the station starts the pseudo-line, which drives
// the user's 'Aplipack' line; a line the user does not have is refused.
TEST_F(Biblioteca, LauncherStartsTodasOnTheUsersAplipackLine)
{
    const QDir bin(QCoreApplication::applicationDirPath());
    if (!bin.exists(QStringLiteral("prodauto-host")) || !bin.exists(QStringLiteral("libprodauto.so")))
        GTEST_SKIP() << "prodauto-host or libprodauto.so not built";
    // A local listener stands in for the Aplipack line's controller. The update points every
    // Aplipack line at this listener's port.
    QTcpServer controlador;
    ASSERT_TRUE(controlador.listen(QHostAddress::LocalHost));
    tdb.exec(QStringLiteral("update korva_pcp.linha_producao set host_automatizacao = '127.0.0.1', "
                            "port_automatizacao = %1 where fornecedor_esteira_automat = 'Aplipack'")
                 .arg(controlador.serverPort()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ClientName"), QStringLiteral("PRODAUTO-DEMO"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QStringList base = {QStringLiteral("--db"), tdb.conninfo(), QStringLiteral("--nonmodal"),
                              QStringLiteral("--auto-ok")};

    QProcess recusa;
    recusa.setProcessEnvironment(env);
    recusa.start(bin.filePath(QStringLiteral("prodauto-host")),
                 base + QStringList{QStringLiteral("--start"), QStringLiteral("TODOS"), QStringLiteral("--quit-after"),
                                    QStringLiteral("1")});
    ASSERT_TRUE(recusa.waitForFinished(90000));
    EXPECT_EQ(recusa.exitCode(), 1);
    EXPECT_TRUE(recusa.readAllStandardError().contains("is not offered"));

    QProcess host;
    host.setProcessEnvironment(env);
    host.start(bin.filePath(QStringLiteral("prodauto-host")),
               base + QStringList{QStringLiteral("--start"), QStringLiteral("TODAS")});
    // A connection to the listener shows that TODAS reached the Aplipack line. The host is then
    // stopped, since it does not quit by itself.
    const bool conectou = controlador.waitForNewConnection(90000);
    host.terminate();
    host.waitForFinished(30000);
    EXPECT_TRUE(conectou) << host.readAllStandardOutput().toStdString() << host.readAllStandardError().toStdString();
}

// A kiosk stopped by its service manager while the database server hangs (the box in progress stuck in
// a statement, limits far away): the launcher stops the station as the operator would and exits
// within the ten seconds a service manager gives it.
TEST(Lancador, ExitsWithinTenSecondsOfSigtermWhileTheServerHangs)
{
    testApp();
    const QDir bin(QCoreApplication::applicationDirPath());
    if (!bin.exists(QStringLiteral("prodauto-host")) || !bin.exists(QStringLiteral("libprodauto.so")))
        GTEST_SKIP() << "prodauto-host or libprodauto.so not built";
    // ClusterProprio is a database cluster this test can freeze and thaw with congela and
    // descongela.
    ClusterProprio cluster;
    if (!cluster.available())
        GTEST_SKIP() << cluster.skipReason().toStdString();
    QTemporaryDir dir;
    quint16 porta = 0;
    {
        // Binding to port 0 and closing again yields a free local port for the station's
        // controller socket.
        QTcpServer livre;
        ASSERT_TRUE(livre.listen(QHostAddress::LocalHost));
        porta = livre.serverPort();
    }
    cluster.exec(QStringLiteral("update korva_pcp.linha_producao set port_automatizacao = %1 where id_linha_producao = 1;"
                                "update korva_pcp.parametro_balanca set porta_impressora_1 = '%2'"
                                " where estacao = 'PRODAUTO-DEMO'")
                     .arg(porta)
                     .arg(dir.filePath(QStringLiteral("etiquetas.zpl"))));
    QFile conf(dir.filePath(QStringLiteral("prodauto.conf")));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    // Statement and connect time-outs of 600000 ms, ten minutes, keep the driver from ending the
    // hang itself. Only the SIGTERM handling can make the host exit in time.
    conf.write("[database]\nstatement_timeout_ms = 600000\nconnect_timeout_ms = 600000\n");
    conf.close();

    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ClientName"), QStringLiteral("PRODAUTO-DEMO"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("PRODAUTO_CONFIG"), conf.fileName());
    host.setProcessEnvironment(env);
    host.start(bin.filePath(QStringLiteral("prodauto-host")),
               {QStringLiteral("--db"), cluster.conninfo(), QStringLiteral("--nonmodal"), QStringLiteral("--auto-ok"),
                QStringLiteral("--start"), QStringLiteral("1")});
    std::unique_ptr<ControladorTorfresma> c;
    // The station listens on porta only once it has started, so a new connection is attempted
    // until one succeeds or 60 s pass.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        c = std::make_unique<ControladorTorfresma>(porta);
        return c->conectado();
    }, 60000)) << host.readAllStandardError().toStdString();
    const auto box = [](const char *preEtiqueta) {
        return caixa(QStringLiteral("1001"), QLatin1String(preEtiqueta), QStringLiteral("12"), QStringLiteral("20450"));
    };
    // One box succeeds first, so the station is known to be working before the freeze.
    EXPECT_EQ(c->enviaEspera(box("1000000101")), QStringLiteral("200: Transação OK"));

    ASSERT_TRUE(cluster.congela());
    // This box reaches the station after the freeze, so its statement hangs on the frozen server.
    c->envia(box("1000000103"));
    // On Unix, QProcess::terminate sends SIGTERM, as a service manager would.
    host.terminate();
    const bool saiu = host.waitForFinished(10000);
    // The cluster is thawed whatever the outcome, so a host that is still running can be killed
    // and the cluster is left usable.
    cluster.descongela();
    EXPECT_TRUE(saiu) << host.readAllStandardError().toStdString();
    if (!saiu) {
        host.kill();
        host.waitForFinished(30000);
    }
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.exitCode(), 0) << host.readAllStandardError().toStdString();
}

} // namespace
