/*
 * Compares a path's owner with the effective user; lstat makes a symbolic link answer for itself,
 * not for its target.
 */
#include "plotvane/platform/file_owner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace plotvane::platform {

std::expected<bool, PlatformError> owned_by_current_user(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(PlatformError::from_errno(errno));
  return st.st_uid == ::geteuid();
}

}  // namespace plotvane::platform
