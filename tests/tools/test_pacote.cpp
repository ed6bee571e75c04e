// The Debian package as a plant's technician meets it: unpacked into a folder of its own (never
// installed on this machine), its launcher run from there against the test database, its kiosk unit
// checked by the service manager's own verifier, the package by lintian. The package is built once
// per run by the CTest fixture pacote_construido.

#include "data/config.h"
#include "support/app.h"
#include "support/porta_livre.h"
#include "support/testdb.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <csignal>

namespace {

struct Saida {
    bool terminou = false;
    int codigo = -1;
    QString out, err;
};

Saida roda(const QString &programa, const QStringList &args,
           const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(), int limiteMs = 120000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(programa, args);
    Saida s;
    s.terminou = p.waitForFinished(limiteMs) && p.exitStatus() == QProcess::NormalExit;
    if (!s.terminou)
        p.kill(), p.waitForFinished();
    s.codigo = p.exitCode();
    s.out = QString::fromUtf8(p.readAllStandardOutput());
    s.err = QString::fromUtf8(p.readAllStandardError());
    return s;
}

QString arquivoDoPacote()
{
    const QStringList debs = QDir(QStringLiteral(PACOTE_DIR)).entryList({QStringLiteral("*.deb")}, QDir::Files);
    return debs.size() == 1 ? QDir(QStringLiteral(PACOTE_DIR)).filePath(debs.first()) : QString();
}

// One unpacked copy of the package per test.
class Pacote : public ::testing::Test {
protected:
    void SetUp() override
    {
        testApp();
        deb = arquivoDoPacote();
        ASSERT_FALSE(deb.isEmpty()) << "no single package in " PACOTE_DIR " (the fixture pacote_construido builds it)";
        ASSERT_TRUE(raiz.isValid());
        const Saida x = roda(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb, raiz.path()});
        ASSERT_TRUE(x.terminou && x.codigo == 0) << x.err.toStdString();
    }

    QString emRaiz(const QString &caminho) const { return raiz.path() + caminho; }
    QString host() const { return emRaiz(QStringLiteral("/usr/bin/prodauto-host")); }
    QStringList programas() const
    {
        return QDir(emRaiz(QStringLiteral("/usr/bin"))).entryList({QStringLiteral("prodauto-*")}, QDir::Files);
    }

    // A manual page as a reader sees its words: no font changes, hyphens as typed.
    QString manual(const QString &programa) const
    {
        const Saida z = roda(QStringLiteral("gzip"),
                             {QStringLiteral("-dc"), emRaiz(QStringLiteral("/usr/share/man/man1/%1.1.gz").arg(programa))});
        if (!z.terminou || z.codigo != 0)
            return QString();
        QString texto = z.out;
        texto.replace(QRegularExpression(QStringLiteral("\\\\f[BIRP]")), QString());
        return texto.replace(QStringLiteral("\\-"), QStringLiteral("-"));
    }

    // The launcher's environment on a plant workstation: no display of its own, the demo's station name.
    static QProcessEnvironment ambiente()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "PRODAUTO_LOG_LEVEL", "PRODAUTO_CONFIG"})
            env.remove(QLatin1String(v));
        env.insert(QStringLiteral("ClientName"), QStringLiteral("PRODAUTO-DEMO"));
        return env;
    }

    // A machine without a desktop session nor D-Bus, whose environment still names a window system,
    // a theme and an input method of a desktop (settings copied from a kiosk's or a workstation's).
    static QProcessEnvironment semSessao()
    {
        QProcessEnvironment env = ambiente();
        for (const char *v : {"XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "XDG_SESSION_TYPE"})
            env.remove(QLatin1String(v));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), QStringLiteral("gtk3"));
        env.insert(QStringLiteral("QT_IM_MODULE"), QStringLiteral("ibus"));
        return env;
    }

    static QProcessEnvironment offscreen()
    {
        QProcessEnvironment env = ambiente();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    QString deb;
    QTemporaryDir raiz;
};

TEST_F(Pacote, EachPartLandsWhereATechnicianLooksAndDependsAreFoundNotListed)
{
    const Saida campos = roda(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb, QStringLiteral("Depends")});
    for (const char *lib : {"libpq5", "libqt6widgets6", "libqt6serialport6", "libcups2", "libc6"})
        EXPECT_TRUE(campos.out.contains(QLatin1String(lib))) << lib << " missing from Depends: " << campos.out.toStdString();

    for (const char *arquivo : {"/usr/lib/prodauto/libprodauto.so", "/usr/lib/prodauto/libwtclient.so",
                                "/lib/systemd/system/prodauto-station@.service", "/usr/share/doc/prodauto/copyright",
                                "/usr/share/doc/prodauto/changelog.gz", "/usr/share/doc/prodauto/examples/station.conf"})
        EXPECT_TRUE(QFile::exists(emRaiz(QLatin1String(arquivo)))) << arquivo;

    // Every program the build makes is installed: a new tool needs only its own install line (and a
    // manual page, see below).
    const QDir bin(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath());
    const QStringList construidos = bin.entryList({QStringLiteral("prodauto-*")}, QDir::Files | QDir::Executable);
    ASSERT_TRUE(construidos.contains(QStringLiteral("prodauto-host")));
    for (const QString &p : construidos)
        EXPECT_TRUE(QFileInfo(emRaiz(QStringLiteral("/usr/bin/") + p)).isExecutable()) << p.toStdString();

    // The deployment settings: a conffile only its owner reads, every key commented out.
    const QString conf = emRaiz(QStringLiteral("/etc/prodauto/prodauto.conf"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(conf).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    QTemporaryDir controle;
    roda(QStringLiteral("dpkg-deb"), {QStringLiteral("-e"), deb, controle.path()});
    QFile conffiles(controle.filePath(QStringLiteral("conffiles")));
    ASSERT_TRUE(conffiles.open(QIODevice::ReadOnly));
    EXPECT_EQ(conffiles.readAll().trimmed(), QByteArray("/etc/prodauto/prodauto.conf"));
    const LibraryConfig c = LibraryConfig::loadFile(conf);
    EXPECT_EQ(c.path, conf);
    EXPECT_TRUE(c.serverName.isEmpty() && c.userName.isEmpty() && c.password.isEmpty());
    EXPECT_EQ(c.role, QStringLiteral("korva_user"));
}

TEST_F(Pacote, UnpackedLauncherAnswersVersionAndHelpWithoutADisplayAndRefusesBadOptions)
{
    struct Caso {
        QStringList args;
        QProcessEnvironment env;
        bool sucesso;
        QString naSaida, noErro;
    } casos[] = {
        {{QStringLiteral("--version")}, ambiente(), true, QStringLiteral("prodauto-host 0.1"), QString()},
        {{QStringLiteral("--help")}, ambiente(), true, QStringLiteral("--start <LINE_ID|TODAS>"), QString()},
        {{QStringLiteral("--no-such-option")}, offscreen(), false, QString(), QStringLiteral("no-such-option")},
        {{QStringLiteral("--log-level"), QStringLiteral("loud")}, ambiente(), false, QString(), QStringLiteral("--log-level")},
        {{QStringLiteral("--date"), QStringLiteral("15/12/2026")}, ambiente(), false, QString(), QStringLiteral("--date")},
        {{QStringLiteral("--db")}, ambiente(), false, QString(), QStringLiteral("--db")},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const Saida s = roda(host(), c.args, c.env);
        ASSERT_TRUE(s.terminou) << s.err.toStdString();
        EXPECT_EQ(s.codigo == 0, c.sucesso) << s.codigo;
        if (c.sucesso) {
            EXPECT_TRUE(s.out.contains(c.naSaida)) << s.out.toStdString();
        } else {
            EXPECT_TRUE(s.out.isEmpty()) << s.out.toStdString();
            EXPECT_TRUE(s.err.contains(c.noErro)) << s.err.toStdString();
        }
    }
}

// Every installed program as an administrator meets it on a machine without a display: --help on
// standard output, a manual page that names every option --help lists, and a bad option answered
// with the program's own usage on standard error and exit status 2.
TEST_F(Pacote, EveryProgramHasItsManualPageAndAnswersABadOptionWithoutADisplay)
{
    ASSERT_TRUE(programas().contains(QStringLiteral("prodauto-host")));
    const QRegularExpression opcao(QStringLiteral("(?<![\\w-])--[a-z][a-z0-9-]*"));
    for (const QString &p : programas()) {
        SCOPED_TRACE(p.toStdString());
        const QString programa = emRaiz(QStringLiteral("/usr/bin/") + p);

        const Saida ajuda = roda(programa, {QStringLiteral("--help")}, ambiente());
        ASSERT_TRUE(ajuda.terminou);
        EXPECT_EQ(ajuda.codigo, 0) << ajuda.err.toStdString();
        EXPECT_TRUE(ajuda.out.contains(QStringLiteral("usage"), Qt::CaseInsensitive)) << ajuda.out.toStdString();

        const QString pagina = manual(p);
        ASSERT_FALSE(pagina.isEmpty()) << "no manual page /usr/share/man/man1/" << p.toStdString() << ".1.gz";
        EXPECT_TRUE(pagina.contains(QStringLiteral(".SH NAME\n") + p + QStringLiteral(" - "))) << "its NAME line";
        for (auto it = opcao.globalMatch(ajuda.out); it.hasNext();) {
            const QString o = it.next().captured();
            EXPECT_TRUE(pagina.contains(QRegularExpression(QRegularExpression::escape(o) + QStringLiteral("(?![a-z0-9-])"))))
                << "the manual page does not name " << o.toStdString();
        }

        const Saida ruim = roda(programa, {QStringLiteral("--no-such-option")}, ambiente());
        ASSERT_TRUE(ruim.terminou) << ruim.err.toStdString();
        EXPECT_EQ(ruim.codigo, 2) << ruim.err.toStdString();
        EXPECT_TRUE(ruim.out.isEmpty()) << ruim.out.toStdString();
        EXPECT_TRUE(ruim.err.contains(QStringLiteral("usage"), Qt::CaseInsensitive)) << ruim.err.toStdString();
    }
}

// The programs that only draw say nothing but their own on a machine without a desktop session,
// whatever window system, theme or input method its environment names.
TEST_F(Pacote, LabelAndReportDrawWithoutASessionAndSayNothingOfIt)
{
    TestDatabase tdb;
    REQUIRE_DB(tdb);
    QTemporaryDir dir;
    const QString zpl = dir.filePath(QStringLiteral("etiqueta.zpl")), png = dir.filePath(QStringLiteral("etiqueta.png"));
    QFile f(zpl);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("^XA^FO40,40^A0N,40,40^FDCAIXA 123^FS^FO40,100^BCN,80,Y,N,N^FD00000123007^FS^XZ\n");
    f.close();

    const struct {
        const char *programa;
        QStringList args;
    } casos[] = {
        {"prodauto-label", {QStringLiteral("--zpl"), zpl, QStringLiteral("--png"), png}},
        {"prodauto-report", {QStringLiteral("--db"), tdb.conninfo(), QStringLiteral("--line"), QStringLiteral("1"),
                             QStringLiteral("--date"), QStringLiteral("2026-12-15"), QStringLiteral("--json")}},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(c.programa);
        const Saida s = roda(emRaiz(QStringLiteral("/usr/bin/") + QLatin1String(c.programa)), c.args, semSessao());
        ASSERT_TRUE(s.terminou);
        EXPECT_EQ(s.codigo, 0) << s.err.toStdString();
        EXPECT_EQ(s.err, QString()) << "nothing on standard error";
    }
    EXPECT_GT(QFileInfo(png).size(), 0);
}

TEST_F(Pacote, UnpackedLauncherLoadsTheInstalledPlugInAndWritesTheErrorTable)
{
    TestDatabase tdb;
    REQUIRE_DB(tdb);
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("tabela.pdf"));
    const Saida s = roda(host(), {QStringLiteral("--db"), tdb.conninfo(), QStringLiteral("--nonmodal"),
                                  QStringLiteral("--log-level"), QStringLiteral("debug"),
                                  QStringLiteral("--error-table"), pdf},
                         offscreen());
    ASSERT_TRUE(s.terminou);
    EXPECT_EQ(s.codigo, 0) << s.err.toStdString();
    EXPECT_GT(QFileInfo(pdf).size(), 1000);
    EXPECT_TRUE(s.err.contains(emRaiz(QStringLiteral("/usr/lib/prodauto/libprodauto.so")))) << s.err.toStdString();
}

// A kiosk as the service runs it: modal, started on a line, stopped by SIGTERM. Its log reaches
// standard error with a timestamp and a level; the per-box steps only when asked for.
TEST_F(Pacote, KioskLogsToStandardErrorAndStopsCleanlyOnSigterm)
{
    TestDatabase tdb;
    REQUIRE_DB(tdb);
    tdb.exec(QStringLiteral("update korva_pcp.linha_producao set port_automatizacao = %1 where id_linha_producao = 1")
                 .arg(portaLivre()));
    const QRegularExpression formato(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} (DEBUG|INFO|WARNING|ERROR) +\\S"));

    struct Caso { QString nivel; bool passos; } casos[] = {{QString(), false}, {QStringLiteral("debug"), true}};
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nivel.toStdString());
        QProcessEnvironment env = offscreen();
        if (!c.nivel.isEmpty())
            env.insert(QStringLiteral("PRODAUTO_LOG_LEVEL"), c.nivel);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(host(), {QStringLiteral("--db"), tdb.conninfo(), QStringLiteral("--start"), QStringLiteral("1")});
        QString err;
        const QDeadlineTimer prazo(60000);
        while (!err.contains(QStringLiteral("iniciada")) && !prazo.hasExpired() && p.state() != QProcess::NotRunning) {
            p.waitForReadyRead(1000);
            err += QString::fromUtf8(p.readAllStandardError());
        }
        ASSERT_TRUE(err.contains(QStringLiteral("iniciada"))) << err.toStdString();
        ::kill(pid_t(p.processId()), SIGTERM);
        ASSERT_TRUE(p.waitForFinished(60000));
        err += QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0) << err.toStdString();

        const QStringList linhas = err.split(u'\n', Qt::SkipEmptyParts);
        auto tem = [&](const QString &nivel, const QString &texto) {
            return std::any_of(linhas.begin(), linhas.end(), [&](const QString &l) {
                return formato.match(l).hasMatch() && l.section(u' ', 2, 2) == nivel && l.contains(texto);
            });
        };
        EXPECT_TRUE(tem(QStringLiteral("INFO"), QStringLiteral("Estação PRODAUTO-DEMO iniciada: linha LINHA 01")))
            << err.toStdString();
        EXPECT_TRUE(tem(QStringLiteral("INFO"), QStringLiteral("Estação PRODAUTO-DEMO parada"))) << err.toStdString();
        EXPECT_EQ(tem(QStringLiteral("DEBUG"), QStringLiteral("Inicio Processo - Execute")), c.passos) << err.toStdString();
        EXPECT_FALSE(err.contains(QStringLiteral("password"), Qt::CaseInsensitive));
    }
}

// The 'Asuan' line loads libwtclient.so from the plug-in's folder when the launcher's has none: the
// station then gets as far as the OPC server (none listens here), not a missing library.
TEST_F(Pacote, AsuanLineFindsTheOpcLibraryBesideThePlugIn)
{
    TestDatabase tdb;
    REQUIRE_DB(tdb);
    tdb.exec(QStringLiteral("update korva_pcp.parametro_balanca set plc_tag_server = 'opc.tcp://127.0.0.1:%1'"
                            " where estacao = 'PRODAUTO-DEMO'")
                 .arg(portaLivre()));
    ASSERT_FALSE(QFile::exists(emRaiz(QStringLiteral("/usr/bin/libwtclient.so"))));
    const Saida s = roda(host(), {QStringLiteral("--db"), tdb.conninfo(), QStringLiteral("--nonmodal"),
                                  QStringLiteral("--start"), QStringLiteral("3"), QStringLiteral("--auto-ok"),
                                  QStringLiteral("--quit-after"), QStringLiteral("3")},
                         offscreen());
    ASSERT_TRUE(s.terminou) << s.err.toStdString();
    EXPECT_TRUE(s.err.contains(QStringLiteral("ERROR_9995"))) << s.err.toStdString();
    EXPECT_FALSE(s.err.contains(QStringLiteral("Biblioteca OPC"))) << s.err.toStdString();
}

TEST_F(Pacote, KioskUnitPassesTheServiceManagersVerifierAndItsUserIsCreated)
{
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        GTEST_SKIP() << "systemd-analyze is not installed";
    // The verifier resolves the unit's dependencies (network-online.target, graphical.target, …)
    // inside the given root: the machine's own units stand in for those of a workstation.
    const QDir unidades(QStringLiteral("/lib/systemd/system"));
    if (!unidades.exists(QStringLiteral("sysinit.target")))
        GTEST_SKIP() << "this machine has no systemd units to verify against";
    const QString destino = emRaiz(QStringLiteral("/lib/systemd/system/"));
    for (const QString &u : unidades.entryList({QStringLiteral("*.target"), QStringLiteral("*.slice")}, QDir::Files))
        QFile::copy(unidades.filePath(u), destino + u);

    const Saida s = roda(analyze, {QStringLiteral("verify"), QStringLiteral("--root=") + raiz.path(),
                                   QStringLiteral("prodauto-station@4.service")});
    ASSERT_TRUE(s.terminou);
    EXPECT_EQ(s.codigo, 0) << s.err.toStdString();
    EXPECT_EQ(s.err.trimmed(), QString()) << "every warning of the verifier is a fault of the unit";

    // The unit's user, as the package's postinst creates it, over this machine's users and groups.
    const QString sysusers = QStandardPaths::findExecutable(QStringLiteral("systemd-sysusers"));
    if (sysusers.isEmpty())
        return;
    QDir(raiz.path()).mkpath(QStringLiteral("etc"));
    for (const char *f : {"/etc/passwd", "/etc/group"})
        QFile::copy(QLatin1String(f), emRaiz(QLatin1String(f)));
    const Saida u = roda(sysusers, {QStringLiteral("--root=") + raiz.path()});
    ASSERT_EQ(u.codigo, 0) << u.err.toStdString();
    QFile passwd(emRaiz(QStringLiteral("/etc/passwd"))), group(emRaiz(QStringLiteral("/etc/group")));
    ASSERT_TRUE(passwd.open(QIODevice::ReadOnly) && group.open(QIODevice::ReadOnly));
    const QString usuarios = QString::fromUtf8(passwd.readAll()), grupos = QString::fromUtf8(group.readAll());
    EXPECT_TRUE(usuarios.contains(QRegularExpression(QStringLiteral("^prodauto:x:\\d+:\\d+:.*:/var/lib/prodauto:"),
                                                     QRegularExpression::MultilineOption)))
        << usuarios.toStdString();
    for (const char *g : {"dialout", "lp"})
        EXPECT_TRUE(grupos.contains(QRegularExpression(QStringLiteral("^%1:.*prodauto").arg(QLatin1String(g)),
                                                       QRegularExpression::MultilineOption)))
            << g;
}

// A warning is a fault of the package too: a program without its manual page, a file in the wrong
// place. What the package does on purpose is overridden in its lintian overrides, with the reason.
TEST_F(Pacote, LintianFindsNoErrorsNorWarnings)
{
    const QString lintian = QStandardPaths::findExecutable(QStringLiteral("lintian"));
    if (lintian.isEmpty())
        GTEST_SKIP() << "lintian is not installed";
    const Saida s = roda(lintian, {deb}, QProcessEnvironment::systemEnvironment(), 110000);
    ASSERT_TRUE(s.terminou) << "lintian did not finish";
    EXPECT_FALSE(s.out.contains(QRegularExpression(QStringLiteral("^[EW]: "), QRegularExpression::MultilineOption)))
        << s.out.toStdString();
    EXPECT_EQ(s.codigo, 0) << s.out.toStdString() << s.err.toStdString();
}

} // namespace
