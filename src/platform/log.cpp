/*
 * Writes each log line to standard error. formatLine stamps the line with the local time and level
 * and escapes control bytes. write adds a syslog priority when standard error is the journal's
 * stream, then hands the whole line to write(2) under one mutex. The threshold lives in an atomic
 * that is read from the environment on first use and changed only through setThreshold.
 */
#include "platform/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace pa::log {

namespace {

Level fromEnvironment()
{
    return parseLevel(qEnvironmentVariable("PRODAUTO_LOG_LEVEL")).value_or(Level::Info);
}

std::atomic<int> &thresholdValue()
{
    // Initialised on the first call to threshold() or setThreshold(); a name that parseLevel
    // rejects leaves Info.
    static std::atomic<int> value{int(fromEnvironment())};
    return value;
}

// When standard error is the journal's stream (the service manager says so in JOURNAL_STREAM), each
// line starts with its syslog priority, so the journal files it at the right level.
bool stderrIsJournal()
{
    // Computed once. It is true only when JOURNAL_STREAM parses as "device:inode" and both numbers
    // match standard error's descriptor, so a redirected stream gets no priority prefix.
    static const bool journal = [] {
        const QByteArray stream = qgetenv("JOURNAL_STREAM");
        unsigned long long dev = 0, ino = 0;
        struct stat st {};
        return !stream.isEmpty() && std::sscanf(stream.constData(), "%llu:%llu", &dev, &ino) == 2 &&
               fstat(STDERR_FILENO, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
    }();
    return journal;
}

const char *syslogPriority(Level level)
{
    switch (level) {
    case Level::Debug: return "<7>";
    case Level::Info: return "<6>";
    case Level::Warning: return "<4>";
    case Level::Error: return "<3>";
    }
    return "<6>";
}

// Serialises the write(2) calls of this process, so one line's partial writes never mix with
// another thread's line.
std::mutex writeMutex;

// "2026-12-15 07:26:47.555 INFO    message", the local time to the millisecond.
QByteArray formatLine(Level level, const QString &message)
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local {};
    localtime_r(&now.tv_sec, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  int(now.tv_nsec / 1000000));

    QByteArray line(stamp);
    // The level name is padded to eight columns, for example "INFO    ", so the messages line up.
    line += levelName(level).toUpper().toLatin1().leftJustified(8, ' ');
    const QByteArray text = message.toUtf8();
    line.reserve(line.size() + text.size() + 1);
    for (const char c : text) {
        // Bytes below 0x20 and DEL are written as "\x" plus two hex digits, so a line feed becomes
        // "\x0a". UTF-8 bytes above 0x7f pass through unchanged.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", static_cast<unsigned char>(c));
            line += esc;
        } else {
            line += c;
        }
    }
    line += '\n';
    return line;
}

} // namespace

std::optional<Level> parseLevel(const QString &name)
{
    const QString n = name.trimmed().toLower();
    if (n == QLatin1String("debug"))
        return Level::Debug;
    if (n == QLatin1String("info"))
        return Level::Info;
    if (n == QLatin1String("warning") || n == QLatin1String("warn"))
        return Level::Warning;
    if (n == QLatin1String("error"))
        return Level::Error;
    return std::nullopt;
}

QString levelName(Level level)
{
    switch (level) {
    case Level::Debug: return QStringLiteral("debug");
    case Level::Info: return QStringLiteral("info");
    case Level::Warning: return QStringLiteral("warning");
    case Level::Error: return QStringLiteral("error");
    }
    return QString();
}

Level threshold() { return Level(thresholdValue().load(std::memory_order_relaxed)); }

void setThreshold(Level level) { thresholdValue().store(int(level), std::memory_order_relaxed); }

void write(Level level, const QString &message)
{
    // Formatting happens before the lock is taken, so only the system calls are serialised.
    QByteArray line = formatLine(level, message);
    if (stderrIsJournal())
        line.prepend(syslogPriority(level));
    std::lock_guard<std::mutex> g(writeMutex);
    const char *p = line.constData();
    qsizetype left = line.size();
    // write(2) may take only part of the buffer. The loop resumes after what was written, retries
    // on EINTR, and gives up silently on a zero return or any other error.
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // nowhere to write: the log is never a reason to fail
        p += n;
        left -= n;
    }
}

} // namespace pa::log
