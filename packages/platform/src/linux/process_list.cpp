/*
 * Reads the running processes and the program's own path from /proc. The name lookup takes a fresh
 * list on each call, so its answer is a snapshot that may be outdated by the time the caller acts
 * on it.
 */
#include "plotvane/platform/process_list.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>

namespace plotvane::platform {

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (dirent* entry = ::readdir(proc)) {
    std::string_view name(entry->d_name);
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // Only names that are a number to the end are processes: "123" passes, "self" does not parse,
    // and "12ab" stops before its end.
    if (ec != std::errc() || end != name.data() + name.size()) continue;
    std::ifstream comm(std::string("/proc/") + entry->d_name + "/comm");
    std::string command;
    // A process that ended meanwhile has no comm any more; skip it.
    if (!std::getline(comm, command)) continue;
    out.push_back({pid, std::move(command)});
  }
  ::closedir(proc);
  return out;
}

// Matches comm exactly. The kernel keeps at most 15 characters of it for user processes, so a
// longer `name` does not match them.
bool is_process_running(std::string_view name) {
  for (const auto& entry : list_processes())
    if (entry.name == name) return true;
  return false;
}

std::expected<std::filesystem::path, PlatformError> own_executable_path() {
  std::string buffer(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return std::unexpected(PlatformError::from_errno(errno));
  // readlink cuts a long path without an error, so a completely full buffer may hold only part of
  // one: 4095 bytes are accepted, 4096 are refused.
  if (static_cast<std::size_t>(n) == buffer.size())
    return std::unexpected(PlatformError::from_errno(ENAMETOOLONG));
  buffer.resize(static_cast<std::size_t>(n));
  return std::filesystem::path(buffer);
}

}  // namespace plotvane::platform
