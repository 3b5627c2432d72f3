#include "auth/session_marker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "plotvane/platform/error.h"

namespace plotvane::app {

namespace fs = std::filesystem;

std::expected<void, std::string> write_session_marker(const fs::path& marker) {
  if (marker.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(marker.parent_path(), ec);
    if (ec) return std::unexpected(platform::os_error_text(ec.value()));
  }
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(platform::os_error_text(errno));
  ::close(fd);
  return {};
}

std::expected<void, std::string> remove_session_marker(const fs::path& marker) {
  if (::unlink(marker.c_str()) == 0 || errno == ENOENT) return {};
  return std::unexpected(platform::os_error_text(errno));
}

std::expected<bool, std::string> session_marker_exists(const fs::path& marker) {
  struct stat info {};
  if (::lstat(marker.c_str(), &info) == 0) return true;
  if (errno == ENOENT) return false;
  return std::unexpected(platform::os_error_text(errno));
}

}  // namespace plotvane::app
