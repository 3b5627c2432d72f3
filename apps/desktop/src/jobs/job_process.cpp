#include "jobs/job_process.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "plotvane/platform/error.h"
#include "plotvane/platform/pipe_reader.h"
#include "plotvane/platform/process_tree.h"
#include "plotvane/runtime/sandbox.h"

namespace plotvane::app {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kLongestLimit{900};

// Reads one pipe to its end on a thread of its own.
class PipeCollector {
 public:
  explicit PipeCollector(platform::UniqueFd fd) : fd_(std::move(fd)) {
    thread_ = std::thread([this] { run(); });
  }
  PipeCollector(const PipeCollector&) = delete;
  PipeCollector& operator=(const PipeCollector&) = delete;
  ~PipeCollector() { abandon(); }

  // Waits for the end of the pipe until `deadline`; past it the reader gives up and
  // what it read so far is kept.
  void finish(Clock::time_point deadline) {
    {
      std::unique_lock lock(mutex_);
      done_cv_.wait_until(lock, deadline, [this] { return done_; });
    }
    abandon();
  }
  void abandon() {
    abandon_.store(true);
    if (thread_.joinable()) thread_.join();
  }

  std::string data;
  std::optional<std::string> error;
  bool crashed = false;

 private:
  void run() {
    try {
      char buffer[65536];
      for (;;) {
        std::size_t got = 0;
        auto read = platform::read_pipe(fd_.get(), buffer, got, abandon_);
        if (!read) {
          error = read.error().message();
          break;
        }
        if (*read != platform::PipeRead::data) break;
        data.append(buffer, got);
      }
    } catch (...) {
      crashed = true;
    }
    fd_.reset();
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
  }

  platform::UniqueFd fd_;
  std::atomic<bool> abandon_{false};
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

// Whether the child has ended, without reaping it: while it is a zombie its id (and its
// group's) cannot be taken by another process.
Result<bool> has_ended(pid_t pid) {
  auto ended = platform::child_has_ended(pid);
  if (!ended) return fail(DesktopError::os(ended.error().code()));
  return *ended;
}

int exit_code_of(const platform::ExitStatus& status) {
  return status.kind == platform::ExitStatus::Kind::exited ? status.code : 128 + status.signal;
}

// Ends the child and all it started, and reaps it.
void kill_and_reap(platform::ChildProcess& child) {
  kill_job_process_tree(child.pid());
  (void)child.kill_group();
  (void)child.wait();
}

}  // namespace

std::chrono::seconds effective_time_limit(std::uint64_t seconds) {
  if (seconds == 0) return std::chrono::seconds(1);
  if (seconds > static_cast<std::uint64_t>(kLongestLimit.count())) return kLongestLimit;
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds));
}

void kill_job_process_tree(pid_t pid) {
  // The child leads its own process group.
  platform::stop_and_kill_tree(pid, pid);
}

Result<JobProcessOutput> run_job_process(JobSlot& slot, const NativeJobGuard& guard,
                                         platform::ChildOptions command, std::string_view input,
                                         std::uint64_t time_limit, JobRunTuning tuning) {
  // Released on every way out, after the child has ended or been killed.
  auto admission = slot.acquire(guard.key(), guard.token());
  if (!admission) return fail_with(admission.error());

  command.priority = platform::ProcessPriority::below_normal;
  command.stdin_mode = command.stdout_mode = command.stderr_mode = platform::StreamMode::pipe;
  for (std::string_view name : {"OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"}) {
    runtime::set_environment_variable(command, name, "1");
  }

  NativeJobRegistry& registry = slot.registry();
  std::optional<platform::ChildProcess> child;
  std::optional<platform::PlatformError> spawn_error;
  const bool registered = registry.start_under_lock(guard.key(), guard.token(), [&]() -> pid_t {
    auto spawned = platform::ChildProcess::spawn(command);
    if (!spawned) {
      spawn_error = spawned.error();
      return 0;
    }
    child.emplace(std::move(*spawned));
    return child->pid();
  });
  if (!registered) return fail(DesktopError::cancelled(std::string(kPythonJobCancelled)));
  if (!child)
    return fail(DesktopError::failed("Failed to spawn Python process: " + spawn_error->message()));

  PipeCollector out(std::move(child->stdout_pipe()));
  PipeCollector err(std::move(child->stderr_pipe()));

  auto written = platform::write_all_without_sigpipe(child->stdin_pipe().get(), input);
  child->close_stdin();
  if (!written) {
    kill_and_reap(*child);
    return fail(DesktopError::failed("Failed to send Python payload: " +
                                     platform::os_error_text(written.error().code())));
  }

  const auto limit = effective_time_limit(time_limit);
  const auto started = Clock::now();
  for (;;) {
    if (Clock::now() - started > limit) {
      kill_and_reap(*child);
      return fail(DesktopError::failed(std::string(kJobTimedOut)));
    }
    auto ended = has_ended(child->pid());
    if (!ended) {
      kill_and_reap(*child);
      return fail_with(ended.error());
    }
    if (*ended) break;
    std::this_thread::sleep_for(tuning.poll);
  }

  // The child is a zombie now. Forget its id before reaping, end whatever is left of its
  // group (a leftover descendant would hold the pipes, and the slot, for ever), then
  // reap.
  registry.forget_process(guard.key(), guard.token());
  platform::kill_process_group(child->pid());
  auto status = child->wait();
  if (!status) return fail_with(status.error());

  const auto drain_deadline = Clock::now() + tuning.drain;
  out.finish(drain_deadline);
  err.finish(drain_deadline);
  if (out.crashed) return fail(DesktopError::failed(std::string(kOutputReaderFailed)));
  if (out.error) return fail(DesktopError::failed(*out.error));
  if (err.crashed) return fail(DesktopError::failed(std::string(kErrorReaderFailed)));
  if (err.error) return fail(DesktopError::failed(*err.error));

  JobProcessOutput output;
  output.stdout_bytes = std::move(out.data);
  output.stderr_bytes = std::move(err.data);
  output.exit_code = exit_code_of(*status);
  return output;
}

Result<JobProcessOutput> run_job_process(const NativeJobGuard& guard,
                                         platform::ChildOptions command, std::string_view input,
                                         std::uint64_t time_limit) {
  return run_job_process(job_slot(), guard, std::move(command), input, time_limit);
}

}  // namespace plotvane::app
