// What fork+exec needs, prepared in the parent so that the child runs only
// async-signal-safe calls between fork and exec.
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plotvane/platform/child_process.h"
#include "plotvane/platform/error.h"

namespace plotvane::platform::spawn_support {

struct Prepared {
  std::string path;
  std::vector<std::string> argv_text;
  std::vector<char*> argv;
  std::vector<std::string> env_text;
  std::vector<char*> envp;  // empty: inherit our environment
  bool exact_environment = false;
  std::string working_dir;        // empty: ours
  int streams[3] = {-1, -1, -1};  // descriptor for fd 0..2, -1 to inherit
  bool below_normal = false;
  bool no_core_dumps = false;
};

// The full path of `program`: as given when it holds "/", else the first executable
// match on the PATH of `environment` (ours when absent). ENOENT / EACCES otherwise.
std::expected<std::string, int> resolve_program(
    std::string_view program, const std::optional<std::vector<std::string>>& environment);

std::expected<void, PlatformError> prepare(const ChildOptions& options, Prepared& out);

// In the child: resets signals, moves the streams into place, applies folder,
// priority and limits, and execs. On failure writes errno to `error_fd` and exits 127.
[[noreturn]] void exec_child(const Prepared& prepared, int error_fd);

// An attached child as started: `keeper` is our own child, the one to wait for; `child` runs
// the program and leads its own process group. Both -1 (with errno) when nothing started.
struct Started {
  pid_t keeper = -1;
  pid_t child = -1;
};

// Starts a keeper (child_keeper.h), a fork of this process that shares its memory
// copy-on-write and is never exec'd; the keeper starts the child and ends whatever the child
// leaves behind when the child ends or when the calling thread does. Returns once the child
// has called exec.
Started start_kept_child(const Prepared& prepared, int error_fd);

// Starts the child alone, our own child in a process group of its own, killed (SIGKILL) when
// the calling thread ends; what it starts in turn is not ours to end. keeper == child.
// The parent waits only until the child has called exec (vfork: no copy of our address
// space, which is what makes starting a child cheap).
Started start_child_alone(const Prepared& prepared, int error_fd);

// In the parent: the errno the child reported, or nullopt once exec succeeded.
std::optional<int> read_exec_error(int error_fd);

}  // namespace plotvane::platform::spawn_support
