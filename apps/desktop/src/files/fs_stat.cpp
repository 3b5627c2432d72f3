/*
 * Reports the size, kind and times of a path in the file scope, with its canonical form on
 * request. Scope and status failures are folded into one error value, so a single branch logs and
 * returns both.
 */
#include "file_scope/fs_paths.h"
#include "files/fs_commands.h"
#include "files/fs_log.h"
#include "plotvane/platform/files.h"

namespace plotvane::app {

FsResult<FileStats> fs_stat(const shell::App& app, std::string_view file_path,
                            std::optional<bool> canonicalize_path) {
  auto path = ensure_path_in_fs_scope(app, file_path);
  std::expected<platform::FileStatusWithBirth, platform::PlatformError> found;
  if (path) {
    found = platform::file_status_with_birth(*path);
    // Puts the status error where a scope error would be, so past the next check found must hold a
    // value.
    if (!found) path = fail_with(found.error());
  }
  if (!path) {
    log_fs_error("Error getting file stats: {}", path.error().message());
    return fs_fail(std::move(path.error()), std::string(file_path));
  }
  const platform::FileStatus& status = found->status;
  FileStats stats;
  stats.size = status.size;
  stats.is_directory = status.kind == platform::FileKind::directory;
  stats.is_file =
      status.kind != platform::FileKind::directory && status.kind != platform::FileKind::symlink;
  stats.mtime = {status.modified_seconds, static_cast<uint32_t>(status.modified_nanoseconds)};
  // This ctime is the birth time, not the inode change time that POSIX stat gives under that name.
  stats.ctime = {found->born_seconds, static_cast<uint32_t>(found->born_nanoseconds)};
  if (canonicalize_path.value_or(false)) {
    // A failure here is not reported: canonical_path keeps its default and the other stats still
    // go out.
    if (auto canonical = canonicalize(*path)) stats.canonical_path = std::move(*canonical);
  }
  return stats;
}

}  // namespace plotvane::app
