#include <sys/stat.h>

#include "file_scope/fs_paths.h"
#include "files/fs_commands.h"

namespace plotvane::app {

bool fs_exists(const shell::App& app, std::string_view file_path) {
  auto path = ensure_path_in_fs_scope(app, file_path);
  struct stat st {};
  return path && ::stat(path->c_str(), &st) == 0;
}

}  // namespace plotvane::app
