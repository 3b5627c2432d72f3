/*
 * Moves an entry within the file scope. Both ends are checked, the source first, before anything
 * is renamed, and the first failure is logged and returned with the path it belongs to.
 */
#include "file_scope/fs_paths.h"
#include "files/fs_commands.h"
#include "files/fs_log.h"
#include "plotvane/platform/files.h"

namespace plotvane::app {

FsResult<void> fs_rename(const shell::App& app, std::string_view old_path,
                         std::string_view new_path) {
  auto from = writable_in_fs_scope(app, ensure_entry_in_fs_scope(app, normalize_fs_path(old_path)));
  Result<void> done;
  // The old path is named unless the new one fails its check; an error from the rename itself
  // names the old path too.
  std::string_view failed_path = old_path;
  if (!from) {
    done = fail_with(from.error());
  } else {
    auto to = writable_in_fs_scope(app, ensure_entry_in_fs_scope(app, normalize_fs_path(new_path)));
    if (!to) {
      done = fail_with(to.error());
      failed_path = new_path;
    } else if (auto renamed = platform::rename_file(*from, *to); !renamed) {
      done = fail_with(renamed.error());
    }
  }
  if (!done) log_fs_error("Error renaming: {}", done.error().message());
  return at_path(std::move(done), std::string(failed_path));
}

}  // namespace plotvane::app
