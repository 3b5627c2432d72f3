// Orderly reaction to SIGINT, SIGTERM and SIGHUP. start() must run first in main,
// before any thread exists (libcurl, GLib, the shell): it blocks the three signals in
// the calling thread, so every later thread inherits the mask, ignores SIGPIPE and
// SIGXFSZ (a write past a file-size limit then fails with EFBIG, as one to a full disk
// fails, instead of killing us half-way; children get the default back), and takes the
// signals on one sigwait thread of its own.
//
// On a signal:
//  - while a cancel flag is registered, the flag is set (and the hook called, on the
//    watcher thread) and the process goes on;
//  - otherwise every listed temporary path is removed (with the "-journal", "-wal" and
//    "-shm" side files SQLite makes beside a database) and every listed child process
//    group is killed (SIGKILL), while a ChildSubreaper lives the keepers too, with what
//    comes back to us (child_subreaper.h); then the process exits with 130 when exit_130
//    mode is on, or re-raises the signal with its default action so that the parent sees
//    the same wait status as without the watcher.
// Once the watcher has begun to end the process, no other thread ends it: exit()
// waits for the watcher, and a thread that is about to report what the cleanup did to
// it (a killed child, say) calls hold_while_ending() first.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>

namespace plotvane::platform {

enum class InterruptExit {
  reraise,   // die of the signal (default)
  code_130,  // exit(130)
};

class InterruptWatcher {
 public:
  // Starts the watcher once per process; later calls only return it.
  static InterruptWatcher& start();
  // Whether start() ran in this process.
  static bool started();

  void set_exit_mode(InterruptExit mode);

  // While the returned registration lives, a signal sets `flag` to true and calls
  // `hook` (if any) with the signal number, instead of ending the process. The last
  // registration made wins; destroying it restores the previous one.
  class CancelRegistration {
   public:
    CancelRegistration(CancelRegistration&&) = delete;
    CancelRegistration& operator=(CancelRegistration&&) = delete;
    ~CancelRegistration();

   private:
    friend class InterruptWatcher;
    CancelRegistration(std::atomic<bool>* flag, std::function<void(int)> hook);
    std::atomic<bool>* previous_flag_;
    std::function<void(int)> previous_hook_;
  };
  [[nodiscard]] CancelRegistration register_cancel(std::atomic<bool>& flag,
                                                   std::function<void(int)> hook = {});

  // Never returns while the watcher is ending the process; returns at once otherwise.
  static void hold_while_ending();

  // The number of the last signal taken, 0 before any.
  int last_signal() const;

 private:
  InterruptWatcher() = default;
};

// The process-wide lists the watcher cleans up. TempFile/TempDir and ChildProcess add
// and remove their own entries; other code may list its own paths and groups.
namespace cleanup {
void add_path(const std::string& path);
void remove_path(const std::string& path);
void add_process_group(pid_t pgid);
void remove_process_group(pid_t pgid);
// Removes every listed path with its SQLite side files and kills every listed group (used
// by the watcher).
void run_all();
}  // namespace cleanup

}  // namespace plotvane::platform
