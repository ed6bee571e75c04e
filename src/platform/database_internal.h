#pragma once
// What the pieces of the database layer share and its callers never see: the deadline every wait on
// the server keeps, and the server's messages as the station shows them. The public contract is
// database.h.

#include "platform/database.h"

#include <QString>

#include <chrono>

namespace pa {

// The moment a wait on the server gives up: its limit from now, or the stop's grace once this thread's
// stop is requested (whichever comes first).
class WaitDeadline {
public:
    using Clock = std::chrono::steady_clock;
    enum class Kind { Answer, Connection, Turn };

    WaitDeadline(int limitMs, Kind kind);

    Clock::time_point at() const { return m_at; }
    bool stopped() const { return m_stopped; }

    void noteStop();
    void shorten();

    // Waits until `fd` shows one of `events`: the events seen, 0 once the deadline passed. A socket
    // libpq no longer has is handed back at once, for libpq to report.
    short wait(int fd, short events);

    // What the caller is told when the deadline passed.
    QString message() const;

private:
    int m_limitMs;
    Kind m_kind;
    Clock::time_point m_at;
    bool m_stopped = false;
};

// A message of libpq or the server without its "ERROR:" or "FATAL:" prefix.
QString errorText(const char *message);

} // namespace pa
