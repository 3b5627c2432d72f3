/*
 * Writes the given bytes to a file in the scope through write_file_atomically, once the scope and
 * writability checks have passed. A failure at any step is logged and returned with the caller's
 * path.
 */
#include "file_scope/fs_paths.h"
#include "files/atomic_write.h"
#include "files/fs_commands.h"
#include "files/fs_log.h"

namespace plotvane::app {

FsResult<void> fs_write_file(const shell::App& app, std::string_view file_path,
                             std::span<const uint8_t> data) {
  auto path = writable_in_fs_scope(app, ensure_path_in_fs_scope(app, file_path));
  Result<void> done = path ? write_file_atomically(*path, data) : fail_with(path.error());
  if (!done) log_fs_error("Error writing file: {}", done.error().message());
  return at_path(std::move(done), std::string(file_path));
}

}  // namespace plotvane::app
