/*
 * Creates one folder, or a whole chain of missing ones on request, after the scope check that fits
 * each case.
 */
#include "file_scope/fs_paths.h"
#include "files/fs_commands.h"
#include "plotvane/platform/files.h"

namespace plotvane::app {

namespace fs = std::filesystem;

FsResult<void> fs_mkdir(const shell::App& app, std::string_view dir_path,
                        const std::optional<MkdirOptions>& options) {
  const bool recursive = options && options->recursive;
  const fs::path normalized = normalize_fs_path(dir_path);
  // In the recursive case several trailing parts of the path may not exist yet, so it takes the
  // check meant for new trees.
  auto path = recursive ? ensure_new_tree_in_fs_scope(app, normalized)
                        : ensure_in_fs_scope(app, normalized);
  if (!path) return fs_fail(std::move(path.error()), normalized);
  if (recursive) {
    std::error_code ec;
    // An existing folder is no error to create_directories, so repeating a recursive call
    // succeeds, while make_folder fails on one.
    fs::create_directories(*path, ec);
    if (ec) return fs_fail(DesktopError::os(ec.value()), *path);
    return {};
  }
  if (auto made = platform::make_folder(*path, 0777); !made) {
    return fs_fail(DesktopError::of(made.error()), *path);
  }
  return {};
}

}  // namespace plotvane::app
