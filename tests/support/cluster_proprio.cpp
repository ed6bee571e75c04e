/*
 * Builds a throwaway PostgreSQL cluster for one test. The constructor finds the newest installed
 * server, makes a private folder under /tmp, runs initdb, appends settings to postgresql.conf,
 * starts the server, creates the prodauto database and loads the numbered scripts of db/ in name
 * order. Any failed step stores a reason in m_reason and returns with m_ok false, so available()
 * stays false. Commands that touch the data folder go through comoPostgres, which switches to the
 * postgres user under root. exec and scalar open and finish a fresh connection per call; the
 * destructor thaws, stops and deletes the cluster.
 */
#include "cluster_proprio.h"

#include "platform/database.h"

#include <libpq-fe.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QVersionNumber>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The newest server installed (/usr/lib/postgresql/<version>/bin).
QString binarios()
{
    QString melhor;
    QVersionNumber versao;
    const QDir raiz(QStringLiteral("/usr/lib/postgresql"));
    for (const QString &v : raiz.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QVersionNumber n = QVersionNumber::fromString(v);
        // A version folder counts only when it holds bin/initdb; versions compare numerically, so
        // 16 beats 9.6, which a string comparison would not. Empty when none qualifies.
        if (QFile::exists(raiz.filePath(v + QStringLiteral("/bin/initdb"))) && n > versao) {
            versao = n;
            melhor = raiz.filePath(v + QStringLiteral("/bin"));
        }
    }
    return melhor;
}

bool souRoot() { return geteuid() == 0; }

QString usuarioCluster()
{
    // Under root the cluster's superuser is postgres, the owner of the files initdb creates;
    // otherwise the current user's login name.
    if (souRoot())
        return QStringLiteral("postgres");
    const passwd *pw = getpwuid(geteuid());
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
}

// Runs a program and waits for it; the output goes to *saida.
bool roda(const QString &programa, const QStringList &args, QString *saida, int timeoutMs = 120000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(programa, args);
    // Success needs the program to finish within the limit, exit normally and return 0; a program
    // that cannot start also fails here.
    const bool ok = p.waitForFinished(timeoutMs) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (saida)
        *saida = QString::fromLocal8Bit(p.readAll());
    return ok;
}

} // namespace

ClusterProprio::ClusterProprio(const Opcoes &opcoes)
{
    m_bin = binarios();
    if (m_bin.isEmpty()) {
        m_reason = QStringLiteral("PostgreSQL server binaries not found");
        return;
    }
    // mkdtemp replaces the X's in place, so modelo then holds the created path.
    QByteArray modelo = QByteArrayLiteral("/tmp/prodauto-cluster-XXXXXX");
    if (!mkdtemp(modelo.data())) {
        m_reason = QStringLiteral("cannot create a folder under /tmp");
        return;
    }
    m_dir = QString::fromLocal8Bit(modelo);
    // Mode 0755: the owner writes, everyone else may list and enter the folder.
    QFile::setPermissions(m_dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                     QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                     QFileDevice::ExeOther);
    if (souRoot()) {
        const passwd *pw = getpwnam("postgres");
        if (!pw || chown(modelo.constData(), pw->pw_uid, pw->pw_gid) != 0) {
            m_reason = QStringLiteral("the postgres user cannot own %1").arg(m_dir);
            return;
        }
    }
    QString saida;
    // The sock folder is made as the cluster's owner so the server can create its socket there;
    // with -A trust local connections need no password.
    if (!comoPostgres(m_bin + QStringLiteral("/initdb"),
                      {QStringLiteral("-D"), m_dir + QStringLiteral("/data"), QStringLiteral("-U"), usuarioCluster(),
                       QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                       QStringLiteral("--locale=C.UTF-8")},
                      &saida) ||
        !comoPostgres(QStringLiteral("mkdir"), {m_dir + QStringLiteral("/sock")})) {
        m_reason = QStringLiteral("initdb failed: ") + saida;
        return;
    }
    QString escuta;
    if (opcoes.tcp) {
        // A port free now: the server takes it a moment later.
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t tamanho = sizeof a;
        if (s < 0 || ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &tamanho) != 0) {
            if (s >= 0)
                ::close(s);
            m_reason = QStringLiteral("no free TCP port");
            return;
        }
        m_porta = ntohs(a.sin_port);
        ::close(s);
        // Without tcp, escuta stays empty and listen_addresses becomes '', so only the Unix socket
        // accepts connections.
        escuta = QStringLiteral("127.0.0.1");
    }
    // Written by the cluster's owner: the data folder is not ours to write when we are root.
    const QString conf = QStringLiteral("listen_addresses = '%4'\nunix_socket_directories = '%1/sock'\nport = %5\n"
                                        "max_connections = 200\n%2%3\n")
                             .arg(m_dir,
                                  opcoes.duravel ? QStringLiteral("fsync = on\nsynchronous_commit = on\nfull_page_writes = on\n")
                                                 : QStringLiteral("fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n"),
                                  opcoes.configuracao, escuta, QString::number(m_porta));
    // The text reaches sh as a positional argument printed with printf '%s', so its quotes and
    // newlines land unchanged; >> appends to the file initdb wrote, so these settings,
    // configuracao last, override earlier ones. pg_ctl -w waits up to 120 s for the server to
    // accept connections, so the next step can connect at once.
    if (!comoPostgres(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf '%s' \"$1\" >> \"$2\""),
                                            QStringLiteral("sh"), conf, m_dir + QStringLiteral("/data/postgresql.conf")}) ||
        !comoPostgres(m_bin + QStringLiteral("/pg_ctl"),
                      {QStringLiteral("-D"), m_dir + QStringLiteral("/data"), QStringLiteral("-l"),
                       m_dir + QStringLiteral("/server.log"), QStringLiteral("-w"), QStringLiteral("-t"),
                       QStringLiteral("120"), QStringLiteral("start")},
                      &saida)) {
        m_reason = QStringLiteral("the server did not start: ") + saida;
        return;
    }
    // Connects to the postgres maintenance database, because prodauto does not exist yet.
    const QString admin =
        QStringLiteral("host=%1/sock port=%2 user=%3 dbname=postgres").arg(m_dir).arg(m_porta).arg(usuarioCluster());
    if (!roda(m_bin + QStringLiteral("/psql"), {QStringLiteral("-X"), QStringLiteral("-q"), admin, QStringLiteral("-c"),
                                               QStringLiteral("create database prodauto")},
              &saida)) {
        m_reason = QStringLiteral("create database failed: ") + saida;
        return;
    }
    const QDir db(QStringLiteral(PA_SOURCE_DIR "/db"));
    // Files run in character order, so 10_x.sql runs before 2_x.sql; ON_ERROR_STOP makes psql exit
    // nonzero at the first failing statement, which roda reports.
    for (const QString &f : db.entryList({QStringLiteral("[0-9]*.sql")}, QDir::Files, QDir::Name)) {
        if (!roda(m_bin + QStringLiteral("/psql"), {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                                                   QStringLiteral("ON_ERROR_STOP=1"), conninfo(), QStringLiteral("-f"),
                                                   db.filePath(f)},
                  &saida)) {
            m_reason = QStringLiteral("loading %1 failed: %2").arg(f, saida);
            return;
        }
    }
    m_ok = true;
}

ClusterProprio::~ClusterProprio()
{
    // An empty m_dir means mkdtemp never succeeded, so there is nothing to stop or remove.
    if (m_dir.isEmpty())
        return;
    // A stopped server cannot act on pg_ctl's stop request until SIGCONT, so it is thawed first;
    // PG_VERSION shows initdb got far enough for a server to exist.
    descongela();
    if (QFile::exists(m_dir + QStringLiteral("/data/PG_VERSION")))
        comoPostgres(m_bin + QStringLiteral("/pg_ctl"), {QStringLiteral("-D"), m_dir + QStringLiteral("/data"),
                                                        QStringLiteral("-m"), QStringLiteral("immediate"),
                                                        QStringLiteral("-w"), QStringLiteral("stop")});
    QDir(m_dir).removeRecursively();
}

QString ClusterProprio::conninfo() const
{
    // m_porta also names the socket file inside sock when there is no TCP.
    return QStringLiteral("host=%1/sock port=%2 user=%3 dbname=prodauto").arg(m_dir).arg(m_porta).arg(usuarioCluster());
}

QString ClusterProprio::tcpConninfo() const
{
    return QStringLiteral("host=127.0.0.1 port=%1 user=%2 dbname=prodauto").arg(m_porta).arg(usuarioCluster());
}

// libpq returns a connection object even when connecting fails; the caller checks its status and
// must finish it.
PGconn *ClusterProprio::connect() const { return PQconnectdb(conninfo().toUtf8().constData()); }

void ClusterProprio::exec(const QString &sql) const
{
    PGconn *c = connect();
    PGresult *r = PQexec(c, sql.toUtf8().constData());
    // Status and message are read before PQclear frees the result, and the connection is finished
    // before throwing.
    const auto st = PQresultStatus(r);
    const QString erro = QString::fromUtf8(PQresultErrorMessage(r)).trimmed();
    PQclear(r);
    PQfinish(c);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        throw pa::DbError(erro);
}

QString ClusterProprio::scalar(const QString &sql) const
{
    PGconn *c = connect();
    PGresult *r = PQexec(c, sql.toUtf8().constData());
    QString v;
    // The first column of the first row; an error, no rows or NULL all give an empty string.
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 && !PQgetisnull(r, 0, 0))
        v = QString::fromUtf8(PQgetvalue(r, 0, 0));
    PQclear(r);
    PQfinish(c);
    return v;
}

bool ClusterProprio::reinicia()
{
    const QString dados = m_dir + QStringLiteral("/data");
    // && skips the start when the stop fails, and the result is then false.
    return comoPostgres(m_bin + QStringLiteral("/pg_ctl"), {QStringLiteral("-D"), dados, QStringLiteral("-m"),
                                                          QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("stop")}) &&
           comoPostgres(m_bin + QStringLiteral("/pg_ctl"),
                        {QStringLiteral("-D"), dados, QStringLiteral("-l"), m_dir + QStringLiteral("/server.log"),
                         QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("120"), QStringLiteral("start")});
}

bool ClusterProprio::congela()
{
    QFile pidfile(m_dir + QStringLiteral("/data/postmaster.pid"));
    if (!pidfile.open(QIODevice::ReadOnly))
        return false;
    // The first line of postmaster.pid holds the postmaster's pid; no file or a nonpositive value
    // means no server to freeze.
    const int postmaster = QString::fromLatin1(pidfile.readLine()).trimmed().toInt();
    if (postmaster <= 0)
        return false;
    // The postmaster first, so that it starts nobody new; then its children, found by their parent in
    // /proc (field 4 of stat, after the command name in parentheses), until no new one shows (one may
    // have been forked just before).
    if (::kill(postmaster, SIGSTOP) != 0)
        return false;
    m_congelados << postmaster;
    // Passes repeat until one finds no new child; pids already stopped are skipped, so the loop
    // ends.
    for (bool novos = true; novos;) {
        novos = false;
        for (const QString &d : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool numero = false;
            const int pid = d.toInt(&numero);
            QFile stat(QStringLiteral("/proc/%1/stat").arg(d));
            if (!numero || m_congelados.contains(pid) || !stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray linha = stat.readAll();
            // After the last ')' come a space, the state and the parent pid, so campos[1] is the
            // parent; the last ')' copes with a command name holding parentheses.
            const QList<QByteArray> campos = linha.mid(linha.lastIndexOf(')') + 2).split(' ');
            if (campos.size() > 1 && campos[1].toInt() == postmaster && ::kill(pid, SIGSTOP) == 0) {
                m_congelados << pid;
                novos = true;
            }
        }
    }
    return true;
}

void ClusterProprio::descongela()
{
    // Each stored pid gets SIGCONT with failures ignored, and the list empties, so a second call
    // does nothing.
    for (int pid : m_congelados)
        ::kill(pid, SIGCONT);
    m_congelados.clear();
}

bool ClusterProprio::comoPostgres(const QString &programa, const QStringList &args, QString *saida) const
{
    if (!souRoot())
        return roda(programa, args, saida);
    // runuser -u postgres runs the program as postgres; the -- keeps arguments that begin with -
    // away from runuser.
    return roda(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), programa} + args,
                saida);
}
