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

// Starts an attached child in a process group of its own, killed (SIGKILL) when the
// calling thread ends, and returns its pid, or -1 with errno. The parent waits only until the child
// has called exec (vfork: no copy of our address space, which is what makes starting a child
// cheap).
pid_t start_child(const Prepared& prepared, int error_fd);

// In the parent: the errno the child reported, or nullopt once exec succeeded.
std::optional<int> read_exec_error(int error_fd);

}  // namespace plotvane::platform::spawn_support
