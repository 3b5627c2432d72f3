// The process-wide lists of temporary paths and child process groups that the
// interrupt watcher cleans up when a signal ends the process.
#include <unistd.h>

#include <csignal>
#include <mutex>
#include <set>
#include <string>

#include "own_children.h"
#include "plotvane/platform/child_subreaper.h"
#include "plotvane/platform/interrupt_watcher.h"
#include "plotvane/platform/temp_files.h"

namespace plotvane::platform::cleanup {
namespace {

struct Registry {
  std::mutex mutex;
  std::multiset<std::string> paths;
  std::multiset<pid_t> groups;
};

Registry& registry() {
  // Never destroyed: the watcher thread may use it while the process exits.
  static auto* instance = new Registry;
  return *instance;
}

}  // namespace

void add_path(const std::string& path) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.paths.insert(path);
}

void remove_path(const std::string& path) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.paths.find(path); it != r.paths.end()) r.paths.erase(it);
}

void add_process_group(pid_t pgid) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.groups.insert(pgid);
}

void remove_process_group(pid_t pgid) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.groups.find(pgid); it != r.groups.end()) r.groups.erase(it);
}

void run_all() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (pid_t group : r.groups) ::kill(-group, SIGKILL);
  // A keeper stopped by its child would never end the rest; as a subreaper we can end it
  // and then what comes back to us.
  if (child_subreaper_active()) {
    {
      auto held = own_children::lock();
      own_children::kill_all();
    }
    end_adopted_children();
  }
  for (const auto& path : r.paths) {
    remove_tree_quietly(path);
    // A listed file may be an SQLite database in the middle of a transaction: the side
    // files SQLite made beside it go with it.
    for (const char* side : {"-journal", "-wal", "-shm"}) ::unlink((path + side).c_str());
  }
}

}  // namespace plotvane::platform::cleanup
