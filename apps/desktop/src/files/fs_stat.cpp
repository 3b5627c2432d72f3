#include <fcntl.h>
#include <sys/stat.h>

#include "file_scope/fs_paths.h"
#include "files/fs_commands.h"
#include "files/fs_log.h"

namespace plotvane::app {

FsResult<FileStats> fs_stat(const shell::App& app, std::string_view file_path,
                            std::optional<bool> canonicalize_path) {
  auto path = ensure_path_in_fs_scope(app, file_path);
  struct statx sx {};
  if (path && ::statx(AT_FDCWD, path->c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    path = fail(DesktopError::os(errno));
  }
  if (!path) {
    log_fs_error("Error getting file stats: {}", path.error().message());
    return fs_fail(std::move(path.error()), std::string(file_path));
  }
  const bool is_dir = S_ISDIR(sx.stx_mode);
  const bool is_link = S_ISLNK(sx.stx_mode);
  const auto birth = (sx.stx_mask & STATX_BTIME) != 0 ? sx.stx_btime : sx.stx_ctime;
  FileStats stats;
  stats.size = sx.stx_size;
  stats.is_directory = is_dir && !is_link;
  stats.is_file = !is_dir && !is_link;
  stats.mtime = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
  stats.ctime = {birth.tv_sec, birth.tv_nsec};
  if (canonicalize_path.value_or(false)) {
    if (auto canonical = canonicalize(*path)) stats.canonical_path = std::move(*canonical);
  }
  return stats;
}

}  // namespace plotvane::app
