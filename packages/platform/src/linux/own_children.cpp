/*
 * Keeps the pids of children under one mutex, and kills or reaps them. Apart from reap, which
 * locks for itself, the functions expect the caller to hold lock(); calling reap with it held
 * would deadlock.
 */
#include "own_children.h"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <set>
#include <thread>

namespace plotvane::platform::own_children {
namespace {

struct Registry {
  std::mutex mutex;
  std::multiset<pid_t> pids;
};

Registry& registry() {
  // Never destroyed: the interrupt watcher may use it while the process exits.
  static auto* instance = new Registry;
  return *instance;
}

}  // namespace

std::unique_lock<std::mutex> lock() {
  return std::unique_lock(registry().mutex);
}

void add(pid_t pid) {
  registry().pids.insert(pid);
}

bool contains(pid_t pid) {
  return registry().pids.contains(pid);
}

void kill_all() {
  const auto& pids = registry().pids;
  for (pid_t pid : pids) ::kill(pid, SIGKILL);
  // One deadline for the whole list, not one per child.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (pid_t pid : pids) {
    for (;;) {
      siginfo_t info{};
      const int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
      // With WNOHANG, a child still running gives 0 and leaves si_pid at 0. An error other than
      // EINTR, such as ECHILD, means there is nothing to wait for.
      if ((r == 0 && info.si_pid == pid) || (r != 0 && errno != EINTR)) break;
      if (std::chrono::steady_clock::now() >= deadline) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

int reap(pid_t pid) {
  auto held = lock();
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid, &status, 0);
  while (r < 0 && errno == EINTR);
  // Saved before the set is touched, as freeing an entry may change errno.
  const int error = errno;
  // Gone either way: reaped now, or no child of ours any more.
  auto& pids = registry().pids;
  if (auto it = pids.find(pid); it != pids.end()) pids.erase(it);
  if (r < 0) {
    errno = error;
    return -1;
  }
  return status;
}

}  // namespace plotvane::platform::own_children
