// How long the station waits on the database, and how a wait ends: the limits in force, a thread's
// stop, the deadline of one wait and the connection's turn.

#include "platform/database_internal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace pa {

namespace {

std::mutex limitsMutex;
DbLimits limitsInForce;

thread_local DbWaitStop *currentStop = nullptr;

// Wakes a thread's wait when its stop is requested.
struct Wake {
    int fd;
    void operator()() const noexcept
    {
        const quint64 one = 1;
        (void)!::write(fd, &one, sizeof one);
    }
};

} // namespace

DbLimits dbLimits()
{
    std::lock_guard<std::mutex> g(limitsMutex);
    return limitsInForce;
}

void setDbLimits(const DbLimits &limits)
{
    std::lock_guard<std::mutex> g(limitsMutex);
    limitsInForce = limits;
}

DbWaitStop::DbWaitStop(std::stop_token stop)
    : m_stop(std::move(stop)), m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_previous(currentStop)
{
    currentStop = this;
}

DbWaitStop::~DbWaitStop()
{
    currentStop = m_previous;
    if (m_fd >= 0)
        ::close(m_fd);
}

WaitDeadline::WaitDeadline(int limitMs, Kind kind)
    : m_limitMs(limitMs), m_kind(kind),
      // No limit is a year: far enough, and a time the clock types add to without overflowing.
      m_at(Clock::now() + (limitMs > 0 ? std::chrono::milliseconds(limitMs) : std::chrono::hours(24 * 365)))
{
    noteStop();
}

void WaitDeadline::noteStop()
{
    if (!m_stopped && currentStop && currentStop->token().stop_requested())
        shorten();
}

void WaitDeadline::shorten()
{
    m_stopped = true;
    m_at = std::min(m_at, Clock::now() + std::chrono::milliseconds(DbWaitStop::kStopGraceMs));
}

short WaitDeadline::wait(int fd, short events)
{
    if (fd < 0)
        return events;
    for (;;) {
        noteStop();
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_at - Clock::now()).count();
        if (left <= 0)
            return 0;
        DbWaitStop *stop = m_stopped ? nullptr : currentStop;
        pollfd p[2] = {{fd, events, 0}, {stop ? stop->wakeFd() : -1, POLLIN, 0}};
        std::optional<std::stop_callback<Wake>> wake;
        if (stop)
            wake.emplace(stop->token(), Wake{stop->wakeFd()});
        const int r = ::poll(p, 2, int(std::min<long long>(left, 60000)));
        if (r < 0 && errno != EINTR)
            return events; // libpq finds out what is wrong with the socket
        if (p[1].revents) {
            quint64 n = 0;
            (void)!::read(p[1].fd, &n, sizeof n);
            shorten();
        }
        if (p[0].revents)
            return p[0].revents;
    }
}

QString WaitDeadline::message() const
{
    if (m_stopped)
        return QStringLiteral("Espera pelo servidor de banco de dados encerrada pela parada da estação");
    switch (m_kind) {
    case Kind::Answer:
        return QStringLiteral("O servidor de banco de dados não respondeu em %1 ms").arg(m_limitMs);
    case Kind::Connection:
        return QStringLiteral("O servidor de banco de dados não aceitou a conexão em %1 ms").arg(m_limitMs);
    case Kind::Turn:
        break;
    }
    return QStringLiteral("A conexão com o banco de dados ficou ocupada por outra tarefa por mais de %1 ms").arg(m_limitMs);
}

bool ConnectionLock::lockUntil(WaitDeadline &deadline)
{
    std::unique_lock<std::mutex> l(m_mutex);
    const std::thread::id me = std::this_thread::get_id();
    if (m_owner == me) {
        ++m_depth;
        return true;
    }
    const auto free = [this] { return m_depth == 0; };
    if (DbWaitStop *stop = deadline.stopped() ? nullptr : currentStop) {
        if (!m_free.wait_until(l, stop->token(), deadline.at(), free)) {
            if (!stop->token().stop_requested())
                return false;
            deadline.shorten();
        }
    }
    if (!free() && !m_free.wait_until(l, deadline.at(), free))
        return false;
    m_owner = me;
    m_depth = 1;
    return true;
}

void ConnectionLock::lock()
{
    std::unique_lock<std::mutex> l(m_mutex);
    const std::thread::id me = std::this_thread::get_id();
    if (m_owner != me) {
        m_free.wait(l, [this] { return m_depth == 0; });
        m_owner = me;
    }
    ++m_depth;
}

void ConnectionLock::unlock()
{
    // Told under the mutex: a waiter that takes the turn may be the one that destroys the connection
    // (detaching it on the way out), and must not do so while this call still uses it.
    std::lock_guard<std::mutex> g(m_mutex);
    if (--m_depth > 0)
        return;
    m_owner = std::thread::id();
    m_free.notify_all();
}

} // namespace pa
