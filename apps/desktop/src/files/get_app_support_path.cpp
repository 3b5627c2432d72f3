/*
 * Builds the app's storage path below its data folder without creating it; if that folder cannot
 * be resolved, one fixed message replaces the underlying error.
 */
#include "file_scope/fs_paths.h"
#include "files/fs_commands.h"

namespace plotvane::app {

namespace {

constexpr std::string_view kNoAppData = "Failed to resolve app data path";

}  // namespace

FsResult<std::filesystem::path> get_app_support_path(const shell::App& app) {
  auto data = data_folder(app);
  if (!data) return fs_fail(DesktopError::failed(std::string(kNoAppData)));
  return *data / "user-storage" / "Plotvane";
}

}  // namespace plotvane::app
