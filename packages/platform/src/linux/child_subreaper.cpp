#include "plotvane/platform/child_subreaper.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "own_children.h"
#include "plotvane/platform/unique_fd.h"

namespace plotvane::platform {
namespace {

using namespace std::chrono_literals;

struct Scopes {
  std::mutex mutex;
  int depth = 0;
  bool was_subreaper = false;
  // One ender at a time: a pid one of them reaped is never killed by the other.
  std::mutex ending;
};

Scopes& scopes() {
  // Never destroyed: the interrupt watcher may end adopted children while the process exits.
  static auto* instance = new Scopes;
  return *instance;
}

bool all_digits(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name)
    if (*name < '0' || *name > '9') return false;
  return true;
}

// The pids in a /proc "children" file ("12 34 "); false when it cannot be opened.
bool read_pid_list(const std::string& path, std::vector<pid_t>& out) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  long pid = 0;
  for (char c : text + " ") {
    if (c >= '0' && c <= '9') {
      pid = pid * 10 + (c - '0');
    } else if (pid > 0) {
      out.push_back(static_cast<pid_t>(pid));
      pid = 0;
    }
  }
  return true;
}

// The parent of `pid` from /proc/<pid>/stat, read after the last ')' of the command name.
pid_t parent_of(const char* pid_text) {
  UniqueFd fd(::open((std::string("/proc/") + pid_text + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return -1;
  char buffer[1024];
  const ssize_t got = ::read(fd.get(), buffer, sizeof buffer - 1);
  if (got <= 0) return -1;
  std::string_view stat(buffer, static_cast<std::size_t>(got));
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos || close + 4 > stat.size()) return -1;
  std::string rest(stat.substr(close + 4));  // past ") S "
  return static_cast<pid_t>(std::strtol(rest.c_str(), nullptr, 10));
}

// Our children, live or ended: each thread's list (a child belongs to the thread that
// started it, an adopted one to one of ours), else the parent links of all of /proc.
std::vector<pid_t> our_children() {
  std::vector<pid_t> out;
  bool listed = false;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (dirent* entry = ::readdir(tasks)) {
      if (all_digits(entry->d_name))
        listed |= read_pid_list(std::string("/proc/self/task/") + entry->d_name + "/children", out);
    }
    ::closedir(tasks);
  }
  if (listed) return out;
  const pid_t self = ::getpid();
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(proc)) {
      if (all_digits(entry->d_name) && parent_of(entry->d_name) == self)
        out.push_back(static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10)));
    }
    ::closedir(proc);
  }
  return out;
}

}  // namespace

ChildSubreaper::ChildSubreaper() {
  auto& s = scopes();
  std::lock_guard lock(s.mutex);
  if (s.depth++ > 0) return;
  int was = 0;
  s.was_subreaper = ::prctl(PR_GET_CHILD_SUBREAPER, &was) == 0 && was != 0;
  if (!s.was_subreaper) ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

ChildSubreaper::~ChildSubreaper() {
  auto& s = scopes();
  std::lock_guard lock(s.mutex);
  if (--s.depth > 0) return;
  if (!s.was_subreaper) ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

bool child_subreaper_active() {
  auto& s = scopes();
  std::lock_guard lock(s.mutex);
  return s.depth > 0;
}

std::size_t end_adopted_children(std::chrono::milliseconds limit) {
  if (!child_subreaper_active()) return 0;
  std::lock_guard ending(scopes().ending);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::size_t reaped = 0;
  auto pause = 1ms;
  for (;;) {
    std::vector<pid_t> adopted;
    {
      auto held = own_children::lock();
      for (pid_t pid : our_children()) {
        if (own_children::contains(pid)) continue;
        ::kill(pid, SIGKILL);
        adopted.push_back(pid);
      }
    }
    for (pid_t pid : adopted) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) == 0 &&
          info.si_pid == pid)
        ++reaped;
    }
    if (adopted.empty() || std::chrono::steady_clock::now() >= deadline) return reaped;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, 10ms);
  }
}

}  // namespace plotvane::platform
