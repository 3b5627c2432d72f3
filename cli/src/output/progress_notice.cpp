// The progress notice's timer and step texts (see progress_notice.h).
#include "output/progress_notice.h"

#include <fmt/core.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "plotvane/platform/files.h"

namespace plotvane::cli {

namespace {

void write_line(const std::string& line) {
  // A failing standard error is ignored.
  (void)platform::write_all(platform::kStderrFd, line + "\n");
}

// Shared by the command's thread and the timer thread: `current`, `shown` and `ending` are touched
// only under `mutex`.
struct Notice {
  std::mutex mutex;
  std::condition_variable wake;
  std::chrono::steady_clock::time_point start;
  std::optional<std::string> current;  // the step under way, not yet printed
  bool shown = false;                  // the delay passed: every step prints as it starts
  bool ending = false;
  std::thread timer;

  void run() {
    std::unique_lock lock(mutex);
    // The predicate makes a spurious wake-up wait on; only `ending` or the deadline gets past this
    // line.
    wake.wait_until(lock, start + kProgressDelay, [&] { return ending; });
    if (ending) return;
    shown = true;
    if (current) write_line(*current);
    current.reset();
  }
};

// The enabled scope of this process, if any (commands do not nest).
std::optional<Notice>& active() {
  static std::optional<Notice> notice;
  return notice;
}

std::string file_name(std::string_view path) {
  // A path such as "drawings/" has an empty file name, so the whole path is shown instead.
  const std::filesystem::path p{std::string(path)};
  const std::string name = p.filename().string();
  return name.empty() ? std::string(path) : name;
}

// Units are decimal and rounded: 48,300,000 gives "48 MB", 1,500,000,000 gives "1.5 GB", and 400
// bytes give "0 kB".
std::string size_text(std::uint64_t bytes) {
  constexpr double kilo = 1000.0;
  const double b = static_cast<double>(bytes);
  if (b >= kilo * kilo * kilo) return fmt::format("{:.1f} GB", b / (kilo * kilo * kilo));
  if (b >= kilo * kilo) return fmt::format("{:.0f} MB", b / (kilo * kilo));
  return fmt::format("{:.0f} kB", b / kilo);
}

}  // namespace

ProgressScope::ProgressScope(OutputMode mode) {
  if (mode != OutputMode::Human || !platform::is_terminal(platform::kStderrFd)) return;
  active().emplace().start = std::chrono::steady_clock::now();
}

ProgressScope::~ProgressScope() {
  auto& notice = active();
  if (!notice) return;
  {
    // The lock is held only to set the flag; the timer must take the mutex again to leave its
    // wait, so joining under it would deadlock.
    std::lock_guard lock(notice->mutex);
    notice->ending = true;
  }
  notice->wake.notify_all();
  // The timer works on the Notice through a plain pointer, so it has to finish before reset()
  // destroys the object.
  if (notice->timer.joinable()) notice->timer.join();
  notice.reset();
}

bool progress_enabled() {
  return active().has_value();
}

void progress_step(std::string line) {
  auto& notice = active();
  if (!notice) return;
  std::lock_guard lock(notice->mutex);
  // The command may get here before the timer does, or before one exists: a first step 1.4 s after
  // the start prints at once and starts no thread. Clearing `current` keeps a late timer from
  // printing an outdated step.
  if (!notice->shown && std::chrono::steady_clock::now() >= notice->start + kProgressDelay) {
    notice->shown = true;
    notice->current.reset();
  }
  if (notice->shown) {
    write_line(line);
    return;
  }
  notice->current = std::move(line);
  // One thread serves the whole scope; later steps within the delay only replace `current`, so the
  // timer prints the latest.
  if (!notice->timer.joinable()) notice->timer = std::thread([n = &*notice] { n->run(); });
}

std::string expanding_step(std::string_view path, std::uint64_t file_size) {
  return fmt::format("Expanding {} ({})\u2026", file_name(path), size_text(file_size));
}

std::string reading_step(std::string_view path) {
  return fmt::format("Reading {}\u2026", file_name(path));
}

std::string checking_step(std::string_view path) {
  return fmt::format("Checking {}\u2026", file_name(path));
}

std::string writing_step(std::string_view path) {
  return fmt::format("Writing {}\u2026", file_name(path));
}

}  // namespace plotvane::cli
