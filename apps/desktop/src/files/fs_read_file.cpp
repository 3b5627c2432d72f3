#include <cerrno>

#include "file_scope/fs_paths.h"
#include "files/fs_commands.h"
#include "files/fs_log.h"
#include "files/regular_file.h"

namespace plotvane::app {

FsResult<std::vector<uint8_t>> fs_read_file(const shell::App& app, std::string_view file_path) {
  auto path = ensure_path_in_fs_scope(app, file_path);
  Result<std::vector<uint8_t>> bytes =
      path ? read_regular_file(*path) : Result<std::vector<uint8_t>>(fail_with(path.error()));
  // A missing file is an ordinary answer, not worth a log line.
  if (!bytes && bytes.error().os_code() != ENOENT)
    log_fs_error("Error reading file: {}", bytes.error().message());
  return at_path(std::move(bytes), std::string(file_path));
}

}  // namespace plotvane::app
