#include "spawn_support.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "child_keeper.h"
#include "own_children.h"
#include "plotvane/platform/path_text.h"
#include "plotvane/platform/unique_fd.h"

extern char** environ;

namespace plotvane::platform::spawn_support {
namespace {

constexpr std::string_view kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

std::optional<std::string_view> path_of(
    const std::optional<std::vector<std::string>>& environment) {
  if (environment) {
    for (const auto& entry : *environment)
      if (entry.starts_with("PATH=")) return std::string_view(entry).substr(5);
    return std::nullopt;
  }
  if (const char* p = std::getenv("PATH")) return std::string_view(p);
  return std::nullopt;
}

bool is_executable_file(const std::string& path, int& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = errno;
    return false;
  }
  if (!S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0) {
    error = EACCES;
    return false;
  }
  return true;
}

}  // namespace

std::expected<std::string, int> resolve_program(
    std::string_view program, const std::optional<std::vector<std::string>>& environment) {
  if (program.empty()) return std::unexpected(ENOENT);
  if (program.find('/') != std::string_view::npos) return std::string(program);
  const auto search = path_of(environment).value_or(kDefaultPath);
  int first_error = ENOENT;
  std::size_t start = 0;
  while (start <= search.size()) {
    auto end = search.find(':', start);
    if (end == std::string_view::npos) end = search.size();
    auto folder = search.substr(start, end - start);
    std::string candidate = folder.empty() ? "." : std::string(folder);
    candidate += '/';
    candidate += program;
    int error = ENOENT;
    if (is_executable_file(candidate, error)) return candidate;
    if (error == EACCES) first_error = EACCES;
    start = end + 1;
  }
  return std::unexpected(first_error);
}

std::expected<void, PlatformError> prepare(const ChildOptions& options, Prepared& out) {
  auto path = resolve_program(options.program, options.environment);
  if (!path) return std::unexpected(PlatformError::from_errno(path.error()));
  if (!is_usable_path_text(options.program))
    return std::unexpected(PlatformError::from_errno(EINVAL));
  out.path = std::move(*path);
  out.argv_text.push_back(options.argv0.value_or(options.program));
  for (const auto& a : options.args) out.argv_text.push_back(a);
  for (auto& a : out.argv_text) {
    if (a.find('\0') != std::string::npos)
      return std::unexpected(PlatformError::from_errno(EINVAL));
    out.argv.push_back(a.data());
  }
  out.argv.push_back(nullptr);
  if (options.environment) {
    out.exact_environment = true;
    out.env_text = *options.environment;
    for (auto& e : out.env_text) {
      if (e.find('\0') != std::string::npos)
        return std::unexpected(PlatformError::from_errno(EINVAL));
      out.envp.push_back(e.data());
    }
    out.envp.push_back(nullptr);
  }
  if (options.working_dir) out.working_dir = options.working_dir->native();
  out.below_normal = options.priority == ProcessPriority::below_normal;
  out.no_core_dumps = options.core_dumps == CoreDumps::off;
  return {};
}

[[noreturn]] void exec_child(const Prepared& p, int error_fd) {
  const auto fail = [error_fd]() {
    int error = errno;
    (void)!::write(error_fd, &error, sizeof error);
    ::_exit(127);
  };
  // Default dispositions, then an empty mask: the watcher's blocked signals and
  // ignored SIGPIPE must not reach the child.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    if (::sigaction(sig, &dfl, nullptr) != 0 && errno == EINVAL) {
      // The C library keeps its two internal signals to itself; an ignored one
      // inherited from our own parent is reset through the kernel directly.
      struct {
        void (*handler)(int);
        unsigned long flags;
        void (*restorer)();
        unsigned long mask;
      } kernel_default{SIG_DFL, 0, nullptr, 0};
      (void)::syscall(SYS_rt_sigaction, sig, &kernel_default, nullptr, sizeof(unsigned long));
    }
  }
  sigset_t empty;
  sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);

  for (int target = 0; target < 3; ++target) {
    const int source = p.streams[target];
    if (source < 0) continue;
    if (source == target) {
      if (::fcntl(target, F_SETFD, 0) != 0) fail();
    } else if (::dup2(source, target) < 0) {
      fail();
    }
  }
  if (!p.working_dir.empty() && ::chdir(p.working_dir.c_str()) != 0) fail();
  if (p.below_normal) (void)::setpriority(PRIO_PROCESS, 0, 10);
  if (p.no_core_dumps) {
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
  }
  // Descriptors that some library opened without close-on-exec must not leak either.
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(p.path.c_str(), p.argv.data(),
           p.exact_environment ? const_cast<char**>(p.envp.data()) : environ);
  fail();
  ::_exit(127);
}

Started start_kept_child(const Prepared& prepared, int error_fd) {
  int report_pipe[2];
  if (::pipe2(report_pipe, O_CLOEXEC) != 0) return {};
  UniqueFd report_read(report_pipe[0]), report_write(report_pipe[1]);
  const KeeperStart start{::getpid(), SIGRTMAX, report_write.get(), error_fd};
  // The keeper takes over the full mask: it takes every signal through sigwaitinfo.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t keeper;
  {
    auto held = own_children::lock();
    // _Fork: no fork handlers of any library run in a copy that only runs the keeper.
    keeper = ::_Fork();
    if (keeper == 0) run_keeper(prepared, start);
    if (keeper > 0) own_children::add(keeper);
  }
  const int saved = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (keeper < 0) {
    errno = saved;
    return {};
  }
  report_write.reset();
  int child = 0;
  ssize_t n;
  do n = ::read(report_read.get(), &child, sizeof child);
  while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof child) || child <= 0) {
    const int error = n == static_cast<ssize_t>(sizeof child) ? -child : ECHILD;
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(keeper), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    (void)own_children::reap(keeper);
    errno = error;
    return {};
  }
  return {keeper, child};
}

Started start_child_alone(const Prepared& prepared, int error_fd) {
  // The child shares our memory until exec: no signal handler of ours may run in it,
  // so every signal stays blocked until it has reset the dispositions.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t starter = ::getpid();
  auto held = own_children::lock();
  const pid_t pid = ::vfork();
  if (pid == 0) {
    ::setpgid(0, 0);
    // The child ends when its starter ends, however it ends (a killed starter cannot stop
    // it any more). The kernel sends the signal when the forking thread ends: callers wait
    // for their child on the thread that started it. A starter that died before the
    // signal was armed is caught by the parent check.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != starter) ::_exit(127);
    exec_child(prepared, error_fd);
  }
  const int saved = errno;
  if (pid > 0) own_children::add(pid);
  held.unlock();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  if (pid < 0) return {};
  return {pid, pid};
}

std::optional<int> read_exec_error(int error_fd) {
  int error = 0;
  ssize_t n;
  do n = ::read(error_fd, &error, sizeof error);
  while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof error)) return error;
  return std::nullopt;
}

}  // namespace plotvane::platform::spawn_support
