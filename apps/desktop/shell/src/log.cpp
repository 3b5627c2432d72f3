/*
 * Filters log records by target and passes those that qualify to a list of sinks. Logger::log()
 * checks the threshold and copies the sinks under the mutex, then calls them unlocked, so a sink
 * may itself log or change the list. Streams and files are sinks that write formatted lines, and
 * LogCapture is a sink that keeps records in memory while it lives. Levels, rules and sinks belong
 * to one process-wide logger.
 */
#include "plotvane/shell/log.h"

#include <chrono>
#include <ctime>
#include <memory>

namespace plotvane::shell {

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
    case Level::Off:
      break;
  }
  return "OFF";
}

Logger& Logger::global() {
  static Logger* logger = new Logger();  // never destroyed: threads may log at exit
  return *logger;
}

void Logger::set_default_level(Level level) {
  std::lock_guard lock(mutex_);
  default_level_ = level;
}

void Logger::set_target_level(std::string target, Level level) {
  std::lock_guard lock(mutex_);
  // A target has one rule at most; setting it again replaces the level.
  for (auto& rule : rules_) {
    if (rule.first == target) {
      rule.second = level;
      return;
    }
  }
  rules_.emplace_back(std::move(target), level);
}

void Logger::reset() {
  std::lock_guard lock(mutex_);
  default_level_ = Level::Info;
  rules_.clear();
  // The id counter is not reset, so an id from before cannot remove a sink added later.
  sinks_.clear();
}

// The caller must hold the mutex, as enabled() and log() do.
Level Logger::threshold(std::string_view target) const {
  // The longest matching rule wins, so "a::b" can differ from "a".
  Level level = default_level_;
  size_t best = 0;
  for (const auto& [name, rule_level] : rules_) {
    // A rule covers its own target and those below it after "::". The rule "a" matches "a::b", but
    // not "ab" or a bare "a::".
    bool match = target == name || (target.size() > name.size() + 2 && target.starts_with(name) &&
                                    target.substr(name.size(), 2) == "::");
    // The added 1 lets an empty rule name, of length 0, still beat the starting best of 0 when the
    // target is empty too.
    if (match && name.size() + 1 > best) {
      best = name.size() + 1;
      level = rule_level;
    }
  }
  return level;
}

bool Logger::enabled(Level level, std::string_view target) const {
  std::lock_guard lock(mutex_);
  // Off is a threshold setting, so a record given that level is refused whatever the rules say.
  return level != Level::Off && static_cast<int>(level) <= static_cast<int>(threshold(target));
}

void Logger::log(Level level, std::string_view target, std::string_view message) {
  std::vector<Sink> sinks;
  {
    std::lock_guard lock(mutex_);
    if (level == Level::Off || static_cast<int>(level) > static_cast<int>(threshold(target)))
      return;
    for (const auto& entry : sinks_) sinks.push_back(entry.second);
  }
  LogRecord record{level, std::string(target), std::string(message)};
  for (const auto& sink : sinks) sink(record);
}

int Logger::add_sink(Sink sink) {
  std::lock_guard lock(mutex_);
  int id = next_id_++;
  sinks_.emplace_back(id, std::move(sink));
  return id;
}

void Logger::remove_sink(int id) {
  std::lock_guard lock(mutex_);
  std::erase_if(sinks_, [id](const auto& entry) { return entry.first == id; });
}

int Logger::add_stream(std::FILE* stream) {
  // Each log call copies the sink, and the copies must lock the same mutex. The shared pointer
  // provides that, and makes the lambda copyable, which std::function requires.
  auto write_mutex = std::make_shared<std::mutex>();
  return add_sink([stream, write_mutex](const LogRecord& record) {
    std::string line = format_line(record);
    line.push_back('\n');
    std::lock_guard lock(*write_mutex);
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
  });
}

bool Logger::add_file(const std::string& path) {
  // The "a" appends to earlier content; the "e" closes the descriptor on exec, so child programs
  // do not inherit it.
  std::FILE* file = std::fopen(path.c_str(), "ae");
  if (file == nullptr) return false;
  add_stream(file);  // stays open for the process
  return true;
}

std::string Logger::format_line(const LogRecord& record) {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t seconds = system_clock::to_time_t(now);
  // Keeps the part below one second: 1700000000007 leaves 7, printed as 007. The time is taken
  // when the line is formatted, not stored in the record.
  auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
  return fmt::format("{}.{:03}Z {} {}: {}", stamp, millis, level_name(record.level), record.target,
                     record.message);
}

LogCapture::LogCapture() {
  id_ = Logger::global().add_sink([this](const LogRecord& record) {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
  });
}

LogCapture::~LogCapture() {
  Logger::global().remove_sink(id_);
}

std::vector<LogRecord> LogCapture::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

}  // namespace plotvane::shell
