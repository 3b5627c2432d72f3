// One setup step as a child process, with its output read on two threads.
#include "plotvane/runtime/setup_step.h"

#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "plotvane/platform/pipe_reader.h"
#include "plotvane/platform/process_tree.h"
#include "plotvane/platform/utf8.h"
#include "plotvane/runtime/messages.h"

namespace plotvane::runtime {

namespace platform = plotvane::platform;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kKeptLines = 30;
constexpr std::size_t kReadBuffer = 8192;
constexpr auto kPollInterval = 50ms;

// Lines from the two readers to the step's loop. Unbounded: the loop drains it without
// pausing, so it only grows while the loop is busy with the sink.
class LineChannel {
 public:
  explicit LineChannel(int senders) : senders_(senders) {}

  void send(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  void sender_done() {
    std::lock_guard lock(mutex_);
    --senders_;
    done_.notify_all();
  }
  std::optional<std::string> try_take() {
    std::lock_guard lock(mutex_);
    if (lines_.empty()) return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }
  // Waits until every sender is done or `deadline` passes; true when all are done.
  bool wait_senders(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return done_.wait_until(lock, deadline, [&] { return senders_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::deque<std::string> lines_;
  int senders_;
};

// The body of a reader thread: lines without "\n" and one "\r" before it; a last line
// without a line feed as it is. After a line that is not UTF-8 the stream delivers no
// more lines but is still read to its end, so that the child never dies of a closed
// pipe.
void read_output_lines(platform::UniqueFd fd, LineChannel& channel,
                       const std::atomic<bool>& abandon) {
  std::string pending;
  bool broken = false;
  auto deliver = [&](std::string line) {
    if (broken) return;
    if (!platform::utf8::is_valid(line)) {
      broken = true;
      return;
    }
    channel.send(std::move(line));
  };
  char buffer[kReadBuffer];
  for (;;) {
    std::size_t got = 0;
    auto r = platform::read_pipe(fd.get(), buffer, got, abandon);
    if (!r || *r == platform::PipeRead::abandoned) break;
    if (*r == platform::PipeRead::end) {
      if (!pending.empty()) deliver(std::move(pending));
      break;
    }
    if (broken) continue;
    pending.append(buffer, got);
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::size_t end = nl;
      if (end > start && pending[end - 1] == '\r') --end;
      deliver(pending.substr(start, end - start));
      if (broken) break;
    }
    if (broken) {
      pending.clear();
    } else {
      pending.erase(0, start);
    }
  }
  fd.reset();
  channel.sender_done();
}

// "\n" and the kept lines joined by "\n", to follow a failure's message.
std::string kept_lines_text(const std::deque<std::string>& kept) {
  std::string message = "\n";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) message += '\n';
    message += kept[i];
  }
  return message;
}

std::uint32_t exit_code_of(const platform::ExitStatus& status) {
  if (status.kind == platform::ExitStatus::Kind::signaled) {
    return 128u + static_cast<std::uint32_t>(status.signal);
  }
  return static_cast<std::uint32_t>(status.code);
}

}  // namespace

std::string exit_text(std::uint32_t code) {
  if (code & 0x80000000u) return fmt::format("exit code: 0x{:x}", code);
  return fmt::format("exit code: {}", code);
}

void kill_process_tree(platform::ChildProcess& child) {
  if (!child.status()) platform::stop_and_kill_tree(child.pid(), child.process_group());
  (void)child.wait();
}

std::expected<void, RuntimeError> run_setup_step(StepCommand command,
                                                 const std::atomic<bool>& cancel,
                                                 const LineMapper& mapper,
                                                 const ProgressSink& sink) {
  return detail::run_setup_step(std::move(command), cancel, mapper, sink, detail::StepLimits{});
}

namespace detail {

std::expected<void, RuntimeError> run_setup_step(StepCommand command,
                                                 const std::atomic<bool>& cancel,
                                                 const LineMapper& mapper, const ProgressSink& sink,
                                                 const StepLimits& limits) {
  if (cancel.load())
    return std::unexpected(RuntimeError::cancelled(std::string(messages::kCancelled)));

  command.stdin_mode = platform::StreamMode::null;
  command.stdout_mode = platform::StreamMode::pipe;
  command.stderr_mode = platform::StreamMode::pipe;
  auto spawned = platform::ChildProcess::spawn(command);
  if (!spawned)
    return std::unexpected(
        RuntimeError::step_failed(messages::cannot_start(spawned.error().message())));
  platform::ChildProcess child = std::move(*spawned);

  LineChannel channel(2);
  std::atomic<bool> abandon{false};
  std::vector<std::thread> readers;
  try {
    readers.emplace_back(read_output_lines, std::move(child.stdout_pipe()), std::ref(channel),
                         std::cref(abandon));
    readers.emplace_back(read_output_lines, std::move(child.stderr_pipe()), std::ref(channel),
                         std::cref(abandon));
  } catch (const std::system_error& e) {
    kill_process_tree(child);
    abandon = true;
    for (auto& t : readers) t.join();
    return std::unexpected(RuntimeError::step_failed(
        messages::cannot_start(platform::os_error_text(e.code().value()))));
  }

  const auto start = std::chrono::steady_clock::now();
  std::deque<std::string> kept;
  std::optional<RuntimeError> failure;
  bool stopped = false;
  for (;;) {
    if (auto line = channel.try_take()) {
      if (mapper && is_progress_candidate(*line)) {
        if (auto record = mapper(*line); record && sink) sink(std::move(*record));
      }
      kept.push_back(std::move(*line));
      if (kept.size() > kKeptLines) kept.pop_front();
      continue;
    }
    if (cancel.load() || std::chrono::steady_clock::now() - start > limits.time_limit) {
      stopped = true;
      break;
    }
    auto status = child.try_wait();
    if (!status) {
      kill_process_tree(child);
      failure = RuntimeError::step_failed(status.error().message());
      break;
    }
    if (*status) {
      if (!(*status)->success())
        failure =
            RuntimeError::step_failed(messages::exited_with(exit_text(exit_code_of(**status))));
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  if (stopped) {
    kill_process_tree(child);
    failure = cancel.load() ? RuntimeError::cancelled(std::string(messages::kCancelled))
                            : RuntimeError::timed_out(std::string(messages::kTimedOut));
  }

  // Whatever the child left in its group goes too, and a process that still holds a pipe
  // (one that left the group) keeps the readers only for the drain limit.
  platform::kill_process_group(child.process_group());
  if (!channel.wait_senders(std::chrono::steady_clock::now() + limits.drain_limit)) abandon = true;
  for (auto& t : readers) t.join();
  while (auto line = channel.try_take()) kept.push_back(std::move(*line));

  if (!failure) return {};
  return std::unexpected(std::move(*failure).with_suffix(kept_lines_text(kept)));
}

}  // namespace detail
}  // namespace plotvane::runtime
