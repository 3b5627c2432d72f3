/*
 * Answers whether a path that passes the file scope check has a readable status; a refused path
 * gives false too.
 */
#include "file_scope/fs_paths.h"
#include "files/fs_commands.h"
#include "plotvane/platform/files.h"

namespace plotvane::app {

bool fs_exists(const shell::App& app, std::string_view file_path) {
  auto path = ensure_path_in_fs_scope(app, file_path);
  return path && platform::file_status(*path).has_value();
}

}  // namespace plotvane::app
