// The operation log, /var/log/quellon/quellon-cli.log: one record per line, appended with one
// write each.
#pragma once

#include <atomic>
#include <mutex>
#include <source_location>
#include <string>

#include "pkg/text/text.h"

namespace quellon::log {

enum LogLevel : int { ERROR = 0, WARNING = 1, ACTION = 2, SYSTEM = 3, DEBUG = 4 };

// A printf-style format together with the call site of the statement that logs.
struct Format {
  Format(const char* text, std::source_location where = std::source_location::current())
      : text(text), where(where) {}
  const char* text;
  std::source_location where;
};

class Logger {
 public:
  void SetLogLevel(LogLevel level);

  template <class... A>
  void Error(Format f, const A&... args) {
    Log(ERROR, f, args...);
  }
  template <class... A>
  void Warning(Format f, const A&... args) {
    Log(WARNING, f, args...);
  }
  template <class... A>
  void Action(Format f, const A&... args) {
    Log(ACTION, f, args...);
  }
  template <class... A>
  void System(Format f, const A&... args) {
    Log(SYSTEM, f, args...);
  }
  template <class... A>
  void Debug(Format f, const A&... args) {
    Log(DEBUG, f, args...);
  }

  // Writes one record whose message is already formatted.
  void Write(LogLevel level, const std::source_location& where, const std::string& message);

 private:
  friend Logger& GetLogger();
  template <class... A>
  void Log(LogLevel level, const Format& f, const A&... args) {
    // Cheap test before formatting; Write tests again under mu.
    if (logFile < 0 || level > minLogLevel.load(std::memory_order_relaxed)) return;
    Write(level, f.where, text::Sprintf(f.text, args...));
  }

  int logFile = -1;  // -1: no logger (creation failed); every call does nothing
  std::mutex mu;
  std::atomic<LogLevel> minLogLevel = ERROR;  // changed under mu, read without it on the fast path
};

// The process-wide logger, created on the first call.
Logger& GetLogger();

}  // namespace quellon::log
