// Child processes without a shell. A child starts in its own process group with an
// empty signal mask and default signal dispositions (SIGPIPE included); every
// descriptor of ours is close-on-exec, so it inherits only the three streams chosen
// here. ChildProcess is move-only; destroying one whose child still runs sends SIGTERM
// to the group, waits up to 2 s, then SIGKILLs the group and reaps the child.
// Attached children's groups are listed for the interrupt watcher while they run.
//
// Everything an attached child starts ends with it (Descendants::bound, the default): the
// child runs under a keeper, a small process of ours that runs none of its code, passes the
// signals sent to it on to the child and takes back every process the child leaves behind,
// in its group or out of it (a new session, say). When the child ends, the keeper kills and
// reaps all of them before it ends with the child's status as its own, so the child's end
// is seen only once nothing it started runs. The child and all it started are killed
// (SIGKILL) when the thread that started the child ends, so that they never outlive a
// starter that was killed: start a child on a thread that outlives it (every caller here
// waits for its child on the thread that started it). No privilege is needed for this.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plotvane/platform/error.h"
#include "plotvane/platform/unique_fd.h"

namespace plotvane::platform {

enum class StreamMode { inherit, null, pipe };
enum class ProcessPriority { normal, below_normal /* nice 10 */ };
enum class CoreDumps { keep, off /* RLIMIT_CORE 0 */ };
// What the child starts in turn: bound to it (ended with it, and with us), or handed over to
// the system, free to outlive both (the programs a desktop handler opens). A handed-over
// child runs without a keeper and is killed alone when the starting thread ends.
enum class Descendants { bound, handed_over };

struct ChildOptions {
  // A path (contains "/") or a name looked up on PATH (the child's PATH when an exact
  // environment is given and holds one, else ours).
  std::string program;
  // argv[1..]; argv[0] is `program` unless `argv0` is set.
  std::vector<std::string> args;
  std::optional<std::string> argv0;
  // Inherited when absent; otherwise exactly these "NAME=value" entries.
  std::optional<std::vector<std::string>> environment;
  std::optional<std::filesystem::path> working_dir;
  StreamMode stdin_mode = StreamMode::inherit;
  StreamMode stdout_mode = StreamMode::inherit;
  StreamMode stderr_mode = StreamMode::inherit;
  ProcessPriority priority = ProcessPriority::normal;
  CoreDumps core_dumps = CoreDumps::keep;
  Descendants descendants = Descendants::bound;
};

// How a child ended: its exit code, or the signal that killed it.
struct ExitStatus {
  enum class Kind { exited, signaled } kind = Kind::exited;
  int code = 0;    // for exited
  int signal = 0;  // for signaled
  bool success() const { return kind == Kind::exited && code == 0; }
  static ExitStatus from_wait_status(int status);
};

class ChildProcess {
 public:
  // Starts the child. Errors: a missing or non-executable program (ENOENT, EACCES, ...
  // as reported by exec in the child), a missing working folder, pipe or fork errors.
  static std::expected<ChildProcess, PlatformError> spawn(const ChildOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();

  // The process to wait for: the keeper (the child itself when handed over). Signals sent
  // to it reach the child, SIGKILL and SIGSTOP excepted; the keeper's process group holds
  // the keeper alone.
  pid_t pid() const { return pid_; }
  // The child's own process group; its id is the child's pid, reserved while the keeper
  // runs (while a handed-over child is not reaped).
  pid_t process_group() const { return group_; }

  // Pipe ends for streams in pipe mode (invalid otherwise). The parent owns them; close
  // stdin (stdin_pipe().reset() or close_stdin()) to send end-of-file.
  UniqueFd& stdin_pipe() { return stdin_; }
  UniqueFd& stdout_pipe() { return stdout_; }
  UniqueFd& stderr_pipe() { return stderr_; }
  void close_stdin() { stdin_.reset(); }

  // The status once the child has ended (not waiting); nullopt while it runs.
  std::expected<std::optional<ExitStatus>, PlatformError> try_wait();
  std::expected<ExitStatus, PlatformError> wait();
  // nullopt when the child is still running after `timeout`.
  std::expected<std::optional<ExitStatus>, PlatformError> wait_for(
      std::chrono::milliseconds timeout);
  // Sends `signal` to the child's whole group (grandchildren included). A child that
  // has ended is left alone.
  std::expected<void, PlatformError> kill_group(int signal = 9 /* SIGKILL */);
  // SIGKILL to the process to wait for (the keeper), which ends it even when it is stopped.
  // A killed keeper ends nothing the child started: that passes to a ChildSubreaper
  // (child_subreaper.h), or else to the system. A reaped child is left alone.
  std::expected<void, PlatformError> kill();
  // The status after it was reaped.
  std::optional<ExitStatus> status() const { return status_; }

 private:
  ChildProcess() = default;
  void terminate_and_reap() noexcept;
  bool has_ended_unreaped() const;
  std::expected<ExitStatus, PlatformError> reap_ended();
  pid_t pid_ = -1;
  pid_t group_ = -1;
  std::optional<ExitStatus> status_;
  UniqueFd stdin_, stdout_, stderr_;
};

// Whether our child `pid` has ended, without reaping it: while it is a zombie its id (and
// its group's) cannot be taken by another process. EINTR is retried; ECHILD for a process
// that is not an unreaped child of ours.
std::expected<bool, PlatformError> child_has_ended(pid_t pid);

// Starts a child that outlives us: new session, its three streams on /dev/null,
// never waited for (reaped through an intermediate process). The stream modes of
// `options` are ignored. Returns the child's pid, or the exec error.
std::expected<pid_t, PlatformError> spawn_detached(const ChildOptions& options);

struct RunResult {
  ExitStatus status;
  std::string stdout_text;  // bytes as read, empty unless stdout_mode was pipe
  std::string stderr_text;
  bool timed_out = false;  // the time-out hit; the group was killed and reaped
};

// Starts the child, writes `input` to its stdin (when stdin_mode is pipe; closed
// afterwards), and drains stdout and stderr with poll until it ends. A child that
// closes its stdin early (EPIPE) is not an error: draining goes on and its own status
// is reported. With a time-out, the group is SIGKILLed when it passes.
std::expected<RunResult, PlatformError> run(const ChildOptions& options,
                                            std::string_view input = {},
                                            std::optional<std::chrono::milliseconds> timeout = {});

// "NAME=value" entries of our own environment, for building an exact child list.
std::vector<std::string> current_environment();

}  // namespace plotvane::platform
