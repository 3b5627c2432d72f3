/*
 * Finds the per-user folders from environment variables, with fallbacks below the home folder. The
 * four XDG lookups share xdg_or_home, which asks home_dir only when the variable gives no absolute
 * path. Nothing is created or checked for existence.
 */
#include "plotvane/platform/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace plotvane::platform {
namespace {

// An absolute, non-empty value of `name`, else nothing.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // An empty value fails this test as well, since its first character is the terminator.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> xdg_or_home(const char* name, const char* below_home) {
  if (auto dir = absolute_env(name)) return dir;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / below_home;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (auto home = absolute_env("HOME")) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may return -1 for "no fixed limit", in which case 16384 bytes are used. The strings of
  // `entry` point into this buffer, so it has to outlive them.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  // A user without an entry gives 0 with a null result, so both are tested.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 ||
      result == nullptr)
    return std::nullopt;
  if (entry.pw_dir == nullptr || entry.pw_dir[0] != '/') return std::nullopt;
  return std::filesystem::path(entry.pw_dir);
}

std::optional<std::filesystem::path> roaming_app_data_dir() {
  return xdg_or_home("XDG_CONFIG_HOME", ".config");
}
std::optional<std::filesystem::path> local_app_data_dir() {
  return xdg_or_home("XDG_DATA_HOME", ".local/share");
}
std::optional<std::filesystem::path> log_dir() {
  return xdg_or_home("XDG_STATE_HOME", ".local/state");
}
std::optional<std::filesystem::path> cache_dir() {
  return xdg_or_home("XDG_CACHE_HOME", ".cache");
}

std::filesystem::path temp_dir() {
  if (auto dir = absolute_env("TMPDIR")) return *dir;
  return "/tmp";
}

}  // namespace plotvane::platform
