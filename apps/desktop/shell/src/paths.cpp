/*
 * Works out the application's folders from the platform's base folders and the identifier. Each
 * method computes its path afresh and neither creates the folder nor checks that it exists. An
 * unknown base folder becomes an error through joined().
 */
#include "plotvane/shell/paths.h"

#include <cstdlib>

#include "plotvane/platform/known_folders.h"

namespace plotvane::shell {

namespace fs = std::filesystem;

namespace {

Result<fs::path> joined(const std::optional<fs::path>& base, const std::string& identifier) {
  if (!base) return fail(ShellError::failed(std::string(kUnknownPath)));
  return *base / identifier;
}

}  // namespace

Result<fs::path> PathResolver::app_data_dir() const {
  return joined(platform::roaming_app_data_dir(), identifier_);
}

Result<fs::path> PathResolver::app_local_data_dir() const {
  return joined(platform::local_app_data_dir(), identifier_);
}

Result<fs::path> PathResolver::app_log_dir() const {
  auto dir = joined(platform::log_dir(), identifier_);
  if (!dir) return dir;
  return *dir / "logs";
}

Result<fs::path> PathResolver::app_cache_dir() const {
  return joined(platform::cache_dir(), identifier_);
}

Result<fs::path> PathResolver::temp_dir() const {
  return platform::temp_dir();
}

Result<fs::path> PathResolver::resource_dir() const {
  // An empty variable counts as unset.
  if (const char* dir = std::getenv("PLOTVANE_RESOURCE_DIR"); dir != nullptr && *dir != '\0') {
    return fs::path(dir);
  }
  std::error_code ec;
  // The link names the running executable whatever the current directory, so a program at
  // /opt/x/bin/app gets /opt/x/bin/resources.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return fail(ShellError::failed(std::string(kUnknownPath)));
  return exe.parent_path() / "resources";
}

}  // namespace plotvane::shell
