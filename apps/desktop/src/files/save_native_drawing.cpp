/*
 * Saves a drawing's bytes for a command: an empty payload is refused before the path is resolved,
 * and save_native_drawing_at gets the path only once it has passed the scope and writable checks.
 */
#include "file_scope/fs_paths.h"
#include "files/drawing_save.h"
#include "files/fs_commands.h"

namespace plotvane::app {

FsResult<void> save_native_drawing_command(const shell::App& app, std::string_view file_path,
                                           std::span<const uint8_t> payload,
                                           const std::optional<std::string>& expected_hash,
                                           bool allow_overwrite) {
  if (payload.empty())
    return fs_fail(DesktopError::failed(std::string(kEmptyPayload)), std::string(file_path));
  // A refusal by either check comes out in the one test below, reported with the path as the
  // caller gave it.
  auto path = writable_in_fs_scope(app, ensure_path_in_fs_scope(app, file_path));
  if (!path) return fs_fail(std::move(path.error()), std::string(file_path));
  return save_native_drawing_at(*path, WriteSource{payload, nullptr}, expected_hash,
                                allow_overwrite);
}

}  // namespace plotvane::app
