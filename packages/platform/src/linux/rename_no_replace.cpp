/*
 * Renames a path in a single kernel call that fails with EEXIST when the target already exists, so
 * no separate existence check can race with another process.
 */
#include "plotvane/platform/rename_no_replace.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "plotvane/platform/canonical_path.h"
#include "system_calls.h"

namespace plotvane::platform {

std::expected<void, PlatformError> rename_no_replace(const std::filesystem::path& from,
                                                     const std::filesystem::path& to) {
  // Both checks come before c_str() is used, because the kernel reads a path only up to its first
  // NUL.
  if (auto r = refuse_nul(from); !r) return r;
  if (auto r = refuse_nul(to); !r) return r;
  if (system_calls::table.renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                                    RENAME_NOREPLACE) != 0) {
    return std::unexpected(PlatformError::from_errno(errno));
  }
  return {};
}

}  // namespace plotvane::platform
