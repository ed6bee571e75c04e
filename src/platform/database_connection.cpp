// The connection and its session: a host's connection adopted or one of our own opened from the
// parameter list, its TCP limits, and a broken session made again with the settings the station
// relies on.

#include "platform/database_internal.h"
#include "platform/log.h"

#include <libpq-fe.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <QList>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace pa {

namespace {

// What the station relies on in its session: the settings changed for the session (time zone, date
// style, search path...), the role taken, and the host package variables that are session state
// (the company). Everything else a reset gives back as it was.
const char *const kSessionSettings =
    "select name, setting from ("
    " select 0 k, 'role' name, current_user::text setting where current_user <> session_user"
    " union all"
    " select 1, name, setting from pg_settings where source = 'session'"
    " union all"
    " select 2, 'pkg_korva.empresa', current_setting('pkg_korva.empresa', true)"
    "  where coalesce(current_setting('pkg_korva.empresa', true), '') <> ''"
    ") s order by k";

} // namespace

void Database::attach(PGconn *conn)
{
    std::lock_guard<ConnectionLock> g(m_lock);
    if (m_owned && m_conn && m_conn != conn)
        PQfinish(m_conn);
    m_conn = conn;
    m_owned = false;
    m_resetPending = false;
    m_resetting = false;
    m_cancelled.reset();
    forgetPrepared();
    m_session.clear();
    if (m_conn)
        applySocketLimits(true);
    rememberSession();
}

void Database::detach()
{
    // A reset of the host's connection still under way is left as it stands: the host sees a
    // connection being made, as after any break, and completing it here could hold its exit for the
    // whole connect limit.
    std::lock_guard<ConnectionLock> g(m_lock);
    if (m_owned && m_conn)
        PQfinish(m_conn);
    else if (m_conn && m_cancelled)
        startReset(); // the host gets no results of ours to read: a session being made instead
    m_cancelled.reset();
    m_conn = nullptr;
    m_owned = false;
    m_resetting = false;
    forgetPrepared();
}

QStringList Database::params() const { return m_params; }

void Database::setParams(const QStringList &lines)
{
    m_params.clear();
    for (const QString &l : lines)
        if (!l.isEmpty())
            m_params << l;
}

QString Database::param(const QString &name) const
{
    for (const QString &l : m_params) {
        const int eq = int(l.indexOf(u'='));
        if (eq >= 0 && l.left(eq).compare(name, Qt::CaseInsensitive) == 0)
            return l.mid(eq + 1);
    }
    return QString();
}

void Database::setParam(const QString &name, const QString &value)
{
    for (QString &l : m_params) {
        const int eq = int(l.indexOf(u'='));
        if (eq >= 0 && l.left(eq).compare(name, Qt::CaseInsensitive) == 0) {
            l = name + u'=' + value;
            return;
        }
    }
    m_params << name + u'=' + value;
}

void Database::open()
{
    std::lock_guard<ConnectionLock> g(m_lock);
    if (m_conn)
        return;
    // SERVER NAME is either a libpq connection string or a host; the credentials travel as separate
    // keywords so that no value can change the meaning of the others.
    QList<QByteArray> keys, values;
    // The limits come first: a connection string in SERVER NAME that names them itself wins.
    const DbLimits limits = dbLimits();
    auto limit = [&](const char *key, int value) {
        if (value > 0) {
            keys << key;
            values << QByteArray::number(value);
        }
    };
    if (limits.connectTimeoutMs > 0)
        limit("connect_timeout", std::max(2, (limits.connectTimeoutMs + 999) / 1000));
    if (limits.keepaliveIdleS > 0 || limits.keepaliveIntervalS > 0 || limits.keepaliveCount > 0)
        limit("keepalives", 1);
    limit("keepalives_idle", limits.keepaliveIdleS);
    limit("keepalives_interval", limits.keepaliveIntervalS);
    limit("keepalives_count", limits.keepaliveCount);
    limit("tcp_user_timeout", limits.tcpUserTimeoutMs);
    // The server's end of the session: a station that vanishes inside a transaction releases its locks
    // once the server notices, not hours later.
    QByteArray options;
    auto setting = [&options](const char *name, int value) {
        if (value > 0)
            options += QByteArray(options.isEmpty() ? "" : " ") + "-c " + name + '=' + QByteArray::number(value);
    };
    setting("lock_timeout", limits.lockTimeoutMs);
    setting("idle_in_transaction_session_timeout", limits.idleInTransactionTimeoutMs);
    setting("tcp_keepalives_idle", limits.keepaliveIdleS);
    setting("tcp_keepalives_interval", limits.keepaliveIntervalS);
    setting("tcp_keepalives_count", limits.keepaliveCount);
    setting("tcp_user_timeout", limits.tcpUserTimeoutMs);
    if (!options.isEmpty()) {
        keys << "options";
        values << options;
    }
    const QString server = param(QStringLiteral("SERVER NAME")).trimmed();
    if (server.contains(u'=')) {
        keys << "dbname";
        values << server.toUtf8();
    } else if (!server.isEmpty()) {
        keys << "host";
        values << server.toUtf8();
    }
    auto add = [&](const char *key, const QString &paramName) {
        const QString v = param(paramName);
        if (!v.isEmpty()) {
            keys << key;
            values << v.toUtf8();
        }
    };
    add("dbname", QStringLiteral("DATABASE NAME"));
    add("user", QStringLiteral("USER NAME"));
    add("password", QStringLiteral("PASSWORD"));
    keys << "application_name";
    values << "prodauto";
    std::vector<const char *> k, v;
    for (int i = 0; i < keys.size(); ++i) {
        k.push_back(keys[i].constData());
        v.push_back(values[i].constData());
    }
    k.push_back(nullptr);
    v.push_back(nullptr);
    PGconn *c = PQconnectStartParams(k.data(), v.data(), 1);
    if (!c)
        throw DbError(QStringLiteral("out of memory"));
    bool made = false;
    try {
        WaitDeadline deadline(limits.connectTimeoutMs, WaitDeadline::Kind::Connection);
        made = PQstatus(c) != CONNECTION_BAD && completeConnection(c, false, deadline);
    } catch (...) {
        PQfinish(c);
        throw;
    }
    if (!made) {
        const QString msg = errorText(PQerrorMessage(c));
        PQfinish(c);
        throw DbError(msg);
    }
    PQsetnonblocking(c, 1);
    m_conn = c;
    m_owned = true;
    m_resetPending = false;
    forgetPrepared();
    m_session.clear();
    if (afterConnect) {
        try {
            afterConnect(*this);
        } catch (...) {
            PQfinish(m_conn);
            m_conn = nullptr;
            m_owned = false;
            throw;
        }
    }
    rememberSession();
}

void Database::rememberSession()
{
    std::lock_guard<ConnectionLock> g(m_lock);
    if (!m_conn || PQstatus(m_conn) != CONNECTION_OK)
        return;
    try {
        const ResultSet r = exec(QString::fromLatin1(kSessionSettings));
        m_session.clear();
        for (const auto &row : r.rows)
            m_session.append({row.at(0).toString(), row.at(1).toString()});
    } catch (const DbError &) {
        // A session that cannot tell (a transaction of the host's that failed) keeps what was known.
    }
}

void Database::close()
{
    closeDatasets();
    detach();
}

void Database::applySocketLimits(bool tell)
{
    if (m_owned || !m_conn)
        return;
    const int fd = PQsocket(m_conn);
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return;
    static std::atomic<bool> told{false};
    const QString serverSide = QStringLiteral("idle_in_transaction_session_timeout e os keepalives do lado do "
                                              "servidor ficam como a sessão do host os definiu");
    if (address.ss_family != AF_INET && address.ss_family != AF_INET6) {
        if (tell && !told.exchange(true))
            log::info(QStringLiteral("Conexão do host por socket local: keepalives e tcp_user_timeout não se aplicam; ") +
                      serverSide);
        return;
    }
    const DbLimits limits = dbLimits();
    QStringList refused;
    auto set = [&](int level, int option, int value, const char *name) {
        if (value > 0 && ::setsockopt(fd, level, option, &value, sizeof value) != 0)
            refused << QStringLiteral("%1 (%2)").arg(QLatin1String(name), QString::fromLocal8Bit(strerror(errno)));
    };
    set(SOL_SOCKET, SO_KEEPALIVE, limits.keepaliveIdleS > 0 ? 1 : 0, "SO_KEEPALIVE");
    set(IPPROTO_TCP, TCP_KEEPIDLE, limits.keepaliveIdleS, "TCP_KEEPIDLE");
    set(IPPROTO_TCP, TCP_KEEPINTVL, limits.keepaliveIntervalS, "TCP_KEEPINTVL");
    set(IPPROTO_TCP, TCP_KEEPCNT, limits.keepaliveCount, "TCP_KEEPCNT");
    set(IPPROTO_TCP, TCP_USER_TIMEOUT, limits.tcpUserTimeoutMs, "TCP_USER_TIMEOUT");
    if (tell && !told.exchange(true))
        log::info(QStringLiteral("Conexão do host: keepalives %1/%2/%3 s e tcp_user_timeout %4 ms no socket da estação%5; ")
                      .arg(limits.keepaliveIdleS)
                      .arg(limits.keepaliveIntervalS)
                      .arg(limits.keepaliveCount)
                      .arg(limits.tcpUserTimeoutMs)
                      .arg(refused.isEmpty() ? QString() : QStringLiteral(" (recusados: ") + refused.join(u", ") + u')') +
                  serverSide);
}

// Whether the server closed an idle connection (it says so before it stops): seen without a round
// trip, so a statement after a server restart runs on a new session instead of failing.
static bool closedWhileIdle(PGconn *conn)
{
    if (PQtransactionStatus(conn) != PQTRANS_IDLE)
        return false; // a transaction in progress is lost with its session: its statement must fail
    // The server's farewell and the end of the connection may come as two reads.
    pollfd p{PQsocket(conn), POLLIN, 0};
    for (int leituras = 0; leituras < 4 && p.fd >= 0 && ::poll(&p, 1, 0) > 0; ++leituras)
        if (!PQconsumeInput(conn))
            break;
    return PQstatus(conn) == CONNECTION_BAD;
}

void Database::ensureOpen()
{
    // A connection the server answered a moment ago is not looked at again: the statements of one
    // box follow each other within milliseconds, and a server restart takes longer than this.
    constexpr auto kIdle = std::chrono::milliseconds(100);
    if (!m_conn) {
        open();
        return;
    }
    if (m_cancelled)
        settleCancelled();
    if (m_resetting || m_resetPending || PQstatus(m_conn) == CONNECTION_BAD ||
        (std::chrono::steady_clock::now() - m_lastAnswer >= kIdle && closedWhileIdle(m_conn)))
        reset();
}

bool Database::completeConnection(PGconn *conn, bool resetting, WaitDeadline &deadline)
{
    // Before the first poll, a connection being made waits to write (libpq's rule).
    auto status = resetting ? PostgresPollingStatusType(m_resetPoll) : PGRES_POLLING_WRITING;
    for (;;) {
        if (status == PGRES_POLLING_OK)
            return true;
        if (status == PGRES_POLLING_FAILED)
            return false;
        if (resetting)
            m_resetPoll = status; // a reset cut off by its deadline goes on from here next time
        if (!deadline.wait(PQsocket(conn), status == PGRES_POLLING_READING ? POLLIN : POLLOUT))
            throw DbTimeout(deadline.message());
        status = resetting ? PQresetPoll(conn) : PQconnectPoll(conn);
    }
}

void Database::startReset()
{
    m_cancelled.reset(); // a new session has nothing of the old one's to settle
    // The old session's farewell must not wait on a server that does not read.
    PQsetnonblocking(m_conn, 1);
    m_resetting = PQresetStart(m_conn) == 1;
    m_resetPoll = PGRES_POLLING_WRITING;
    m_resetSince = std::chrono::steady_clock::now();
}

void Database::reset()
{
    // The statements prepared on the old session are gone with it.
    forgetPrepared();
    m_resetPending = true;
    const DbLimits limits = dbLimits();
    // A reset is taken up where an earlier attempt's deadline left it, so a server that comes back
    // finds the connection it queued; one that has waited a whole connect limit starts over.
    if (m_resetting && limits.connectTimeoutMs > 0 &&
        std::chrono::steady_clock::now() - m_resetSince >= std::chrono::milliseconds(limits.connectTimeoutMs))
        m_resetting = false;
    if (!m_resetting)
        startReset();
    if (!m_resetting)
        throw DbConnectionLost(errorText(PQerrorMessage(m_conn)));
    WaitDeadline deadline(limits.connectTimeoutMs, WaitDeadline::Kind::Connection);
    const bool made = completeConnection(m_conn, true, deadline);
    m_resetting = false;
    if (!made)
        throw DbConnectionLost(errorText(PQerrorMessage(m_conn)));
    applySocketLimits(false);
    m_resetPending = false;
    try {
        if (m_owned && afterConnect)
            afterConnect(*this);
        for (const auto &[name, value] : m_session) {
            ParamList p;
            p[QStringLiteral("n")].setText(name);
            p[QStringLiteral("v")].setText(value);
            exec(ParsedSql::parse(QStringLiteral("select set_config(:n, :v, false)")), p);
        }
    } catch (const DbError &e) {
        // The server answers but the session is not what the station relies on: try again next time.
        m_resetPending = true;
        throw DbConnectionLost(e.message(), e.sqlState());
    }
}

} // namespace pa
