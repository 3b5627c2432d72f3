// Log facade of the shell: records carry a level and a target (the module that wrote
// them); each target has a level threshold, matched by name or by "name::" prefix.
// Records go to the registered outputs (standard output, a log file, test captures).
#pragma once

#include <fmt/format.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plotvane::shell {

enum class Level { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);

struct LogRecord {
  Level level;
  std::string target;
  std::string message;
};

class Logger {
 public:
  using Sink = std::function<void(const LogRecord&)>;

  static Logger& global();

  // Default threshold for targets without a rule of their own.
  void set_default_level(Level level);
  // A rule for `target` and every target below it ("target::...").
  void set_target_level(std::string target, Level level);
  // Drops every rule and output: back to Info, no outputs.
  void reset();

  bool enabled(Level level, std::string_view target) const;
  void log(Level level, std::string_view target, std::string_view message);

  // Returns an id for remove_sink.
  int add_sink(Sink sink);
  void remove_sink(int id);
  // Writes formatted lines to `stream` (not owned); used for stdout.
  int add_stream(std::FILE* stream);
  // Opens (appends to) the file; false when it cannot be opened.
  bool add_file(const std::string& path);

  // "2026-01-02T03:04:05.678Z WARN target: message"
  static std::string format_line(const LogRecord& record);

 private:
  Level threshold(std::string_view target) const;

  mutable std::mutex mutex_;
  Level default_level_ = Level::Info;
  std::vector<std::pair<std::string, Level>> rules_;
  std::vector<std::pair<int, Sink>> sinks_;
  int next_id_ = 1;
};

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  Logger& logger = Logger::global();
  if (!logger.enabled(level, target)) return;
  logger.log(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void log_warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void log_info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void log_error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Error, target, format, std::forward<Args>(args)...);
}

// Collects records while alive; for tests.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::vector<LogRecord> records() const;

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
  int id_;
};

}  // namespace plotvane::shell
