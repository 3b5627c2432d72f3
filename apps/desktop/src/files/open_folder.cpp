/*
 * Opens a folder from the file scope in the desktop's default handler and judges the outcome by
 * the exit status. Errors found before the launch carry the path as named, later ones the resolved
 * path.
 */
#include <fmt/format.h>

#include "file_scope/fs_paths.h"
#include "files/fs_commands.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/launcher.h"

namespace plotvane::app {

namespace fs = std::filesystem;

FsResult<void> open_folder(const shell::App& app, std::string_view folder_path) {
  const fs::path named{std::string(folder_path)};
  auto path = ensure_in_fs_scope(app, named);
  if (path) {
    // Checked before the launch because the handler would otherwise open a plain file in whatever
    // program is set for its type. A failure replaces path, so one return below covers every
    // refusal.
    auto st = platform::file_status(*path);
    if (!st)
      path = fail_with(st.error());
    else if (st->kind != platform::FileKind::directory)
      path = fail(DesktopError::os(ENOTDIR));
  }
  if (!path) return fs_fail(std::move(path.error()), named);
  auto opened = platform::open_with_default_handler(path->native());
  if (!opened) return fs_fail(DesktopError::of(opened.error()), *path);
  // The handler was started but did not succeed; the message gives its exit code or the signal
  // that ended it.
  if (!opened->success()) {
    return fs_fail(
        DesktopError::failed(opened->kind == platform::ExitStatus::Kind::exited
                                 ? fmt::format("xdg-open exited with status {}", opened->code)
                                 : fmt::format("xdg-open was ended by signal {}", opened->signal)),
        *path);
  }
  return {};
}

}  // namespace plotvane::app
