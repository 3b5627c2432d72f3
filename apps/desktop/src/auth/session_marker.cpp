#include "auth/session_marker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "plotvane/platform/error.h"

namespace plotvane::app {

namespace fs = std::filesystem;

Result<void> write_session_marker(const fs::path& marker) {
  if (marker.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(marker.parent_path(), ec);
    if (ec) return fail(DesktopError::os(ec.value()));
  }
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(DesktopError::os(errno));
  ::close(fd);
  return {};
}

Result<void> remove_session_marker(const fs::path& marker) {
  if (::unlink(marker.c_str()) == 0 || errno == ENOENT) return {};
  return fail(DesktopError::os(errno));
}

Result<bool> session_marker_exists(const fs::path& marker) {
  struct stat info {};
  if (::lstat(marker.c_str(), &info) == 0) return true;
  if (errno == ENOENT) return false;
  return fail(DesktopError::os(errno));
}

}  // namespace plotvane::app
