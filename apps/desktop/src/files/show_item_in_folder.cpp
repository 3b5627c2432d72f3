/*
 * Opens the folder that holds an item with the system's default handler, after checking that the
 * item is in scope and that its status can be read.
 */
#include "file_scope/fs_paths.h"
#include "files/fs_commands.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/launcher.h"

namespace plotvane::app {

namespace fs = std::filesystem;

FsResult<void> show_item_in_folder(const shell::App& app, std::string_view file_path) {
  const fs::path named{std::string(file_path)};
  auto path = ensure_in_fs_scope(app, named);
  if (path) {
    // A failed status replaces the path by its error, so both refusals leave through the return
    // below and name the item; a later failure names the folder.
    if (auto st = platform::file_status(*path); !st) path = fail_with(st.error());
  }
  if (!path) return fs_fail(std::move(path.error()), named);
  // For /a/b.jex this is /a; a path without a parent is opened itself.
  const fs::path folder = path->has_parent_path() ? path->parent_path() : *path;
  auto opened = platform::open_with_default_handler(folder.native());
  if (!opened) return fs_fail(DesktopError::of(opened.error()), folder);
  return {};  // the opener's exit code does not matter here
}

}  // namespace plotvane::app
