/*
 * Handles SIGINT, SIGTERM and SIGHUP on a dedicated thread, as ordinary code instead of in a
 * signal handler. start() blocks the signals and launches the thread, which takes them with
 * sigwait. If a cancel flag is registered, a signal sets it and runs the hook; otherwise the
 * thread cleans up and ends the process.
 */
#include "plotvane/platform/interrupt_watcher.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

namespace plotvane::platform {
namespace {

struct WatcherState {
  // Guards cancel_flag and cancel_hook, which have to change as a pair; the other fields are
  // atomic.
  std::mutex mutex;
  std::atomic<bool>* cancel_flag = nullptr;
  std::function<void(int)> cancel_hook;
  std::atomic<InterruptExit> exit_mode{InterruptExit::reraise};
  std::atomic<int> last_signal{0};
  std::atomic<bool> started{false};
  std::atomic<bool> ending{false};
};

WatcherState& state() {
  // Never destroyed: the watcher thread outlives static destruction.
  static auto* instance = new WatcherState;
  return *instance;
}

sigset_t watched_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

[[noreturn]] void end_process(int sig) {
  // From here on the watcher decides how the process ends: a thread that sees a child
  // die of the cleanup and heads for exit() with its own code waits in hold_exit().
  state().ending.store(true);
  cleanup::run_all();
  std::fflush(nullptr);
  // _exit skips the exit handlers, where hold_exit would block this thread for good.
  if (state().exit_mode.load() == InterruptExit::code_130) ::_exit(130);
  // Die of the same signal, so that our parent sees the wait status it would have
  // seen without the watcher.
  std::signal(sig, SIG_DFL);
  // The signal is blocked in this thread too, so without unblocking it raise would only leave it
  // pending. Should the process survive, it exits with 128 plus the signal: 143 for SIGTERM (15).
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

void hold_exit() {
  InterruptWatcher::hold_while_ending();
}

void watch() {
  const sigset_t set = watched_signals();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    auto& s = state();
    s.last_signal.store(sig);
    std::function<void(int)> hook;
    {
      std::lock_guard lock(s.mutex);
      // Does not return, so the mutex stays held and no registration can begin or end during the
      // clean-up.
      if (s.cancel_flag == nullptr) end_process(sig);
      s.cancel_flag->store(true);
      // Copied so that it runs without the mutex; a hook that registers or ends a registration
      // would otherwise deadlock.
      hook = s.cancel_hook;
    }
    if (hook) hook(sig);
  }
}

}  // namespace

InterruptWatcher& InterruptWatcher::start() {
  static InterruptWatcher watcher;
  static std::once_flag once;
  std::call_once(once, [] {
    const sigset_t set = watched_signals();
    // Comes before the thread is created, because new threads inherit the mask. A thread started
    // before this call does not get it and could still receive the signals.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // With these two ignored, a write to a closed pipe or past the file size limit fails with
    // EPIPE or EFBIG instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    std::atexit(hold_exit);
    std::thread(watch).detach();
    state().started.store(true);
  });
  return watcher;
}

bool InterruptWatcher::started() {
  return state().started.load();
}

void InterruptWatcher::set_exit_mode(InterruptExit mode) {
  state().exit_mode.store(mode);
}

void InterruptWatcher::hold_while_ending() {
  if (!state().ending.load()) return;
  for (;;) ::pause();
}

int InterruptWatcher::last_signal() const {
  return state().last_signal.load();
}

InterruptWatcher::CancelRegistration::CancelRegistration(std::atomic<bool>* flag,
                                                         std::function<void(int)> hook) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // The earlier pair is kept and put back by the destructor, so nested registrations have to end
  // in reverse order.
  previous_flag_ = std::exchange(s.cancel_flag, flag);
  previous_hook_ = std::exchange(s.cancel_hook, std::move(hook));
}

InterruptWatcher::CancelRegistration::~CancelRegistration() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.cancel_flag = previous_flag_;
  s.cancel_hook = std::move(previous_hook_);
}

InterruptWatcher::CancelRegistration InterruptWatcher::register_cancel(
    std::atomic<bool>& flag, std::function<void(int)> hook) {
  return CancelRegistration(&flag, std::move(hook));
}

}  // namespace plotvane::platform
