// Moving a file or folder into place only when nothing stands there yet. A plain rename
// would silently replace an empty folder (or a file) at the destination.
#pragma once

#include <expected>
#include <filesystem>

#include "plotvane/platform/error.h"

namespace plotvane::platform {

// renameat2 with RENAME_NOREPLACE. Errors: EEXIST (or ENOTEMPTY) when the destination
// exists, EINVAL for a NUL byte or a file system without the flag, else the errno.
std::expected<void, PlatformError> rename_no_replace(const std::filesystem::path& from,
                                                     const std::filesystem::path& to);

}  // namespace plotvane::platform
