#include "child_keeper.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>
#include <string>
#include <utility>

namespace plotvane::platform::spawn_support {
namespace {

// How long the keeper goes on ending what is left: past it, a process that cannot die (stuck
// in the kernel) is left to the system rather than hold the child's status back.
constexpr long kEndLimitMs = 5000;

long monotonic_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Closes every descriptor inherited from the starter except `keep` (entries may be -1).
void close_all_but(int* keep, int count) {
  for (int i = 1; i < count; ++i)
    for (int j = i; j > 0 && keep[j - 1] > keep[j]; --j) std::swap(keep[j - 1], keep[j]);
  unsigned next = 0;
  for (int i = 0; i < count; ++i) {
    if (keep[i] < 0) continue;
    const auto fd = static_cast<unsigned>(keep[i]);
    if (fd > next) ::syscall(SYS_close_range, next, fd - 1, 0U);
    if (fd + 1 > next) next = fd + 1;
  }
  ::syscall(SYS_close_range, next, ~0U, 0U);
}

// Default dispositions while every signal stays blocked, so that each one sent to the keeper
// waits for sigwaitinfo instead of being dropped as ignored.
void default_dispositions() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
}

// The child: its own process group, killed when the keeper ends.
pid_t start_program(const Prepared& prepared, int error_fd, pid_t keeper) {
  const pid_t pid = ::vfork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != keeper) ::_exit(127);
    exec_child(prepared, error_fd);
  }
  return pid;
}

pid_t parse_pid(const char* name) {
  long value = 0;
  if (*name == '\0') return -1;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9' || value > 100000000) return -1;
    value = value * 10 + (*name - '0');
  }
  return static_cast<pid_t>(value);
}

// "<prefix><pid><suffix>" into `out` (at least 64 bytes).
void proc_path(char* out, const char* prefix, pid_t pid, const char* suffix) {
  char digits[12];
  int count = 0;
  for (auto value = static_cast<unsigned>(pid); value > 0 || count == 0; value /= 10)
    digits[count++] = static_cast<char>('0' + value % 10);
  while (*prefix != '\0') *out++ = *prefix++;
  while (count > 0) *out++ = digits[--count];
  while (*suffix != '\0') *out++ = *suffix++;
  *out = '\0';
}

// The parent of `pid` from /proc/<pid>/stat ("pid (name) S ppid ..."; the name may hold
// ") ", so the fields are read after the last ')'); -1 when it cannot be read.
pid_t parent_of(pid_t pid) {
  char path[64];
  proc_path(path, "/proc/", pid, "/stat");
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[1024];
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return -1;
  text[got] = '\0';
  const char* close = nullptr;
  for (const char* c = text; *c != '\0'; ++c)
    if (*c == ')') close = c;
  if (close == nullptr || close[1] != ' ' || close[2] == '\0' || close[3] != ' ') return -1;
  long value = 0;
  for (const char* c = close + 4; *c >= '0' && *c <= '9'; ++c) value = value * 10 + (*c - '0');
  return static_cast<pid_t>(value);
}

// Calls visit(pid) for each child of `self` (live or ended): from the kernel's list of the
// keeper's children (one thread, so one list), else from the parent links of all of /proc.
template <typename Visit>
void for_each_child(pid_t self, Visit&& visit) {
  char path[64];
  proc_path(path, "/proc/", self, "");
  proc_path(path + std::char_traits<char>::length(path), "/task/", self, "/children");
  if (const int fd = ::open(path, O_RDONLY | O_CLOEXEC); fd >= 0) {
    char text[4096];
    long pid = 0;
    for (;;) {
      const ssize_t got = ::read(fd, text, sizeof text);
      if (got <= 0) break;
      for (ssize_t i = 0; i < got; ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
          pid = pid * 10 + (text[i] - '0');
        } else if (pid > 0) {
          visit(static_cast<pid_t>(pid));
          pid = 0;
        }
      }
    }
    ::close(fd);
    if (pid > 0) visit(static_cast<pid_t>(pid));
    return;
  }
  const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  alignas(dirent64) char entries[4096];
  for (;;) {
    const long got = ::syscall(SYS_getdents64, dir, entries, sizeof entries);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      const pid_t pid = parse_pid(entry->d_name);
      if (pid > 0 && parent_of(pid) == self) visit(pid);
    }
  }
  ::close(dir);
}

// Reaps the processes that came back to the keeper and have ended; true once the child has
// ended (it stays unreaped, so that its id and its group's stay reserved).
bool reap_until_child_ends(pid_t child) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
      return false;
    if (info.si_pid == child) return true;
    ::waitid(P_PID, static_cast<id_t>(info.si_pid), &info, WEXITED | WNOHANG);
  }
}

// Passes the signals sent to the keeper on to the child until the child ends (false) or the
// starter does (true).
bool wait_for_end(pid_t self, pid_t child, int starter_gone_signal) {
  sigset_t all;
  sigfillset(&all);
  for (;;) {
    siginfo_t info{};
    const int sig = ::sigwaitinfo(&all, &info);
    if (sig == starter_gone_signal) return true;
    if (sig == SIGCHLD) {
      if (reap_until_child_ends(child)) return false;
    } else if (sig > 0 && info.si_pid != self) {
      ::kill(child, sig);
    }
  }
}

// Ends and reaps everything below the keeper but the child, which has ended. A killed
// process's own children come back to the keeper as their parent dies, so this goes round
// until no other child is left.
void end_the_rest(pid_t self, pid_t child) {
  ::kill(-child, SIGKILL);
  const long deadline = monotonic_ms() + kEndLimitMs;
  sigset_t child_signal;
  sigemptyset(&child_signal);
  sigaddset(&child_signal, SIGCHLD);
  for (;;) {
    int found = 0;
    for_each_child(self, [&](pid_t pid) {
      if (pid == child) return;
      ++found;
      // Ours until reaped, so the id cannot name another process yet.
      ::kill(pid, SIGKILL);
      siginfo_t info{};
      ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG);
    });
    if (found == 0 || monotonic_ms() > deadline) return;
    const timespec pause{0, 10L * 1000 * 1000};
    ::sigtimedwait(&child_signal, nullptr, &pause);
  }
}

// Exits with the child's code, or dies of the signal that killed it (without a core dump of
// its own).
[[noreturn]] void end_like(const siginfo_t& ended) {
  if (ended.si_code == CLD_EXITED) ::_exit(ended.si_status);
  const int sig = ended.si_status;
  rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(sig, &dfl, nullptr);
  ::kill(::getpid(), sig);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::_exit(128 + sig);
}

}  // namespace

[[noreturn]] void run_keeper(const Prepared& prepared, const KeeperStart& start) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, start.starter_gone_signal);
  if (::getppid() != start.starter) ::_exit(127);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // Not the starter's name: a check for a running program by name must not count the keeper.
  ::prctl(PR_SET_NAME, "child-keeper");
  default_dispositions();
  int keep[] = {0,
                1,
                2,
                prepared.streams[0],
                prepared.streams[1],
                prepared.streams[2],
                start.report_fd,
                start.error_fd};
  close_all_but(keep, static_cast<int>(std::size(keep)));

  const pid_t self = ::getpid();
  const pid_t child = start_program(prepared, start.error_fd, self);
  const int report = child > 0 ? child : -errno;
  (void)!::write(start.report_fd, &report, sizeof report);
  ::syscall(SYS_close_range, 0U, ~0U, 0U);
  if (child <= 0) ::_exit(127);

  if (wait_for_end(self, child, start.starter_gone_signal)) {
    ::kill(-child, SIGKILL);
    ::kill(child, SIGKILL);
  }
  siginfo_t ended{};
  while (::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
  end_the_rest(self, child);
  while (::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED) != 0 && errno == EINTR) {
  }
  end_like(ended);
}

}  // namespace plotvane::platform::spawn_support
