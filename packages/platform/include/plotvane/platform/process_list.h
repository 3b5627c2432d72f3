// Which processes run, by name, and where our own executable is.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "plotvane/platform/error.h"

namespace plotvane::platform {

struct ProcessEntry {
  pid_t pid;
  std::string name;  // the kernel's command name (/proc/<pid>/comm, at most 15 bytes)
};

// Every process we can see. An unreadable /proc gives an empty list.
std::vector<ProcessEntry> list_processes();
// Whether a process with exactly this command name runs.
bool is_process_running(std::string_view name);

// Our own executable (/proc/self/exe, links resolved).
std::expected<std::filesystem::path, PlatformError> own_executable_path();

}  // namespace plotvane::platform
