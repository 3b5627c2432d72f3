/*
 * Deletes a folder with all it holds, or just the link when the path names a symlink. The command
 * checks the scope, passes the entry to remove_folder, then logs a failure and ties it to the
 * caller's path.
 */
#include <cerrno>

#include "file_scope/fs_paths.h"
#include "files/fs_commands.h"
#include "files/fs_log.h"
#include "plotvane/platform/files.h"

namespace plotvane::app {

namespace fs = std::filesystem;

namespace {

Result<void> remove_folder(const fs::path& path) {
  // Reads the entry itself, so a link to a folder reaches the symlink branch. A missing path fails
  // here, whereas remove_all alone would count it as success.
  auto status = platform::link_status(path);
  if (!status) return fail_with(status.error());
  if (status->kind == platform::FileKind::symlink) {
    // The link goes, its target stays.
    if (auto removed = platform::remove_file(path); !removed) return fail_with(removed.error());
    return {};
  }
  if (status->kind != platform::FileKind::directory) return fail(DesktopError::os(ENOTDIR));
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return fail(DesktopError::os(ec.value()));
  return {};
}

}  // namespace

FsResult<void> fs_rmdir(const shell::App& app, std::string_view dir_path) {
  auto path = writable_in_fs_scope(app, ensure_entry_in_fs_scope(app, normalize_fs_path(dir_path)));
  Result<void> done = path ? remove_folder(*path) : fail_with(path.error());
  if (!done) log_fs_error("Error removing directory: {}", done.error().message());
  return at_path(std::move(done), std::string(dir_path));
}

}  // namespace plotvane::app
