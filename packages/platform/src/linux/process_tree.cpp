#include "plotvane/platform/process_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <set>
#include <string>

#include "plotvane/platform/unique_fd.h"

namespace plotvane::platform {

namespace {

// The parent of `pid` from /proc/<pid>/stat; -1 when it cannot be read. The command name
// in parentheses may itself hold ") ", so the fields are read after the last ')'.
pid_t parent_of(const char* pid_text) {
  std::string path = std::string("/proc/") + pid_text + "/stat";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return -1;
  char buffer[1024];
  ssize_t got = ::read(fd.get(), buffer, sizeof buffer - 1);
  if (got <= 0) return -1;
  std::string_view stat(buffer, static_cast<std::size_t>(got));
  auto close = stat.rfind(')');
  if (close == std::string_view::npos || close + 4 > stat.size()) return -1;
  // ") S 1234 ..." : state, then the parent's pid.
  std::string rest(stat.substr(close + 2));
  auto space = rest.find(' ');
  if (space == std::string::npos) return -1;
  return static_cast<pid_t>(std::strtol(rest.c_str() + space + 1, nullptr, 10));
}

std::multimap<pid_t, pid_t> children_by_parent() {
  std::multimap<pid_t, pid_t> out;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return out;
  while (dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (!std::all_of(name, name + std::char_traits<char>::length(name),
                     [](char c) { return c >= '0' && c <= '9'; }) ||
        *name == '\0') {
      continue;
    }
    pid_t parent = parent_of(name);
    if (parent > 0) out.emplace(parent, static_cast<pid_t>(std::strtol(name, nullptr, 10)));
  }
  ::closedir(dir);
  return out;
}

}  // namespace

std::vector<pid_t> descendant_processes(pid_t root) {
  auto links = children_by_parent();
  std::vector<pid_t> out;
  std::vector<pid_t> pending{root};
  std::set<pid_t> seen{root};
  while (!pending.empty()) {
    pid_t parent = pending.back();
    pending.pop_back();
    auto [first, last] = links.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      if (seen.insert(it->second).second) {
        out.push_back(it->second);
        pending.push_back(it->second);
      }
    }
  }
  return out;
}

void stop_and_kill_tree(pid_t root, pid_t group) {
  if (group > 0) ::kill(-group, SIGSTOP);
  std::set<pid_t> found;
  // A process may fork between a scan and its stop; scanning again after the stops
  // finds such a child, which then cannot fork either. Bounded, in case of a fork bomb.
  for (int round = 0; round < 16; ++round) {
    bool added = false;
    for (pid_t pid : descendant_processes(root)) {
      if (found.insert(pid).second) {
        ::kill(pid, SIGSTOP);
        added = true;
      }
    }
    if (!added) break;
  }
  if (group > 0) ::kill(-group, SIGKILL);
  for (pid_t pid : found) ::kill(pid, SIGKILL);
}

void kill_process_group(pid_t group) {
  if (group > 0) ::kill(-group, SIGKILL);
}

}  // namespace plotvane::platform
