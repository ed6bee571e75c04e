#pragma once
// The process log: one line per event on standard error, with a timestamp and a level, so that a
// kiosk's service manager keeps it under the station's unit. Callable from any thread; a line is
// written whole, never interleaved with another. Nothing secret (passwords, connection strings with
// a password) is ever passed here: callers log names and outcomes, not credentials.
//
// The threshold comes from PRODAUTO_LOG_LEVEL (debug, info, warning, error; info when unset or not
// a level), read once on first use. Lines below it cost one comparison.

#include <QString>

#include <optional>

namespace pa::log {

enum class Level { Debug, Info, Warning, Error };

std::optional<Level> parseLevel(const QString &name);
QString levelName(Level level);

Level threshold();
void setThreshold(Level level);
inline bool enabled(Level level) { return level >= threshold(); }

// Control characters in the message (a controller's framing, line breaks) are written escaped, so
// one call is always one line.
void write(Level level, const QString &message);

inline void debug(const QString &m) { if (enabled(Level::Debug)) write(Level::Debug, m); }
inline void info(const QString &m) { if (enabled(Level::Info)) write(Level::Info, m); }
inline void warning(const QString &m) { if (enabled(Level::Warning)) write(Level::Warning, m); }
inline void error(const QString &m) { write(Level::Error, m); }

} // namespace pa::log
