/*
 * Creates, removes and looks up the restore marker, turning system errors into the application's
 * Result.
 */
#include "auth/session_marker.h"

#include <system_error>

#include "plotvane/platform/error.h"
#include "plotvane/platform/files.h"

namespace plotvane::app {

namespace fs = std::filesystem;

Result<void> write_session_marker(const fs::path& marker) {
  // A bare file name has no folder to create.
  if (marker.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(marker.parent_path(), ec);
    if (ec) return fail(DesktopError::os(ec.value()));
  }
  // Opening is enough to create the file; nothing is written to it.
  auto fd = platform::open_for_writing(marker, platform::WriteOpen::truncate, 0666);
  if (!fd) return fail_with(fd.error());
  return {};
}

Result<void> remove_session_marker(const fs::path& marker) {
  auto removed = platform::remove_file(marker);
  // Another program may have deleted the marker already, and the wanted state is reached either
  // way.
  if (removed || removed.error().is_not_found()) return {};
  return fail_with(removed.error());
}

Result<bool> session_marker_exists(const fs::path& marker) {
  auto info = platform::link_status(marker);
  if (info) return true;
  if (info.error().is_not_found()) return false;
  return fail_with(info.error());
}

}  // namespace plotvane::app
