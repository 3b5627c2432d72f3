/*
 * Lists a folder in the file scope, giving each entry's name and kind flags. Failures carry the
 * path as the caller wrote it, not the resolved one.
 */
#include "file_scope/fs_paths.h"
#include "files/fs_commands.h"
#include "plotvane/platform/files.h"

namespace plotvane::app {

FsResult<std::vector<DirEntry>> fs_readdir(const shell::App& app, std::string_view dir_path) {
  auto path = ensure_path_in_fs_scope(app, dir_path);
  if (!path) return fs_fail(std::move(path.error()), std::string(dir_path));
  auto entries = platform::list_folder(*path);
  if (!entries) return fs_fail(DesktopError::of(entries.error()), std::string(dir_path));
  std::vector<DirEntry> items;
  items.reserve(entries->size());
  for (auto& entry : *entries) {
    const bool is_directory = entry.kind == platform::FileKind::directory;
    // A symlink gets both flags false, and any kind other than directory or symlink counts as a
    // file.
    const bool is_file = !is_directory && entry.kind != platform::FileKind::symlink;
    items.push_back({std::move(entry.name), is_directory, is_file});
  }
  return items;
}

}  // namespace plotvane::app
