#include "cups_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cups/cups.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

// ---------------------------------------------------------------- listener

RawPrinterListener::RawPrinterListener()
{
    // SOCK_CLOEXEC keeps the socket out of programs this process starts.
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    // On any failure m_fd becomes -1 and no thread starts, so the destructor has nothing to join.
    if (::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(m_fd, 8) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_port = ntohs(a.sin_port);
    // The thread starts only after the socket listens and m_port is set.
    m_thread = std::thread([this] { run(); });
}

RawPrinterListener::~RawPrinterListener()
{
    // shutdown makes the blocked accept4 fail, which ends run, so the join returns.
    if (m_fd >= 0) {
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
    }
    if (m_thread.joinable())
        m_thread.join();
}

void RawPrinterListener::run()
{
    for (;;) {
        // Connections are served one at a time: the next accept waits until the current peer
        // closes.
        const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return; // the listening socket was shut down
        QByteArray job;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(c, buf, sizeof buf);
            // 0 means the sender closed; an error also ends the job, keeping the bytes that
            // arrived.
            if (n <= 0)
                break;
            job.append(buf, n);
        }
        ::close(c);
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_jobs << job;
        }
        // Waiters recheck the job count under the mutex, so notifying after the lock is released
        // loses nothing.
        m_cond.notify_all();
    }
}

bool RawPrinterListener::waitJobs(int n, int timeoutMs)
{
    std::unique_lock<std::mutex> l(m_mutex);
    // True once at least n jobs have arrived in total, earlier ones included; false after
    // timeoutMs. With one job already stored and n = 2, it waits for one more.
    return m_cond.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return m_jobs.size() >= n; });
}

QList<QByteArray> RawPrinterListener::jobs() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_jobs;
}

// ---------------------------------------------------------------- scheduler

namespace {

bool writeFile(const QString &path, const QString &text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(text.toUtf8());
    return true;
}

bool socketAnswers(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const QByteArray p = QFile::encodeName(path);
    // sun_path must hold the path and a terminating zero, which a{} already put there, so paths of
    // sizeof sun_path bytes or more are refused.
    if (size_t(p.size()) >= sizeof a.sun_path) {
        ::close(fd);
        return false;
    }
    memcpy(a.sun_path, p.constData(), size_t(p.size()));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

} // namespace

TestCupsServer::TestCupsServer()
{
    const QString cupsd = QStandardPaths::findExecutable(QStringLiteral("cupsd"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    if (cupsd.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("lpadmin"), {QStringLiteral("/usr/sbin")}).isEmpty()) {
        m_reason = QStringLiteral("cupsd / lpadmin not installed (packages cups, cups-client)");
        return;
    }
    // The scheduler drops to the lp user for backends; the spool must be reachable by that group.
    const group *lp = ::getgrnam("lp");
    // Root is needed to chown the spool folders to the lp group below.
    if (::geteuid() != 0 || !lp) {
        m_reason = QStringLiteral("a private cupsd needs root (it hands jobs to backends as user lp)");
        return;
    }
    char tmpl[] = "/tmp/prodauto-cups-XXXXXX";
    if (!::mkdtemp(tmpl)) {
        m_reason = QStringLiteral("cannot create the scheduler's folder");
        return;
    }
    m_dir = QString::fromLocal8Bit(tmpl);
    ::chmod(tmpl, 0755);
    for (const char *sub : {"spool", "cache", "state", "log", "tmp", "ppd"})
        QDir(m_dir).mkpath(QLatin1String(sub));
    for (const char *sub : {"spool", "tmp", "cache"}) {
        const QByteArray p = QFile::encodeName(m_dir + u'/' + QLatin1String(sub));
        // root:lp with mode 0770 on spool, tmp and cache lets the scheduler's lp processes write
        // there.
        if (::chown(p.constData(), 0, lp->gr_gid) != 0 || ::chmod(p.constData(), 0770) != 0) {
            m_reason = QStringLiteral("cannot prepare the spool folders");
            return;
        }
    }
    // cupsd.conf listens only on the private Unix socket, without web interface, browsing or
    // authentication, and allows every client at / and /admin.
    const QString conf = QStringLiteral(
                             "Listen %1/cups.sock\n"
                             "LogLevel warn\n"
                             "WebInterface No\n"
                             "Browsing No\n"
                             "DefaultAuthType None\n"
                             "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                             "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
                             "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n")
                             .arg(m_dir);
    // cups-files.conf keeps every writable path under the private folder, while backends and data
    // come from the system's cups installation.
    const QString files = QStringLiteral(
                              "ServerRoot %1\n"
                              "RequestRoot %1/spool\n"
                              "CacheDir %1/cache\n"
                              "StateDir %1/state\n"
                              "TempDir %1/tmp\n"
                              "ErrorLog %1/log/error_log\n"
                              "AccessLog %1/log/access_log\n"
                              "PageLog %1/log/page_log\n"
                              "ServerBin /usr/lib/cups\n"
                              "DataDir /usr/share/cups\n"
                              "User lp\n"
                              "Group lp\n"
                              "SystemGroup root\n")
                              .arg(m_dir);
    if (!writeFile(m_dir + QStringLiteral("/cupsd.conf"), conf) ||
        !writeFile(m_dir + QStringLiteral("/cups-files.conf"), files)) {
        m_reason = QStringLiteral("cannot write the scheduler's configuration");
        return;
    }
    m_cupsd = std::make_unique<QProcess>();
    m_cupsd->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // -f keeps cupsd in the foreground as QProcess's child, so the destructor can end it.
    m_cupsd->start(cupsd, {QStringLiteral("-f"), QStringLiteral("-c"), m_dir + QStringLiteral("/cupsd.conf"),
                           QStringLiteral("-s"), m_dir + QStringLiteral("/cups-files.conf")});
    if (!m_cupsd->waitForStarted(10000)) {
        m_reason = QStringLiteral("cupsd did not start");
        return;
    }
    // Ready once its socket accepts connections; a bounded wait for start-up, not a timing assertion.
    for (int i = 0; i < 200 && !socketAnswers(socketPath()); ++i) {
        if (m_cupsd->state() != QProcess::Running) {
            m_reason = QStringLiteral("cupsd exited at start-up; see ") + m_dir + QStringLiteral("/log/error_log");
            return;
        }
        ::usleep(50000);
    }
    if (!socketAnswers(socketPath())) {
        m_reason = QStringLiteral("cupsd never opened its socket");
        return;
    }
    // Set for this whole process, so later CUPS client calls here reach this scheduler.
    qputenv("CUPS_SERVER", QFile::encodeName(socketPath()));
    // The library remembers the server per thread; this thread forgets any scheduler of an earlier test.
    cupsSetServer(nullptr);
    m_ready = true;
}

TestCupsServer::~TestCupsServer()
{
    if (m_cupsd && m_cupsd->state() != QProcess::NotRunning) {
        // terminate sends SIGTERM; kill follows when cupsd has not exited after 10 s.
        m_cupsd->terminate();
        if (!m_cupsd->waitForFinished(10000)) {
            m_cupsd->kill();
            m_cupsd->waitForFinished(5000);
        }
    }
    if (!m_dir.isEmpty())
        QDir(m_dir).removeRecursively();
}

bool TestCupsServer::lpadmin(const QStringList &args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // lpadmin gets the socket through its own environment, whatever CUPS_SERVER the process holds.
    env.insert(QStringLiteral("CUPS_SERVER"), socketPath());
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("lpadmin"), args);
    const bool ok = p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok) // raw queues draw a deprecation notice on success; only a failure's output is of interest
        fprintf(stderr, "lpadmin %s: %s\n", qPrintable(args.join(u' ')), p.readAll().constData());
    return ok;
}

bool TestCupsServer::addPrinter(const QString &name, quint16 port, bool makeDefault)
{
    // -E enables the queue and lets it accept jobs; the default is set only when asked, and that
    // call's failure fails addPrinter though the queue stays.
    if (!lpadmin({QStringLiteral("-p"), name, QStringLiteral("-v"),
                  QStringLiteral("socket://127.0.0.1:%1").arg(port), QStringLiteral("-E")}))
        return false;
    return !makeDefault || lpadmin({QStringLiteral("-d"), name});
}
