// Who owns a file: whether a file the program is about to trust (to run from it, say) is
// the running user's own.
#pragma once

#include <expected>
#include <filesystem>

#include "plotvane/platform/error.h"

namespace plotvane::platform {

// Whether the file at `path` itself (a link is not followed) belongs to the user this
// process runs as (its effective user). Errors: lstat's errno.
std::expected<bool, PlatformError> owned_by_current_user(const std::filesystem::path& path);

}  // namespace plotvane::platform
