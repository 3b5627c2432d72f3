/*
 * Removes a single entry in the file scope; a refused check or a failed removal is logged and
 * returned with the caller's path.
 */
#include "file_scope/fs_paths.h"
#include "files/fs_commands.h"
#include "files/fs_log.h"
#include "plotvane/platform/files.h"

namespace plotvane::app {

FsResult<void> fs_unlink(const shell::App& app, std::string_view file_path) {
  // The check is made on the entry, not on a link's target, so unlinking a link concerns the link
  // itself.
  auto path =
      writable_in_fs_scope(app, ensure_entry_in_fs_scope(app, normalize_fs_path(file_path)));
  Result<void> done;
  if (!path)
    done = fail_with(path.error());
  else if (auto removed = platform::remove_file(*path); !removed)
    done = fail_with(removed.error());
  if (!done) log_fs_error("Error deleting file: {}", done.error().message());
  return at_path(std::move(done), std::string(file_path));
}

}  // namespace plotvane::app
