/*
 * Starts programs with chosen streams, waits for them and ends them. spawn sets up the
 * descriptors, starts the child and learns through a close-on-exec pipe whether exec failed;
 * spawn_detached goes through a short-lived middle process and returns only a pid. A ChildProcess
 * waits for pid_ and signals the group group_, which differ when a keeper stands between. Waits
 * look first without reaping, because an ended process keeps its id reserved until reaped;
 * reap_ended then stores the result in status_, after which nothing more is signalled.
 */
#include "plotvane/platform/child_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "own_children.h"
#include "plotvane/platform/interrupt_watcher.h"
#include "spawn_support.h"
#include "system_calls.h"

extern char** environ;

namespace plotvane::platform {

using namespace std::chrono_literals;

namespace {

// Call this straight after the failing call, before anything else can change errno. The error is
// built before the caller's UniqueFd locals are destroyed, so closing them cannot alter it.
std::unexpected<PlatformError> last_error() {
  return std::unexpected(PlatformError::from_errno(errno));
}

// Waits for the child to end without reaping it, so that its process group stays
// reserved while we kill what is left of it.
bool wait_exit_unreaped(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = 1ms;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      if (info.si_pid == pid) return true;
    } else if (errno != EINTR) {
      return true;  // nothing left to wait for
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    // The pauses run 1, 2, 4, 8, 16 and then 20 ms, so a quick end is noticed early and a long
    // wait costs little.
    pause = std::min(pause * 2, 20ms);
  }
}

}  // namespace

// Expects the status of a process that has ended: whatever was not killed by a signal is taken as
// an exit. On Linux, status 256 gives code 1 and status 9 gives signal 9.
ExitStatus ExitStatus::from_wait_status(int status) {
  ExitStatus out;
  if (WIFSIGNALED(status)) {
    out.kind = Kind::signaled;
    out.signal = WTERMSIG(status);
  } else {
    out.kind = Kind::exited;
    out.code = WEXITSTATUS(status);
  }
  return out;
}

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    out.emplace_back(*entry);
  return out;
}

std::expected<ChildProcess, PlatformError> ChildProcess::spawn(const ChildOptions& options) {
  spawn_support::Prepared prepared;
  if (auto r = spawn_support::prepare(options, prepared); !r) return std::unexpected(r.error());

  // prepared.streams only borrows these descriptors, so they must stay open until the child has
  // been started.
  UniqueFd null_fd;
  UniqueFd pipes[3][2];  // [stream][0 = read end, 1 = write end]
  const StreamMode modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == StreamMode::null && !null_fd) {
      null_fd.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
      if (!null_fd) return last_error();
    }
    if (modes[i] == StreamMode::pipe) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return last_error();
      pipes[i][0].reset(fds[0]);
      pipes[i][1].reset(fds[1]);
    }
    // The child's end: the read end for stdin, the write end for the outputs.
    const int child_end = i == 0 ? 0 : 1;
    prepared.streams[i] = modes[i] == StreamMode::inherit ? -1
                          : modes[i] == StreamMode::null  ? null_fd.get()
                                                          : pipes[i][child_end].get();
  }

  int error_pipe[2];
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) return last_error();
  UniqueFd error_read(error_pipe[0]), error_write(error_pipe[1]);

  if (system_calls::table.before_spawn() != 0) return last_error();
  const auto started = options.descendants == Descendants::bound
                           ? spawn_support::start_kept_child(prepared, error_write.get())
                           : spawn_support::start_child_alone(prepared, error_write.get());
  if (started.keeper < 0) return last_error();
  // While this process holds a write end, the error pipe cannot reach end of file, so it has to go
  // before the pipe is read below.
  error_write.reset();

  ChildProcess child;
  // A child started alone has the same pid in both fields; with a keeper, pid_ is the keeper and
  // group_ the program's own group.
  child.pid_ = started.keeper;
  child.group_ = started.child;
  cleanup::add_process_group(child.group_);
  child.stdin_ = std::move(pipes[0][1]);
  child.stdout_ = std::move(pipes[1][0]);
  child.stderr_ = std::move(pipes[2][0]);
  // Drops our copies of the child's ends. A write end kept here would leave a reader of stdout_
  // without an end of file even after the child was gone.
  for (auto& p : pipes) {
    p[0].reset();
    p[1].reset();
  }

  // wait() reaps the process that could not exec and takes its group off the cleanup list before
  // the error is returned.
  if (auto exec_error = spawn_support::read_exec_error(error_read.get())) {
    (void)child.wait();
    child.pid_ = child.group_ = -1;
    return std::unexpected(PlatformError::from_errno(*exec_error));
  }
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      group_(std::exchange(other.group_, -1)),
      status_(std::exchange(other.status_, std::nullopt)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is ended first, which can block for two seconds or more if it ignores
    // SIGTERM.
    terminate_and_reap();
    pid_ = std::exchange(other.pid_, -1);
    group_ = std::exchange(other.group_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  terminate_and_reap();
}

// Closing stdin first gives a child that reads it an end of file. The outputs stay open until the
// child is reaped, so that its last writes do not fail with SIGPIPE while it shuts down.
void ChildProcess::terminate_and_reap() noexcept {
  stdin_.reset();
  if (pid_ > 0 && !status_) {
    ::kill(-group_, SIGTERM);
    const bool ended = wait_exit_unreaped(pid_, 2000ms);
    // A child alone is dead or ignoring us; its group is still reserved, so this reaches
    // exactly the grandchildren that stayed in it. A keeper that has ended left nothing.
    if (!ended || pid_ == group_) ::kill(-group_, SIGKILL);
    (void)wait();
  }
  stdout_.reset();
  stderr_.reset();
  pid_ = group_ = -1;
}

bool ChildProcess::has_ended_unreaped() const {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid_;
}

std::expected<bool, PlatformError> child_has_ended(pid_t pid) {
  siginfo_t info{};
  // With WNOHANG, waitid also returns 0 while the child is still running, and si_pid then stays 0;
  // that alone tells the two cases apart.
  info.si_pid = 0;
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
      return info.si_pid != 0;
    if (errno != EINTR) return std::unexpected(PlatformError::from_errno(errno));
  }
}

// An empty optional means still running. Once reaped, the stored status is returned on each later
// call; with no child at all the error is ECHILD.
std::expected<std::optional<ExitStatus>, PlatformError> ChildProcess::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return std::unexpected(PlatformError::from_errno(ECHILD));
  auto ended = child_has_ended(pid_);
  if (!ended) return std::unexpected(ended.error());
  if (!*ended) return std::nullopt;
  return reap_ended();
}

std::expected<ExitStatus, PlatformError> ChildProcess::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return std::unexpected(PlatformError::from_errno(ECHILD));
  siginfo_t info{};
  // WNOWAIT leaves the process unreaped, so that the reaping itself goes through own_children in
  // reap_ended.
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return last_error();
  }
  return reap_ended();
}

// Call only once the process is known to have ended. The group leaves the cleanup list here
// because its id may be reused from now on.
std::expected<ExitStatus, PlatformError> ChildProcess::reap_ended() {
  const int status = own_children::reap(pid_);
  if (status < 0) return last_error();
  status_ = ExitStatus::from_wait_status(status);
  cleanup::remove_process_group(group_);
  return *status_;
}

std::expected<std::optional<ExitStatus>, PlatformError> ChildProcess::wait_for(
    std::chrono::milliseconds timeout) {
  if (status_) return status_;
  if (pid_ <= 0) return std::unexpected(PlatformError::from_errno(ECHILD));
  // A pidfd becomes readable when the child ends; without one, poll the status.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  if (pidfd) {
    pollfd p{pidfd.get(), POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Worked out anew each round, so an interrupted poll does not restart the timeout: with 500
      // ms asked and a signal after 200, about 300 remain. Past the deadline it is raised to 0,
      // since a negative timeout would make poll wait forever.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      int n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      if (n > 0) {
        auto status = wait();
        if (!status) return std::unexpected(status.error());
        return std::optional(*status);
      }
      if (n == 0) return try_wait();
      if (errno != EINTR) return last_error();
    }
  }
  if (wait_exit_unreaped(pid_, timeout)) return try_wait();
  return std::nullopt;
}

std::expected<void, PlatformError> ChildProcess::kill_group(int signal) {
  if (status_ || pid_ <= 0) return {};
  // A keeper that has ended has ended the group too, whose id may be free again.
  if (pid_ != group_ && has_ended_unreaped()) return {};
  // ESRCH counts as success: a group with no process left needs no signal.
  if (::kill(-group_, signal) != 0 && errno != ESRCH) return last_error();
  return {};
}

std::expected<void, PlatformError> ChildProcess::kill() {
  if (status_ || pid_ <= 0) return {};
  // Unreaped, so the pid is still the keeper's.
  if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return last_error();
  return {};
}

// The caller gets a bare pid and no handle. All three streams are set to /dev/null, whatever modes
// the options name.
std::expected<pid_t, PlatformError> spawn_detached(const ChildOptions& options) {
  spawn_support::Prepared prepared;
  if (auto r = spawn_support::prepare(options, prepared); !r) return std::unexpected(r.error());
  UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd) return last_error();
  for (int& s : prepared.streams) s = null_fd.get();

  int error_pipe[2], pid_pipe[2];
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) return last_error();
  UniqueFd error_read(error_pipe[0]), error_write(error_pipe[1]);
  if (::pipe2(pid_pipe, O_CLOEXEC) != 0) return last_error();
  UniqueFd pid_read(pid_pipe[0]), pid_write(pid_pipe[1]);

  if (system_calls::table.before_spawn() != 0) return last_error();
  // Held from before the fork until the pid is added. Otherwise end_adopted_children, which takes
  // the same lock, could find the middle process unlisted and kill it as an adopted child.
  auto held = own_children::lock();
  const pid_t middle = ::fork();
  if (middle < 0) return last_error();
  if (middle > 0) {
    own_children::add(middle);
    held.unlock();
  }
  if (middle == 0) {
    // The intermediate process: a new session, then the real child, then leave at
    // once so that the child is adopted and nobody has to wait for it.
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild == 0) spawn_support::exec_child(prepared, error_write.get());
    // One int carries both outcomes: a positive pid, or the negated errno of a failed fork.
    const int value = grandchild < 0 ? -errno : grandchild;
    (void)!::write(pid_write.get(), &value, sizeof value);
    ::_exit(0);
  }
  error_write.reset();
  pid_write.reset();
  siginfo_t info{};
  // The middle process writes its report before it exits, so after this wait the read below finds
  // either the whole value or an end of file.
  while (::waitid(P_PID, static_cast<id_t>(middle), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
  (void)own_children::reap(middle);
  int value = 0;
  ssize_t n;
  do n = ::read(pid_read.get(), &value, sizeof value);
  while (n < 0 && errno == EINTR);
  // Nothing or too little in the pipe means the middle process ended before it could report.
  if (n != static_cast<ssize_t>(sizeof value))
    return std::unexpected(PlatformError::from_errno(ECHILD));
  if (value < 0) return std::unexpected(PlatformError::from_errno(-value));
  // A pid proves only that the fork worked; whether the program itself started is known from the
  // error pipe.
  if (auto exec_error = spawn_support::read_exec_error(error_read.get()))
    return std::unexpected(PlatformError::from_errno(*exec_error));
  return static_cast<pid_t>(value);
}

}  // namespace plotvane::platform
